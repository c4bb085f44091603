// The arithmetic of the deck operations and of the deck side of the display and scratch
// ticks: beat-matching, the phase difference of two decks, the pitch, BPM and time
// texts, the detected-BPM text of the lists, and the mouse scratch. No state, no deck:
// the parts (MainFormDeck, MainTick) feed them the deck's values.
#pragma once

#include <cstdint>
#include <string>

// The pitch (hundredths of a percent) that gives deck A (bpmA) the tempo of deck B
// (bpmB) at its pitch slider pB (slider positions grow toward slower, so deck B plays
// at 1 - pB/10000): Round(((1 - pB/10000) x bpmB / bpmA - 1) x 10000), halves to even.
// 0 when either tempo is not positive.
int32_t SyncPitch(int32_t PitchSliderB, double BpmA, double BpmB);

// A phase difference (fractions of a beat) folded into -0.5 .. 0.5.
double WrapPhase(double PhaseDifference);

// The shift in frames that lines a deck's beat up with the other's: the phase
// difference (this deck's phase minus the other's) taken back along the deck's
// direction (-1, 0 or 1), Round(Direction x -PhaseDifference x BeatLength). A shift that
// would leave the song (back past its start, as from the top of a song, or on past its
// last frame) is taken a beat the other way, which lines the beats up just as well.
int32_t BeatShift(double PhaseDifference, double Direction, int32_t BeatLength, int32_t Position, int32_t LastFrame);

// The pitch text: Pitch / 100 with two decimals ("-2.50").
std::string PitchText(int32_t Pitch);
// The BPM text: one decimal ("126.0").
std::string BpmText(double Bpm);
// The BPM shown for a deck: its tempo at the pitch slider's position.
double ShownBpm(double Bpm, int32_t PitchSlider);

// Elapsed time of a deck position in hundredths of a second (Floor(Position x 4) div 1764).
int64_t PositionHundredths(double Position);
// "MM:SS.hh"; minutes go beyond two digits when they must; a negative time shows 00:00.00.
std::string HundredthsText(int64_t Hundredths);
// The recording's time "MM:SS" of a byte count of the sample stream (176400 a second).
std::string RecordTimeText(int64_t Bytes);

// The BPM text written into the lists for a detected tempo: the decimal, "0" put in
// front when shorter than three characters; empty when the tempo is not 70..160 or
// its histogram count is below 4 (not sure enough to store).
std::string DetectedBpmText(int32_t SongBpm, int32_t HistogramCount);

// The mouse scratch: one pixel of mouse travel moves the target by 31 frames, and the
// speed command is the distance to the target over 2250 frames.
constexpr int32_t ScratchFramesPerPixel = 31;
constexpr double ScratchSpeedDivisor = 2250.0;
struct TScratchMove {
    int32_t Target = 0;
    int32_t Travel = 0;
    double Speed = 0.0;
};
TScratchMove ScratchMove(int32_t AnchorPosition, int32_t AnchorX, int32_t LastMouseX, int32_t X, double Position,
                         int32_t LastFrame);

// What the release of a scratch does: a fast flick of a playing deck spins it up again,
// a throw of a stopped deck starts it (spin-up unless master tempo holds the key).
struct TScratchRelease {
    bool SpinUp = false;
    bool Play = false; // the deck's play flag after the release
};
TScratchRelease ScratchRelease(double SpeedCommand, bool WasPlaying, int32_t MouseTravel, bool MasterTempo);

// The loop halving of the "loop less" button: -(Length div 2), truncating toward zero.
inline int32_t HalveLoopDelta(int32_t LoopLength) { return -(LoopLength / 2); }
