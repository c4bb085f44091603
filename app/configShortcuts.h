// Keyboard and MIDI shortcuts: the glue between the keyboard hook, the MIDI input and
// the control model's buttons and sliders; learn mode; the shortcut list's texts; and
// the shortcut file "lastest_shortcuts.xml" that keeps every binding between runs.
//
// The settings dialog owns one TShortcuts and shows its rows in its shortcut list
// through IShortcutList. The matching itself (which key fires which object, what a
// slider step is) belongs to the control-model objects.
//
// Threading: user-interface thread only (the hook runs there, and MIDI events are
// handed over by the MIDI input component's own event loop delivery).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/KeyboardHook.h"

class TButtonAction;
class TSliderAction;
struct TMyMidiEvent;

// The list rows: 0..21 the sliders in table order, 22..152 the buttons in table order.
constexpr int ShortcutSliderRows = 22;
constexpr int ShortcutRowCount = 153;

// The settings dialog's shortcut list: column 0 the keyword, 1 the MIDI text, 2 the key
// text.
class IShortcutList {
public:
    virtual ~IShortcutList() = default;
    virtual void SetCell(int row, int column, const std::string &text) = 0;
    // The selected row, -1 for none.
    virtual int SelectedRow() const = 0;
};

std::string KeyCodeToText(uint16_t key, uint8_t modifiers);
std::string MidiSourceText(int32_t channel, int32_t number);
const char *BoolToYesNo(bool flag);

// What the main window tells the hook about where the typing goes.
struct TKeyFocus {
    bool MainWindowHasFocus = true; // the main window itself (not a dialog) is active
    bool SearchTyping = false;      // the search box takes the typing
    bool SearchBoxHasFocus = false;
};

class TShortcuts {
public:
    explicit TShortcuts(IShortcutList &list);

    // Fills every row from the objects' current bindings.
    void FillRows();

    // The keyboard hook's procedure; true swallows the key.
    bool KeyboardHookProc(const TKeyHookEvent &event, const TKeyFocus &focus);
    // One MIDI event from the input component.
    void MidiEvent(const TMyMidiEvent &event);

    bool LearnMode() const { return learnMode_; }
    void SetLearnMode(bool on) { learnMode_ = on; }
    // The text of the last learnt key, for the dialog's waiting label.
    const std::string &LearntKeyText() const { return learntKeyText_; }

    void ShowButtonMidiBinding(TButtonAction &button, int row, int32_t note, int32_t channel);
    void ShowSliderMidiBinding(TSliderAction &slider, int row, int32_t controller, int32_t channel);
    void ShowButtonKeyBinding(TButtonAction &button, int row, uint8_t modifiers, uint16_t key);
    void ShowSliderKeyBinding(TSliderAction &slider, int row, uint8_t increaseModifiers,
                              uint8_t decreaseModifiers, uint16_t increaseKey, uint16_t decreaseKey);
    void ResetShortcutRow(int row);
    void ResetAll();

    // The shortcut file. Save writes a temporary copy and renames it over the file, so
    // a crash leaves the old bindings whole; false when the file could not be written.
    // A file read with damaged lines is first copied to "<path>.damaged" (the user is
    // told once); a file that exists but could not be read is never written over.
    bool SaveToFile(const std::string &path) const;
    // True when SaveToFile refuses the path: it stands for a file that could not be read.
    bool Refuses(const std::string &path) const { return path == unreadablePath_; }
    // False when the file is missing or unreadable (nothing changes then). Bindings the
    // file does not name keep their values; a damaged line costs its own binding only.
    bool LoadFromFile(const std::string &path);
    // The file's text, exactly as SaveToFile writes it.
    std::string FileText() const;
    // Reads bindings from the text; false when some line was not one the writer makes
    // (its binding, when it had one, may be lost or partly read).
    bool LoadFromText(std::string_view text);

private:
    void LearnKey(uint16_t key, uint8_t modifiers, int row);
    // Ends the press of the key last offered to the buttons.
    void ReleaseKey(uint16_t key);

    IShortcutList &list_;
    bool learnMode_ = false;
    uint16_t lastKeyDown_ = 0;
    std::string learntKeyText_;
    // The file as read when it had damaged lines, until it is kept aside.
    mutable std::string damagedText_, damagedPath_;
    std::string unreadablePath_;
};
