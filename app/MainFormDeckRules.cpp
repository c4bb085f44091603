/*
 * Pure functions for the deck controls: tempo matching, phase alignment, display texts, time
 * conversions and scratch arithmetic. Callers pass in every value and use the return value.
 */
#include "app/MainFormDeckRules.h"

#include "common/QORUtils.h"
#include "common/Rounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

int32_t SyncPitch(int32_t PitchSliderB, double BpmA, double BpmB)
{
    // Written as negated comparisons, so a NaN tempo also gives 0.
    if (!(BpmA > 0.0) || !(BpmB > 0.0))
        return 0;
    // Example: pB 200, BpmB 126, BpmA 120 gives (0.98 x 126 / 120 - 1) x 10000 = 290.
    return RoundHalfEven(((1.0 - PitchSliderB / 10000.0) * BpmB / BpmA - 1.0) * 10000.0);
}

double WrapPhase(double d)
{
    // Example: 0.7 folds to -0.3 and -0.6 folds to 0.4.
    if (std::fabs(d) > 0.5)
        d = d > 0 ? d - 1.0 : d + 1.0;
    return d;
}

int32_t BeatShift(double PhaseDifference, double Direction, int32_t BeatLength, int32_t Position, int32_t LastFrame)
{
    int32_t shift = RoundHalfEven(Direction * -PhaseDifference * BeatLength);
    // Computed in 64 bits so Position plus shift cannot overflow.
    const int64_t to = static_cast<int64_t>(Position) + shift;
    // Example: Position 100, shift -300, BeatLength 22000 gives -200, so the shift becomes 21700.
    if (to < 0 && to + BeatLength <= LastFrame)
        shift += BeatLength;
    else if (to > LastFrame && to - BeatLength >= 0)
        shift -= BeatLength;
    return shift;
}

std::string PitchText(int32_t Pitch)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", Pitch / 100.0);
    return text;
}

std::string BpmText(double Bpm)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Bpm);
    return text;
}

double ShownBpm(double Bpm, int32_t PitchSlider)
{
    return Bpm * (1.0 - PitchSlider / 10000.0);
}

int64_t PositionHundredths(double Position)
{
    // Dividing by 1764 after multiplying by 4 is dividing by 441, so position 44100 gives 100.
    return static_cast<int64_t>(std::floor(Position * 4.0)) / 1764;
}

std::string HundredthsText(int64_t t)
{
    if (t < 0)
        t = 0;
    return TwoDigitText(static_cast<int32_t>(t / 6000)) + ":" + TwoDigitText(static_cast<int32_t>((t / 100) % 60)) +
           "." + TwoDigitText(static_cast<int32_t>(t % 100));
}

std::string RecordTimeText(int64_t Bytes)
{
    if (Bytes < 0)
        Bytes = 0;
    // 10584000 is 60 x 176400. Example: 12000000 bytes is 1 minute, and the remainder 1416000 is 8
    // seconds, giving "01:08".
    return TwoDigitText(static_cast<int32_t>(Bytes / 10584000)) + ":" +
           TwoDigitText(static_cast<int32_t>((Bytes % 10584000) / 176400));
}

std::string DetectedBpmText(int32_t SongBpm, int32_t HistogramCount)
{
    if (SongBpm < 70 || SongBpm > 160 || HistogramCount < 4)
        return {};
    std::string text = std::to_string(SongBpm);
    if (text.size() < 3)
        text = "0" + text;
    return text;
}

TScratchMove ScratchMove(int32_t AnchorPosition, int32_t AnchorX, int32_t LastMouseX, int32_t X, double Position,
                         int32_t LastFrame)
{
    TScratchMove m;
    // Example: the mouse moving from AnchorX 100 to X 90 moves the target 310 frames past the
    // anchor, clamped to 0..LastFrame.
    const int64_t target = int64_t(AnchorX - X) * ScratchFramesPerPixel + AnchorPosition;
    m.Target = static_cast<int32_t>(target < 0 ? 0 : target > LastFrame ? LastFrame : target);
    m.Travel = LastMouseX - X;
    m.Speed = (m.Target - Position) / ScratchSpeedDivisor;
    return m;
}

TScratchRelease ScratchRelease(double SpeedCommand, bool WasPlaying, int32_t MouseTravel, bool MasterTempo)
{
    TScratchRelease r;
    r.Play = WasPlaying;
    const int32_t travel = std::abs(MouseTravel);
    if (std::fabs(SpeedCommand) > 1.5 && WasPlaying && travel > 14 && !MasterTempo)
        r.SpinUp = true;
    // This check runs second, so for a stopped deck it sets both SpinUp and Play, whatever the
    // first check did.
    if (std::fabs(SpeedCommand) > 0.25 && !WasPlaying && travel > 20) {
        r.SpinUp = !MasterTempo;
        r.Play = true;
    }
    return r;
}
