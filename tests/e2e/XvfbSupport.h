// What the end-to-end tests under Xvfb share: a background process with its output in
// a file, and the outside tools (xdotool, xwd) run with their output as lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LibXmlParser.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QPoint>
#include <QRect>

extern char **environ;

namespace zorvex::test::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A background process with its output in a file, stopped by its pid.
class Process {
public:
    Process(const std::vector<std::string> &argv, const fs::path &log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { Stop(); }
    bool Running()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return pid_ > 0;
    }
    int WaitExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        return Running() ? -1 : exit_;
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (WaitExit(3000ms) < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int exit_ = -1;
};

inline std::string Tool(const std::vector<std::string> &argv, int *rc = nullptr)
{
    std::string out;
    const int r = runTool(argv, &out);
    if (rc)
        *rc = r;
    return out;
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

// Every window titled Name (a regular expression), visible ones only. xdotool's output
// carries its X error lines too (a window that went while it looked): only ids count.
inline std::vector<std::string> Windows(const std::string &name)
{
    std::vector<std::string> ids;
    for (auto &l : Lines(Tool({"xdotool", "search", "--onlyvisible", "--name", name})))
        if (l.find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(std::move(l));
    return ids;
}

// One field of "xdotool getwindowgeometry" ("Geometry:" gives "WIDTHxHEIGHT",
// "Position:" gives "X,Y (screen: N)").
inline std::string Geometry(const std::string &id, const char *field)
{
    for (const auto &l : Lines(Tool({"xdotool", "getwindowgeometry", id})))
        if (l.find(field) != std::string::npos)
            return l.substr(l.find(':') + 2);
    return {};
}

// The window's top-left corner on the screen.
inline QPoint WindowPosition(const std::string &id)
{
    int x = 0, y = 0;
    std::sscanf(Geometry(id, "Position:").c_str(), "%d,%d", &x, &y);
    return QPoint(x, y);
}

// The window's own area on the screen, without a frame, as the X server has it
// (xdotool's position of a framed window is off by the frame's top).
inline QRect ClientRect(const std::string &id)
{
    int x = 0, y = 0, w = 0, h = 0;
    for (const auto &l : Lines(Tool({"xwininfo", "-id", id}))) {
        std::sscanf(l.c_str(), " Absolute upper-left X: %d", &x);
        std::sscanf(l.c_str(), " Absolute upper-left Y: %d", &y);
        std::sscanf(l.c_str(), " Width: %d", &w);
        std::sscanf(l.c_str(), " Height: %d", &h);
    }
    return QRect(x, y, w, h);
}

// The rectangle of the skin element of that kind ("button", "slider", ...) bound to
// Action in the skin file; empty when none.
inline QRect SkinElement(const fs::path &xml, const std::string &kind, const std::string &action)
{
    TXmlParser parser;
    if (!parser.LoadFromFile(xml.string()))
        return {};
    parser.StartScan();
    while (parser.Scan()) {
        const TAttrList &a = parser.Attributes();
        if ((parser.PartType() == ptEmptyTag || parser.PartType() == ptStartTag) && parser.PartName() == kind &&
            a.Value("action") == action)
            return QRect(std::atoi(a.Value("posx").c_str()), std::atoi(a.Value("posy").c_str()),
                         std::atoi(a.Value("width").c_str()), std::atoi(a.Value("height").c_str()));
    }
    return {};
}

// How many pixels of Rect differ between two pictures.
inline int DifferingPixels(const QImage &A, const QImage &B, const QRect &Rect)
{
    int n = 0;
    for (int y = Rect.top(); y <= Rect.bottom(); ++y)
        for (int x = Rect.left(); x <= Rect.right(); ++x)
            n += A.pixel(x, y) != B.pixel(x, y);
    return n;
}

inline std::vector<std::string> ZorvexWindows()
{
    return Windows("^Zorvex$");
}

// Waits until a "Zorvex" window of the size ("800x600") shows; every other "Zorvex"
// window (a message box) is answered with Return on the way when answerBoxes is set.
inline std::string WaitForWindow(const std::string &size, bool answerBoxes, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::string found;
        for (const auto &id : ZorvexWindows()) {
            const std::string s = Geometry(id, "Geometry:");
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

// A start on an empty song list asks, once the start picture has faded, whether to add
// a folder of songs. Waits up to Timeout for that box over Main and answers it with Key
// ("Escape" declines, "Return" accepts); answers the box's window, empty when none came.
inline std::string AnswerAddSongsQuestion(const std::string &main, const std::string &key,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto &id : ZorvexWindows())
            if (id != main) {
                Tool({"xdotool", "windowfocus", "--sync", id});
                Tool({"xdotool", "key", key});
                return id;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

// The pointer to a point of the screen. No --sync: it waits for a motion that never
// comes when the pointer is there already.
inline void PointAt(QPoint screenPoint)
{
    Tool({"xdotool", "mousemove", std::to_string(screenPoint.x()), std::to_string(screenPoint.y())});
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

// Keys as the user types them: to whatever window has the keyboard.
inline void PressKeys(std::initializer_list<std::string> keys, int delayMs = 40)
{
    std::vector<std::string> argv{"xdotool", "key", "--delay", std::to_string(delayMs)};
    argv.insert(argv.end(), keys.begin(), keys.end());
    Tool(argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// Alt+F4 on the main window, every box on the way (the exit question) answered with
// Return: the exit status, -1 when the program still runs after the time. How: the
// xdotool command that gives each window the keyboard.
inline int QuitWithAltF4(Process &zorvex, const std::string &main, std::chrono::milliseconds wait,
                         const char *how = "windowactivate")
{
    Tool({"xdotool", how, "--sync", main});
    Tool({"xdotool", "key", "alt+F4"});
    for (int i = 0; i < 50 && zorvex.Running(); ++i) {
        for (const auto &id : ZorvexWindows())
            if (id != main) {
                Tool({"xdotool", how, "--sync", id});
                Tool({"xdotool", "key", "Return"});
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return zorvex.WaitExit(wait);
}

// The same with the keyboard given by focus, not by activating the windows.
inline int CloseWithAltF4(Process &program, const std::string &main)
{
    return QuitWithAltF4(program, main, std::chrono::milliseconds(10000), "windowfocus");
}

// Waits until the start picture ("about") has faded away; false when it is still shown
// after the time.
inline bool StartPictureGone(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Windows("^about$").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Windows("^about$").empty();
}

// A whole file (a log, the settings) as text; empty when it cannot be read.
inline std::string Text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the end-to-end tests keep their screenshots and logs: "e2e" in the build folder.
inline fs::path Artefacts()
{
    const fs::path dir = fs::path(ZORVEX_BIN_DIR).parent_path() / "e2e";
    fs::create_directories(dir);
    return dir;
}

// The first visible window whose name matches, waited for; empty when none came.
inline std::string WaitWindow(const std::string &name, std::chrono::milliseconds timeout = 10000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (const auto found = Windows(name); !found.empty())
            return found.front();
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

// Looks again and again until Holds() answers true, for at most the time: a window
// comes up, takes the keys or is stacked a while after what caused it, later still on
// a loaded machine. False when it never held.
template <class Condition> bool WaitUntil(Condition holds, std::chrono::milliseconds timeout = 10000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (holds())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
}

// The first "Zorvex" window other than Main (a message box), waited for; empty when
// none came.
inline std::string WaitOtherZorvexWindow(const std::string &main, std::chrono::milliseconds timeout = 10000ms)
{
    std::string found;
    WaitUntil(
        [&] {
            for (const auto &id : ZorvexWindows())
                if (id != main)
                    found = id;
            return !found.empty();
        },
        timeout);
    return found;
}

// Waits until the window is no longer shown; false when it still is after the time.
inline bool WaitGone(const std::string &id, std::chrono::milliseconds timeout = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const auto all = Lines(Tool({"xdotool", "search", "--onlyvisible", "--name", "."}));
        if (std::find(all.begin(), all.end(), id) == all.end())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A window id as xdotool prints it (decimal) from xprop's hexadecimal form.
inline std::string DecimalWindowId(const std::string &hex)
{
    return std::to_string(std::stoul(hex, nullptr, 16));
}

// The tools every desktop test needs; empty when all are installed, else the first missing.
inline std::string MissingDesktopTool()
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"})
        if (!haveTool(tool))
            return tool;
    return {};
}

// Skips the test when a desktop tool is missing (scripts/install-deps --test installs them).
#define ZORVEX_SKIP_WITHOUT_DESKTOP()                                                     \
    if (const std::string tool = ::zorvex::test::e2e::MissingDesktopTool(); !tool.empty()) \
    GTEST_SKIP() << tool << " is not installed (scripts/install-deps --test)"

// A desktop of our own: an X server (Xvfb) on the first free display from a
// per-process start, with the openbox window manager on it, as every user's desktop
// has one. Focus, stacking and activation behave as users see them only with a window
// manager. DISPLAY names it for the life of the object; the program under test gets a
// home, settings and runtime folder of its own under Dir, no session bus, and no leak
// report (the process is often ended from outside).
// A bare desktop (WithoutWindowManager) is the X server alone: nobody stacks, focuses
// or resizes a window but the program itself.
enum class WindowManager { Openbox, None };

class XvfbDesktop {
public:
    explicit XvfbDesktop(const fs::path &dir, int firstDisplay = 90, const std::string &screen = "1024x768x24",
                         WindowManager manager = WindowManager::Openbox)
        : dir_(dir), bare_(manager == WindowManager::None)
    {
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        chmod((dir / "run").c_str(), 0700);
        for (int n = firstDisplay + getpid() % 400, tries = 0; tries < 20 && display_.empty(); ++n, ++tries) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string d = ":" + std::to_string(n);
            xvfb_ = std::make_unique<Process>(
                std::vector<std::string>{"Xvfb", d, "-screen", "0", screen, "-nolisten", "tcp"}, dir / "xvfb.log");
            for (int i = 0; i < 50; ++i) {
                int rc = -1;
                ScopedEnv probe("DISPLAY", d);
                Tool({"xdotool", "getdisplaygeometry"}, &rc);
                // Only our own server counts: another test's that took the display
                // first answers too, while ours has already given up.
                if (rc == 0 && xvfb_->Running()) {
                    display_ = d;
                    break;
                }
                if (!xvfb_->Running())
                    break;
                std::this_thread::sleep_for(100ms);
            }
        }
        if (display_.empty())
            return;
        env_.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", display_));
        env_.emplace_back(std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "", true));
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", (dir / "home").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir / "home/.config").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (dir / "run").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DOCUMENTS_DIR", "", true));
        env_.emplace_back(std::make_unique<ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
        // No session bus: otherwise libdbus forks a helper to start one (X11 autolaunch)
        // when Qt's accessibility asks for the bus, and under AddressSanitizer, whose
        // allocator does not lock itself across a fork, that helper can hang while another
        // thread allocates.
        env_.emplace_back(
            std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "run/no-bus").string()));

        if (bare_)
            return;
        // The window manager is ready once it has named its check window on the root.
        wm_ = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, dir / "openbox.log");
        for (int i = 0; i < 100 && !wmReady_; ++i) {
            // Now and then it cannot open a display that has only just come up, and
            // ends at once: it is started again.
            if (!wm_->Running())
                wm_ = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                dir / "openbox.log");
            wmReady_ = Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id #") != std::string::npos;
            if (!wmReady_)
                std::this_thread::sleep_for(100ms);
        }
    }
    ~XvfbDesktop()
    {
        wm_.reset();
        env_.clear();
        xvfb_.reset();
    }
    XvfbDesktop(const XvfbDesktop &) = delete;
    XvfbDesktop &operator=(const XvfbDesktop &) = delete;

    // The X server runs, and the window manager unless the desktop is bare.
    bool Ready() const { return !display_.empty() && (wmReady_ || bare_); }
    const std::string &Display() const { return display_; }
    fs::path Home() const { return dir_ / "home"; }
    fs::path SettingsFile() const { return dir_ / "home/.config/zorvex/HKEY_CURRENT_USER.hive"; }
    fs::path DataFolder() const { return dir_ / "home/Zorvex Data"; }
    // Ends the X server at once, as a lost display does.
    void KillServer()
    {
        if (xvfb_ && xvfb_->Pid() > 0)
            kill(xvfb_->Pid(), SIGKILL);
    }

    // The managed windows, bottom first, as the window manager stacks them.
    std::vector<std::string> Stacking() const
    {
        std::vector<std::string> ids;
        const std::string text = Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
            ids.push_back(DecimalWindowId(text.substr(at, text.find_first_of(", \n", at) - at)));
        return ids;
    }
    // Every top-level window that is mapped, bottom first, as the X server stacks them
    // (on a bare desktop: the program's windows themselves).
    std::vector<std::string> MappedStacking() const
    {
        std::vector<std::string> ids;
        // "xwininfo -root -children" lists the root's children top first.
        for (const auto &l : Lines(Tool({"xwininfo", "-root", "-children"}))) {
            const size_t at = l.find("0x");
            if (at == std::string::npos || l.find("\"") == std::string::npos)
                continue;
            const std::string id = DecimalWindowId(l.substr(at, l.find(' ', at) - at));
            if (Tool({"xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos)
                ids.insert(ids.begin(), id);
        }
        return ids;
    }
    // The window that holds the keyboard (X's input focus); "root" for the root window,
    // empty for none.
    std::string FocusWindow() const
    {
        const std::string text = Tool({"xdotool", "getwindowfocus"});
        const std::string id = text.substr(0, text.find_first_of(" \n"));
        const std::string root = Tool({"xwininfo", "-root"});
        const size_t at = root.find("Window id: 0x");
        if (!id.empty() && at != std::string::npos &&
            DecimalWindowId(root.substr(at + 11, root.find(' ', at + 11) - at - 11)) == id)
            return "root";
        return id;
    }
    // The window the window manager made active; empty when none.
    std::string ActiveWindow() const
    {
        const std::string text = Tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        const size_t at = text.find("0x");
        if (at == std::string::npos)
            return {};
        const std::string id = DecimalWindowId(text.substr(at, text.find_first_of(", \n", at) - at));
        return id == "0" ? std::string() : id;
    }
    // The active window once it is Id, waited for; else the one active when the time
    // ran out (so that a failure names it).
    std::string WaitActive(const std::string &id, std::chrono::milliseconds timeout = 10000ms) const
    {
        std::string active;
        WaitUntil(
            [&] {
                active = ActiveWindow();
                return active == id;
            },
            timeout);
        return active;
    }
    // The window on top of the stacking order once it is Id, waited for; else the one
    // on top when the time ran out (empty when none).
    std::string WaitOnTop(const std::string &id, std::chrono::milliseconds timeout = 10000ms) const
    {
        std::string top;
        WaitUntil(
            [&] {
                const auto s = Stacking();
                top = s.empty() ? std::string() : s.back();
                return top == id;
            },
            timeout);
        return top;
    }
    // The whole screen into a picture file; answers the picture (null when it failed).
    QImage Screenshot(const fs::path &file) const
    {
        int rc = -1;
        Tool({"import", "-display", display_, "-window", "root", file.string()}, &rc);
        return rc == 0 ? QImage(QString::fromStdString(file.string())) : QImage();
    }

private:
    fs::path dir_;
    bool bare_ = false;
    std::string display_;
    bool wmReady_ = false;
    std::unique_ptr<Process> xvfb_;
    std::unique_ptr<Process> wm_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// What a test of one program run on a desktop of its own holds.
struct ProgramOnDesktop {
    TempDir dir;
    std::unique_ptr<XvfbDesktop> desktop;
    std::unique_ptr<ScopedEnv> music; // XDG_MUSIC_DIR for the run
    std::unique_ptr<Process> zorvex;
    fs::path log;
    std::string main; // the main window
    QPoint origin;    // its top-left corner on the screen

    // A click at a point of the main window's skin, as the user makes it.
    void ClickAt(QPoint skinPoint)
    {
        PointAt(origin + skinPoint);
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A click on the default skin's button bound to Action.
    void Click(const std::string &action)
    {
        const QRect r = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "button", action);
        ASSERT_FALSE(r.isEmpty()) << action;
        ClickAt(r.center());
    }
};

} // namespace zorvex::test::e2e
