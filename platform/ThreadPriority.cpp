#include "platform/ThreadPriority.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> gRefusals{0};

bool SetFifo(int Offset, bool Report)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + Offset;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc == 0)
        return true;
    if (Report && gRefusals.fetch_add(1) == 0)
        std::fprintf(stderr,
                     "Zorvex: the sound output runs at normal priority, as real-time scheduling was refused (%s). "
                     "Drop-outs are likelier under load; members of the \"audio\" group may use real-time "
                     "scheduling.\n",
                     std::strerror(rc));
    return false;
}

// Linux keeps a nice value per thread: setpriority on the thread id changes this one.
bool SetNice(int Nice)
{
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), Nice) == 0;
}

} // namespace

bool SetCurrentThreadPriority(int Level)
{
    switch (Level) {
    case ppTimeCritical:
        return SetFifo(10, true);
    case ppHighest:
        return SetFifo(5, true);
    case ppHigher:
        return SetFifo(0, false);
    case ppIdle: {
        sched_param param{};
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0)
            return true;
        return SetNice(19);
    }
    // The decks' loaders: far below the desktop's work, but never starved outright as
    // an idle-class thread can be while a busy machine loads the first blocks of a song.
    case ppLowest:
        return SetNice(15);
    case ppLower:
        return SetNice(5);
    default:
        return true;
    }
}

void SetCurrentThreadBelowNormal()
{
    SetNice(1);
}

int RealtimeRefusals()
{
    return gRefusals.load();
}
