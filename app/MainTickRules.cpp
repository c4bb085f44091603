/*
 * Runs the display tick's fifteen-tick cycle and holds the plain rules the tick applies: the slow
 * pitch reset step, the beat-phase offset, the auto-DJ snap and start tests and one crossfade
 * step. Each returns what its caller then applies.
 */
#include "app/MainTickRules.h"

#include "app/MainFormDeckRules.h"
#include "common/Rounding.h"

// The counter runs 1..14, and the fifteenth call wraps it to 0. So the clock flag and the blink
// flip come once every 15 ticks.
bool TTickClock::Advance()
{
    if (++Counter < 15)
        return false;
    Counter = 0;
    Clock = true;
    Blink = !Blink;
    return true;
}

// Position 25 gives 15, then 5. Position 5 then gives 0 with Finished set.
int32_t PitchResetStep(int32_t Position, bool &Finished)
{
    Finished = false;
    if (Position > 10)
        return Position - 10;
    if (Position < -10)
        return Position + 10;
    Finished = true;
    return 0;
}

int32_t PhaseOffsetOf(double PhaseA, double PhaseB, bool BothPlaying)
{
    if (!BothPlaying)
        return 0;
    return -RoundHalfEven(100.0 * WrapPhase(PhaseA - PhaseB));
}

// With m 30 (3 s), the snap is due for r 608..619, just before the start test's r < 600 begins the
// mix.
bool AutoMixSnapDue(int64_t r, int32_t m)
{
    return 20 * int64_t(m) + 7 < r && r < 20 * int64_t(m) + 20;
}

bool AutoMixStartDue(int64_t r, int32_t m, int32_t EndCue, double Position)
{
    return r < 20 * int64_t(m) || (EndCue != 0 && Position - EndCue > 4410.0);
}

TCrossfadeStep CrossfadeStep(double Position, double Step, bool TowardB)
{
    TCrossfadeStep s;
    if (TowardB) {
        s.Position = Position + Step;
        s.Crossfader = RoundHalfEven(s.Position);
        // Once the next step would reach the end, the position is pinned to it, so a fractional
        // Step never overshoots.
        if (s.Position >= 127.0 - Step) {
            s.Position = 127.0;
            s.Crossfader = 127;
            s.Finished = true;
        }
    } else {
        s.Position = Position - Step;
        s.Crossfader = RoundHalfEven(s.Position);
        if (s.Position <= Step) {
            s.Position = 0.0;
            s.Crossfader = 0;
            s.Finished = true;
        }
    }
    return s;
}
