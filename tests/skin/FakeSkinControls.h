// Stand-ins for the skinned controls: they keep what the control model sets and follow
// the controls' own rules where the control model depends on them (a slider clamps
// its position and fires change; a held slider ignores SetPosition; a knob's range
// setters move its position).
#pragma once

#include <algorithm>
#include <string>

#include "skin/QORActions.h"

namespace zorvex::test {

// Plain fields behind the accessors that every fake shares; a test writes them directly to place
// or tag a control.
class FakeControlBase {
public:
    std::string hint;
    int tag = 0;
    int left = 0, top = 0, width = 0, height = 0;
};

// Expanded inside each fake class body to implement the common accessors over FakeControlBase's
// fields; it is undefined at the end so it stays local to this header.
#define ZORVEX_FAKE_CONTROL_COMMON                                                                 \
    void SetHint(const std::string &h) override { hint = h; }                                     \
    int GetTag() const override { return tag; }                                                   \
    void SetTag(int t) override { tag = t; }                                                      \
    int GetLeft() const override { return left; }                                                 \
    int GetTop() const override { return top; }                                                   \
    int GetWidth() const override { return width; }                                               \
    int GetHeight() const override { return height; }

class FakeButton : public ISkinButton, public FakeControlBase {
public:
    ZORVEX_FAKE_CONTROL_COMMON
    void SetLabel(const std::string &l) override { label = l; }
    std::string GetLabel() const override { return label; }
    void SetSelected(bool s) override { selected = s; }
    bool GetSelected() const override { return selected; }
    void SetHoverLock(bool l) override { hoverLock = l; }
    bool GetHoverLock() const override { return hoverLock; }
    void SetOnLeftDown(TControlHandler h) override { leftDown = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { leftUp = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { rightDown = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { rightUp = std::move(h); }
    // A press flips the selected state of every button, switch or not.
    void Press() override
    {
        // A second Press without a Release is ignored; selected flips before leftDown runs, so the
        // handler sees the new state.
        if (leftPressed)
            return;
        leftPressed = true;
        selected = !selected;
        if (leftDown)
            leftDown(*this);
    }
    void Release() override
    {
        // Fires leftUp only after a matching Press.
        if (!leftPressed)
            return;
        leftPressed = false;
        if (leftUp)
            leftUp(*this);
    }

    std::string label;
    bool selected = false, hoverLock = false, leftPressed = false;
    // The right-button handlers are stored but never fired by this fake.
    TControlHandler leftDown, leftUp, rightDown, rightUp;
};

// State shared by slider and knob; the range defaults here belong to the slider, and the knob's
// constructor replaces them with 0 to 100.
class FakeSliderCommon : public FakeControlBase {
public:
    int position = 0, minimum = -28, maximum = 145;
    bool held = false;
    bool enabled = true;
    TControlHandler change, track, release;
    // Counts every SetPosition call, including the ones a held slider ignores and the ones SetMin
    // and SetMax make.
    int setPositionCalls = 0;
};

class FakeSlider : public ISkinSlider, public FakeSliderCommon {
public:
    ZORVEX_FAKE_CONTROL_COMMON
    int GetPosition() const override { return position; }
    void SetPosition(int v) override
    {
        ++setPositionCalls;
        if (held)
            return;
        // Out-of-range values are clamped before change fires: with the default range,
        // SetPosition(200) leaves 145.
        position = std::clamp(v, minimum, maximum);
        if (change)
            change(*this);
    }
    int GetMin() const override { return minimum; }
    void SetMin(int v) override
    {
        minimum = v;
        // Goes through SetPosition, so it is counted, fires change even when the position stays
        // put, and does nothing while held.
        SetPosition(std::clamp(position, minimum, maximum));
    }
    int GetMax() const override { return maximum; }
    void SetMax(int v) override
    {
        maximum = v;
        SetPosition(std::clamp(position, minimum, maximum));
    }
    void SetOnChange(TControlHandler h) override { change = std::move(h); }
    void SetOnTrack(TControlHandler h) override { track = std::move(h); }
    void SetOnRelease(TControlHandler h) override { release = std::move(h); }
    void SetEnabled(bool e) override { enabled = e; }
    bool GetEnabled() const override { return enabled; }
    void SetMarker(int m) override { marker = m; }

    // The user drags the cursor to v: change, then track.
    void UserDrag(int v)
    {
        // Bypasses the held check and the call counter, then fires change followed by track;
        // release is never fired.
        position = std::clamp(v, minimum, maximum);
        if (change)
            change(*this);
        if (track)
            track(*this);
    }

    // Stays at -2 until the model calls SetMarker.
    int marker = -2;
};

class FakeKnob : public ISkinRoundSlider, public FakeSliderCommon {
public:
    FakeKnob()
    {
        minimum = 0;
        maximum = 100;
    }
    ZORVEX_FAKE_CONTROL_COMMON
    int GetPosition() const override { return position; }
    void SetPosition(int v) override
    {
        ++setPositionCalls;
        // Unlike the slider, the knob neither clamps nor checks held.
        position = v;
        if (change)
            change(*this);
    }
    int GetMin() const override { return minimum; }
    void SetMin(int v) override
    {
        minimum = v;
        // Moves the position to the new minimum and fires change.
        SetPosition(v);
    }
    int GetMax() const override { return maximum; }
    void SetMax(int v) override
    {
        maximum = v;
        // Moves the position back to the minimum: a knob at 40 given SetMax(50) ends at 0 and
        // fires change.
        SetPosition(minimum);
    }
    void SetOnChange(TControlHandler h) override { change = std::move(h); }
    void SetOnTrack(TControlHandler h) override { track = std::move(h); }
    void SetOnRelease(TControlHandler h) override { release = std::move(h); }
    void SetEnabled(bool e) override { enabled = e; }
    bool GetEnabled() const override { return enabled; }
    bool GetFine() const override { return fine; }
    void SetFine(bool f) override { fine = f; }

    bool fine = false;
};

class FakeBeatDisplay : public ISkinBeatDisplay, public FakeControlBase {
public:
    ZORVEX_FAKE_CONTROL_COMMON
    void SetOnLeftDown(TControlHandler h) override { leftDown = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { leftUp = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { rightDown = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { rightUp = std::move(h); }
    void SetOnSpare(TControlHandler h) override { spare = std::move(h); }
    void SetOnMove(TMoveHandler h) override { move = std::move(h); }
    void SetMode(uint8_t m) override { mode = m; }
    void SetBeatDifference(int d) override { beatDifference = d; }
    void SetBeatData(TDisplayData d) override { beatData = d; }
    void SetWaveData(TDisplayData d) override { waveData = d; }

    TControlHandler leftDown, leftUp, rightDown, rightUp, spare;
    TMoveHandler move;
    // mode, beatDifference and both data pointers remain at these values until the model calls
    // their setters.
    uint8_t mode = 255;
    int beatDifference = -999;
    TDisplayData beatData = nullptr, waveData = nullptr;
};

// Keeps the text and the shorten flag; its click handlers are stored but never fired by this fake.
class FakeTextArea : public ISkinTextArea, public FakeControlBase {
public:
    ZORVEX_FAKE_CONTROL_COMMON
    void SetText(const std::string &t) override { text = t; }
    std::string GetText() const override { return text; }
    void SetShorten(bool s) override { shorten = s; }
    void SetOnLeftDown(TControlHandler h) override { leftDown = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { leftUp = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { rightDown = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { rightUp = std::move(h); }

    std::string text;
    bool shorten = false;
    TControlHandler leftDown, leftUp, rightDown, rightUp;
};

class FakeDropArea : public ISkinDropArea, public FakeControlBase {
public:
    ZORVEX_FAKE_CONTROL_COMMON
    void SetOnDropped(TControlHandler h) override { dropped = std::move(h); }
    // Stored only; nothing in this fake fires it.
    TControlHandler dropped;
};

#undef ZORVEX_FAKE_CONTROL_COMMON

} // namespace zorvex::test
