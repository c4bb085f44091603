/*
 * Turns drops on one window into callbacks. The constructor makes the window accept drops and
 * filters its events. DragEnter and DragMove are accepted when the data holds a local file address
 * or the song list's row format. A row drop goes to OnRowsDropped; a file drop goes to
 * HandleDropFiles, which fills X, Y, Files and FileCount, calls OnDropExplorer and clears the
 * names again.
 */
#include "app/ZQDragDropExplorer.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "skin/ZQLista.h"

TDragDropExplorerZQ::TDragDropExplorerZQ(QWidget *Window) : QObject(Window), window_(Window)
{
    // With a null window nothing is set up: no drops are accepted and no events are filtered.
    if (window_) {
        window_->setAcceptDrops(true);
        window_->installEventFilter(this);
    }
}

bool TDragDropExplorerZQ::HandleDropFiles(const QMimeData *Data, QPoint Point)
{
    Files.clear();
    FileCount = 0;
    if (!Data || !Data->hasUrls())
        return false;
    X = Point.x();
    Y = Point.y();
    for (const QUrl &u : Data->urls()) {
        if (!u.isLocalFile())
            continue; // only files of this machine; a web address is never fetched
        const std::string name = u.toLocalFile().toStdString();
        if (!name.empty())
            Files.push_back(name);
    }
    // Counted after filtering, so addresses that are not local and empty names are left out.
    FileCount = static_cast<int32_t>(Files.size());
    const bool taken = FileCount > 0;
    if (taken && OnDropExplorer)
        OnDropExplorer(FileCount, Files, Point);
    // Files is filled only while OnDropExplorer runs; X and Y keep the last drop point.
    Files.clear();
    FileCount = 0;
    return taken;
}

bool TDragDropExplorerZQ::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != window_)
        return QObject::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *e = static_cast<QDragMoveEvent *>(Event);
        const QMimeData *m = e->mimeData();
        // One local file among the addresses is enough for the drag to be accepted.
        bool local = false;
        if (m->hasUrls())
            for (const QUrl &u : m->urls())
                local = local || u.isLocalFile();
        if (local || m->hasFormat(TListeZQ::RowsMimeType)) {
            e->acceptProposedAction();
            return true;
        }
        // Returning false leaves the event to the window's own handling.
        return false;
    }
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(Event);
        const QPoint at = e->position().toPoint();
        // Rows are tested before files, so data that carries both is taken as rows.
        if (e->mimeData()->hasFormat(TListeZQ::RowsMimeType)) {
            e->acceptProposedAction();
            if (OnRowsDropped)
                OnRowsDropped(at);
            return true;
        }
        if (HandleDropFiles(e->mimeData(), at)) {
            e->acceptProposedAction();
            return true;
        }
        return false;
    }
    default:
        return QObject::eventFilter(Watched, Event);
    }
}

bool IsXYInControl(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
{
    // The sums are widened to 64 bits, so Left + Width cannot overflow. Example: Left 10 and Width
    // 5 accept x from 10 to 14, not 15.
    return X >= Left && static_cast<int64_t>(X) < static_cast<int64_t>(Left) + Width && Y >= Top &&
           static_cast<int64_t>(Y) < static_cast<int64_t>(Top) + Height;
}
