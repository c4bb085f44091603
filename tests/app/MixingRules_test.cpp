// The arithmetic under the deck, mixer and tick operations, case by case.
#include "app/MainFormDeckRules.h"
#include "app/MainFormMixerRules.h"
#include "app/MainTickRules.h"

#include <gtest/gtest.h>

#include <cmath>

// Pitches are hundredths of a percent: 120 to 126 gives (126/120 - 1) x 10000 = 500, and 160 to 80
// gives -5000.
TEST(SyncRules, PitchThatMatchesTheOtherDecksPitchedTempo)
{
    struct Case {
        int32_t pitchB;
        double bpmA, bpmB;
        int32_t want;
    } cases[] = {
        {0, 120.0, 126.0, 500},     // A must run 5 % faster
        {0, 126.0, 120.0, -476},    // (120/126 - 1) x 10000 = -476.19
        {-250, 120.0, 120.0, 250},  // B sped up by 2.50 %: A follows
        {0, 120.0, 120.0, 0},
        {0, 0.0, 120.0, 0},         // no tempo: nothing to match
        {0, 160.0, 80.0, -5000},
        {0, 100.0, 100.125, 12},    // 12.5 rounds half to even
    };
    for (const Case &c : cases)
        EXPECT_EQ(SyncPitch(c.pitchB, c.bpmA, c.bpmB), c.want) << c.bpmA << " to " << c.bpmB << " at " << c.pitchB;
}

TEST(SyncRules, PhaseDifferenceWrapsIntoHalfABeat)
{
    struct Case {
        double d, want;
    } cases[] = {{0.3, 0.3}, {0.5, 0.5}, {0.7, -0.3}, {-0.7, 0.3}, {-0.5, -0.5}, {0.0, 0.0}};
    for (const Case &c : cases)
        EXPECT_NEAR(WrapPhase(c.d), c.want, 1e-12) << c.d;
    EXPECT_EQ(PhaseOffsetOf(0.9, 0.1, true), 20); // A ahead by 0.8 = behind by 0.2
    EXPECT_EQ(PhaseOffsetOf(0.1, 0.3, true), 20);
    EXPECT_EQ(PhaseOffsetOf(0.4, 0.1, true), -30);
    EXPECT_EQ(PhaseOffsetOf(0.4, 0.1, false), 0);
}

// A beat is 22050 frames in an 882000-frame song, and the shift is minus phase times direction
// times a beat: 0.25 x 22050 = 5512.5, which becomes 5512. When that would leave the song, it goes
// the other way by the rest of the beat, 22050 - 5512 = 16538. At 5512, going back lands exactly
// on 0 and is kept.
TEST(SyncRules, TheBeatShiftStaysInsideTheSong)
{
    struct Case {
        const char *name;
        double d, direction;
        int32_t position, want;
    } cases[] = {
        {"ahead: back (a half rounds to even)", 0.25, 1.0, 100000, -5512},
        {"behind: on", -0.25, 1.0, 100000, 5512},
        {"reversed: the other way", 0.25, -1.0, 100000, 5512},
        {"at the top, ahead: a beat on instead", 0.25, 1.0, 0, 22050 - 5512},
        {"just after the top", 0.25, 1.0, 5000, 22050 - 5512},
        {"far enough from the top to go back", 0.25, 1.0, 5512, -5512},
        {"near the end, behind: a beat back instead", -0.25, 1.0, 880000, 5512 - 22050},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BeatShift(c.d, c.direction, 22050, c.position, 882000), c.want) << c.name;
}

// A negative pitch raises the shown tempo: 120 x 1.05 = 126.0 and 128 x 0.975 = 124.8. Times show
// minutes past 59, and negative times show as zero.
TEST(DeckTexts, PitchBpmAndTimes)
{
    EXPECT_EQ(PitchText(-250), "-2.50");
    EXPECT_EQ(PitchText(0), "0.00");
    EXPECT_EQ(PitchText(2400), "24.00");
    EXPECT_EQ(PitchText(5), "0.05");
    EXPECT_EQ(BpmText(ShownBpm(120.0, -500)), "126.0");
    EXPECT_EQ(BpmText(ShownBpm(128.0, 250)), "124.8");
    struct Case {
        int64_t hundredths;
        const char *want;
    } times[] = {{6500, "01:05.00"}, {366000, "61:00.00"}, {0, "00:00.00"}, {12345, "02:03.45"}, {-40, "00:00.00"}};
    for (const Case &c : times)
        EXPECT_EQ(HundredthsText(c.hundredths), c.want);
    // Positions are frames at 44100 a second, truncated to hundredths, so 441 frames is exactly
    // one hundredth.
    EXPECT_EQ(PositionHundredths(44100.0), 100);
    EXPECT_EQ(PositionHundredths(440.99), 0); // 1763.96 quarter-frames: not yet a hundredth
    EXPECT_EQ(PositionHundredths(441.0), 1);
    // Recording time counts 176400 a second and shows whole minutes and seconds.
    EXPECT_EQ(RecordTimeText(0), "00:00");
    EXPECT_EQ(RecordTimeText(65 * 176400), "01:05");
    EXPECT_EQ(RecordTimeText(3660LL * 176400), "61:00");
    // Past the old 32-bit wrap (6 h 45 min): the count goes on.
    EXPECT_EQ(RecordTimeText(7LL * 3600 * 176400), "420:00");
}

// A tempo shows only with a certainty of at least 4, and not at 69 or 161. HalveLoopDelta is minus
// half its argument, rounded toward zero: 401 gives -200 and -3 gives 1.
TEST(DeckTexts, DetectedBpmTextOnlyWhenSure)
{
    EXPECT_EQ(DetectedBpmText(95, 4), "095");
    EXPECT_EQ(DetectedBpmText(126, 10), "126");
    EXPECT_EQ(DetectedBpmText(126, 3), "");
    EXPECT_EQ(DetectedBpmText(69, 10), "");
    EXPECT_EQ(DetectedBpmText(161, 10), "");
    EXPECT_EQ(HalveLoopDelta(401), -200);
    EXPECT_EQ(HalveLoopDelta(-3), 1);
}

// The cases fit 31 frames per pixel from the anchor (1000 + 10 x 31 = 1310). The speed is the
// target's distance from the fifth argument over 2250, and targets are clamped to 0 and to the
// song's length.
TEST(ScratchRules, MoveFollowsTheMouseAndClampsToTheSong)
{
    // 10 pixels left of the anchor: 310 frames ahead.
    TScratchMove m = ScratchMove(1000, 200, 195, 190, 1000.0, 100000);
    EXPECT_EQ(m.Target, 1310);
    EXPECT_EQ(m.Travel, 5);
    EXPECT_NEAR(m.Speed, 310.0 / 2250.0, 1e-12);
    // Far right: clamped at the song's start, the speed backwards.
    m = ScratchMove(1000, 200, 200, 400, 500.0, 100000);
    EXPECT_EQ(m.Target, 0);
    EXPECT_NEAR(m.Speed, -500.0 / 2250.0, 1e-12);
    m = ScratchMove(99990, 200, 200, 0, 99990.0, 100000);
    EXPECT_EQ(m.Target, 100000);
}

// A flick needs speed 2.0, not 1.0. A still deck starts on a travel of 25 either way at speed 0.5,
// but not on 10, nor at speed 0.2. Master tempo only stops the spin-up.
TEST(ScratchRules, ReleaseSpinsUpAFlickAndStartsAThrow)
{
    struct Case {
        double speed;
        bool wasPlaying;
        int travel;
        bool masterTempo;
        bool spinUp, play;
    } cases[] = {
        {2.0, true, 20, false, true, true},    // flick of a playing deck
        {2.0, true, 20, true, false, true},    // master tempo: no spin-up
        {1.0, true, 20, false, false, true},   // too slow for a flick
        {0.5, false, -25, false, true, true},  // throw from still: starts
        {0.5, false, 25, true, false, true},   // throw with master tempo: starts, no spin-up
        {0.5, false, 10, false, false, false}, // a nudge: stays still
        {0.2, false, 30, false, false, false},
    };
    for (const Case &c : cases) {
        const TScratchRelease r = ScratchRelease(c.speed, c.wasPlaying, c.travel, c.masterTempo);
        EXPECT_EQ(r.SpinUp, c.spinUp) << c.speed << " " << c.travel;
        EXPECT_EQ(r.Play, c.play) << c.speed << " " << c.travel;
    }
}

// The cases fit (pos + 14) x scale / 10 - 14: 14 at scale 5 gives 28 x 0.5 - 14 = 0, and -9 gives
// 2.5, which becomes 2, so -12. Scale 0 or a kill gives -80.
TEST(MixerRules, EqualizerBandsRoundHalfToEven)
{
    struct Case {
        int pos, scale;
        bool kill;
        double want;
    } cases[] = {
        {14, 10, false, 14}, {14, 5, false, 0},  {-14, 10, false, -14}, {0, 10, false, 0},
        {0, 5, false, -7},   {3, 0, false, -80}, {3, 10, true, -80},    {-9, 5, false, -12}, // 2.5 -> 2
        {-11, 5, false, -12},                                                                  // 1.5 -> 2
    };
    for (const Case &c : cases)
        EXPECT_EQ(EqBandDb(c.pos, c.scale, c.kill), c.want) << c.pos << " scale " << c.scale;
    // A positive value lowers the first scale from 10 and a negative one lowers the second, so -4
    // gives 10 and 6.
    int a = 0, b = 0;
    EqFaderScales(10, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10);
    EqFaderScales(-4, a, b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 6);
    EqFaderScales(0, a, b);
    EXPECT_EQ(a + b, 20);
}

// Low-pass runs from 19409 Hz at -1 down to 34 Hz at -64, and high-pass runs from 34 Hz at 1
// upward. Position 0 gives -1, which shows as the off text. Under 1000 Hz the text is in whole
// hertz.
TEST(MixerRules, CutoffFrequenciesAndTexts)
{
    EXPECT_NEAR(CutoffHz(-1), 19409, 1);
    EXPECT_NEAR(CutoffHz(-64), 34, 0.5);
    EXPECT_NEAR(CutoffHz(1), 34, 0.5);
    EXPECT_NEAR(CutoffHz(63), 17549, 1);
    EXPECT_EQ(CutoffHz(0), -1.0);
    EXPECT_TRUE(CutoffIsLowPass(-5));
    EXPECT_FALSE(CutoffIsLowPass(5));
    EXPECT_EQ(CutoffText(CutoffHz(-1), "OFF"), "19.4 KHz");
    EXPECT_EQ(CutoffText(-1.0, "OFF"), "OFF");
    EXPECT_EQ(CutoffText(999.4, "OFF"), "999 Hz");
    EXPECT_EQ(CutoffText(1000.0, "OFF"), "1.0 KHz");
    EXPECT_EQ(CutoffText(34.3, "OFF"), "34 Hz");
}

// At 64, 91^(63/127) is about 9.37, so 1 - 9.37 = -8.37 dB. Volume 0 is a fixed -318 instead of
// the curve's -90.
TEST(MixerRules, VolumeCurve)
{
    EXPECT_DOUBLE_EQ(VolumeDb(127), 0.0);
    EXPECT_NEAR(VolumeDb(64), -8.37, 0.01);
    EXPECT_NEAR(VolumeDb(1), -86.8, 0.1);
    EXPECT_EQ(VolumeDb(0), -318.0);
    for (int v = 1; v < 127; ++v)
        EXPECT_NEAR(VolumeDb(v), 1.0 - std::pow(91.0, (127 - v) / 127.0), 1e-9) << v;
}

// Each table is 0 dB below its curve, falls strictly after it and ends at -90 dB. The cut table
// drops from 0 to -130 between 63 and 64, and deck B reads it at 127 - position.
TEST(MixerRules, CrossfaderTables)
{
    for (int curve : {40, 60, 120}) {
        const TCrossfaderTable t = BuildCrossfaderTable(curve, false);
        for (int i = 0; i < curve; ++i)
            ASSERT_EQ(t[i], 0.0) << curve << " at " << i;
        EXPECT_NEAR(t[127], -90.0, 1e-9) << curve;
        for (int i = curve + 1; i < 128; ++i)
            ASSERT_LT(t[i], t[i - 1]) << curve << " at " << i;
    }
    const TCrossfaderTable cut = BuildCrossfaderTable(60, true);
    EXPECT_EQ(cut[63], 0.0);
    EXPECT_EQ(cut[127 - 63], -130.0); // deck B at position 63
    EXPECT_EQ(cut[64], -130.0);
    EXPECT_EQ(CrossfaderDeckDb(-20.0, true, false), 4.0);
    EXPECT_EQ(CrossfaderDeckDb(-20.0, true, true), -90.0);
    EXPECT_EQ(CrossfaderDeckDb(-20.0, false, false), -20.0);
    // InMaster holds at -69 but not at -90, unless its flag is set.
    EXPECT_TRUE(InMaster(-69.0, false));
    EXPECT_FALSE(InMaster(-90.0, false));
    EXPECT_TRUE(InMaster(-90.0, true));
}

// Mixing times are tenths of a second; MixTimeMore keeps 200 and MixTimeLess keeps 30. The auto-DJ
// step is 140 over the mixing time, so 140 / 30 = 4.667.
TEST(MixerRules, HeadphoneMixAndMixingTime)
{
    double cue = 0, master = 0;
    CueMix(-100, cue, master);
    EXPECT_EQ(cue, 1.0);
    EXPECT_EQ(master, 0.0);
    CueMix(50, cue, master);
    EXPECT_EQ(cue, 0.5);
    EXPECT_EQ(master, 1.0);
    EXPECT_EQ(MixTimeText(100), "10.0");
    EXPECT_EQ(MixTimeText(35), "3.5");
    EXPECT_EQ(MixTimeMore(200), 200);
    EXPECT_EQ(MixTimeMore(195), 200);
    EXPECT_EQ(MixTimeLess(30), 30);
    EXPECT_NEAR(AutoDjStepFor(100), 1.4, 1e-12);
    EXPECT_NEAR(AutoDjStepFor(30), 4.667, 1e-3);
    EXPECT_NEAR(AutoDjStepFor(200), 0.7, 1e-12);
}

// Advance returns true on every 15th call, setting Clock and zeroing Counter, so 45 ticks wrap 3
// times. Blink flips once per wrap.
TEST(TickRules, ClockWrapsEveryFifteenTicks)
{
    TTickClock c;
    int wraps = 0, blinkFlips = 0;
    bool blink = c.Blink;
    for (int t = 0; t < 45; ++t) {
        EXPECT_EQ(DeckBTick(c.Counter), c.Counter % 2 == 1);
        if (c.Advance()) {
            ++wraps;
            EXPECT_TRUE(c.Clock);
            EXPECT_EQ(c.Counter, 0);
        }
        if (c.Blink != blink)
            ++blinkFlips;
        blink = c.Blink;
        // Clock is cleared here so the check at the next wrap sees Advance set it again.
        c.Clock = false;
    }
    EXPECT_EQ(wraps, 3);
    EXPECT_EQ(blinkFlips, 3);
    EXPECT_TRUE(PitchResetTick(0, 0));
    EXPECT_FALSE(PitchResetTick(0, 1));
    EXPECT_TRUE(PitchResetTick(1, 1));
}

TEST(TickRules, SlowPitchResetFrom250TakesTwentyFiveSteps)
{
    int32_t pos = 250;
    int steps = 0;
    bool finished = false;
    while (!finished) {
        pos = PitchResetStep(pos, finished);
        ++steps;
        ASSERT_LT(steps, 100);
    }
    // 24 moves of 10 bring 250 to 10; the 25th finds it within 10 and ends at 0.
    EXPECT_EQ(steps, 25);
    EXPECT_EQ(pos, 0);
    // From below zero it also moves 10 toward zero, -35 to -25, and is not yet finished.
    EXPECT_EQ(PitchResetStep(-35, finished), -25);
    EXPECT_FALSE(finished);
}

TEST(TickRules, AutoMixTiming)
{
    // Mixing time 10.0 s: the mix starts below 20.00 s left.
    EXPECT_TRUE(AutoMixStartDue(1999, 100, 0, 0.0));
    EXPECT_FALSE(AutoMixStartDue(2000, 100, 0, 0.0));
    // ... or 0.1 s past the end cue.
    EXPECT_FALSE(AutoMixStartDue(10000, 100, 44100, 44100 + 4410.0));
    EXPECT_TRUE(AutoMixStartDue(10000, 100, 44100, 44100 + 4411.0));
    // The crossfader snaps shortly before.
    EXPECT_TRUE(AutoMixSnapDue(2010, 100));
    EXPECT_FALSE(AutoMixSnapDue(2007, 100));
    EXPECT_FALSE(AutoMixSnapDue(2020, 100));
}

// The cases fit finishing once the position is within one step of the end and snapping to it. 90 x
// 1.4 = 126.0 is within 1.4 of 127, and going backwards 2.0 - 1.4 = 0.6 ends at 0. In between,
// 125.6 shows as 126.
TEST(TickRules, CrossfadeStepsToItsEnd)
{
    // 10.0 s: 1.4 a step, done within 91 steps (each every 105 ms, under 10 s).
    double pos = 0.0;
    int steps = 0;
    TCrossfadeStep s;
    do {
        s = CrossfadeStep(pos, 1.4, true);
        pos = s.Position;
        ++steps;
        ASSERT_LT(steps, 200);
    } while (!s.Finished);
    EXPECT_EQ(s.Crossfader, 127);
    EXPECT_EQ(steps, 90);
    EXPECT_LT(steps * 0.105, 10.0);
    s = CrossfadeStep(127.0, 1.4, false);
    EXPECT_EQ(s.Crossfader, 126); // 125.6
    s = CrossfadeStep(2.0, 1.4, false);
    EXPECT_TRUE(s.Finished);
    EXPECT_EQ(s.Crossfader, 0);
}
