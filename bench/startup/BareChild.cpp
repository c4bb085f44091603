// The reference: a bare QApplication showing one empty QWidget, linked with Qt alone.
#include "bench/startup/PaintWatch.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TFirstPaintExit watch;
    app.installEventFilter(&watch);
    QWidget w;
    watch.Widget = &w;
    w.resize(800, 600);
    w.show();
    watch.Run();
}
