#include "skin/QORskinButton.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>

TSKINButton::TSKINButton(QWidget *parent, const TButtonSkin &skin, const QImage &bitmap)
    : TSkinWidget(parent, skin.Bounds, "BUTTON"), bitmap_(bitmap), skin_(skin)
{
    if (skin_.Font.Size < 4)
        skin_.Font.Size = 5;
    font_ = MakeSkinFont(skin_.Font);
    Redraw();
}

QPoint TSKINButton::CurrentFace() const
{
    const bool pressed = leftPressed_ || rightPressed_;
    if (skin_.IsSwitch && selected_)
        return pressed ? skin_.DownSel : hover_ ? skin_.OverSel : skin_.Sel;
    return pressed ? skin_.Down : hover_ ? skin_.Over : skin_.Up;
}

void TSKINButton::Render(QImage &picture)
{
    const QPoint face = CurrentFace();
    picture.fill(Qt::black);
    CopyRect(picture, 0, 0, bitmap_, face.x(), face.y(), width(), height());
    if (!skin_.ShowLabel)
        return;
    LayOutLabel();
    const int shift = (leftPressed_ || rightPressed_) ? 1 : 0;
    labelStamp_.StampOn(picture, labelPos_.x() + shift, labelPos_.y() + shift);
}

void TSKINButton::SetLabel(const std::string &label)
{
    label_ = label;
    if (!skin_.ShowLabel)
        return; // kept for the control model, never drawn
    labelLaidOut_ = false;
    Redraw();
}

void TSKINButton::LayOutLabel()
{
    if (labelLaidOut_)
        return;
    labelLaidOut_ = true;
    const QString label = QString::fromStdString(label_);
    const TTextFit fit = FitTextHeight(label, font_, height(), TTextVAlign::Center);
    labelStamp_.Set(label, fit.Font, skin_.Font.Color);
    labelPos_ = QPoint((width() - labelStamp_.Advance()) / 2, fit.Top);
}

void TSKINButton::SetSelected(bool selected)
{
    selected_ = selected;
    Redraw();
}

void TSKINButton::SetHoverLock(bool lock)
{
    hoverLock_ = lock;
    hover_ = lock;
    Redraw();
}

void TSKINButton::MouseEnter()
{
    if (!hover_ && !hoverLock_)
        hover_ = true;
    Redraw();
}

void TSKINButton::MouseLeave()
{
    if (hover_ && !hoverLock_)
        hover_ = false;
    const bool left = leftPressed_, right = rightPressed_;
    leftPressed_ = rightPressed_ = false;
    if (left && onLeftUp_)
        onLeftUp_(*this);
    if (right && onRightUp_)
        onRightUp_(*this);
    Redraw();
}

void TSKINButton::LeftDown()
{
    if (leftPressed_)
        return;
    leftPressed_ = true;
    selected_ = !selected_;
    Redraw();
    if (onLeftDown_)
        onLeftDown_(*this);
}

void TSKINButton::LeftUp()
{
    if (!leftPressed_)
        return;
    leftPressed_ = false;
    Redraw();
    if (onLeftUp_)
        onLeftUp_(*this);
}

void TSKINButton::RightDown()
{
    if (rightPressed_)
        return;
    rightPressed_ = true;
    selected_ = !selected_;
    Redraw();
    if (onRightDown_)
        onRightDown_(*this);
}

void TSKINButton::RightUp()
{
    if (!rightPressed_)
        return;
    rightPressed_ = false;
    Redraw();
    if (onRightUp_)
        onRightUp_(*this);
}

void TSKINButton::Press()
{
    MouseEnter();
    LeftDown();
}

void TSKINButton::Release()
{
    LeftUp();
    MouseLeave();
}

void TSKINButton::mousePressEvent(QMouseEvent *e)
{
    TrackInside(e->position().toPoint());
    // Whether the application's own record of the mouse shows this press (it does for
    // real input; events made up by a program leave it alone, and then nothing below
    // can be told from it).
    const bool real = QGuiApplication::mouseButtons() & e->button();
    // A real press while this button still counts as pressed: the release of the last
    // press went elsewhere (the window was disabled meanwhile). That press ends first,
    // or this one would be ignored.
    if (real && e->button() == Qt::LeftButton && leftPressed_)
        LeftUp();
    if (real && e->button() == Qt::RightButton && rightPressed_)
        RightUp();
    if (e->button() == Qt::LeftButton)
        LeftDown();
    else if (e->button() == Qt::RightButton)
        RightDown();
    // The press may have opened a modal box (a file dialog, a question) that took the
    // release: the button is up again once the box has gone.
    if (!real)
        return;
    const Qt::MouseButtons held = QGuiApplication::mouseButtons();
    if (e->button() == Qt::LeftButton && leftPressed_ && !(held & Qt::LeftButton))
        LeftUp();
    if (e->button() == Qt::RightButton && rightPressed_ && !(held & Qt::RightButton))
        RightUp();
}

// A double click arrives in place of the second press: it is a press like any other.
void TSKINButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void TSKINButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        LeftUp();
    else if (e->button() == Qt::RightButton)
        RightUp();
}

void TSKINButton::mouseMoveEvent(QMouseEvent *e)
{
    TrackInside(e->position().toPoint());
}
