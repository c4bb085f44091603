#include "platform/Event.h"

#include <pthread.h>
#include <xmmintrin.h>
#include <sched.h>

void SetCurrentThreadTimeCritical()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // refusal is harmless
}

void SetCurrentThreadFlushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
}
