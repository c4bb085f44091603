// TSKINDropArea: a rectangle of the window on which things dragged within the program
// (rows of the song list, nodes of the browser) are dropped onto a deck.
//
// The area never takes a mouse click: clicks fall through to whatever control lies
// under it. Drags inside the program do not use the system's drag loop; the control a
// drag starts from drives a small drag state of our own (InProgramDrag below), which
// finds the drop target under the mouse when the button is released.
// User-interface thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

class QWidget;

// The "droparea" element's values.
struct TDropAreaSkin {
    QRect Bounds;
    bool BorderVisible = false;
};

class TSKINDropArea : public QWidget, public ISkinDropArea {
public:
    TSKINDropArea(QWidget *parent, const TDropAreaSkin &skin, const QImage &bitmap);
    ~TSKINDropArea() override;

    void SetHint(const std::string &h) override { setToolTip(QString::fromStdString(h)); }
    int GetTag() const override { return tag_; }
    void SetTag(int t) override { tag_ = t; }
    int GetLeft() const override { return x(); }
    int GetTop() const override { return y(); }
    int GetWidth() const override { return width(); }
    int GetHeight() const override { return height(); }
    void SetOnDropped(TControlHandler h) override { onDropped_ = std::move(h); }

    bool BorderVisible() const { return skin_.BorderVisible; }
    // Something was dropped here: fires OnDropped.
    void Dropped();
    // The border's picture: the window picture under the area with its outline inverted
    // (an XOR pen); empty when the border is hidden.
    QImage BorderPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QImage &bitmap_;
    TDropAreaSkin skin_;
    int tag_ = 0;
    TControlHandler onDropped_;
};

// The one drag in progress inside the program. The control a drag starts from calls
// Begin when the mouse has moved far enough with a button held, Over on each move, and
// Drop (or Cancel) when the button is released; Drop asks the drop targets under the
// point, the topmost first.
class InProgramDrag {
public:
    // A control that takes drops: answers whether it took this one.
    using TDropTarget = std::function<bool(QWidget *target, QWidget *source)>;

    static void Begin(QWidget *source);
    static bool Active();
    static QWidget *Source();
    // The widget under a global point that takes drops, or nullptr.
    static QWidget *TargetAt(const QPoint &globalPos);
    // Ends the drag over the global point: fires the target's drop. True when a
    // target took it.
    static bool Drop(const QPoint &globalPos);
    static void Cancel();

    // Registers a widget as a drop target for as long as it lives.
    static void AddTarget(QWidget *target, TDropTarget accept);
    static void RemoveTarget(QWidget *target);
};
