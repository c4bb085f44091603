#include "tests/support/QtTestApp.h"

#include <QApplication>

namespace zorvex::test {

QApplication &TestApplication()
{
    static int argc = 1;
    static char name[] = "zorvex_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

} // namespace zorvex::test
