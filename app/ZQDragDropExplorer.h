// Files and folders dropped from the desktop onto the main window: collects the local
// file names and the drop point and fires one event. It also reports list rows dragged
// inside the program and let go over the window (the decks' drop areas take them).
//
// Install it on the main window; it accepts drops for it. Main thread only.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

class TDragDropExplorerZQ : public QObject {
    Q_OBJECT
public:
    explicit TDragDropExplorerZQ(QWidget *Window);

    // The last drop, cleared again once the event has run.
    int32_t X = 0, Y = 0;
    int32_t FileCount = 0;
    std::vector<std::string> Files;

    // Count, names and the point in the window's coordinates.
    std::function<void(int32_t Count, const std::vector<std::string> &Names, QPoint Point)> OnDropExplorer;
    // List rows let go at a point of the window.
    std::function<void(QPoint Point)> OnRowsDropped;

    // Takes the local files of a drop ("file://" addresses only; other addresses are
    // ignored); true when at least one name was taken.
    bool HandleDropFiles(const QMimeData *Data, QPoint Point);

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    QWidget *window_;
};

// True exactly when Left <= x < Left + Width and Top <= y < Top + Height.
bool IsXYInControl(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
