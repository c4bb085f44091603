#include "platform/Event.h"
#include "platform/MMTimer.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

#include <pthread.h>
#include <xmmintrin.h>
#include <sched.h>

namespace {

thread_local TWakeEventRecorder *tRecorder = nullptr;

constexpr int64_t Never = std::numeric_limits<int64_t>::max();

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec ToTimespec(int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} // namespace

void SetCurrentThreadTimeCritical()
{
    SetCurrentThreadPriority(ppTimeCritical); // a refusal is reported once and harmless
}

void SetCurrentThreadFlushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
}

TWakeEventRecorder *SetWakeEventRecorder(TWakeEventRecorder *Recorder)
{
    TWakeEventRecorder *before = tRecorder;
    tRecorder = Recorder;
    return before;
}

TWakeEvent::TWakeEvent()
{
    sem_init(&sem_, 0, 0);
}

TWakeEvent::~TWakeEvent()
{
    sem_destroy(&sem_);
}

// Only the first Set of a signal posts; the rest find the flag already raised.
void TWakeEvent::Set()
{
    if (TWakeEventRecorder *r = tRecorder) {
        bool known = false;
        for (int i = 0; i < r->Count; ++i)
            known = known || r->Events[i] == this;
        if (!known) {
            if (r->Count < TWakeEventRecorder::Capacity)
                r->Events[r->Count++] = this;
            else
                r->Overflow = true;
        }
    }
    if (!signalled_.exchange(true, std::memory_order_acq_rel))
        sem_post(&sem_);
}

void TWakeEvent::Reset()
{
    if (signalled_.exchange(false, std::memory_order_acq_rel))
        while (sem_trywait(&sem_) != 0 && errno == EINTR) {
        }
}

// Sleeps until the signal, the time-out, or the next tick of a timer that sets this
// event, whichever comes first; such a tick is run here (it sets the event, so the
// next round takes the signal at once).
bool TWakeEvent::Wait(int timeoutMs, int64_t holdTicksUntil)
{
    const int64_t limit = timeoutMs < 0 ? Never : NowNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        int64_t due = MMTimerNextDueFor(this);
        if (due != Never && due < holdTicksUntil)
            due = holdTicksUntil;
        const int64_t deadline = due < limit ? due : limit;
        int rc;
        if (deadline == Never) {
            rc = sem_wait(&sem_);
        } else {
            const timespec ts = ToTimespec(deadline);
            rc = sem_clockwait(&sem_, CLOCK_MONOTONIC, &ts);
        }
        if (rc == 0)
            break;
        if (errno == EINTR)
            continue;
        const int64_t now = NowNs();
        if (due != Never && now >= due)
            MMTimerFireDueFor(this, now);
        else if (now >= limit)
            return false;
    }
    // A Set between the post being taken and here finds the flag still raised and adds
    // no post: this wake-up covers it (the exchange makes what it published visible).
    signalled_.exchange(false, std::memory_order_acq_rel);
    return true;
}
