// Zorvex: the program's entry point. Start-up and shut-down live in the app units;
// main only hands control to them.
#include "app/MainFormUnit.h"
#include "platform/Display.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string ArgumentAfter(int argc, char **argv, std::string_view Name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == Name)
            return argv[i + 1];
    return std::string();
}

std::string EnvValue(const char *Name)
{
    const char *v = std::getenv(Name);
    return v ? std::string(v) : std::string();
}

// The program as it was started, ready to be typed after another command: quoted for
// the shell unless every character is plainly safe.
std::string StartedAs(int argc, char **argv)
{
    const std::string name = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "zorvex";
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./+:,@%=") ==
        std::string::npos)
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Qt aborts when no display can be opened, and its text blames the installation: the
// display is tried first, and what is wrong is said in one line. Another platform
// chosen (offscreen, a Wayland session) is left to Qt.
bool DisplayAvailable(int argc, char **argv)
{
    std::string platform = ArgumentAfter(argc, argv, "-platform");
    if (platform.empty())
        platform = EnvValue("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.compare(0, 3, "xcb") != 0)
        return true;
    const std::string x = !ArgumentAfter(argc, argv, "-display").empty() ? ArgumentAfter(argc, argv, "-display")
                                                                          : EnvValue("DISPLAY");
    if (platform.empty() && !EnvValue("WAYLAND_DISPLAY").empty())
        return true;
    if (x.empty()) {
        std::fprintf(stderr,
                     "Zorvex needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set); "
                     "without one, run it under Xvfb: xvfb-run -a %s\n",
                     StartedAs(argc, argv).c_str());
        return false;
    }
    std::string why;
    if (XDisplayReachable(x, why))
        return true;
    std::fprintf(stderr, "Zorvex cannot open the display \"%s\": %s.\n", x.c_str(), why.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (!DisplayAvailable(argc, argv))
        return 1;
    // From the first moment a logout or Ctrl+C waits for the event loop, which then
    // ends the program the orderly way, instead of ending it on the spot.
    InstallTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zorvex");
    QApplication::setQuitOnLastWindowClosed(false);
    int rc = 1;
    if (StartZorvex({}))
        rc = app.exec();
    EndZorvex();
    return rc == 0 && ClosingFlag ? 0 : rc;
}
