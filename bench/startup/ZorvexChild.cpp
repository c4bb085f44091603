// The program's start with the default skin, linked with what the program links (and
// nothing of the benchmarks'), ended at the first paint of the main window.
#include "bench/startup/PaintWatch.h"

#include "app/MainFormUnit.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetMessageSink([](TMessageKind, const std::string &, bool) { return true; });
    TFirstPaintExit watch;
    watch.Name = "MainForm";
    app.installEventFilter(&watch);
    TStartOptions options;
    options.ProgramFolder = ZORVEX_BIN_DIR;
    if (!StartZorvex(options))
        _exit(1);
    watch.Run();
}
