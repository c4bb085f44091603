// The control model: one action object for each keyword of the five keyword tables.
// The objects live for the whole run, skin or no skin. Each keeps its own value, hint,
// handlers and keyboard and MIDI bindings; a skin binds its controls to them and
// unbinds them again. Everything here runs on the user-interface thread, except
// reading a slider position through the fader-position interface (FaderPosition in
// engine/FaderPositions.h), which the audio thread does.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FaderPositions.h"

// ---- The face a skinned control shows the control model ------------------------------
// The skinned controls implement these; the control model never owns a control.

class ISkinControl {
public:
    virtual ~ISkinControl() = default;
    virtual void SetHint(const std::string &hint) = 0;
    // The class library's component tag: shared handlers tell their controls apart by it.
    virtual int GetTag() const = 0;
    virtual void SetTag(int tag) = 0;
    // The control's rectangle in the main window's client coordinates.
    virtual int GetLeft() const = 0;
    virtual int GetTop() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
};

// A main-window operation; sender is the control that fired it (its tag and rectangle
// tell shared operations where they were called from).
using TControlHandler = std::function<void(ISkinControl &sender)>;
// Mouse moves over a beat display while the left button is held, in display pixels.
using TMoveHandler = std::function<void(ISkinControl &sender, int x, int y)>;

class ISkinButton : public ISkinControl {
public:
    virtual void SetLabel(const std::string &label) = 0;
    virtual std::string GetLabel() const = 0;
    virtual void SetSelected(bool selected) = 0;
    virtual bool GetSelected() const = 0;
    virtual void SetHoverLock(bool lock) = 0;
    virtual bool GetHoverLock() const = 0;
    virtual void SetOnLeftDown(TControlHandler h) = 0;
    virtual void SetOnLeftUp(TControlHandler h) = 0;
    virtual void SetOnRightDown(TControlHandler h) = 0;
    virtual void SetOnRightUp(TControlHandler h) = 0;
    // Mouse-enter then left-down; Release is left-up then mouse-leave.
    virtual void Press() = 0;
    virtual void Release() = 0;
};

// What linear sliders and knobs share. SetPosition, SetMin and SetMax fire the change
// event when the position moves (the control's own rules decide when).
class ISkinSliderControl : public ISkinControl {
public:
    virtual int GetPosition() const = 0;
    virtual void SetPosition(int position) = 0;
    virtual int GetMin() const = 0;
    virtual void SetMin(int value) = 0;
    virtual int GetMax() const = 0;
    virtual void SetMax(int value) = 0;
    virtual void SetOnChange(TControlHandler h) = 0;
    virtual void SetOnTrack(TControlHandler h) = 0;
    virtual void SetOnRelease(TControlHandler h) = 0;
    // A disabled control takes no mouse; its value can still be set.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetEnabled() const = 0;
};

class ISkinSlider : public ISkinSliderControl {
public:
    // -1 removes the marker.
    virtual void SetMarker(int position) = 0;
};

class ISkinRoundSlider : public ISkinSliderControl {
public:
    virtual bool GetFine() const = 0;
    virtual void SetFine(bool fine) = 0;
};

// A deck's beat or wave data: 16-bit values, two per pixel column. The display keeps
// a reference to the deck's own array (never a copy) and reads it when it paints; the
// decks live for the whole run, longer than any skin.
using TDisplayData = const std::vector<uint16_t> *;

class ISkinBeatDisplay : public ISkinControl {
public:
    virtual void SetOnLeftDown(TControlHandler h) = 0;
    virtual void SetOnLeftUp(TControlHandler h) = 0;
    virtual void SetOnRightDown(TControlHandler h) = 0;
    virtual void SetOnRightUp(TControlHandler h) = 0;
    // The display forwards drops here; the control model always leaves it empty.
    virtual void SetOnSpare(TControlHandler h) = 0;
    virtual void SetOnMove(TMoveHandler h) = 0;
    virtual void SetMode(uint8_t mode) = 0;
    virtual void SetBeatDifference(int difference) = 0;
    virtual void SetBeatData(TDisplayData data) = 0;
    virtual void SetWaveData(TDisplayData data) = 0;
};

class ISkinTextArea : public ISkinControl {
public:
    virtual void SetText(const std::string &text) = 0;
    virtual std::string GetText() const = 0;
    virtual void SetShorten(bool shorten) = 0;
    virtual void SetOnLeftDown(TControlHandler h) = 0;
    virtual void SetOnLeftUp(TControlHandler h) = 0;
    virtual void SetOnRightDown(TControlHandler h) = 0;
    virtual void SetOnRightUp(TControlHandler h) = 0;
};

class ISkinDropArea : public ISkinControl {
public:
    virtual void SetOnDropped(TControlHandler h) = 0;
};

// ---- Texts and deck links the control model borrows from its owners ------------------

// The language string of a key ("shortcuts", "none"); set by the language loader.
// Until then every key reads as an empty text.
using TUIStringLookup = std::function<std::string(std::string_view key)>;
void SetActionUIStrings(TUIStringLookup lookup);

// Tells a deck (0 = A, 1 = B) how many display values to fill: twice the bound beat
// display's width, or 100 while none is bound. Set by whoever owns the decks.
using TDisplayLengthSink = std::function<void(int deck, int length)>;
void SetDisplayLengthSink(TDisplayLengthSink sink);

// Key modifier byte, as the keyboard hook builds it.
enum : uint8_t { kmShift = 1, kmAlt = 2, kmCtrl = 4 };

// ---- The five action classes ---------------------------------------------------------

class TButtonAction {
public:
    TButtonAction(std::string hint, bool selected, bool hoverLock, TControlHandler leftDown,
                  TControlHandler leftUp, TControlHandler rightDown, TControlHandler rightUp);
    TButtonAction(const TButtonAction &) = delete;
    TButtonAction &operator=(const TButtonAction &) = delete;

    void Bind(int buttonIndex, ISkinButton *button);
    void Unbind();
    int BoundIndex() const { return index_; }

    void SetHint(const std::string &hint);
    void SetShortcutText(const std::string &text);
    void UpdateHint();
    const std::string &GetHint() const { return hint_; }
    const std::string &GetShortcutText() const { return shortcutText_; }

    int GetTag() const;
    void SetTag(int tag);
    void SetLabel(const std::string &label);
    std::string GetLabel() const;
    int GetLeft() const;
    int GetTop() const;
    bool GetSelected() const;
    void SetSelected(bool selected);
    bool GetHoverLock() const;
    void SetHoverLock(bool lock);

    // Keyboard and MIDI matching; each answers whether the event was this button's,
    // also when no control is bound (then nothing is pressed).
    bool MidiNoteOn(uint8_t channel, uint8_t note);
    bool MidiNoteOff(uint8_t channel, uint8_t note);
    bool KeyDown(uint16_t key, uint8_t modifiers);
    bool KeyUp(uint16_t key);

    // Bindings, set by the shortcut code. -1 channel: any; -1 note: none; key 0: none.
    int32_t MidiChannel = -1;
    int32_t MidiNote = -1;
    uint16_t KeyCode = 0;
    uint8_t KeyModifiers = 0;

private:
    bool MidiMatches(uint8_t channel, uint8_t note) const;

    int index_ = -1;
    ISkinButton *control_ = nullptr;
    std::string hint_;
    std::string shortcutText_;
    std::string label_;
    bool selected_;
    bool hoverLock_;
    TControlHandler leftDown_, leftUp_, rightDown_, rightUp_;
    int tag_ = 0;
};

class TSliderAction {
public:
    TSliderAction(std::string hint, int minimum, int maximum, int position, int keyStepFactor,
                  TControlHandler change, TControlHandler track, TControlHandler release);
    TSliderAction(const TSliderAction &) = delete;
    TSliderAction &operator=(const TSliderAction &) = delete;

    // The round flag of the original binding is which overload is called.
    void Bind(int sliderIndex, ISkinSlider *slider);
    void Bind(int knobIndex, ISkinRoundSlider *knob);
    void Unbind();
    int BoundIndex() const { return index_; }
    bool IsRound() const { return round_; }

    void SetHint(const std::string &hint);
    void SetShortcutText(const std::string &text);
    void UpdateHint();
    const std::string &GetHint() const { return hint_; }
    const std::string &GetShortcutText() const { return shortcutText_; }

    // User-interface thread only: the bound control's position when bound. The audio
    // thread reads the published copy instead (PublishedPosition, FaderPosition).
    int GetPosition() const;
    void SetPosition(int position);
    void SetMarker(int marker);
    int GetMarker() const { return marker_; }
    int GetMin() const;
    void SetMin(int value);
    int GetMax() const;
    void SetMax(int value);
    int GetTag() const;
    void SetTag(int tag);
    // Kept while no control is bound and given to the next one.
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Any thread: the position as last seen on the user-interface thread.
    int PublishedPosition() const noexcept { return published_.load(std::memory_order_relaxed); }
    // Also publish the position into this cell (the process-wide fader table).
    void PublishTo(std::atomic<int> *cell);

    bool MidiControl(uint8_t channel, uint8_t controller, uint8_t value, bool invert);
    bool KeyDecrease(uint16_t key, uint8_t modifiers);
    bool KeyIncrease(uint16_t key, uint8_t modifiers);

    // Bindings, set by the shortcut code. -1 channel: any; -1 controller: none.
    int32_t MidiChannel = -1;
    int32_t MidiController = -1;
    uint16_t DecreaseKey = 0;
    uint16_t IncreaseKey = 0;
    uint8_t DecreaseModifiers = 0;
    uint8_t IncreaseModifiers = 0;
    int32_t KeyStepFactor;
    // Copied to and from a bound knob; nothing in the program sets it.
    bool Fine = false;

private:
    void BindCommon(int index, ISkinSliderControl *control);
    void StepBy(int direction);
    void Publish(int position);
    void ControlChanged(ISkinSliderControl &control);

    int index_ = -1;
    ISkinSliderControl *control_ = nullptr;
    ISkinSlider *linear_ = nullptr;
    ISkinRoundSlider *knob_ = nullptr;
    std::string hint_;
    std::string shortcutText_;
    bool round_ = false;
    int position_;
    int marker_ = -1;
    int minimum_;
    int maximum_;
    TControlHandler change_, track_, release_;
    int tag_ = 0;
    bool enabled_ = true;
    std::atomic<int> published_;
    std::atomic<int> *cell_ = nullptr;
};

class TBeatDisplayAction {
public:
    TBeatDisplayAction(std::string hint, TControlHandler leftDown, TControlHandler leftUp,
                       TControlHandler rightDown, TControlHandler rightUp, TMoveHandler move);
    TBeatDisplayAction(const TBeatDisplayAction &) = delete;
    TBeatDisplayAction &operator=(const TBeatDisplayAction &) = delete;

    void Bind(int displayIndex, ISkinBeatDisplay *display);
    void Unbind();
    int BoundIndex() const { return index_; }

    void SetBeatData(TDisplayData data);
    void SetWaveData(TDisplayData data);
    void SetMode(uint8_t mode);
    uint8_t GetMode() const { return mode_; }
    void SetBeatDifference(int difference);
    int GetBeatDifference() const { return beatDifference_; }
    void SetHint(const std::string &hint);
    const std::string &GetHint() const { return hint_; }

    // Which deck's display-data length follows the bound display (0 = A, 1 = B, -1 none).
    int Deck = -1;

private:
    int index_ = -1;
    ISkinBeatDisplay *control_ = nullptr;
    std::string hint_;
    TControlHandler leftDown_, leftUp_, rightDown_, rightUp_;
    TControlHandler spare_; // always empty
    TMoveHandler move_;
    int beatDifference_ = 0;
    uint8_t mode_ = 0;
};

class TTextAction {
public:
    TTextAction(std::string hint, std::string defaultText, bool shorten, TControlHandler leftDown,
                TControlHandler leftUp, TControlHandler rightDown, TControlHandler rightUp);
    TTextAction(const TTextAction &) = delete;
    TTextAction &operator=(const TTextAction &) = delete;

    void Bind(int areaIndex, ISkinTextArea *area);
    void Unbind();
    int BoundIndex() const { return index_; }

    std::string GetText() const;
    void SetText(const std::string &text);
    void SetHint(const std::string &hint);
    const std::string &GetHint() const { return hint_; }
    int GetTag() const;
    void SetTag(int tag);
    bool GetShorten() const { return shorten_; }

private:
    int index_ = -1;
    ISkinTextArea *control_ = nullptr;
    std::string text_;
    std::string hint_;
    bool shorten_;
    TControlHandler leftDown_, leftUp_, rightDown_, rightUp_;
    int tag_ = 0;
};

class TDropAction {
public:
    explicit TDropAction(TControlHandler dropped);
    TDropAction(const TDropAction &) = delete;
    TDropAction &operator=(const TDropAction &) = delete;

    void Bind(int areaIndex, ISkinDropArea *area);
    void Unbind();
    int BoundIndex() const { return index_; }
    // The main window assigns its drop handler after creation.
    void SetDropHandler(TControlHandler dropped);

    // The bound area's rectangle in the main window; -1 each while unbound.
    int GetLeft() const;
    int GetTop() const;
    int GetWidth() const;
    int GetHeight() const;

private:
    int index_ = -1;
    ISkinDropArea *control_ = nullptr;
    TControlHandler dropped_;
};

// ---- Keyword tables and the object arrays --------------------------------------------

constexpr int ButtonActionCount = 131;
constexpr int SliderActionCount = 22;
constexpr int BeatDisplayActionCount = 2;
constexpr int TextActionCount = 74;
constexpr int DropActionCount = 2;

// A keyword's index in its table is the index of its object; keywords are lower case
// and compared exactly.
extern const std::array<std::string_view, ButtonActionCount> ButtonKeywords;
extern const std::array<std::string_view, SliderActionCount> SliderKeywords;
extern const std::array<std::string_view, BeatDisplayActionCount> BeatDisplayKeywords;
extern const std::array<std::string_view, TextActionCount> TextKeywords;
extern const std::array<std::string_view, DropActionCount> DropAreaKeywords;

// Exact, case-sensitive look-ups: the keyword's index, or -1.
int FindButtonAction(std::string_view keyword);
int FindSliderAction(std::string_view keyword);
int FindBeatDisplayAction(std::string_view keyword);
int FindTextAction(std::string_view keyword);
int FindDropAreaAction(std::string_view keyword);

extern std::array<std::unique_ptr<TButtonAction>, ButtonActionCount> ButtonActions;
extern std::array<std::unique_ptr<TSliderAction>, SliderActionCount> SliderActions;
extern std::array<std::unique_ptr<TBeatDisplayAction>, BeatDisplayActionCount> BeatDisplayActions;
extern std::array<std::unique_ptr<TTextAction>, TextActionCount> TextActions;
extern std::array<std::unique_ptr<TDropAction>, DropActionCount> DropActions;

// The main window's operations by name ("Play_but_AClick"); an unknown name or an empty
// answer leaves the handler empty.
struct TActionOperations {
    std::function<TControlHandler(std::string_view name)> Click;
    std::function<TMoveHandler(std::string_view name)> Move;
};

// Makes all 231 objects (buttons, sliders, beat displays, text areas, drop areas, in that
// order) and makes the slider positions readable through FaderPosition. Replaces objects
// made before.
void CreateActions(const TActionOperations &operations);
// Frees the objects at shut-down; the published fader positions stay readable.
void FreeActions();
