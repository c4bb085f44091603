// The Windows event and thread-priority primitives the output threads are built on.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

// An auto-reset event: Set wakes one waiter (or the next one to wait), and the wait
// that takes the signal clears it. Set takes no lock and never waits (a flag and a
// semaphore post), so an audio thread may call it.
//
// A wait on an event that a periodic multimedia timer sets (platform/MMTimer) also
// keeps that timer's schedule: the waiting thread sleeps until the timer is due and
// runs its callback itself, so the timer's own thread need not wake only to set the
// event. This takes no lock and allocates nothing either.
class TWakeEvent {
public:
    TWakeEvent();
    ~TWakeEvent();
    TWakeEvent(const TWakeEvent &) = delete;
    TWakeEvent &operator=(const TWakeEvent &) = delete;

    void Set();
    void Reset();
    // True when signalled within the time-out (a negative time-out waits forever).
    // Ticks of a timer that sets this event and fall due before holdTicksUntil
    // (CLOCK_MONOTONIC nanoseconds) wait until then; a Set still ends the wait at once.
    bool Wait(int timeoutMs = -1, int64_t holdTicksUntil = 0);

private:
    std::atomic<bool> signalled_{false};
    sem_t sem_;
};

// Notes the events that Set signals on the calling thread while it is installed (at
// most Capacity; more only raise Overflow). The multimedia timer installs one around
// each callback to learn which events the callback sets.
struct TWakeEventRecorder {
    static constexpr int Capacity = 4;
    const TWakeEvent *Events[Capacity] = {};
    int Count = 0;
    bool Overflow = false;
};
// Installs Recorder for the calling thread (null removes it); answers the one before.
TWakeEventRecorder *SetWakeEventRecorder(TWakeEventRecorder *Recorder);

// Asks for real-time scheduling of the calling thread (Windows "time-critical"). Without
// the right to it the thread simply keeps its normal priority.
void SetCurrentThreadTimeCritical();
// Flush-to-zero and denormals-are-zero for the calling thread only: every audio thread
// sets them for itself, so a decaying filter never slows to denormal speed.
void SetCurrentThreadFlushDenormals();
