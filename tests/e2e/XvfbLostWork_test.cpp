// Nothing a user did is lost, however the real program ends, on a real desktop (Xvfb
// with openbox): settings confirmed with OK and the lock are on the disk at once, a
// kill -9 five seconds after adding a song keeps the song, SIGTERM and SIGHUP run the
// orderly shut-down (a running recording finished as a whole WAV), a lost display ends the program without a crash and keeps the
// edit, and a recording named over an existing file asks first. One home folder serves
// every start, as one user's would; screenshots are kept under the build folder
// (e2e/lost_*.png).
#include "app/MainFormLists.h"
#include "skin/ZQLista.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One start of the real program, driven through the skin's buttons and its menu.
class Zorvex {
public:
    // EmptyList: the start finds no song in its list, so it asks whether to add some
    // (declined here).
    Zorvex(const fs::path &artefacts, const std::string &name, bool emptyList = false)
        : log_(artefacts / ("lost_" + name + ".log")),
          process_(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log_)
    {
        main_ = WaitForWindow("800x600", true, 90s);
        if (!main_.empty())
            std::this_thread::sleep_for(1500ms); // the start picture fades
        if (!main_.empty() && emptyList && AnswerAddSongsQuestion(main_, "Escape").empty())
            main_.clear();
    }
    bool Up() { return !main_.empty() && process_.Running(); }
    Process &Proc() { return process_; }
    const fs::path &Log() const { return log_; }
    const std::string &Main() const { return main_; }

    void Click(const std::string &action)
    {
        const QRect r = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "button", action)
                            .translated(WindowPosition(main_));
        Tool({"xdotool", "mousemove", "--sync", std::to_string(r.center().x()), std::to_string(r.center().y())});
        Tool({"xdotool", "click", "1"});
    }
    // The main menu's item at Position (0 "About", 1 "Settings", 2 the lock, 3 recording).
    void Menu(int Position, const XvfbDesktop *Desktop = nullptr, const fs::path &Shot = {})
    {
        Click("menu");
        std::this_thread::sleep_for(500ms);
        if (Desktop)
            Desktop->Screenshot(Shot);
        for (int i = 0; i <= Position; ++i)
            Tool({"xdotool", "key", "Down"});
        Tool({"xdotool", "key", "Return"});
    }
    // The window that came up over the main one; empty when none came within the time.
    std::string NewWindow(const XvfbDesktop &desktop, std::chrono::seconds timeout = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::string active = desktop.ActiveWindow();
            if (!active.empty() && active != main_)
                return active;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    // "add": the song file dialog, the path typed into it.
    bool AddSong(const XvfbDesktop &desktop, const fs::path &song)
    {
        Click("add");
        const std::string dialog = NewWindow(desktop);
        if (dialog.empty())
            return false;
        Tool({"xdotool", "type", "--delay", "20", song.string()});
        Tool({"xdotool", "key", "Return"});
        for (int i = 0; i < 30 && desktop.ActiveWindow() == dialog; ++i) {
            std::this_thread::sleep_for(200ms);
            if (i == 5)
                Tool({"xdotool", "key", "Return"}); // a completion list took the first
        }
        std::this_thread::sleep_for(500ms);
        return desktop.ActiveWindow() != dialog;
    }

private:
    fs::path log_;
    Process process_;
    std::string main_;
};

bool ListsHold(const fs::path &data, const std::string &what)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(data / "lists", ec))
        if (e.path().extension() == ".lst" && Text(e.path()).find(what) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(XvfbLostWork, NothingTheUserDidIsLostHoweverTheProgramEnds)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    auto desktop = std::make_unique<XvfbDesktop>(dir.path());
    ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();

    // Songs of our own, and a settings file whose pitch range the Defaults change.
    std::vector<fs::path> songs;
    for (int i = 1; i <= 4; ++i) {
        songs.push_back(dir / ("song" + std::to_string(i) + ".wav"));
        writeWav(songs.back(), std::vector<int16_t>(44100, int16_t(500 * i)), 2, 44100);
    }
    fs::create_directories(desktop->SettingsFile().parent_path());
    writeFile(desktop->SettingsFile(), std::string("[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ni:PitchRange=1\n"));

    // 1. A song added, then Defaults and OK in the settings: kill -9 five seconds later
    //    keeps both.
    {
        Zorvex z(artefacts, "kill9", true);
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        ASSERT_TRUE(z.AddSong(*desktop, songs[0])) << "the song dialog did not take the file; see " << z.Log();
        z.Menu(1, desktop.get(), artefacts / "lost_menu.png");
        std::this_thread::sleep_for(1s);
        desktop->Screenshot(artefacts / "lost_settings_opened.png");
        const std::string settings = z.NewWindow(*desktop);
        ASSERT_FALSE(settings.empty()) << "no settings dialog";
        desktop->Screenshot(artefacts / "lost_settings.png");
        Tool({"xdotool", "key", "alt+d"});
        std::this_thread::sleep_for(300ms);
        Tool({"xdotool", "key", "Return"});
        std::this_thread::sleep_for(5s);
        desktop->Screenshot(artefacts / "lost_before_kill9.png");
        kill(z.Proc().Pid(), SIGKILL);
        z.Proc().WaitExit(10s);
        EXPECT_NE(Text(desktop->SettingsFile()).find("i:PitchRange=3"), std::string::npos)
            << "OK did not reach the disk:\n" << Text(desktop->SettingsFile());
        EXPECT_TRUE(ListsHold(desktop->DataFolder(), songs[0].string())) << "the song added 5 s before the kill";
    }
    // 2-3. SIGTERM and SIGHUP after adding a song: the orderly end, status 0.
    int n = 1;
    for (int sig : {SIGTERM, SIGHUP}) {
        Zorvex z(artefacts, sig == SIGTERM ? "sigterm" : "sighup");
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        EXPECT_TRUE(ListsHold(desktop->DataFolder(), songs[0].string()));
        ASSERT_TRUE(z.AddSong(*desktop, songs[size_t(n)])) << "see " << z.Log();
        const fs::path take = dir / ("take" + std::to_string(sig) + ".WAV");
        if (sig == SIGTERM) { // a recording runs when the session ends
            z.Menu(3);
            ASSERT_FALSE(z.NewWindow(*desktop).empty()) << "no recording dialog";
            Tool({"xdotool", "type", "--delay", "20", (dir / ("take" + std::to_string(sig))).string()});
            Tool({"xdotool", "key", "Return"});
            std::this_thread::sleep_for(2500ms);
            ASSERT_TRUE(fs::exists(take)) << "the recording did not start";
        }
        kill(z.Proc().Pid(), sig);
        EXPECT_EQ(z.Proc().WaitExit(30s), 0) << "signal " << sig << "; see " << z.Log();
        EXPECT_TRUE(ListsHold(desktop->DataFolder(), songs[size_t(n)].string())) << "signal " << sig;
        if (sig == SIGTERM) { // finished as a complete WAV: both sizes describe the file
            const auto wav = readFile(take);
            ASSERT_GT(wav.size(), 44u + 176400u);
            const auto le32 = [&](size_t at) {
                return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 |
                       uint32_t(wav[at + 3]) << 24;
            };
            EXPECT_EQ(le32(4), wav.size() - 8);
            EXPECT_EQ(le32(40), wav.size() - 44);
        }
        ++n;
    }
    // 4. A recording named over an existing take asks; then a song added and the display
    //    lost at once: no crash, and the song on the disk.
    {
        Zorvex z(artefacts, "lostdisplay");
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        const fs::path takes = dir / "takes";
        fs::create_directories(takes);
        writeFile(takes / "take.WAV", std::string("an older take"));
        z.Menu(3);
        const std::string dialog = z.NewWindow(*desktop);
        ASSERT_FALSE(dialog.empty()) << "no recording dialog";
        Tool({"xdotool", "type", "--delay", "20", (takes / "take").string()});
        Tool({"xdotool", "key", "Return"});
        std::string question;
        WaitUntil([&] {
            const std::string active = desktop->ActiveWindow();
            if (!active.empty() && active != dialog && active != z.Main())
                question = active;
            return !question.empty();
        });
        desktop->Screenshot(artefacts / "lost_recording_question.png");
        EXPECT_FALSE(question.empty()) << "no question before replacing take.WAV";
        Tool({"xdotool", "key", "Escape"}); // No
        std::this_thread::sleep_for(500ms);
        Tool({"xdotool", "key", "Escape"}); // the dialog
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Text(takes / "take.WAV"), "an older take");

        // A song in deck A, so that a decoder is open when the display goes; then a song
        // added, and the display lost before the next periodic save as a rule.
        z.Click("decka_load");
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(z.AddSong(*desktop, songs[3])) << "see " << z.Log();
        desktop->Screenshot(artefacts / "lost_before_display_loss.png");
        desktop->KillServer();
        const int status = z.Proc().WaitExit(30s);
        EXPECT_GE(status, 0) << "still running after the display went";
        EXPECT_LT(status, 128) << "ended by a signal (a crash); see " << z.Log();
        // A teardown under threads that still run shows in the sanitizers' reports.
        const std::string log = Text(z.Log());
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << "see " << z.Log();
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << "see " << z.Log();
        EXPECT_TRUE(ListsHold(desktop->DataFolder(), songs[3].string()));
    }
    // 5. The lock, then kill -9: the next start comes up locked.
    desktop.reset();
    desktop = std::make_unique<XvfbDesktop>(dir.path());
    ASSERT_TRUE(desktop->Ready());
    {
        Zorvex z(artefacts, "lock");
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        for (const auto &s : songs)
            EXPECT_TRUE(ListsHold(desktop->DataFolder(), s.string())) << s;
        z.Menu(2);
        const std::string lock = WaitWindow("^(LOCK|Lock)$", 30s);
        desktop->Screenshot(artefacts / "lost_lock_dialog.png");
        ASSERT_FALSE(lock.empty()) << "no lock dialog";
        Tool({"xdotool", "windowactivate", "--sync", lock});
        Tool({"xdotool", "windowfocus", "--sync", lock});
        Tool({"xdotool", "type", "--delay", "20", "pw"});
        Tool({"xdotool", "key", "Tab"});
        Tool({"xdotool", "type", "--delay", "20", "pw"});
        Tool({"xdotool", "key", "Return"});
        std::this_thread::sleep_for(1s);
        desktop->Screenshot(artefacts / "lost_locked.png");
        kill(z.Proc().Pid(), SIGKILL);
        z.Proc().WaitExit(10s);
        EXPECT_NE(Text(desktop->SettingsFile()).find("i:Locked=1"), std::string::npos)
            << Text(desktop->SettingsFile());
    }
    {
        Zorvex z(artefacts, "locked_again");
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        // The lock dialog comes a moment after the main window, later on a loaded machine.
        const bool locked = !WaitWindow("^(LOCK|Lock)$", 30s).empty();
        desktop->Screenshot(artefacts / "lost_restart_locked.png");
        EXPECT_TRUE(locked) << "the restart did not come up locked";
    }
}

// Lists A, B and C, then A deleted in the browser and the program killed (kill -9) four
// seconds later: the next start shows B and C, each with its own songs.
TEST(XvfbLostWork, ADeletedListCostsNoOtherListWhenTheProgramIsKilled)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    auto desktop = std::make_unique<XvfbDesktop>(dir.path());
    ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();

    // The four starting lists and A, B, C, each list with a song of its own name.
    const fs::path lists = desktop->DataFolder() / "lists";
    fs::create_directories(lists);
    const std::vector<std::string> names = {"Database", "History", "Temporary", "Explorer", "A", "B", "C"};
    std::vector<uint8_t> index(ListRecordBytes * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EncodeListRecord({names[i], names[i], 0, 0}, index.data() + i * ListRecordBytes);
        const fs::path song = dir / ("song of " + names[i] + ".wav");
        writeWav(song, std::vector<int16_t>(44100, 1000), 2, 44100);
        TLista l;
        SetupDefaultList(l);
        l.AddRow();
        l.SetCell(1, ColName, "song of " + names[i]);
        l.SetCell(1, ColPath, song.string());
        ASSERT_TRUE(l.SaveToFile((lists / ("list" + std::to_string(i + 1) + ".lst")).string()));
    }
    writeFile(lists / "lists.ssa", index);

    {
        Zorvex z(artefacts, "delete_list");
        ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
        // The browser's rows: "Global Browser", "Database", "Lists", "History", then the
        // user's lists: A is the fifth row (18 pixels a row below a margin of 5).
        const QRect tree = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "listsview", "")
                               .translated(WindowPosition(z.Main()));
        const QPoint a(tree.left() + 48, tree.top() + 5 + 18 * 4 + 8);
        Tool({"xdotool", "mousemove", "--sync", std::to_string(a.x()), std::to_string(a.y())});
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(500ms);
        desktop->Screenshot(artefacts / "lost_list_a_selected.png");
        z.Click("list_delete");
        const std::string question = z.NewWindow(*desktop);
        ASSERT_FALSE(question.empty()) << "no question before deleting the list";
        Tool({"xdotool", "key", "Return"});
        std::this_thread::sleep_for(4s);
        desktop->Screenshot(artefacts / "lost_list_a_deleted.png");
        kill(z.Proc().Pid(), SIGKILL);
        z.Proc().WaitExit(10s);
    }
    {
        Zorvex z(artefacts, "after_delete");
        ASSERT_TRUE(z.Up()) << "no main window after the kill; see " << z.Log();
        desktop->Screenshot(artefacts / "lost_list_after_restart.png");
        kill(z.Proc().Pid(), SIGTERM);
        EXPECT_EQ(z.Proc().WaitExit(30s), 0);
    }
    TListeZQ control;
    TMainFormLists ops(control, desktop->DataFolder().string(), ZORVEX_BIN_DIR);
    ops.LoadAllLists();
    std::vector<std::string> shown;
    for (int i = 5; i <= control.ListCount(); ++i) {
        const TLista &l = *control.GetList(i);
        shown.push_back(l.Name + ": " + (l.RowCount() ? l.GetCell(1, ColName) : std::string("(empty)")));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"B: song of B", "C: song of C"}));
}

// The settings dialog left with Escape after Defaults keeps nothing: the exit writes the
// user's values, not the defaults shown before the Escape.
TEST(XvfbLostWork, DefaultsThenEscapeThenExitKeepsTheUsersSettings)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    XvfbDesktop desktop(dir.path());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    fs::create_directories(desktop.SettingsFile().parent_path());
    writeFile(desktop.SettingsFile(), std::string("[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ni:PitchRange=1\n"
                                                  "i:BendRange=5\ni:CrossFaderCurve=100\ni:ShowHints=0\n"));

    Zorvex z(artefacts, "escape", true);
    ASSERT_TRUE(z.Up()) << "no main window; see " << z.Log();
    z.Menu(1);
    const std::string settings = z.NewWindow(desktop);
    ASSERT_FALSE(settings.empty()) << "no settings dialog";
    Tool({"xdotool", "key", "alt+d"});
    std::this_thread::sleep_for(300ms);
    desktop.Screenshot(artefacts / "lost_escape_defaults.png");
    Tool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(WaitUntil([&] { return desktop.ActiveWindow() != settings; })) << "Escape left the dialog open";

    Tool({"xdotool", "windowfocus", "--sync", z.Main()});
    Tool({"xdotool", "key", "alt+F4"});
    for (int i = 0; i < 50 && z.Proc().Running(); ++i) {
        for (const auto &id : ZorvexWindows())
            if (id != z.Main()) {
                Tool({"xdotool", "windowfocus", "--sync", id});
                Tool({"xdotool", "key", "Return"});
            }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(z.Proc().WaitExit(10s), 0) << "see " << z.Log();
    const std::string text = Text(desktop.SettingsFile());
    for (const char *value : {"i:PitchRange=1\n", "i:BendRange=5\n", "i:CrossFaderCurve=100\n", "i:ShowHints=0\n"})
        EXPECT_NE(text.find(value), std::string::npos) << value << " is not kept:\n" << text;
}
