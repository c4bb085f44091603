// The real program on a real X server: zorvex starts under Xvfb in temporary home,
// settings and runtime folders (no sound device here, so it plays into the Null
// output), its window appears with its skin, a real click on the deck-A play button
// shows the button pressed, and Alt+F4 with the exit question answered closes it and
// writes the settings. xdotool sends real X input; screenshots of the running program
// are kept under the build folder (e2e/*.png) for people to look at.
//
// The program runs from the built program folder with its default skin; the test reads
// the place of deck A's play button from the skin file.
#include "common/LibXmlParser.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zorvex::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace zorvex::test::e2e;

namespace {




// "WIDTHxHEIGHT" of a window.
std::string WindowSize(const std::string &id)
{
    for (const auto &l : Lines(Tool({"xdotool", "getwindowgeometry", id})))
        if (l.find("Geometry:") != std::string::npos)
            return l.substr(l.find(':') + 2);
    return {};
}

// The window's top-left corner on the screen.
QPoint WindowPosition(const std::string &id)
{
    for (const auto &l : Lines(Tool({"xdotool", "getwindowgeometry", id})))
        if (l.find("Position:") != std::string::npos) {
            int x = 0, y = 0;
            std::sscanf(l.c_str() + l.find(':') + 1, "%d,%d", &x, &y);
            return QPoint(x, y);
        }
    return {};
}

// The rectangle of the button bound to Action in the skin file; empty when none.
QRect SkinButton(const fs::path &Xml, const std::string &Action)
{
    TXmlParser parser;
    if (!parser.LoadFromFile(Xml.string()))
        return {};
    parser.StartScan();
    while (parser.Scan()) {
        const TAttrList &a = parser.Attributes();
        if ((parser.PartType() == ptEmptyTag || parser.PartType() == ptStartTag) && parser.PartName() == "button" &&
            a.Value("action") == Action)
            return QRect(std::atoi(a.Value("posx").c_str()), std::atoi(a.Value("posy").c_str()),
                         std::atoi(a.Value("width").c_str()), std::atoi(a.Value("height").c_str()));
    }
    return {};
}

// How many pixels of Rect differ between two pictures.
int DifferingPixels(const QImage &A, const QImage &B, const QRect &Rect)
{
    int n = 0;
    for (int y = Rect.top(); y <= Rect.bottom(); ++y)
        for (int x = Rect.left(); x <= Rect.right(); ++x)
            n += A.pixel(x, y) != B.pixel(x, y);
    return n;
}

std::vector<std::string> ZorvexWindows()
{
    return Lines(Tool({"xdotool", "search", "--onlyvisible", "--name", "^Zorvex$"}));
}

// Waits until a window of the size shows; every other "Zorvex" window (a message
// box) is answered with Return on the way when Answer is set.
std::string WaitForWindow(const std::string &size, bool answerBoxes, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::string found;
        for (const auto &id : ZorvexWindows()) {
            const std::string s = WindowSize(id);
            if (s == size)
                found = id;
            else if (answerBoxes) {
                Tool({"xdotool", "windowfocus", "--sync", id});
                Tool({"xdotool", "key", "Return"});
            }
        }
        if (!found.empty())
            return found;
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

TEST(XvfbStart, TheRealProgramStartsShowsItsWindowAndSavesOnExit)
{
    for (const char *tool : {"Xvfb", "xdotool", "import"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps --test)";
    const fs::path artefacts = fs::path(ZORVEX_BIN_DIR).parent_path() / "e2e";
    fs::create_directories(artefacts);

    TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    chmod((dir / "run").c_str(), 0700);

    // A display number of our own: the first free one from a per-process start.
    std::unique_ptr<Process> xvfb;
    std::string display;
    for (int n = 90 + getpid() % 400, tries = 0; tries < 20 && display.empty(); ++n, ++tries) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        const std::string d = ":" + std::to_string(n);
        xvfb = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", d, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            dir / "xvfb.log");
        for (int i = 0; i < 50; ++i) {
            int rc = -1;
            ScopedEnv probe("DISPLAY", d);
            Tool({"xdotool", "getdisplaygeometry"}, &rc);
            if (rc == 0) {
                display = d;
                break;
            }
            if (!xvfb->Running())
                break;
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    ScopedEnv envDisplay("DISPLAY", display);
    ScopedEnv envPlatform("QT_QPA_PLATFORM", "", true);
    ScopedEnv envHome("HOME", (dir / "home").string());
    ScopedEnv envConfig("XDG_CONFIG_HOME", (dir / "home/.config").string());
    ScopedEnv envRun("XDG_RUNTIME_DIR", (dir / "run").string());
    ScopedEnv envAsan("ASAN_OPTIONS", "detect_leaks=0");
    // No session bus: otherwise libdbus forks a helper to start one (X11 autolaunch) when
    // Qt's accessibility asks for the bus, and under AddressSanitizer, whose allocator does
    // not lock itself across a fork, that helper can hang while another thread allocates.
    ScopedEnv envBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "run/no-bus").string());

    const QRect play = SkinButton(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "decka_play_pause");
    ASSERT_FALSE(play.isEmpty()) << "the default skin has no deck A play button";

    const fs::path log = artefacts / "zorvex.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);

    const std::string main = WaitForWindow("800x600", true, 60s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    ASSERT_TRUE(zorvex.Running());
    std::this_thread::sleep_for(1500ms); // the start picture fades over the first ticks
    // Then the first start's empty list is offered a folder of songs: OK opens the
    // add-folder dialog, whose caption on X is its own alone (no application name added),
    // and Escape leaves it.
    std::string question;
    for (int i = 0; i < 50 && question.empty(); ++i) {
        for (const auto &id : ZorvexWindows())
            if (id != main)
                question = id;
        if (question.empty())
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(question.empty()) << "no question about adding songs after the start picture";
    if (!question.empty()) {
        Tool({"xdotool", "windowfocus", "--sync", question});
        Tool({"xdotool", "key", "Return"});
        std::string addFolder;
        for (int i = 0; i < 50 && addFolder.empty(); ++i) {
            const auto found = Lines(Tool({"xdotool", "search", "--onlyvisible", "--name", "^Add a folder$"}));
            if (!found.empty())
                addFolder = found.front();
            else
                std::this_thread::sleep_for(200ms);
        }
        EXPECT_FALSE(addFolder.empty()) << "no add-folder dialog";
        if (!addFolder.empty()) {
            // The shown caption (what xdotool's search matches may be the plain one).
            const auto name = Lines(Tool({"xdotool", "getwindowname", addFolder}));
            EXPECT_EQ(name, std::vector<std::string>{"Add a folder"});
            Tool({"import", "-display", display, "-window", "root", (artefacts / "zorvex_add_folder.png").string()});
            Tool({"xdotool", "windowfocus", "--sync", addFolder});
            Tool({"xdotool", "key", "Escape"});
        }
        std::this_thread::sleep_for(300ms);
    }
    const fs::path shot = artefacts / "zorvex_start.png";
    int rc = -1;
    Tool({"import", "-display", display, "-window", "root", shot.string()}, &rc);
    EXPECT_EQ(rc, 0);
    const QPoint origin = WindowPosition(main);
    const QRect onScreen = play.translated(origin);
    const QImage before(QString::fromStdString(shot.string()));
    ASSERT_FALSE(before.isNull()) << shot;

    // A real press on deck A's play button: its face changes until the release.
    Tool({"xdotool", "mousemove", "--sync", std::to_string(onScreen.center().x()),
          std::to_string(onScreen.center().y())});
    Tool({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    const fs::path pressed = artefacts / "zorvex_play_pressed.png";
    Tool({"import", "-display", display, "-window", "root", pressed.string()}, &rc);
    Tool({"xdotool", "mouseup", "1"});
    const QImage down(QString::fromStdString(pressed.string()));
    ASSERT_FALSE(down.isNull()) << pressed;
    EXPECT_GT(DifferingPixels(before, down, onScreen), onScreen.width() * onScreen.height() / 4)
        << "the play button's face did not change under the click";
    EXPECT_EQ(DifferingPixels(before, down, QRect(origin, QSize(100, 40))), 0) << "the click changed the window";

    // Alt+F4, then OK in the exit question.
    Tool({"xdotool", "windowfocus", "--sync", main});
    Tool({"xdotool", "key", "alt+F4"});
    for (int i = 0; i < 50 && zorvex.Running(); ++i) {
        for (const auto &id : ZorvexWindows())
            if (id != main) {
                Tool({"xdotool", "windowfocus", "--sync", id});
                Tool({"xdotool", "key", "Return"});
            }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(zorvex.WaitExit(10000ms), 0) << "see " << log;

    const auto hive = readFile(dir / "home/.config/zorvex/HKEY_CURRENT_USER.hive");
    const std::string text(hive.begin(), hive.end());
    EXPECT_NE(text.find("MajorVersion"), std::string::npos) << "settings not written at exit:\n" << text;
    EXPECT_NE(text.find("AudioOutput1"), std::string::npos);
    EXPECT_NE(text.find("SkinNumber"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "home/Zorvex Data/lists/list1.lst"));
}

} // namespace
