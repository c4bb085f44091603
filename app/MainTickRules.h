// The schedule of the display tick and the rules it applies on its way: which deck's
// time and position it shows on this tick, the every-third and every-fifteenth work,
// the beat-phase lamps, the auto-DJ start test and crossfade step, and the slow pitch
// reset. No state beyond the tick clock; no deck, no control.
#pragma once

#include <cstdint>

// The tick counter (0..14), the blink flag and the clock flag.
struct TTickClock {
    int32_t Counter = 0;
    bool Blink = false;
    bool Clock = false;
    // The counter's step at the end of a tick: on the wrap to 0 the clock flag is set
    // and the blink flag flips. True on the wrap.
    bool Advance();
};
// Odd ticks show deck B's time and position, even ticks deck A's.
inline bool DeckBTick(int32_t Counter) { return Counter % 2 == 1; }
inline bool ThirdTick(int32_t Counter) { return Counter % 3 == 0; }
// The slow pitch reset steps deck A on tick 0 and deck B on tick 1.
inline bool PitchResetTick(int Deck, int32_t Counter) { return Counter == (Deck == 0 ? 0 : 1); }

// One step of the slow pitch reset: 10 slider units toward 0; Finished once within 10.
int32_t PitchResetStep(int32_t Position, bool &Finished);

// The beat-phase difference in hundredths of a beat (deck A ahead is negative), 0 unless
// both decks play.
int32_t PhaseOffsetOf(double PhaseA, double PhaseB, bool BothPlaying);

// Auto-DJ, with m the mixing time in tenths of a second and r the remaining time of the
// playing deck in hundredths: the crossfader snaps to its end shortly before the mix.
bool AutoMixSnapDue(int64_t Remaining, int32_t MixTime);
// The mix starts when less than twice the mixing time remains, or once the position
// has passed the deck's end cue (cue 8) by more than 0.1 s.
bool AutoMixStartDue(int64_t Remaining, int32_t MixTime, int32_t EndCue, double Position);

// One crossfade step (every third tick).
struct TCrossfadeStep {
    double Position = 0.0;
    int32_t Crossfader = 0;
    bool Finished = false;
};
TCrossfadeStep CrossfadeStep(double Position, double Step, bool TowardB);
