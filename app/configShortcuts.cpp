/*
 * Binds keyboard keys and MIDI notes or controllers to the control model's button and slider
 * actions, shows each binding in the settings list, and keeps the bindings in an XML shortcut
 * file. Every Show…Binding method both stores the values in the action object and rewrites that
 * row's cells, so the list and the objects stay in step; FillRows, the reset methods, learn mode
 * and the file loader all go through them. Outside learn mode, KeyboardHookProc and MidiEvent hand
 * each event to every action; in learn mode they bind it to the selected row instead. LoadFromFile
 * remembers an unreadable path and a damaged text, and SaveToFile checks both before it writes.
 */
#include "app/configShortcuts.h"

#include <array>
#include <charconv>
#include <string_view>

#include "app/Miditype.h"
#include "common/LibXmlParser.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "skin/QORActions.h"

namespace {

// Column indexes for IShortcutList::SetCell; the MIDI and key Show calls each rewrite the keyword
// column as well as their own.
constexpr int kColKeyword = 0, kColMidi = 1, kColKey = 2;

// A key code with the text shown for it; KeyName searches these in order and passes over entries
// whose name is empty.
struct TKeyName {
    uint16_t key;
    std::string_view name;
};

// Names of the keys that have no character of their own.
constexpr std::array<TKeyName, 59> KeyNames = {{
    {3, "Break"}, {8, "Backspace"}, {9, "Tab"}, {12, "Clear"}, {254, "Clear"},
    {13, "Enter"}, {19, "Pause"}, {20, "Caps Lock"}, {27, "Esc"}, {32, "Space"},
    {33, "Pg Up"}, {34, "Pg Down"}, {35, "End"}, {36, "Home"}, {37, "Left"},
    {38, "Up"}, {39, "Right"}, {40, "Down"}, {41, "Select"}, {42, "Print"},
    {43, "Execute"}, {44, "Print Screen"}, {45, "Insert"}, {46, "Delete"}, {47, "Help"},
    {106, "Multiply (pad)"}, {107, "Add (pad)"}, {108, "Separator (pad)"},
    {109, "Subtract (pad)"}, {110, "Decimal (pad)"}, {111, "Divide (pad)"},
    {144, "Num Lock"}, {145, "Scroll Lock"}, {160, "LShift"}, {161, "RShift"},
    {162, "LCtrl"}, {163, "RCtrl"}, {164, "LAlt"}, {165, "RAlt"}, {229, "Process"},
    {246, "Attn"}, {247, "CrSel"}, {248, "ExSel"}, {249, "Erase EOF"}, {250, "Play"},
    {251, "Zoom"}, {253, "PA1"},
    // the modifier keys themselves, named as the hook offers them
    {16, "Shift"}, {17, "Ctrl"}, {18, "Alt"},
    {91, "Win"}, {93, "Menu"},
    {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""},
}};

// The numeric pad and function key ranges are computed before the table is searched, e.g. 99 gives
// "3 pad" and 123 gives "F12"; any code in neither the ranges nor the table is left to
// VirtualKeyCharacter.
std::string KeyName(uint16_t key)
{
    if (key >= 96 && key <= 105)
        return std::to_string(key - 96) + " pad";
    if (key >= 112 && key <= 135)
        return "F" + std::to_string(key - 111);
    for (const auto &k : KeyNames)
        if (k.key == key && !k.name.empty())
            return std::string(k.name);
    return VirtualKeyCharacter(key);
}

// Only Shift, Ctrl and Alt (16, 17, 18) count; the side-specific codes 160..165, Win and Menu are
// handled by the hook as ordinary keys, so they can be learnt and bound on their own.
bool IsModifierKey(uint16_t key)
{
    return key == 16 || key == 17 || key == 18;
}

// Turns a key text into the action's shortcut text: "-" (unbound) or a blank text gives none,
// "Ctrl + S" gives "<Ctrl + S>".
std::string ButtonKeyShortcut(const std::string &t)
{
    return (t == "-" || t.empty()) ? std::string() : "<" + t + ">";
}

// A plain decimal integer; anything else (missing, blank, trailing characters) is -1.
int32_t ReadNumber(const TAttrList &attrs, std::string_view name)
{
    const TAttr *a = attrs.Find(name);
    if (!a || a->Value.empty())
        return -1;
    int32_t v = 0;
    const char *first = a->Value.data();
    const char *last = first + a->Value.size();
    // from_chars accepts a leading minus, so "-1" (the unbound MIDI value the writer emits) reads
    // back as -1, while "12x" stops short of last and "+3" or " 3" fail outright, both giving -1.
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last)
        return -1;
    return v;
}

// A key code: unbound (0) when missing or invalid, never the 65535 that -1 would wrap to.
uint16_t ReadKey(const TAttrList &attrs, std::string_view name)
{
    const int32_t v = ReadNumber(attrs, name);
    // E.g. "70000" and "-1" both give 0, so an out-of-range key leaves the binding empty.
    return (v < 0 || v > 65535) ? 0 : static_cast<uint16_t>(v);
}

// Only "yes" in any letter case sets the modifier; "no", a missing attribute or any other text
// leaves it off.
bool ReadFlag(const TAttrList &attrs, std::string_view name)
{
    const TAttr *a = attrs.Find(name);
    if (!a || a->Value.size() != 3)
        return false;
    const std::string &v = a->Value;
    return (v[0] | 0x20) == 'y' && (v[1] | 0x20) == 'e' && (v[2] | 0x20) == 's';
}

uint8_t ReadModifiers(const TAttrList &attrs, std::string_view ctrl, std::string_view alt,
                      std::string_view shift)
{
    // Builds the kmCtrl/kmAlt/kmShift mask; the attribute names are passed in so buttons (ctrl,
    // alt, shift) and both slider keys (ctrl1…, ctrl2…) share it.
    return static_cast<uint8_t>((ReadFlag(attrs, ctrl) ? kmCtrl : 0) | (ReadFlag(attrs, alt) ? kmAlt : 0) |
                                (ReadFlag(attrs, shift) ? kmShift : 0));
}

// Appends a leading space and name="value", so calls chain straight after "<shortcut"; the value
// goes in as given.
void Attribute(std::string &out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

// The uint16_t key codes and int32_t MIDI values widen to long and are written in decimal, e.g. -1
// as "-1", which ReadNumber reads back unchanged.
void Attribute(std::string &out, std::string_view name, long value)
{
    Attribute(out, name, std::to_string(value));
}

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kSeparator = "<!-- ======================= -->";

// Files over this size are not shortcut files; reading stops there.
constexpr size_t kMaxShortcutFile = 4u << 20;

} // namespace

// Modifiers are prepended in the order Shift, Alt, Ctrl, so Ctrl ends up first: all three with key
// 65 give "Ctrl + Alt + Shift + " followed by KeyName(65). Key 0 with a modifier gives a text
// ending in "+ ", e.g. "Ctrl + "; only no key and no modifiers give "-".
std::string KeyCodeToText(uint16_t key, uint8_t modifiers)
{
    if (key == 0 && modifiers == 0)
        return "-";
    std::string text = key == 0 ? std::string() : KeyName(key);
    if (modifiers & kmShift)
        text = "Shift + " + text;
    if (modifiers & kmAlt)
        text = "Alt + " + text;
    if (modifiers & kmCtrl)
        text = "Ctrl + " + text;
    return text;
}

// The channel is kept 0-based and shown 1-based: (0, 60) gives "CH1, 60" and (-1, 60) gives "OMNI,
// 60"; a number of -1 means unbound and gives "-" whatever the channel.
std::string MidiSourceText(int32_t channel, int32_t number)
{
    if (number == -1)
        return "-";
    if (channel == -1)
        return "OMNI, " + std::to_string(number);
    return "CH" + std::to_string(channel + 1) + ", " + std::to_string(number);
}

const char *BoolToYesNo(bool flag)
{
    return flag ? "yes" : "no";
}

TShortcuts::TShortcuts(IShortcutList &list) : list_(list) {}

// Slider j takes row j and button i takes row i + ShortcutSliderRows, the layout ResetShortcutRow
// and learn mode also index by; the objects' own values are passed back in, so only the cells and
// shortcut texts change. Rows of empty action slots keep what they show.
void TShortcuts::FillRows()
{
    for (int j = 0; j < SliderActionCount; ++j) {
        if (TSliderAction *s = SliderActions[j].get()) {
            ShowSliderMidiBinding(*s, j, s->MidiController, s->MidiChannel);
            ShowSliderKeyBinding(*s, j, s->IncreaseModifiers, s->DecreaseModifiers, s->IncreaseKey,
                                 s->DecreaseKey);
        }
    }
    for (int i = 0; i < ButtonActionCount; ++i) {
        if (TButtonAction *b = ButtonActions[i].get()) {
            ShowButtonMidiBinding(*b, i + ShortcutSliderRows, b->MidiNote, b->MidiChannel);
            ShowButtonKeyBinding(*b, i + ShortcutSliderRows, b->KeyModifiers, b->KeyCode);
        }
    }
}

void TShortcuts::ShowButtonMidiBinding(TButtonAction &button, int row, int32_t note, int32_t channel)
{
    button.MidiNote = note;
    button.MidiChannel = channel;
    // The keyword index is row - ShortcutSliderRows, so row must be a button row,
    // ShortcutSliderRows..ShortcutRowCount-1.
    list_.SetCell(row, kColKeyword, std::string(ButtonKeywords[row - ShortcutSliderRows]));
    list_.SetCell(row, kColMidi, MidiSourceText(channel, note));
}

void TShortcuts::ShowSliderMidiBinding(TSliderAction &slider, int row, int32_t controller, int32_t channel)
{
    slider.MidiController = controller;
    slider.MidiChannel = channel;
    // Here the row itself indexes SliderKeywords, so row must be a slider row,
    // 0..ShortcutSliderRows-1.
    list_.SetCell(row, kColKeyword, std::string(SliderKeywords[row]));
    list_.SetCell(row, kColMidi, MidiSourceText(channel, controller));
}

void TShortcuts::ShowButtonKeyBinding(TButtonAction &button, int row, uint8_t modifiers, uint16_t key)
{
    button.KeyCode = key;
    button.KeyModifiers = modifiers;
    const std::string t = KeyCodeToText(key, modifiers);
    list_.SetCell(row, kColKeyword, std::string(ButtonKeywords[row - ShortcutSliderRows]));
    list_.SetCell(row, kColKey, t);
    button.SetShortcutText(ButtonKeyShortcut(t));
}

void TShortcuts::ShowSliderKeyBinding(TSliderAction &slider, int row, uint8_t increaseModifiers,
                                      uint8_t decreaseModifiers, uint16_t increaseKey, uint16_t decreaseKey)
{
    slider.IncreaseKey = increaseKey;
    slider.IncreaseModifiers = increaseModifiers;
    slider.DecreaseKey = decreaseKey;
    slider.DecreaseModifiers = decreaseModifiers;
    // The decrease key is shown first: decrease Left and increase Right give "Left, Right" in the
    // list and "<Left>, <Right>" on the slider.
    const std::string t1 = KeyCodeToText(decreaseKey, decreaseModifiers);
    const std::string t2 = KeyCodeToText(increaseKey, increaseModifiers);
    list_.SetCell(row, kColKeyword, std::string(SliderKeywords[row]));
    list_.SetCell(row, kColKey, t1 + ", " + t2);
    // The slider gets a shortcut text only when both keys are bound; with one bound the list shows
    // e.g. "Left, -" and the slider none.
    const bool both = t1 != "-" && !t1.empty() && t2 != "-" && !t2.empty();
    slider.SetShortcutText(both ? "<" + t1 + ">, <" + t2 + ">" : std::string());
}

void TShortcuts::ResetShortcutRow(int row)
{
    // Rows outside the list are ignored, so a caller may pass the -1 that SelectedRow gives for no
    // selection.
    if (row < 0 || row >= ShortcutRowCount)
        return;
    if (row < ShortcutSliderRows) {
        if (TSliderAction *s = SliderActions[row].get()) {
            // -1 for both MIDI values shows "-", and zero keys and modifiers show "-" and clear
            // the action's shortcut text.
            ShowSliderMidiBinding(*s, row, -1, -1);
            ShowSliderKeyBinding(*s, row, 0, 0, 0, 0);
        }
    } else if (TButtonAction *b = ButtonActions[row - ShortcutSliderRows].get()) {
        ShowButtonMidiBinding(*b, row, -1, -1);
        ShowButtonKeyBinding(*b, row, 0, 0);
    }
}

void TShortcuts::ResetAll()
{
    for (int r = 0; r < ShortcutRowCount; ++r)
        ResetShortcutRow(r);
}

void TShortcuts::LearnKey(uint16_t key, uint8_t modifiers, int row)
{
    // Stored before the row is checked, so the waiting label shows the key even when no valid row
    // is selected.
    learntKeyText_ = KeyCodeToText(key, modifiers);
    if (row >= ShortcutSliderRows && row < ShortcutRowCount) {
        if (TButtonAction *b = ButtonActions[row - ShortcutSliderRows].get())
            ShowButtonKeyBinding(*b, row, modifiers, key);
    } else if (row >= 0 && row < ShortcutSliderRows) {
        TSliderAction *s = SliderActions[row].get();
        if (!s)
            return;
        // The first key learnt decreases, the second increases, a third starts again.
        const bool decSet = s->DecreaseKey != 0;
        const bool incSet = s->IncreaseKey != 0;
        // Traced: with neither key set the else branch binds key as the decrease and clears the
        // increase; next, decrease set and increase not, the first branch keeps the decrease and
        // binds key as the increase; with both set the else branch starts over.
        if (decSet != incSet)
            ShowSliderKeyBinding(*s, row, modifiers, s->DecreaseModifiers, key, s->DecreaseKey);
        else
            ShowSliderKeyBinding(*s, row, 0, modifiers, 0, key);
    }
}

void TShortcuts::ReleaseKey(uint16_t key)
{
    // Cleared first, so the next press of any key, this one included, counts as new for the
    // buttons.
    lastKeyDown_ = 0;
    for (auto &b : ButtonActions)
        if (b)
            b->KeyUp(key);
}

bool TShortcuts::KeyboardHookProc(const TKeyHookEvent &event, const TKeyFocus &focus)
{
    const uint16_t key = event.Key;
    const uint8_t modifiers = event.Modifiers;
    const bool modifierKey = IsModifierKey(key);
    // In learn mode every event except a modifier's press is swallowed, so a learnt key fires
    // nothing; a combination is learnt from the press of its non-modifier key, with the modifiers
    // that event carries.
    if (learnMode_) {
        if (!event.KeyUp && modifierKey)
            return false;
        if (!event.KeyUp)
            LearnKey(key, modifiers, list_.SelectedRow());
        return true;
    }
    bool considered = !modifierKey && focus.MainWindowHasFocus && !focus.SearchTyping;
    // While the focused search box takes the typing, only the exact key and modifiers bound to
    // "search_next" are let through, so that action still works from the box; an unbound key (0)
    // never matches.
    if (!considered && focus.SearchTyping && focus.SearchBoxHasFocus) {
        const int next = FindButtonAction("search_next");
        const TButtonAction *b = next >= 0 ? ButtonActions[next].get() : nullptr;
        considered = b && b->KeyCode != 0 && b->KeyCode == key && b->KeyModifiers == modifiers;
    }
    if (!considered) {
        // The release of a key whose press reached the buttons, taken by a dialog that
        // press opened: the press ends all the same.
        if (event.KeyUp && key == lastKeyDown_)
            ReleaseKey(key);
        return false;
    }
    bool taken = false;
    // A considered release goes to every button and is swallowed when any button reports it as its
    // own.
    if (event.KeyUp) {
        if (key == lastKeyDown_)
            lastKeyDown_ = 0;
        for (auto &b : ButtonActions)
            if (b)
                taken |= b->KeyUp(key);
        return taken;
    }
    // Every slider sees every press, repeats included, and tests it as both its decrease and its
    // increase key; the results are ORed, so any match swallows the key.
    for (auto &s : SliderActions) {
        if (!s)
            continue;
        taken |= s->KeyDecrease(key, modifiers);
        taken |= s->KeyIncrease(key, modifiers);
    }
    // A fresh press of the key last pressed, not one made by holding it: its release
    // never came here (a box that the press opened took it, or the window was off).
    if (key == lastKeyDown_ && !event.AutoRepeat)
        ReleaseKey(key);
    // Buttons get a press only when the key differs from lastKeyDown_: pressing A sets it to A and
    // reaches the buttons, repeats of A skip them, and the release of A clears it so the next
    // press fires again.
    if (key != lastKeyDown_) {
        lastKeyDown_ = key;
        for (auto &b : ButtonActions)
            if (b)
                taken |= b->KeyDown(key, modifiers);
    }
    return taken;
}

void TShortcuts::MidiEvent(const TMyMidiEvent &event)
{
    // The status byte's high nibble is the message kind and its low nibble the 0-based channel;
    // e.g. 0x93 is a note-on on channel index 3, shown as "CH4".
    const uint8_t kind = event.Status & 0xF0;
    const uint8_t channel = event.Status & 0x0F;
    const int row = list_.SelectedRow();
    // Control change: Data1 is the controller, Data2 its value. In learn mode the selected slider
    // row is bound to this exact channel, so learning never gives OMNI (-1).
    if (kind == 0xB0) {
        if (!learnMode_) {
            for (auto &s : SliderActions)
                if (s)
                    s->MidiControl(channel, event.Data1, event.Data2, false);
        } else if (row >= 0 && row < ShortcutSliderRows && SliderActions[row]) {
            ShowSliderMidiBinding(*SliderActions[row], row, event.Data1, channel);
        }
    } else if (kind == 0x90 && event.Data2 > 0) {
        if (!learnMode_) {
            for (auto &b : ButtonActions)
                if (b)
                    b->MidiNoteOn(channel, event.Data1);
        } else if (row >= ShortcutSliderRows && row < ShortcutRowCount &&
                   ButtonActions[row - ShortcutSliderRows]) {
            ShowButtonMidiBinding(*ButtonActions[row - ShortcutSliderRows], row, event.Data1, channel);
        }
    } else if (kind == 0x80 || kind == 0x90) {
        // Note-offs in learn mode are ignored, so only the press binds a row.
        if (!learnMode_)
            for (auto &b : ButtonActions)
                if (b)
                    b->MidiNoteOff(channel, event.Data1);
    }
}

std::string TShortcuts::FileText() const
{
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += kCrLf;
    };
    line("<?xml version=\"1.0\" ?>");
    line("<!-- Zorvex shortcuts -->");
    line("<shortcuts targetversion=\"5\">");
    line(kSeparator);
    line("<!-- BUTTONs -->");
    line(kSeparator);
    // Buttons come first, then sliders, each as one self-closing line in table order; empty slots
    // are left out of the file.
    for (int i = 0; i < ButtonActionCount; ++i) {
        const TButtonAction *b = ButtonActions[i].get();
        if (!b)
            continue;
        out += "<shortcut";
        Attribute(out, "action", ButtonKeywords[i]);
        Attribute(out, "key", b->KeyCode);
        Attribute(out, "ctrl", BoolToYesNo(b->KeyModifiers & kmCtrl));
        Attribute(out, "alt", BoolToYesNo(b->KeyModifiers & kmAlt));
        Attribute(out, "shift", BoolToYesNo(b->KeyModifiers & kmShift));
        Attribute(out, "midi_ch", b->MidiChannel);
        Attribute(out, "midi_note", b->MidiNote);
        line(" />");
    }
    line(kSeparator);
    line("<!-- SLIDERs -->");
    line(kSeparator);
    for (int j = 0; j < SliderActionCount; ++j) {
        const TSliderAction *s = SliderActions[j].get();
        if (!s)
            continue;
        out += "<shortcut";
        Attribute(out, "action", SliderKeywords[j]);
        // key1 is the slider's decrease key and key2 its increase key, the pairing LoadFromText
        // reads back.
        Attribute(out, "key1", s->DecreaseKey);
        Attribute(out, "ctrl1", BoolToYesNo(s->DecreaseModifiers & kmCtrl));
        Attribute(out, "alt1", BoolToYesNo(s->DecreaseModifiers & kmAlt));
        Attribute(out, "shift1", BoolToYesNo(s->DecreaseModifiers & kmShift));
        Attribute(out, "key2", s->IncreaseKey);
        Attribute(out, "ctrl2", BoolToYesNo(s->IncreaseModifiers & kmCtrl));
        Attribute(out, "alt2", BoolToYesNo(s->IncreaseModifiers & kmAlt));
        Attribute(out, "shift2", BoolToYesNo(s->IncreaseModifiers & kmShift));
        Attribute(out, "midi_ch", s->MidiChannel);
        Attribute(out, "midi_cntrl", s->MidiController);
        line(" />");
    }
    line("</shortcuts>");
    return out;
}

bool TShortcuts::SaveToFile(const std::string &path) const
{
    // Checked before anything is written, so a path that failed to read is never replaced, not
    // even by the aside copy.
    if (Refuses(path)) {
        // What stands there was never read: it is not ours to replace.
        ReportFileProblemOnce("The shortcut file \"" + path +
                              "\" cannot be read, so the shortcuts are not saved to it. Make it a readable file (or "
                              "remove it) and start Zorvex again.");
        return false;
    }
    // Only a damaged text read from this same path is kept aside. If the aside copy cannot be
    // written, false returns before the original is touched; once it is written the kept text is
    // cleared (both members are mutable for this const method), so the copy is made and reported
    // once per load.
    if (!damagedText_.empty() && path == damagedPath_) {
        const std::string aside = path + ".damaged";
        if (!WriteFileAtomically(aside, damagedText_.data(), damagedText_.size()))
            return false;
        ReportFileProblemOnce("The shortcut file \"" + path + "\" had damaged lines; the other bindings were read. " +
                              "The file as it was is kept as \"" + aside + "\".");
        damagedText_.clear();
        damagedPath_.clear();
    }
    const std::string text = FileText();
    return WriteFileAtomically(path, text.data(), text.size());
}

namespace {

// Each binding stands on a line of its own, so the file is read a piece at a time: a
// line, with the lines after it that do not open a tag (an element whose attributes a
// person spread over lines). A damaged byte then costs the binding of its own piece,
// never the bindings after it.
std::vector<std::string_view> FilePieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The piece includes its '\n'; a last line without one runs to the end of the text.
        end = end == std::string_view::npos ? text.size() : end + 1;
        // E.g. a line "<shortcut action=\"a\"" followed by "   key=\"5\" />" makes one piece,
        // since the second line's first non-blank character is 'k'; a line starting with '<' after
        // spaces or tabs, a blank line, or the end of the text closes the piece.
        for (;;) {
            size_t next = end;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t'))
                ++next;
            if (next >= text.size() || text[next] == '<' || text[next] == '\r' || text[next] == '\n')
                break;
            const size_t lineEnd = text.find('\n', next);
            end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        }
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

// An absent attribute passes, as no binding carries every name; a present one must be a whole
// decimal int32 with nothing after it, so an empty value fails. Unlike ReadKey, no range is
// checked here.
bool NumberReads(const TAttrList &attrs, std::string_view name)
{
    const TAttr *a = attrs.Find(name);
    if (!a)
        return true;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(a->Value.data(), a->Value.data() + a->Value.size(), v);
    return ec == std::errc() && end == a->Value.data() + a->Value.size();
}

bool FlagReads(const TAttrList &attrs, std::string_view name)
{
    const TAttr *a = attrs.Find(name);
    // An absent flag passes; a present one of 2 or 3 characters is lowercased by setting bit 0x20
    // and must read "yes" or "no", e.g. "No" and "YES" pass, "y" and "true" fail.
    if (!a || a->Value.size() < 2 || a->Value.size() > 3)
        return a == nullptr;
    std::string v;
    for (char c : a->Value)
        v += char(c | 0x20);
    return v == "yes" || v == "no";
}

// A binding as the writer makes it: a known action, every number and flag readable.
bool BindingReads(const TAttrList &a)
{
    const std::string &action = a.Value("action");
    if (FindButtonAction(action) < 0 && FindSliderAction(action) < 0)
        return false;
    // All six number names and nine flag names are checked whatever kind of action is named, so a
    // button line with a bad "key1" also counts as damaged.
    for (const char *n : {"key", "key1", "key2", "midi_ch", "midi_note", "midi_cntrl"})
        if (!NumberReads(a, n))
            return false;
    for (const char *f : {"ctrl", "alt", "shift", "ctrl1", "alt1", "shift1", "ctrl2", "alt2", "shift2"})
        if (!FlagReads(a, f))
            return false;
    return true;
}

// Bytes no line of the file holds: control bytes (the line ends aside) and a quote
// left open.
bool PieceLooksWhole(std::string_view piece)
{
    // E.g. a line cut after action="mute holds one quote and fails, as does any NUL byte.
    size_t quotes = 0;
    for (unsigned char c : piece) {
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        quotes += c == '"';
    }
    return quotes % 2 == 0;
}

} // namespace

bool TShortcuts::LoadFromText(std::string_view text)
{
    // sound is ANDed over the pieces read; a damaged piece never stops the pieces after it from
    // being read.
    bool sound = true;
    for (std::string_view piece : FilePieces(text)) {
        bool pieceSound = PieceLooksWhole(piece);
        // A fresh parser for each piece, so a malformed piece cannot disturb the parse of the
        // next.
        TXmlParser parser;
        parser.LoadFromBuffer(piece);
        parser.StartScan();
        bool stop = false;
        while (!stop && parser.Scan()) {
            switch (parser.PartType()) {
            case ptStartTag:
                if (parser.PartName() == "shortcuts")
                    break;
                if (parser.PartName() == "shortcut") {
                    bool more = false;
                    // Empty text parts after the start tag are skipped; if nothing else is left in
                    // the piece, the break leaves the switch, scanning ends with the piece and
                    // reading goes on. Anything after it falls through to stop, as another start
                    // tag does.
                    while (!more && parser.Scan())
                        more = parser.PartType() != ptText || !parser.PartContent().empty();
                    if (!more) {
                        // A binding's line that lost the "/" of its end: that line alone.
                        pieceSound = false;
                        break;
                    }
                }
                // stop ends the whole read after this piece: the rest of the text is left unread
                // and the result reflects only the pieces read.
                stop = true; // a start tag of another name ends the reading
                break;
            case ptEmptyTag: {
                if (parser.PartName() != "shortcut") {
                    pieceSound = false;
                    break;
                }
                const TAttrList &a = parser.Attributes();
                // A binding that fails the check is still applied as far as it reads: unreadable
                // numbers become -1 for MIDI and 0 for keys, and unreadable flags off.
                if (!BindingReads(a))
                    pieceSound = false;
                const std::string &action = a.Value("action");
                const int i = FindButtonAction(action);
                // The name is looked up as both a button and a slider. Attributes the line omits
                // reset their field (MIDI to -1, key to 0), so only actions the file does not name
                // at all keep their values.
                if (i >= 0 && ButtonActions[i]) {
                    const int row = i + ShortcutSliderRows;
                    ShowButtonMidiBinding(*ButtonActions[i], row, ReadNumber(a, "midi_note"),
                                          ReadNumber(a, "midi_ch"));
                    ShowButtonKeyBinding(*ButtonActions[i], row, ReadModifiers(a, "ctrl", "alt", "shift"),
                                         ReadKey(a, "key"));
                }
                const int j = FindSliderAction(action);
                if (j >= 0 && SliderActions[j]) {
                    ShowSliderMidiBinding(*SliderActions[j], j, ReadNumber(a, "midi_cntrl"),
                                          ReadNumber(a, "midi_ch"));
                    // The "2" attributes fill the increase parameters and the "1" attributes the
                    // decrease ones, so key1 becomes DecreaseKey, as FileText writes it.
                    ShowSliderKeyBinding(*SliderActions[j], j, ReadModifiers(a, "ctrl2", "alt2", "shift2"),
                                         ReadModifiers(a, "ctrl1", "alt1", "shift1"), ReadKey(a, "key2"),
                                         ReadKey(a, "key1"));
                }
                break;
            }
            case ptText:
                // Non-blank text outside tags marks the piece damaged, but reading goes on.
                if (!parser.PartContent().empty())
                    pieceSound = false;
                break;
            default: // prolog, comments, end tags
                break;
            }
        }
        sound = sound && pieceSound;
        if (stop)
            break;
    }
    return sound;
}

bool TShortcuts::LoadFromFile(const std::string &path)
{
    std::string text;
    // kMaxShortcutFile (4u << 20, 4,194,304 bytes) is the read limit. On failure, a path that
    // exists is remembered so SaveToFile refuses it; a missing file only returns false, so the
    // first save creates it.
    if (!ReadRegularFile(path, text, kMaxShortcutFile)) {
        if (PathKind(path) != TPathKind::Missing)
            unreadablePath_ = path;
        return false;
    }
    // A later successful read of the same path lifts the refusal.
    if (unreadablePath_ == path)
        unreadablePath_.clear();
    // The bindings the text carried are applied either way; only the result decides whether the
    // text is kept for SaveToFile. One damaged path is tracked at a time, and a clean reload of
    // that path drops its kept copy.
    if (!LoadFromText(text)) {
        // Kept aside before the first rewrite, as the settings file is.
        damagedText_ = std::move(text);
        damagedPath_ = path;
    } else if (damagedPath_ == path) {
        damagedText_.clear();
        damagedPath_.clear();
    }
    return true;
}
