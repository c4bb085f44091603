// The start-up benchmark's child processes end at the first paint of their window: a
// paint of the window or of anything on it (a skin's controls cover most of the window,
// and Qt leaves covered parts unpainted).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <string>
#include <unistd.h>

class TFirstPaintExit : public QObject {
public:
    // Watches a window by pointer or by object name.
    QWidget *Widget = nullptr;
    QString Name;

    // Runs the event loop until the first paint (then ends the process with 0) or for
    // five seconds (then 2).
    [[noreturn]] void Run()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::fflush(nullptr);
        _exit(2);
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(o)->window();
            if (window == Widget || (!Name.isEmpty() && window->objectName() == Name)) {
                std::fflush(nullptr);
                _exit(0);
            }
        }
        return false;
    }
};
