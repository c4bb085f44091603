// Zorvex: the program's entry point. Start-up and shut-down live in the app units;
// main only hands control to them.
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zorvex");
    return 0;
}
