// The real program on a desktop with a window manager (Xvfb and openbox), driven only
// by real X input (xdotool), as a new user would try it: keys reach the window right
// after the start and after every dialog, the search box takes the typing only after
// Space, the dialogs come up above the main window with the keyboard, the lock holds
// every key back, a press that opened a modal box does not swallow the next one, the
// frameless window can be dragged and maximised, and the wheel over the mixer scrolls
// the list. Screenshots are kept under the build folder (e2e/desktop_*.png).
#include "app/MainFormLists.h"
#include "common/LibXmlParser.h"
#include "skin/ZQLista.h"
#include "tests/e2e/MixSongs.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path SkinXml = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";

// The Database list of a fresh data folder holds these songs, in this order (made as
// the program makes it). The files exist; their names are what the list shows.
void MakeDatabase(const fs::path &home, const std::vector<std::string> &names)
{
    const fs::path data = home / "Zorvex Data", music = home / "Music";
    fs::create_directories(data / "lists");
    fs::create_directories(music);
    for (int i = 1; i <= 4; ++i)
        fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default.lst", data / ("lists/list" + std::to_string(i) + ".lst"));
    fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default_lists.ssa", data / "lists/lists.ssa");
    TListeZQ control;
    TMainFormLists lists(control, data.string(), ZORVEX_BIN_DIR);
    lists.LoadAllLists();
    control.SetCurrentList(1);
    for (const std::string &name : names) {
        const fs::path song = music / name;
        if (song.extension() == ".wav")
            WriteSong(song, 440.0, 120.0, 0.2);
        else
            writeFile(song, std::vector<uint8_t>(4096, 0)); // no tag yet
        lists.AddSong(song.string(), false, 1);
    }
    ASSERT_EQ(control.GetList(1)->RowCount(), int(names.size()));
    ASSERT_TRUE(lists.SaveAllLists());
}

// A point of the skin that no element covers (where the window itself takes a press).
QPoint FreePoint()
{
    std::vector<QRect> taken;
    TXmlParser parser;
    if (!parser.LoadFromFile(SkinXml.string()))
        return {};
    parser.StartScan();
    while (parser.Scan()) {
        const TAttrList &a = parser.Attributes();
        if ((parser.PartType() == ptEmptyTag || parser.PartType() == ptStartTag) && !a.Value("width").empty())
            taken.emplace_back(std::atoi(a.Value("posx").c_str()), std::atoi(a.Value("posy").c_str()),
                               std::atoi(a.Value("width").c_str()), std::atoi(a.Value("height").c_str()));
    }
    for (int y = 40; y < 580; y += 4)
        for (int x = 20; x < 780; x += 4) {
            const QRect around(x - 6, y - 6, 13, 13);
            if (std::none_of(taken.begin(), taken.end(), [&](const QRect &r) { return r.intersects(around); }))
                return QPoint(x, y);
        }
    return {};
}

// One run of the program on its own desktop.
class Desktop : public ::testing::Test, protected ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_DESKTOP();
        TestApplication();
    }

    // Starts zorvex and waits until its window shows and the start picture has faded.
    // About is clicked while the picture fades: the click must not leave the window
    // disabled behind a box that the fade hides.
    void Start(const std::string &logName)
    {
        desktop = std::make_unique<XvfbDesktop>(dir.path(), 600);
        ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        music = std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", (dir / "home/Music").string());
        log = Artefacts() / logName;
        zorvex = std::make_unique<Process>(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        main = WaitForWindow("800x600", true, 60s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        origin = WindowPosition(main);
        if (!Windows("^about$").empty())
            Click("about");
        ASSERT_TRUE(StartPictureGone(10s)) << "the start picture never went away";
        std::this_thread::sleep_for(300ms);
    }

    void Stop() { EXPECT_EQ(QuitWithAltF4(*zorvex, main, 10000ms), 0) << "see " << log; }

    void MoveTo(QPoint skinPoint) { PointAt(origin + skinPoint); }
    void Click(const std::string &button)
    {
        const QRect r = SkinElement(SkinXml, "button", button);
        ASSERT_FALSE(r.isEmpty()) << button;
        MoveTo(r.center());
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(200ms);
    }
    static void Keys(std::initializer_list<std::string> keys, int delayMs = 40) { PressKeys(keys, delayMs); }
    static void Type(const std::string &text)
    {
        Tool({"xdotool", "type", "--delay", "30", text});
        std::this_thread::sleep_for(200ms);
    }
    QImage Shot(const std::string &name) { return desktop->Screenshot(Artefacts() / ("desktop_" + name + ".png")); }

    // The picture of a skin element's area changes between two screenshots.
    bool Changed(const QImage &before, const QImage &after, const QRect &skinRect) const
    {
        return !before.isNull() && !after.isNull() && DifferingPixels(before, after, skinRect.translated(origin)) > 0;
    }
    // The crossfader moves when its keys are pressed: the window takes shortcuts now.
    bool CrossfaderAnswers(const std::string &name, const char *key = "Right")
    {
        const QRect fader = SkinElement(SkinXml, "slider", "crossfader");
        const QImage before = Shot(name + "_before");
        Keys({key, key, key, key, key, key});
        return Changed(before, Shot(name), fader);
    }
    // Above: later in the window manager's stacking order, bottom first.
    bool Above(const std::string &upper, const std::string &lower) const
    {
        const auto s = desktop->Stacking();
        const auto u = std::find(s.begin(), s.end(), upper), l = std::find(s.begin(), s.end(), lower);
        return u != s.end() && l != s.end() && u > l;
    }
    // Opens an entry of the main menu by the keyboard (About, Settings, Lock, ...).
    void MainMenu(int entry)
    {
        Click("menu");
        for (int i = 0; i < entry; ++i)
            Keys({"Down"});
        Keys({"Return"});
    }
};

// Keys, focus and dialogs, in one run; the song list is read back from its file at the
// end (the cursor rows tell where the typing went).
TEST_F(Desktop, KeysReachTheWindowAndItsDialogsAsTheUserExpects)
{
    MakeDatabase(dir / "home", {"olf_alpha.wav", "wolf_one.mp3", "beta.wav", "wolf_two.wav"});
    ASSERT_NO_FATAL_FAILURE(Start("desktop_keys.log"));

    // Right after the start the keys are the window's, not the search box's.
    EXPECT_EQ(desktop->WaitActive(main), main);
    EXPECT_TRUE(CrossfaderAnswers("start")) << "no shortcut right after the start";

    // Space, and a letter 1 ms later: the letter is typed into the search box, not
    // taken as deck A's play key. "wo" finds row 2; the next-match key while typing
    // goes on to row 4; Escape ends the typing; Enter puts the next song there.
    Keys({"space", "w", "o"}, 1);
    Keys({"F8"});
    Shot("search");
    Keys({"Escape"});
    Keys({"Return"});
    EXPECT_TRUE(CrossfaderAnswers("after_search", "Left")) << "the search kept the keys";

    // The tag editor (Alt+3 on row 2) opens enabled, above the window, with the keys;
    // a title typed and Enter update the song and its row.
    Keys({"Home", "Down", "alt+3"});
    std::string tag = WaitWindow("^Tag editor$");
    ASSERT_FALSE(tag.empty()) << "no tag editor; see " << log;
    std::this_thread::sleep_for(300ms);
    Shot("tag_editor");
    EXPECT_TRUE(WaitUntil([&] { return Above(tag, main); }));
    EXPECT_EQ(desktop->WaitActive(tag), tag);
    Keys({"Tab", "ctrl+a"});
    Type("howl");
    Keys({"Return"});
    EXPECT_TRUE(WaitGone(tag)) << "the tag editor stayed (a disabled editor takes no keys)";
    EXPECT_TRUE(CrossfaderAnswers("after_tag_editor")) << "the window did not answer after the editor";
    // Escape closes it as Cancel does.
    Keys({"alt+3"});
    tag = WaitWindow("^Tag editor$");
    ASSERT_FALSE(tag.empty());
    Keys({"Escape"});
    EXPECT_TRUE(WaitGone(tag));
    EXPECT_TRUE(CrossfaderAnswers("after_tag_cancel", "Left"));

    // The lock: its dialog above the disabled window; locked, no key moves anything,
    // even with the window made active from outside.
    MainMenu(3);
    const std::string lock = WaitWindow("^Lock$");
    ASSERT_FALSE(lock.empty()) << "no lock dialog; see " << log;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(WaitUntil([&] { return Above(lock, main); }));
    EXPECT_EQ(desktop->WaitActive(lock), lock);
    Type("x");
    Keys({"Tab"});
    Type("x");
    Keys({"Return"});
    Shot("locked");
    Tool({"xdotool", "windowactivate", "--sync", main});
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(CrossfaderAnswers("locked")) << "a key moved the crossfader of a locked program";
    Tool({"xdotool", "windowactivate", "--sync", lock});
    std::this_thread::sleep_for(200ms);
    Type("x");
    Keys({"Return"});
    EXPECT_TRUE(WaitGone(lock)) << "the lock stayed; see " << log;
    EXPECT_TRUE(CrossfaderAnswers("after_lock", "Left"));

    // The settings, closed with Escape: the keys come back to the window.
    MainMenu(2);
    const std::string settings = WaitWindow("^Configuration$");
    ASSERT_FALSE(settings.empty()) << "no settings dialog; see " << log;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(WaitUntil([&] { return Above(settings, main); }));
    EXPECT_EQ(desktop->WaitActive(settings), settings);
    Shot("settings");
    Keys({"Escape"});
    EXPECT_TRUE(WaitGone(settings));
    EXPECT_TRUE(CrossfaderAnswers("after_settings"));

    // The add-folder dialog: above the window with the keys; Escape leaves it.
    Click("add_dir");
    const std::string folder = WaitWindow("^Add a folder$");
    ASSERT_FALSE(folder.empty()) << "no add-folder dialog; see " << log;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(WaitUntil([&] { return Above(folder, main); }));
    EXPECT_EQ(desktop->WaitActive(folder), folder);
    Keys({"Escape"});
    EXPECT_TRUE(WaitGone(folder));
    EXPECT_TRUE(CrossfaderAnswers("after_add_folder", "Left"));

    // The BPM dialog, and the message box that a wrong value brings: the box comes up
    // above the dialog and, answered, hands the keys back to the dialog, not to the
    // disabled main window.
    Click("decka_edit_bpm");
    const std::string bpm = WaitWindow("BPM A$");
    ASSERT_FALSE(bpm.empty()) << "no BPM dialog; see " << log;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(WaitUntil([&] { return Above(bpm, main); }));
    EXPECT_EQ(desktop->WaitActive(bpm), bpm);
    Keys({"ctrl+a"});
    Type("200");
    Keys({"Return"});
    std::string box;
    for (int i = 0; i < 50 && box.empty(); ++i) {
        for (const auto &id : ZorvexWindows())
            if (id != main)
                box = id;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(box.empty()) << "no message for a BPM of 200";
    std::this_thread::sleep_for(300ms);
    Shot("bpm_message");
    EXPECT_TRUE(WaitUntil([&] { return Above(box, bpm); }));
    EXPECT_EQ(desktop->WaitActive(box), box);
    Keys({"Return"});
    EXPECT_TRUE(WaitGone(box));
    EXPECT_EQ(desktop->WaitActive(bpm), bpm) << "the box handed the keys to another window than the BPM dialog";
    Keys({"Escape"});
    EXPECT_TRUE(WaitGone(bpm)) << "the BPM dialog did not take its Escape";
    EXPECT_TRUE(CrossfaderAnswers("after_bpm"));

    Stop();

    TListeZQ control;
    TMainFormLists lists(control, (dir / "home/Zorvex Data").string(), ZORVEX_BIN_DIR);
    lists.LoadAllLists();
    const TLista &db = *control.GetList(1);
    ASSERT_EQ(db.RowCount(), 4);
    int32_t next = -1;
    for (int i = 0; i < db.CursorCount(); ++i)
        if (db.Cursor(i)->Kind == 1)
            next = db.Cursor(i)->GetRow();
    EXPECT_EQ(next, 4) << "the next song is not the row the typed search and its next-match key found";
    EXPECT_EQ(db.GetCell(2, ColName), "Wolf_one - howl") << "artist (the file name) - the typed title";
    const auto song = readFile(dir / "home/Music/wolf_one.mp3");
    EXPECT_EQ(std::string(song.begin(), song.begin() + 3), "ID3") << "the tag was not written";
}

// The mouse: a press that opened a modal box does not swallow the next one (the
// recording button and its key, maximise), the window drags by its free skin, and the
// wheel over the mixer scrolls the list.
TEST_F(Desktop, MouseDragsScrollsMaximisesAndRecords)
{
    std::vector<std::string> names;
    for (int i = 0; i < 80; ++i)
        names.push_back("song_" + std::to_string(100 + i) + ".wav");
    MakeDatabase(dir / "home", names);
    ASSERT_NO_FATAL_FAILURE(Start("desktop_mouse.log"));

    // The wheel over the crossfader scrolls the list.
    const QRect list(168, 342, 628, 236);
    MoveTo(SkinElement(SkinXml, "slider", "crossfader").center());
    QImage before = Shot("wheel_before");
    Tool({"xdotool", "click", "--delay", "50", "--repeat", "3", "5"});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Changed(before, Shot("wheel_after"), list)) << "the wheel over the mixer did not scroll the list";

    // The recording button: a cancelled file dialog, then the next press opens it
    // again; a recording started, then the next press stops it. F9 likewise.
    const fs::path take = dir / "home/Music/take.wav";
    Click("recording");
    std::string dialog = WaitWindow("Save RECORDING");
    ASSERT_FALSE(dialog.empty()) << "no save dialog; see " << log;
    EXPECT_TRUE(WaitUntil([&] { return Above(dialog, main); }));
    Keys({"Escape"});
    ASSERT_TRUE(WaitGone(dialog));
    Click("recording");
    dialog = WaitWindow("Save RECORDING");
    ASSERT_FALSE(dialog.empty()) << "the press after a cancelled dialog did nothing";
    Keys({"ctrl+a"});
    Type(take.string());
    Keys({"Return"});
    ASSERT_TRUE(WaitGone(dialog));
    std::this_thread::sleep_for(1000ms);
    Click("recording");
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(fs::exists(take));
    const auto size = fs::file_size(take);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(fs::file_size(take), size) << "the first press did not stop the recording";
    const auto wav = readFile(take);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(uint32_t(wav[40]) | uint32_t(wav[41]) << 8 | uint32_t(wav[42]) << 16 | uint32_t(wav[43]) << 24,
              wav.size() - 44)
        << "the header of a stopped recording is written";
    Keys({"F9"});
    dialog = WaitWindow("Save RECORDING");
    ASSERT_FALSE(dialog.empty()) << "F9 did not open the dialog";
    Keys({"Escape"});
    ASSERT_TRUE(WaitGone(dialog));
    Keys({"F9"});
    dialog = WaitWindow("Save RECORDING", 3000ms);
    EXPECT_FALSE(dialog.empty()) << "F9 after a cancelled dialog did nothing";
    if (!dialog.empty()) {
        Keys({"Escape"});
        WaitGone(dialog);
    }

    // A press where no control lies drags the window.
    const QPoint free = FreePoint();
    ASSERT_FALSE(free.isNull());
    MoveTo(free);
    Tool({"xdotool", "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
        const QPoint p = origin + free + QPoint(10 * step, 8 * step);
        Tool({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
        std::this_thread::sleep_for(50ms);
    }
    Tool({"xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(300ms);
    const QPoint moved = WindowPosition(main);
    EXPECT_EQ(moved - origin, QPoint(60, 48)) << "the window did not follow the drag";
    origin = moved;

    // Maximise: the question, then the window covers the screen with the skin in the
    // middle; the next press (of the button, now in the middle) returns.
    Click("maximize");
    const std::string question = WaitOtherZorvexWindow(main);
    ASSERT_FALSE(question.empty()) << "no question for maximise";
    Tool({"xdotool", "windowactivate", "--sync", question});
    Keys({"Return"});
    for (int i = 0; i < 30 && Geometry(main, "Geometry:") != "1024x768"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Geometry(main, "Geometry:"), "1024x768");
    const QImage full = Shot("maximised");
    ASSERT_FALSE(full.isNull());
    for (const QPoint outside : {QPoint(5, 5), QPoint(512, 760), QPoint(1018, 400)})
        EXPECT_EQ(QColor(full.pixel(outside)), QColor(Qt::black)) << "outside the skin is black";
    origin = WindowPosition(main) + QPoint((1024 - 800) / 2, (768 - 600) / 2);
    const QRect play = SkinElement(SkinXml, "button", "decka_play_pause");
    EXPECT_NE(QColor(full.pixel((origin + play.center()).x(), (origin + play.center()).y())), QColor(Qt::black))
        << "the skin is not in the middle";
    Click("maximize");
    for (int i = 0; i < 30 && Geometry(main, "Geometry:") != "800x600"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Geometry(main, "Geometry:"), "800x600") << "the second press of maximise did not return";
    origin = WindowPosition(main);
    Shot("restored");

    Stop();
}

} // namespace
