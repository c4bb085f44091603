#include "platform/Event.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <xmmintrin.h>
#include <sched.h>

void SetCurrentThreadTimeCritical()
{
    SetCurrentThreadPriority(ppTimeCritical); // a refusal is reported once and harmless
}

void SetCurrentThreadFlushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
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
    if (!signalled_.exchange(true, std::memory_order_acq_rel))
        sem_post(&sem_);
}

void TWakeEvent::Reset()
{
    if (signalled_.exchange(false, std::memory_order_acq_rel))
        while (sem_trywait(&sem_) != 0 && errno == EINTR) {
        }
}

bool TWakeEvent::Wait(int timeoutMs)
{
    int rc;
    if (timeoutMs < 0) {
        while ((rc = sem_wait(&sem_)) != 0 && errno == EINTR) {
        }
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
        while ((rc = sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
    }
    if (rc != 0)
        return false;
    // A Set between the post being taken and here finds the flag still raised and adds
    // no post: this wake-up covers it (the exchange makes what it published visible).
    signalled_.exchange(false, std::memory_order_acq_rel);
    return true;
}
