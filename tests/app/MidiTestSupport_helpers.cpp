#include "tests/app/MidiTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zorvex::test {

void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "zorvex-test";
    static char *argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics go before ours.
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
}

bool RunEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    EnsureCoreApplication();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The tick only bounds each wait; events wake the loop at once.
    QTimer tick;
    tick.start(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void RunEventsFor(std::chrono::milliseconds time)
{
    RunEventsUntil([] { return false; }, time);
}

} // namespace zorvex::test
