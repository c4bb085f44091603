/*
 * Implements the drop area and one drag state shared by the whole program, kept in a single
 * function-local static. Each drop area registers a callback in that state when it is built and
 * removes it when destroyed. Begin records the source. Drop clears the state, asks TargetAt for
 * the registered widget under the point, and calls that widget's callback. The area paints only a
 * one-pixel outline.
 */
#include "skin/QORskinDropArea.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <vector>

namespace {

// QPointer reads null once the source widget is destroyed, so Source and Drop never hand out a
// deleted source.
struct TDragState {
    QPointer<QWidget> source;
    bool active = false;
    std::vector<std::pair<QWidget *, InProgramDrag::TDropTarget>> targets;
};

TDragState &Drag()
{
    static TDragState state;
    return state;
}

} // namespace

TSKINDropArea::TSKINDropArea(QWidget *parent, const TDropAreaSkin &skin, const QImage &bitmap)
    : QWidget(parent), bitmap_(bitmap), skin_(skin)
{
    setGeometry(skin.Bounds);
    // Clicks belong to the controls under the area.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callback ignores the source and always reports the drop as taken; OnDropped, if set,
    // does the work.
    InProgramDrag::AddTarget(this, [](QWidget *target, QWidget *) {
        static_cast<TSKINDropArea *>(target)->Dropped();
        return true;
    });
}

TSKINDropArea::~TSKINDropArea()
{
    // Unregistering here keeps TargetAt from touching a destroyed widget.
    InProgramDrag::RemoveTarget(this);
}

void TSKINDropArea::Dropped()
{
    if (onDropped_)
        onDropped_(*this);
}

QImage TSKINDropArea::BorderPicture() const
{
    if (!skin_.BorderVisible)
        return QImage();
    // Expanding the size to at least 1 x 1 keeps the image valid for an area of zero size.
    QImage under(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    under.fill(Qt::black);
    CopyRect(under, 0, 0, bitmap_, x(), y(), width(), height());
    XorFrameRect(under, 0, 0, width(), height());
    return under;
}

void TSKINDropArea::paintEvent(QPaintEvent *)
{
    if (!skin_.BorderVisible)
        return;
    // Only the outline is painted; inside it the controls and background show through.
    const QImage pic = BorderPicture();
    QPainter p(this);
    const int w = width(), h = height();
    // Draws the top, bottom, left and right one-pixel strips, each copied from the same place in
    // the border picture.
    p.drawImage(QRect(0, 0, w, 1), pic, QRect(0, 0, w, 1));
    p.drawImage(QRect(0, h - 1, w, 1), pic, QRect(0, h - 1, w, 1));
    p.drawImage(QRect(0, 0, 1, h), pic, QRect(0, 0, 1, h));
    p.drawImage(QRect(w - 1, 0, 1, h), pic, QRect(w - 1, 0, 1, h));
}

void InProgramDrag::Begin(QWidget *source)
{
    Drag().source = source;
    Drag().active = true;
}

bool InProgramDrag::Active()
{
    return Drag().active;
}

QWidget *InProgramDrag::Source()
{
    return Drag().source;
}

QWidget *InProgramDrag::TargetAt(const QPoint &globalPos)
{
    // Targets made later lie above earlier ones on the window.
    auto &targets = Drag().targets;
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        QWidget *w = it->first;
        // Skinned controls are drawn by their surface and never shown themselves.
        QWidget *parent = w->parentWidget();
        const bool shown = w->isVisible() || (parent && parent->isVisible());
        if (shown && w->rect().contains(w->mapFromGlobal(globalPos)))
            return w;
    }
    return nullptr;
}

bool InProgramDrag::Drop(const QPoint &globalPos)
{
    if (!Drag().active)
        return false;
    QWidget *source = Drag().source;
    // The state is cleared before the lookup, so the drag ends even when no target lies under the
    // point or the target refuses.
    Drag().active = false;
    Drag().source = nullptr;
    QWidget *target = TargetAt(globalPos);
    if (!target)
        return false;
    for (auto &[w, accept] : Drag().targets)
        if (w == target)
            return accept(target, source);
    return false;
}

void InProgramDrag::Cancel()
{
    Drag().active = false;
    Drag().source = nullptr;
}

void InProgramDrag::AddTarget(QWidget *target, TDropTarget accept)
{
    Drag().targets.emplace_back(target, std::move(accept));
}

void InProgramDrag::RemoveTarget(QWidget *target)
{
    auto &targets = Drag().targets;
    // Removes every entry for the widget, duplicates included.
    std::erase_if(targets, [target](const auto &t) { return t.first == target; });
}
