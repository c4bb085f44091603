// The dialogs of the real program on a desktop with a window manager (Xvfb and
// openbox), driven by real X input: every dialog stays in front of the main window and
// keeps the keyboard when the main window is clicked, dialogs of a fixed size offer no
// minimise or maximise, a locked start holds every key and every close until the
// password, and a termination signal ends the program in order whatever box is open.
// Screenshots are kept under the build folder (e2e/dialogs_*.png).
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path SkinXml = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";

// Another "Zorvex" window than the main one (a message box); empty when none.
std::string OtherZorvexWindow(const std::string &main)
{
    for (const auto &id : ZorvexWindows())
        if (id != main)
            return id;
    return {};
}

QRect WindowRect(const std::string &id)
{
    int w = 0, h = 0;
    std::sscanf(Geometry(id, "Geometry:").c_str(), "%dx%d", &w, &h);
    return QRect(WindowPosition(id), QSize(w, h));
}

// The window with the frame the window manager put around it (_NET_FRAME_EXTENTS:
// left, right, top, bottom).
QRect FrameRect(const std::string &id)
{
    const std::string text = Tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const size_t at = text.find('='); at != std::string::npos)
        std::sscanf(text.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    return WindowRect(id).adjusted(-left, -top, right, bottom);
}

// Whether the window asks its frame for a minimise or a maximise button: the
// decorations of its _MOTIF_WM_HINTS (flags, functions, decorations, ...), which the
// window manager's frame follows (openbox draws the buttons from them).
bool OffersMinimiseOrMaximise(const std::string &id)
{
    const std::string text = Tool({"xprop", "-id", id, "_MOTIF_WM_HINTS"});
    unsigned flags = 0, functions = 0, decorations = 0;
    const size_t at = text.find('=');
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at + 1, " %x, %x, %x", &flags, &functions, &decorations) != 3)
        return true; // no hints: every button
    constexpr unsigned DecorationsGiven = 2, All = 0x01, Minimise = 0x20, Maximise = 0x40;
    return !(flags & DecorationsGiven) || (decorations & (All | Minimise | Maximise)) != 0;
}

// One run of the program on a desktop of its own, with the settings given.
class DialogsDesktop : public ::testing::Test, protected ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_DESKTOP();
        desktop = std::make_unique<XvfbDesktop>(dir.path(), 700);
        ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        music = std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", (dir / "home/Music").string());
        fs::create_directories(dir / "home/Music");
    }

    // Starts zorvex with these settings lines and waits for its window; no box is
    // answered on the way (a key could reach the lock dialog).
    void Start(const std::string &name, const std::string &settings = {})
    {
        fs::remove(desktop->SettingsFile());
        fs::create_directories(desktop->SettingsFile().parent_path());
        writeFile(desktop->SettingsFile(), "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\n" + settings);
        log = Artefacts() / ("dialogs_" + name + ".log");
        zorvex = std::make_unique<Process>(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        main = WaitForWindow("800x600", false, 90s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        origin = WindowPosition(main);
        ASSERT_TRUE(StartPictureGone(15s)) << "the start picture never went away";
    }
    // A fresh list is empty: the start asks whether to add songs; declined.
    void DeclineAddSongs()
    {
        ASSERT_FALSE(AnswerAddSongsQuestion(main, "Escape", 15000ms).empty()) << "no add-songs question";
        std::this_thread::sleep_for(300ms);
    }
    void Stop() { EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms), 0) << "see " << log; }

    static void Keys(std::initializer_list<std::string> keys) { PressKeys(keys); }
    void MainMenu(int entry)
    {
        Click("menu");
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < entry; ++i)
            Keys({"Down"});
        Keys({"Return"});
    }
    QImage Shot(const std::string &name) { return desktop->Screenshot(Artefacts() / ("dialogs_" + name + ".png")); }
    bool leftNext = true;
    // The crossfader moves when its keys are pressed with the main window active.
    bool CrossfaderAnswers(const std::string &name)
    {
        Tool({"xdotool", "windowactivate", "--sync", main});
        std::this_thread::sleep_for(200ms);
        const QRect fader = SkinElement(SkinXml, "slider", "crossfader").translated(origin);
        const QImage before = Shot(name + "_before");
        // Back and forth, so that it never stands at an end.
        const std::string key = leftNext ? "Left" : "Right";
        leftNext = !leftNext;
        Keys({key, key, key, key, key, key});
        const QImage after = Shot(name);
        return !before.isNull() && !after.isNull() && DifferingPixels(before, after, fader) > 0;
    }
    // A click on the main window (on the song list, which takes presses) leaves the
    // dialog on top of the stacking order and active.
    void ExpectOnTopAfterAClick(const std::string &dialog, const std::string &what)
    {
        // A point of the window that the dialog (with its frame) leaves free.
        const QRect covered = FrameRect(dialog).translated(-origin);
        QPoint free;
        for (const QPoint p : {QPoint(480, 450), QPoint(400, 590), QPoint(20, 300), QPoint(780, 300), QPoint(400, 40)})
            if (!covered.contains(p)) {
                free = p;
                break;
            }
        ASSERT_FALSE(free.isNull()) << what << " covers the whole window";
        ClickAt(free);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(desktop->WaitOnTop(dialog), dialog) << what << " is not on top after a click on the main window";
        EXPECT_EQ(desktop->WaitActive(dialog), dialog) << what << " is not active after a click on the main window";
        Shot(what + "_after_click");
    }
};

// A locked start on an empty list: only the lock dialog comes, over the middle of the
// window and in front of it after a click; no key, Alt+F4 or window close gets past it;
// the password opens the way, and only then the add-songs question comes.
TEST_F(DialogsDesktop, ALockedStartHoldsEverythingUntilThePassword)
{
    ASSERT_NO_FATAL_FAILURE(Start("locked_start", "i:Locked=1\ns:LockPassword=open\n"));
    const std::string lock = WaitWindow("^Lock$");
    ASSERT_FALSE(lock.empty()) << "no lock dialog; see " << log;
    std::this_thread::sleep_for(4s); // past the time the add-songs question would come
    Shot("locked_start");
    EXPECT_EQ(OtherZorvexWindow(main), "") << "a box opened over the lock";
    const QRect over = WindowRect(lock), under = WindowRect(main);
    EXPECT_LE((over.center() - under.center()).manhattanLength(), 30)
        << "the lock dialog is not over the middle of the window: " << over.x() << "," << over.y();
    ExpectOnTopAfterAClick(lock, "locked_start_lock");

    EXPECT_FALSE(CrossfaderAnswers("locked_start_keys")) << "a key moved the crossfader of a locked program";
    // The window manager's close, of the window and of the dialog: nothing ends, nothing asks.
    Keys({"alt+F4"});
    Tool({"xdotool", "windowactivate", "--sync", lock});
    Keys({"alt+F4"});
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(zorvex->Running()) << "a close ended the locked program";
    EXPECT_EQ(OtherZorvexWindow(main), "") << "a close asked a question over the lock";
    EXPECT_FALSE(WaitGone(lock, 500ms)) << "the lock dialog closed";

    // The password: the lock goes, and only now the question comes; OK opens the
    // add-folder dialog, and leaving it gives the keys back.
    Tool({"xdotool", "windowactivate", "--sync", lock});
    Tool({"xdotool", "type", "--delay", "30", "open"});
    Keys({"Return"});
    ASSERT_TRUE(WaitGone(lock)) << "the password did not unlock; see " << log;
    ASSERT_FALSE(AnswerAddSongsQuestion(main, "Return", 15000ms).empty()) << "no add-songs question after the unlock";
    const std::string folder = WaitWindow("^Add a folder$");
    ASSERT_FALSE(folder.empty()) << "OK did not open the add-folder dialog";
    std::this_thread::sleep_for(300ms);
    Tool({"xdotool", "windowactivate", "--sync", folder});
    Keys({"Escape"});
    EXPECT_TRUE(WaitGone(folder));
    EXPECT_TRUE(CrossfaderAnswers("unlocked")) << "no keys after the unlock";
    Stop();
}

// Every window that disables the main window stays in front of it, active, when the
// main window is clicked; the fixed-size ones ask for no minimise or maximise button;
// the lock dialog opens over the middle of the window, the plug-in panel beside its
// effect row.
TEST_F(DialogsDesktop, EveryDialogStaysInFrontOfTheMainWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start("in_front", "s:PluginFileName1=*0\n"));
    DeclineAddSongs();
    // A song in the list, added through the song dialog, for the tag editor (which
    // edits MP3 and Ogg files; this one has no tag yet).
    const fs::path song = dir / "home/Music/tagged.mp3";
    writeFile(song, std::vector<uint8_t>(4096, 0));
    Click("add");
    std::string songDialog;
    for (int i = 0; i < 150 && (songDialog.empty() || songDialog == main); ++i) {
        std::this_thread::sleep_for(100ms);
        songDialog = desktop->ActiveWindow();
    }
    ASSERT_FALSE(songDialog.empty() || songDialog == main) << "no song dialog; see " << log;
    Tool({"xdotool", "type", "--delay", "20", song.string()});
    Keys({"Return"});
    if (!WaitGone(songDialog, 3000ms))
        Keys({"Return"}); // a completion list took the first
    ASSERT_TRUE(WaitGone(songDialog)) << "the song dialog did not take the file";

    struct Case {
        const char *what;
        std::function<void()> open;
        const char *title;
        bool fixedSize;
        const char *leave;
    };
    const Case cases[] = {
        {"about", [&] { MainMenu(1); }, "^about$", false, "Escape"},
        {"settings", [&] { MainMenu(2); }, "^Configuration$", true, "Escape"},
        {"lock", [&] { MainMenu(3); }, "^Lock$", true, "Escape"},
        {"add_folder", [&] { Click("add_dir"); }, "^Add a folder$", false, "Escape"},
        {"bpm", [&] { Click("decka_edit_bpm"); }, "BPM A$", true, "Escape"},
        {"plugin", [&] { Click("decka_fx_edit1"); }, "^Edit Plugin$", true, "Escape"},
        {"tag_editor",
         [&] {
             Tool({"xdotool", "windowactivate", "--sync", main});
             Keys({"Home", "alt+3"});
         },
         "^Tag editor$", true, "Escape"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        const std::string dialog = WaitWindow(c.title);
        ASSERT_FALSE(dialog.empty()) << "no " << c.what << " window; see " << log;
        std::this_thread::sleep_for(500ms);
        Shot(std::string(c.what) + "_opened");
        ExpectOnTopAfterAClick(dialog, c.what);
        if (c.fixedSize) {
            EXPECT_FALSE(OffersMinimiseOrMaximise(dialog))
                << Tool({"xprop", "-id", dialog, "_MOTIF_WM_HINTS"});
            // What the window manager really offers: openbox draws no maximise button for
            // a window of a fixed size (it keeps its minimise button whatever is asked).
            const std::string actions = Tool({"xprop", "-id", dialog, "_NET_WM_ALLOWED_ACTIONS"});
            EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
        }
        if (std::string(c.what) == "lock") {
            const QRect over = WindowRect(dialog), under = WindowRect(main);
            EXPECT_LE((over.center() - under.center()).manhattanLength(), 30) << "the lock opened off the middle";
        }
        if (std::string(c.what) == "plugin") {
            QRect row;
            for (const char *part : {"decka_fx_on1", "decka_fx_load1", "decka_fx_edit1"})
                row |= SkinElement(SkinXml, "button", part);
            row = row.translated(origin);
            const QRect panel = FrameRect(dialog);
            EXPECT_FALSE(panel.intersects(row)) << "the plug-in panel covers its effect row";
            EXPECT_LE(std::abs(panel.top() - row.bottom()), 60) << "the plug-in panel is not beside its row";
        }
        Tool({"xdotool", "windowactivate", "--sync", dialog});
        Keys({c.leave});
        EXPECT_TRUE(WaitGone(dialog)) << c.what << " did not close";
        EXPECT_TRUE(CrossfaderAnswers(std::string(c.what) + "_closed")) << "no keys after " << c.what;
    }
    Stop();
}

// A termination signal while a box or dialog is open ends the program in order: the
// box closed as Cancel, the settings written (only the shut-down writes their version),
// exit status 0. A signal after a cancelled exit question is not lost either.
TEST_F(DialogsDesktop, ASignalEndsTheProgramWhateverIsOpen)
{
    struct Case {
        const char *what;
        int signal;
        std::function<std::string()> open; // answers the window that came
    };
    const auto exitQuestion = [&] {
        Tool({"xdotool", "windowactivate", "--sync", main});
        Keys({"alt+F4"});
        return WaitWindow("^Zorvex$", 100ms).empty() ? std::string() : [&] {
            for (int i = 0; i < 100; ++i) {
                if (const std::string box = OtherZorvexWindow(main); !box.empty())
                    return box;
                std::this_thread::sleep_for(100ms);
            }
            return std::string();
        }();
    };
    const Case cases[] = {
        {"exit_question", SIGTERM, exitQuestion},
        {"cancelled_exit_question", SIGTERM,
         [&] {
             const std::string box = exitQuestion();
             if (box.empty())
                 return box;
             Tool({"xdotool", "windowactivate", "--sync", box});
             Keys({"Escape"});
             return WaitGone(box) ? main : std::string();
         }},
        {"settings", SIGHUP, [&] { MainMenu(2); return WaitWindow("^Configuration$"); }},
        {"message_box", SIGINT,
         [&] {
             Click("decka_edit_bpm");
             const std::string bpm = WaitWindow("BPM A$");
             if (bpm.empty())
                 return bpm;
             Tool({"xdotool", "windowactivate", "--sync", bpm});
             Keys({"ctrl+a"});
             Tool({"xdotool", "type", "--delay", "30", "200"});
             Keys({"Return"});
             for (int i = 0; i < 100; ++i) {
                 if (const std::string box = OtherZorvexWindow(main); !box.empty())
                     return box;
                 std::this_thread::sleep_for(100ms);
             }
             return std::string();
         }},
        {"lock", SIGTERM, [&] { MainMenu(3); return WaitWindow("^Lock$"); }},
        {"locked", SIGTERM,
         [&] {
             MainMenu(3);
             const std::string lock = WaitWindow("^Lock$");
             if (lock.empty())
                 return lock;
             Tool({"xdotool", "type", "--delay", "30", "x"});
             Keys({"Tab"});
             Tool({"xdotool", "type", "--delay", "30", "x"});
             Keys({"Return"});
             return lock;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(std::string("signal_") + c.what));
        DeclineAddSongs();
        const std::string open = c.open();
        ASSERT_FALSE(open.empty()) << "nothing opened; see " << log;
        std::this_thread::sleep_for(500ms);
        Shot(std::string("signal_") + c.what);
        const auto sent = std::chrono::steady_clock::now();
        kill(zorvex->Pid(), c.signal);
        const int status = zorvex->WaitExit(20000ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_EQ(status, 0) << "the program did not end in order within 20 s; see " << log;
        std::printf("[ %s ] ended %lld ms after the signal\n", c.what, static_cast<long long>(took.count()));
        EXPECT_NE(Text(desktop->SettingsFile()).find("i:MajorVersion=5"), std::string::npos)
            << "the shut-down did not write the settings";
        if (std::string(c.what) == "locked") {
            EXPECT_NE(Text(desktop->SettingsFile()).find("i:Locked=1"), std::string::npos)
                << "the program ended from outside comes up locked again";
        }
        for (const char *list : {"lists/lists.ssa", "lists/list1.lst"})
            EXPECT_TRUE(fs::exists(desktop->DataFolder() / list)) << list;
        zorvex.reset();
    }
}

} // namespace
