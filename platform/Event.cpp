#include "platform/Event.h"
#include "platform/ThreadPriority.h"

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
