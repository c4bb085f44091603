#include "platform/Event.h"

#include <pthread.h>
#include <sched.h>

void SetCurrentThreadTimeCritical()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // refusal is harmless
}
