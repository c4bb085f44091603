// The multimedia timer: periodic (or one-shot) callbacks at a fixed rate.
//
// Threading: each event has a timer thread of its own, which runs the callback at each
// tick (never on the thread that made the event). A periodic callback that sets wake
// events (platform/Event), such as the sound output's, is learned at its first tick:
// from then on a thread waiting on one of those events runs the tick itself when it
// falls due, and the timer thread only looks in every WatchdogMs to run the ticks that
// no waiter took (while nobody waits on its events). So a wake of the timer thread and
// the hand-over to the waiter are saved at every tick, and the waiter keeps the same
// schedule. Ticks never overlap by more than one: each tick is claimed once.
//
// timeKillEvent returns only after the event's thread has ended and no callback of the
// event is running anywhere, so a callback never runs once its owner has killed it (a
// callback may kill its own event; that call then waits for everything but itself).
// In manual mode (tests) no thread runs, no waiter runs a tick, and MMTimerFireAll
// calls every live event once on the caller's thread.
#pragma once

#include <cstdint>

class TWakeEvent;

struct TTimeCaps {
    uint32_t wPeriodMin = 0;
    uint32_t wPeriodMax = 0;
};

using TTimeCallback = void (*)(uint32_t TimerId, uint32_t Msg, uintptr_t User, uintptr_t Reserved1,
                               uintptr_t Reserved2);

constexpr uint32_t TIME_ONESHOT = 0;
constexpr uint32_t TIME_PERIODIC = 1;
constexpr uint32_t TIMERR_NOERROR = 0;
constexpr uint32_t TIMERR_NOCANDO = 97;

uint32_t timeGetDevCaps(TTimeCaps *Caps, uint32_t Size);
uint32_t timeBeginPeriod(uint32_t Period);
uint32_t timeEndPeriod(uint32_t Period);
// Answers the event's identifier, 0 on failure (a delay of 0 is refused, and so is a
// sixty-fifth live event).
uint32_t timeSetEvent(uint32_t Delay, uint32_t Resolution, TTimeCallback Callback, uintptr_t User,
                      uint32_t Flags);
uint32_t timeKillEvent(uint32_t TimerId);

// How long a learned timer's ticks may wait for a waiter before its own thread runs
// them: the longest a tick is late while nobody waits on the events it sets.
constexpr int MMTimerWatchdogMs = 100;

// For TWakeEvent's wait (no lock, no allocation): when the next tick of a live timer
// that sets Event falls due (CLOCK_MONOTONIC nanoseconds; INT64_MAX for none), and
// running the ticks of those timers that are due at Now.
int64_t MMTimerNextDueFor(const TWakeEvent *Event);
void MMTimerFireDueFor(const TWakeEvent *Event, int64_t Now);

// Test hooks: in manual mode events made afterwards run only when fired.
void MMTimerSetManual(bool Manual);
void MMTimerFireAll();
// The delay (ms) the live event was given, 0 when there is none of that id.
uint32_t MMTimerDelay(uint32_t TimerId);
// Ticks of the live event run so far by its own thread and by waiters.
struct TMMTimerFires {
    uint32_t OnTimerThread = 0;
    uint32_t OnWaiters = 0;
};
TMMTimerFires MMTimerFires(uint32_t TimerId);
