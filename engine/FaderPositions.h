// The few fader positions the engine reads (deck pitch, gain and equalizer knobs,
// crossfader, volumes, ...). The control model implements this interface over an
// atomic copy of each slider's position, so the audio thread never touches a widget.
#pragma once

#include <atomic>

// Indexes of the slider keyword table; the order is fixed because skins, shortcut
// files and code all name a slider by its place in that table.
enum TSliderIndex : int {
    siPreview = 0,
    siCrossfader = 1,
    siCuePgmMix = 2,
    siDeckAVolume = 3,
    siDeckBVolume = 4,
    siFaderLow = 5,
    siFaderMid = 6,
    siFaderHigh = 7,
    siDeckAPitch = 8,
    siDeckAPos = 9,
    siDeckAEqLow = 10,
    siDeckAEqMid = 11,
    siDeckAEqHigh = 12,
    siDeckACutoffFilter = 13,
    siDeckAGain = 14,
    siDeckBPitch = 15,
    siDeckBPos = 16,
    siDeckBEqLow = 17,
    siDeckBEqMid = 18,
    siDeckBEqHigh = 19,
    siDeckBCutoffFilter = 20,
    siDeckBGain = 21,
    siSliderCount = 22
};

class TFaderPositions {
public:
    virtual ~TFaderPositions() = default;
    // Current position of slider `index` (a TSliderIndex). Safe on any thread,
    // including the audio thread: never blocks, never allocates.
    virtual int GetSliderPosition(int index) const noexcept = 0;
};

// The process-wide source of fader positions: set once at start-up (and by tests to a
// fake); null until then, when every position reads as 0.
void SetFaderPositions(TFaderPositions *source) noexcept;
int FaderPosition(int index) noexcept;
