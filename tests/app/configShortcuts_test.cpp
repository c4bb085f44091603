/*
 * Checks the shortcut table: the texts of keys and MIDI sources, learning key and MIDI bindings
 * into the selected row, passing keys and MIDI messages to bound buttons and sliders, and writing
 * and reading the shortcut file. Before each test the fixture builds the global button and slider
 * actions with CreateActions and frees them afterwards; TShortcuts writes its row texts into a
 * fake list. Slider rows come first and button rows follow them; column 0 holds the keyword, 1 the
 * MIDI source and 2 the keys. Tests that bind a fake control to an action unbind it before they
 * end.
 */
#include "app/configShortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Miditype.h"
#include "platform/RegularFile.h"
#include "skin/QORActions.h"
#include "tests/skin/FakeSkinControls.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// Keeps every cell written; a cell never written reads "<unset>", so a test can tell it from an
// empty text. selected = -1 means no row is selected.
class FakeShortcutList : public IShortcutList {
public:
    void SetCell(int row, int column, const std::string &text) override { cells[{row, column}] = text; }
    int SelectedRow() const override { return selected; }
    std::string Cell(int row, int column) const
    {
        auto it = cells.find({row, column});
        return it == cells.end() ? std::string("<unset>") : it->second;
    }
    std::map<std::pair<int, int>, std::string> cells;
    int selected = -1;
};

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateActions({});
        shortcuts = std::make_unique<TShortcuts>(list);
    }
    void TearDown() override { FreeActions(); }

    // A button's row is its index plus ShortcutSliderRows, because all slider rows come before it;
    // a slider's row is its own index.
    static int ButtonRow(std::string_view keyword) { return FindButtonAction(keyword) + ShortcutSliderRows; }
    static int SliderRow(std::string_view keyword) { return FindSliderAction(keyword); }
    static TButtonAction &Button(std::string_view keyword) { return *ButtonActions.at(FindButtonAction(keyword)); }
    static TSliderAction &Slider(std::string_view keyword) { return *SliderActions.at(FindSliderAction(keyword)); }

    // Sends one key event; by default a press without modifiers that is not a repeat, with a
    // default focus. The result is whether the shortcuts took the key; false lets it go on to
    // whatever has the focus.
    bool Key(uint16_t key, uint8_t modifiers = 0, bool up = false, bool repeat = false, TKeyFocus focus = {})
    {
        TKeyHookEvent e;
        e.Key = key;
        e.Modifiers = modifiers;
        e.KeyUp = up;
        e.AutoRepeat = repeat;
        return shortcuts->KeyboardHookProc(e, focus);
    }
    // The status byte holds the message type in its high four bits and the channel in its low
    // four: 0xB3 is a controller on channel index 3, 0x91 a note on on channel index 1.
    void Midi(uint8_t status, uint8_t d1, uint8_t d2)
    {
        TMyMidiEvent e;
        e.Status = status;
        e.Data1 = d1;
        e.Data2 = d2;
        shortcuts->MidiEvent(e);
    }

    FakeShortcutList list;
    std::unique_ptr<TShortcuts> shortcuts;
};

// Key 0 alone reads "-", but modifiers are still written before an empty key ("Ctrl + "); a code
// without a name, such as 200, reads as an empty text.
TEST(ShortcutTexts, KeyNamesAndModifiersReadAsTheListShowsThem)
{
    struct Case {
        uint16_t key;
        uint8_t modifiers;
        const char *text;
    } cases[] = {
        {0, 0, "-"},
        {116, kmCtrl | kmShift, "Ctrl + Shift + F5"},
        {65, kmCtrl | kmAlt | kmShift, "Ctrl + Alt + Shift + A"},
        {0, kmCtrl, "Ctrl + "},
        {37, 0, "Left"},
        {40, 0, "Down"},
        {32, 0, "Space"},
        {96, 0, "0 pad"},
        {105, 0, "9 pad"},
        {107, 0, "Add (pad)"},
        {112, 0, "F1"},
        {135, 0, "F24"},
        {55, 0, "7"},
        {186, 0, ";"},
        {222, 0, "'"},
        {254, 0, "Clear"},
        {200, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeyCodeToText(c.key, c.modifiers), c.text) << "key " << c.key << " modifiers " << int(c.modifiers);
}

TEST(ShortcutTexts, MidiSources)
{
    // Channel -1 reads OMNI; other channels are shown counting from 1, so 0 is CH1 and 15 is CH16.
    // Note or controller -1 means unbound and reads "-" whatever the channel.
    EXPECT_EQ(MidiSourceText(-1, 36), "OMNI, 36");
    EXPECT_EQ(MidiSourceText(0, 36), "CH1, 36");
    EXPECT_EQ(MidiSourceText(15, 7), "CH16, 7");
    EXPECT_EQ(MidiSourceText(3, -1), "-");
    EXPECT_STREQ(BoolToYesNo(true), "yes");
    EXPECT_STREQ(BoolToYesNo(false), "no");
}

TEST_F(ShortcutsTest, LearningASliderTakesDecreaseThenIncreaseThenStartsAgain)
{
    // A negative row means the keyword was not found; the test stops there.
    const int row = SliderRow("crossfader");
    ASSERT_GE(row, 0);
    list.selected = row;
    shortcuts->SetLearnMode(true);

    EXPECT_TRUE(Key(37)); // Left
    EXPECT_TRUE(Key(37, 0, true)) << "key-ups are swallowed while learning";
    // After one key the cell shows the missing increase key as "-", while the slider's own text
    // stays empty until both keys are set.
    EXPECT_EQ(list.Cell(row, 2), "Left, -");
    EXPECT_EQ(Slider("crossfader").GetShortcutText(), "");

    EXPECT_TRUE(Key(39)); // Right
    EXPECT_EQ(list.Cell(row, 2), "Left, Right");
    EXPECT_EQ(Slider("crossfader").GetShortcutText(), "<Left>, <Right>");
    EXPECT_EQ(Slider("crossfader").DecreaseKey, 37);
    EXPECT_EQ(Slider("crossfader").IncreaseKey, 39);

    // With both keys set, the next key starts a new pair: it becomes the decrease key and the
    // increase key goes back to 0.
    EXPECT_TRUE(Key(40)); // Down starts again
    EXPECT_EQ(list.Cell(row, 2), "Down, -");
    EXPECT_EQ(Slider("crossfader").DecreaseKey, 40);
    EXPECT_EQ(Slider("crossfader").IncreaseKey, 0);
    EXPECT_EQ(list.Cell(row, 0), "crossfader");
}

TEST_F(ShortcutsTest, LearningCtrlShiftF5OnAButtonIsShownAndWritten)
{
    const int row = ButtonRow("decka_play_pause");
    list.selected = row;
    shortcuts->SetLearnMode(true);
    // The press of Ctrl or Shift on its own binds nothing and passes; only the first other key, F5
    // (116) with Ctrl and Shift held, is learnt with those modifiers.
    EXPECT_FALSE(Key(17, kmCtrl)) << "a modifier key's own press passes while learning";
    EXPECT_FALSE(Key(16, kmCtrl | kmShift));
    EXPECT_TRUE(Key(116, kmCtrl | kmShift));
    EXPECT_EQ(list.Cell(row, 2), "Ctrl + Shift + F5");
    EXPECT_EQ(shortcuts->LearntKeyText(), "Ctrl + Shift + F5");
    EXPECT_EQ(Button("decka_play_pause").GetShortcutText(), "<Ctrl + Shift + F5>");
    EXPECT_EQ(Button("decka_play_pause").KeyCode, 116);
    EXPECT_EQ(Button("decka_play_pause").KeyModifiers, kmCtrl | kmShift);

    // A button's file line holds its key code, each modifier as yes or no, and its MIDI channel
    // and note, -1 while unbound.
    const std::string text = shortcuts->FileText();
    EXPECT_NE(text.find("<shortcut action=\"decka_play_pause\" key=\"116\" ctrl=\"yes\" alt=\"no\" shift=\"yes\" "
                        "midi_ch=\"-1\" midi_note=\"-1\" />\r\n"),
              std::string::npos);
}

TEST_F(ShortcutsTest, MidiLearnAndPlay)
{
    const int sliderRow = SliderRow("crossfader");
    const int buttonRow = ButtonRow("decka_play_pause");
    shortcuts->SetLearnMode(true);
    list.selected = sliderRow;
    // While learning, a MIDI message binds to the selected row; channel index 3 is shown as CH4.
    Midi(0xB3, 7, 100); // controller 7 on channel 4
    EXPECT_EQ(list.Cell(sliderRow, 1), "CH4, 7");
    list.selected = buttonRow;
    Midi(0x90, 36, 0); // velocity 0 is a note off: binds nothing
    EXPECT_EQ(Button("decka_play_pause").MidiNote, -1);
    Midi(0x91, 36, 90);
    EXPECT_EQ(list.Cell(buttonRow, 1), "CH2, 36");
    shortcuts->SetLearnMode(false);

    FakeButton play;
    Button("decka_play_pause").Bind(0, &play);
    // Once learnt, the binding matches channel index 1 and note 36 only: a note on presses,
    // velocity 0 releases, and the same note on channel index 0 is ignored.
    Midi(0x91, 36, 90);
    EXPECT_TRUE(play.leftPressed);
    Midi(0x91, 36, 0); // note on with velocity 0 releases
    EXPECT_FALSE(play.leftPressed);
    Midi(0x90, 36, 90); // another channel: not this binding
    EXPECT_FALSE(play.leftPressed);
    Button("decka_play_pause").Unbind();

    FakeSlider fader;
    fader.minimum = 0;
    fader.maximum = 127;
    Slider("crossfader").Bind(0, &fader);
    // Controller value 127, the top of the MIDI range, puts the slider at its maximum.
    Midi(0xB3, 7, 127);
    EXPECT_EQ(Slider("crossfader").GetPosition(), Slider("crossfader").GetMax());
    Slider("crossfader").Unbind();
}

TEST_F(ShortcutsTest, AHeldKeyStepsASliderEachRepeatButPressesAButtonOnce)
{
    FakeButton play;
    Button("decka_play_pause").Bind(0, &play);
    Button("decka_play_pause").KeyCode = 'P';
    FakeSlider fader;
    Slider("crossfader").Bind(0, &fader);
    Slider("crossfader").IncreaseKey = 39;
    const int start = Slider("crossfader").GetPosition();

    // A fresh press of a button's key is taken and presses once; its repeats are not taken and
    // press nothing, and its release is taken.
    EXPECT_TRUE(Key('P'));
    EXPECT_TRUE(play.leftPressed);
    play.leftPressed = false; // a second Press would show here
    EXPECT_FALSE(Key('P', 0, false, true)) << "a repeat offers no button";
    EXPECT_FALSE(play.leftPressed);
    EXPECT_TRUE(Key('P', 0, true));

    // A slider's key is taken on its press and on every repeat, each one a step; its release is
    // not taken and does not move the slider.
    EXPECT_TRUE(Key(39));
    EXPECT_TRUE(Key(39, 0, false, true));
    EXPECT_TRUE(Key(39, 0, false, true));
    EXPECT_GT(Slider("crossfader").GetPosition(), start);
    const int afterThree = Slider("crossfader").GetPosition();
    EXPECT_FALSE(Key(39, 0, true));
    EXPECT_EQ(Slider("crossfader").GetPosition(), afterThree);
    Button("decka_play_pause").Unbind();
    Slider("crossfader").Unbind();
}

TEST_F(ShortcutsTest, WhileTheSearchBoxTypesOnlySearchNextIsTaken)
{
    FakeButton play, next;
    Button("decka_play_pause").Bind(0, &play);
    Button("decka_play_pause").KeyCode = 'P';
    Button("search_next").Bind(1, &next);
    Button("search_next").KeyCode = 13;
    TKeyFocus typing;
    typing.SearchTyping = true;
    typing.SearchBoxHasFocus = true;
    typing.MainWindowHasFocus = false;

    // While the search box types, an ordinary key goes to the box and presses nothing, but Enter
    // bound to search_next is still taken.
    EXPECT_FALSE(Key('P', 0, false, false, typing));
    EXPECT_FALSE(play.leftPressed);
    EXPECT_TRUE(Key(13, 0, false, false, typing));
    EXPECT_TRUE(next.leftPressed);

    TKeyFocus dialog;
    dialog.MainWindowHasFocus = false;
    // With a dialog in front and no search typing, no shortcut is taken.
    EXPECT_FALSE(Key('P', 0, false, false, dialog));
    EXPECT_FALSE(play.leftPressed);
    Button("decka_play_pause").Unbind();
    Button("search_next").Unbind();
}

// A button's key opened a dialog (F9 and the recording's file dialog): its release
// went to the dialog, or nowhere while the window was blocked. The next press of the
// key must act all the same.
TEST_F(ShortcutsTest, AKeyWhoseReleaseADialogTookActsAtItsNextPress)
{
    FakeButton record;
    Button("recording").Bind(0, &record);
    Button("recording").KeyCode = 120;
    int presses = 0;
    // Counts each press of the fake button, to tell one press from two.
    record.leftDown = [&](ISkinControl &) { ++presses; };
    TKeyFocus dialog;
    dialog.MainWindowHasFocus = false;

    // The release reached the hook while the dialog had the keyboard.
    EXPECT_TRUE(Key(120));
    // The release is not taken here, but the button is let go all the same, so the next press
    // counts.
    EXPECT_FALSE(Key(120, 0, true, false, dialog)) << "the dialog keeps its key";
    EXPECT_FALSE(record.leftPressed);
    EXPECT_TRUE(Key(120));
    EXPECT_EQ(presses, 2);

    // The release never came: a fresh press (not a repeat) ends the old one first.
    EXPECT_TRUE(Key(120));
    EXPECT_EQ(presses, 3);
    EXPECT_FALSE(Key(120, 0, false, true)) << "a repeat still presses nothing";
    EXPECT_EQ(presses, 3);
    EXPECT_TRUE(Key(120, 0, true));
    Button("recording").Unbind();
}

TEST_F(ShortcutsTest, FileIsWrittenLineByLineWithCrLf)
{
    const std::string text = shortcuts->FileText();
    const std::string head = "<?xml version=\"1.0\" ?>\r\n"
                             "<!-- Zorvex shortcuts -->\r\n"
                             "<shortcuts targetversion=\"5\">\r\n"
                             "<!-- ======================= -->\r\n"
                             "<!-- BUTTONs -->\r\n"
                             "<!-- ======================= -->\r\n"
                             "<shortcut action=\"minimize\" key=\"0\" ctrl=\"no\" alt=\"no\" shift=\"no\" "
                             "midi_ch=\"-1\" midi_note=\"-1\" />\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string sliders = "<!-- ======================= -->\r\n"
                                "<!-- SLIDERs -->\r\n"
                                "<!-- ======================= -->\r\n"
                                "<shortcut action=\"" + std::string(SliderKeywords[0]) +
                                "\" key1=\"0\" ctrl1=\"no\" alt1=\"no\" shift1=\"no\" key2=\"0\" ctrl2=\"no\" "
                                "alt2=\"no\" shift2=\"no\" midi_ch=\"-1\" midi_cntrl=\"-1\" />\r\n";
    EXPECT_NE(text.find(sliders), std::string::npos);
    const std::string tail = "</shortcuts>\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    size_t lines = 0, bareLf = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lines;
            bareLf += (i == 0 || text[i - 1] != '\r');
        }
    // 163 lines in all: the three head lines, each section's three-line banner, 131 and 22
    // shortcut lines and the closing tag; every '\n' must come right after '\r'.
    EXPECT_EQ(lines, 3u + 3u + 131u + 3u + 22u + 1u);
    EXPECT_EQ(bareLf, 0u);
}

TEST_F(ShortcutsTest, RoundTripThroughTheFile)
{
    TempDir dir;
    // Channel 2 is kept counting from 0, so after the round trip the list shows it as CH3.
    Button("decka_cue").KeyCode = 'Q';
    Button("decka_cue").KeyModifiers = kmAlt;
    Button("decka_cue").MidiChannel = 2;
    Button("decka_cue").MidiNote = 60;
    Slider("crossfader").DecreaseKey = 37;
    Slider("crossfader").IncreaseKey = 39;
    Slider("crossfader").IncreaseModifiers = kmShift;
    Slider("crossfader").MidiController = 11;
    const std::string saved = shortcuts->FileText();
    const auto path = (dir / "lastest_shortcuts.xml").string();
    ASSERT_TRUE(shortcuts->SaveToFile(path));

    // ResetAll clears the bindings, so the values checked after loading can only have come from
    // the file.
    shortcuts->ResetAll();
    EXPECT_EQ(Button("decka_cue").KeyCode, 0);
    ASSERT_TRUE(shortcuts->LoadFromFile(path));
    EXPECT_EQ(shortcuts->FileText(), saved);
    EXPECT_EQ(list.Cell(ButtonRow("decka_cue"), 2), "Alt + Q");
    EXPECT_EQ(list.Cell(ButtonRow("decka_cue"), 1), "CH3, 60");
    EXPECT_EQ(list.Cell(SliderRow("crossfader"), 2), "Left, Shift + Right");
}

TEST_F(ShortcutsTest, ReaderEdgeCases)
{
    Button("decka_cue").KeyCode = 'Q';
    Button("deckb_cue").KeyCode = 'W';
    shortcuts->LoadFromText("<?xml version=\"1.0\" ?>\r\n<shortcuts targetversion=\"5\">\r\n"
                            // no key number: unbound, never 65535
                            "<shortcut action=\"decka_cue\" ctrl=\"YES\" alt=\"no\" shift=\"Yes\" "
                            "midi_ch=\"-1\" midi_note=\"36\" />\r\n"
                            "<shortcut action=\"no_such_action\" key=\"65\" />\r\n"
                            "<shortcut action=\"crossfader\" key1=\"12a\" key2=\"39\" midi_ch=\"x\" "
                            "midi_cntrl=\"7\" />\r\n"
                            "</shortcuts>\r\n");
    // A line that names an action rewrites all of its fields: the missing key leaves 0 in place of
    // 'Q'. "YES" and "Yes" both read as yes.
    EXPECT_EQ(Button("decka_cue").KeyCode, 0);
    EXPECT_EQ(Button("decka_cue").KeyModifiers, kmCtrl | kmShift);
    EXPECT_EQ(list.Cell(ButtonRow("decka_cue"), 1), "OMNI, 36");
    EXPECT_EQ(Button("deckb_cue").KeyCode, 'W') << "bindings the file does not name stay";
    // "12a" is not a number, so the decrease key stays 0 while key2 on the same line is still
    // read; "x" gives channel -1.
    EXPECT_EQ(Slider("crossfader").DecreaseKey, 0);
    EXPECT_EQ(Slider("crossfader").IncreaseKey, 39);
    EXPECT_EQ(Slider("crossfader").MidiChannel, -1);
    EXPECT_EQ(Slider("crossfader").MidiController, 7);

    // A file whose first element is not "shortcuts" binds nothing.
    shortcuts->LoadFromText("<keys><shortcut action=\"deckb_cue\" key=\"65\" /></keys>");
    EXPECT_EQ(Button("deckb_cue").KeyCode, 'W');
    // A "shortcut" start tag ends the reading.
    shortcuts->LoadFromText("<shortcuts><shortcut action=\"deckb_cue\" key=\"66\"></shortcut>"
                            "<shortcut action=\"decka_cue\" key=\"67\" /></shortcuts>");
    EXPECT_EQ(Button("deckb_cue").KeyCode, 'W');
    EXPECT_EQ(Button("decka_cue").KeyCode, 0);
}

TEST_F(ShortcutsTest, MissingOrUnreadableFilesChangeNothing)
{
    TempDir dir;
    Button("decka_cue").KeyCode = 'Q';
    // Neither a missing file nor a folder can be read; both return false and leave every binding
    // as it was.
    EXPECT_FALSE(shortcuts->LoadFromFile((dir / "missing.xml").string()));
    EXPECT_FALSE(shortcuts->LoadFromFile(dir.path().string())) << "a folder";
    EXPECT_EQ(Button("decka_cue").KeyCode, 'Q');
    // Saving into a folder that does not exist fails.
    EXPECT_FALSE(shortcuts->SaveToFile((dir / "no_such_folder" / "x.xml").string()));
}

TEST_F(ShortcutsTest, AFailedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const auto path = dir / "lastest_shortcuts.xml";
    Button("decka_cue").KeyCode = 'Q';
    ASSERT_TRUE(shortcuts->SaveToFile(path.string()));
    const auto before = readFile(path);
    // A folder where the temporary copy would go that cannot be written.
    ::chmod(dir.path().c_str(), 0500);
    Button("decka_cue").KeyCode = 'R';
    const bool saved = shortcuts->SaveToFile(path.string());
    ::chmod(dir.path().c_str(), 0700);
    if (::geteuid() != 0) { // root writes through the folder's mode
        EXPECT_FALSE(saved);
    }
    // Whenever the save failed, the file on disk must keep its earlier bytes.
    if (!saved) {
        EXPECT_EQ(readFile(path), before);
    }
}

TEST_F(ShortcutsTest, ResetRowClearsBindingsAndTexts)
{
    const int row = ButtonRow("decka_cue");
    Button("decka_cue").KeyCode = 'Q';
    Button("decka_cue").MidiNote = 5;
    // Resetting a button row sets its key to 0 and its note to -1, and writes "-" to both cells.
    shortcuts->ResetShortcutRow(row);
    EXPECT_EQ(Button("decka_cue").KeyCode, 0);
    EXPECT_EQ(Button("decka_cue").MidiNote, -1);
    EXPECT_EQ(list.Cell(row, 1), "-");
    EXPECT_EQ(list.Cell(row, 2), "-");
    shortcuts->ResetShortcutRow(SliderRow("crossfader"));
    // A slider row shows "-" for each of its two keys.
    EXPECT_EQ(list.Cell(SliderRow("crossfader"), 2), "-, -");
    shortcuts->ResetShortcutRow(-1); // nothing
}

} // namespace

namespace {

// Splits the text after each '\n', keeping the '\r\n' with its line; a tail without '\n' becomes
// the last line. "a\r\nb" gives {"a\r\n", "b"}, so joining the lines gives back the text.
std::vector<std::string> FileLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end + 1 - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

} // namespace

// One damaged line costs its own binding only, whatever the damage; every other
// learnt binding is read back.
TEST_F(ShortcutsTest, ADamagedLineCostsThatBindingOnly)
{
    // Every button gets a key and a MIDI binding and every slider a controller, so no line matches
    // a reset binding and any lost binding shows as a changed line.
    for (int i = 0; i < ButtonActionCount; ++i) {
        ButtonActions[size_t(i)]->KeyCode = uint16_t('A' + i % 26);
        ButtonActions[size_t(i)]->MidiNote = i;
        ButtonActions[size_t(i)]->MidiChannel = i % 16;
    }
    for (int j = 0; j < SliderActionCount; ++j)
        SliderActions[size_t(j)]->MidiController = j + 1;
    const std::string good = shortcuts->FileText();
    const std::vector<std::string> lines = FileLines(good);
    // The line of button 40, well inside the file.
    size_t victim = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("\"" + std::string(ButtonKeywords[40]) + "\"") != std::string::npos)
            victim = i;
    ASSERT_GT(victim, 6u);
    struct Case {
        const char *what;
        std::function<std::string(std::string)> damage; // of the victim line
    };
    const Case cases[] = {
        {"a zero byte", [](std::string l) { l[20] = '\0'; return l; }},
        {"a quote lost", [](std::string l) { l.erase(l.find('"'), 1); return l; }},
        {"the end's slash lost", [](std::string l) { l.erase(l.rfind('/'), 1); return l; }},
        {"an angle bracket lost", [](std::string l) { l.erase(0, 1); return l; }},
        {"a bad byte in a number", [](std::string l) { l[l.find("key=\"") + 5] = '\xff'; return l; }},
        {"the line cut in half", [](std::string l) { return l.substr(0, l.size() / 2) + "\r\n"; }},
        {"a stray start tag", [](std::string) { return std::string("<shortcut action=\"x\">\r\n"); }},
    };
    for (const Case &c : cases) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += i == victim ? c.damage(lines[i]) : lines[i];
        shortcuts->ResetAll();
        // The damage must make the load report false while the other bindings are still read.
        EXPECT_FALSE(shortcuts->LoadFromText(text)) << c.what << ": the damage is noticed";
        const std::vector<std::string> back = FileLines(shortcuts->FileText());
        // FileText always writes every action, so the line counts match and line i of both texts
        // is the same action.
        ASSERT_EQ(back.size(), lines.size()) << c.what;
        int lost = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (back[i] != lines[i]) {
                ++lost;
                EXPECT_EQ(i, victim) << c.what << ": line " << i << " changed: " << back[i];
            }
        EXPECT_LE(lost, 1) << c.what;
    }
    // A file cut in the middle of its last binding keeps every binding before it.
    shortcuts->ResetAll();
    // Cutting the last 60 bytes removes the closing tag and part of the last slider line; only
    // that slider's line may come back different.
    EXPECT_FALSE(shortcuts->LoadFromText(good.substr(0, good.size() - 60)));
    const std::vector<std::string> back = FileLines(shortcuts->FileText());
    int lost = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        lost += back[i] != lines[i];
    EXPECT_EQ(lost, 1);
    shortcuts->ResetAll();
    EXPECT_TRUE(shortcuts->LoadFromText(good)) << "a sound file reads as sound";
    EXPECT_EQ(shortcuts->FileText(), good);
}

// A damaged file is copied to "<name>.damaged" before its first rewrite, and the user
// is told once; a sound file gets no copy; a file that exists but cannot be read is
// never written over.
TEST_F(ShortcutsTest, ADamagedFileIsKeptAsideBeforeTheFirstRewriteAndToldOnce)
{
    TempDir dir;
    const auto path = dir / "lastest_shortcuts.xml";
    std::vector<std::string> told;
    // Collects each message told to the user; the handler is cleared at the end of the test.
    SetFileProblemHandler([&](const std::string &m) { told.push_back(m); });

    Button("decka_cue").KeyCode = 'Q';
    ASSERT_TRUE(shortcuts->SaveToFile(path.string()));
    ASSERT_TRUE(shortcuts->LoadFromFile(path.string()));
    ASSERT_TRUE(shortcuts->SaveToFile(path.string()));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".damaged"));

    std::string text = shortcuts->FileText();
    // A line that cannot be read is put before the first binding; the load still returns true and
    // keeps the bindings after it.
    text.insert(text.find("<shortcut action="), "<shortcut \x01 />\r\n");
    writeFile(path, text);
    ASSERT_TRUE(shortcuts->LoadFromFile(path.string()));
    EXPECT_EQ(Button("decka_cue").KeyCode, 'Q');
    EXPECT_TRUE(told.empty()) << "told at the rewrite, as the settings file is";
    // The first save copies the damaged text to "<name>.damaged" and tells once; the second save
    // neither copies again nor tells.
    ASSERT_TRUE(shortcuts->SaveToFile(path.string()));
    ASSERT_TRUE(shortcuts->SaveToFile(path.string()));
    EXPECT_EQ(readFile(path.string() + ".damaged"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(path.string() + ".damaged"), std::string::npos) << told[0];
    ASSERT_TRUE(shortcuts->LoadFromFile(path.string()));
    EXPECT_EQ(Button("decka_cue").KeyCode, 'Q');

    // Unreadable: a folder where the file should be.
    const auto folder = dir / "folder.xml";
    std::filesystem::create_directory(folder);
    // A folder named like the file can be neither loaded nor saved over; it is still a folder
    // afterwards, and one more message is told.
    EXPECT_FALSE(shortcuts->LoadFromFile(folder.string()));
    EXPECT_FALSE(shortcuts->SaveToFile(folder.string()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(told.size(), 2u);
    SetFileProblemHandler(nullptr);
}
