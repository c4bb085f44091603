// Zorvex: the program's entry point. Start-up and shut-down live in the app units;
// main only hands control to them.
#include "app/MainFormUnit.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts when no display can be opened; say what is needed instead.
bool DisplayAvailable(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform")
            return true;
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char **argv)
{
    if (!DisplayAvailable(argc, argv)) {
        std::fprintf(stderr, "Zorvex needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set); "
                             "without one, run it under Xvfb: xvfb-run -a build/release/bin/zorvex\n");
        return 1;
    }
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
