// The multimedia timer: periodic callbacks on a timer thread of our own.
//
// Threading: the callbacks run on one timer thread per event (never on the caller's);
// timeKillEvent returns only after the event's thread has ended, so a callback never
// runs once its owner has killed it. In manual mode (tests) no thread runs and
// MMTimerFireAll calls every live event once on the caller's thread.
#pragma once

#include <cstdint>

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
// Answers the event's identifier, 0 on failure (a delay of 0 is refused).
uint32_t timeSetEvent(uint32_t Delay, uint32_t Resolution, TTimeCallback Callback, uintptr_t User,
                      uint32_t Flags);
uint32_t timeKillEvent(uint32_t TimerId);

// Test hooks: in manual mode events made afterwards run only when fired.
void MMTimerSetManual(bool Manual);
void MMTimerFireAll();
// The delay (ms) the live event was given, 0 when there is none of that id.
uint32_t MMTimerDelay(uint32_t TimerId);
