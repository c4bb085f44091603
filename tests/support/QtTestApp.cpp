#include "tests/support/QtTestApp.h"

#include <QApplication>

namespace zorvex::test {

QApplication &TestApplication()
{
    static int argc = 1;
    static char name[] = "zorvex_test";
    static char *argv[] = {name, nullptr};
    // Widget tests never need a display, also when run by hand.
    static QApplication *app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace zorvex::test
