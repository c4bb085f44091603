/*
 * Implements the rotary knob, whose state is an angle in degrees from 0 to the rotation.
 * SetPosition turns a position into that angle. A left drag turns vertical mouse movement into an
 * angle and rounds it back into a position. Render draws one picture of the strip when there are
 * at least two positions, and otherwise the face with a dot. Moves fire OnChange and OnTrack, and
 * the left release fires OnRelease.
 */
#include "skin/QORskinRoundSlider.h"

#include <QMouseEvent>
#include <cmath>
#include <numbers>

#include "common/QORUtils.h"
#include "common/Rounding.h"

TSKINRoundSlider::TSKINRoundSlider(QWidget *parent, const TRoundSliderSkin &skin, const QImage &bitmap)
    : TSkinWidget(parent, skin.Bounds, "SLIDER"), bitmap_(bitmap), skin_(skin)
{
    // Keeps the picture step in PictureFace from dividing by zero.
    if (skin_.Aliasing < 1)
        skin_.Aliasing = 1;
    Redraw();
}

void TSKINRoundSlider::Fire(const TControlHandler &h)
{
    if (h)
        h(*this);
}

// An empty range or a rotation of 0 leaves the knob at its minimum angle instead of
// dividing by zero.
void TSKINRoundSlider::SetPosition(int position)
{
    position_ = position;
    // With minimum 0, maximum 100 and rotation 270, position 50 gives 135 degrees. The position is
    // stored as given, so one outside the range gives an angle outside 0 to the rotation.
    angle_ = maximum_ == minimum_ ? 0.0
                                  : (static_cast<double>(position) - minimum_) * skin_.Rotation /
                                        (static_cast<double>(maximum_) - minimum_);
    Redraw();
    Fire(onChange_);
}

void TSKINRoundSlider::SetMin(int value)
{
    minimum_ = value;
    SetPosition(value);
}

void TSKINRoundSlider::SetMax(int value)
{
    maximum_ = value;
    // Both SetMin and SetMax move the knob to the minimum and fire OnChange.
    SetPosition(minimum_);
}

void TSKINRoundSlider::MouseEnter()
{
    hover_ = true;
    Redraw();
}

void TSKINRoundSlider::MouseLeave()
{
    hover_ = false;
    Redraw();
}

void TSKINRoundSlider::LeftDown(int y)
{
    held_ = true;
    lastY_ = y;
    dragStart_ = angle_;
    Redraw();
}

void TSKINRoundSlider::RightDown()
{
    // Resets to position 0, not to the minimum, and only when no left drag is in progress and the
    // knob is not continuous.
    if (!held_ && !skin_.Continuous)
        SetPosition(0);
}

void TSKINRoundSlider::MouseMove(int y)
{
    if (!held_)
        return;
    const double rotation = skin_.Rotation;
    // Upward movement is positive. For a continuous knob, each move adds its distance and wraps
    // once by the rotation, then becomes the new start, so 260 degrees plus 20 pixels up gives 10.
    // Otherwise the distance is measured from the press, doubled unless fine, and clamped, so 30
    // pixels up from 0 gives 60.
    const double d = lastY_ - y;
    if (skin_.Continuous) {
        double a = d + dragStart_;
        if (a < 0)
            a += rotation;
        if (a > rotation)
            a -= rotation;
        angle_ = a;
        lastY_ = y;
        dragStart_ = a;
    } else {
        const double a = (fine_ ? d : 2 * d) + dragStart_;
        angle_ = std::clamp(a, std::min(0.0, rotation), std::max(0.0, rotation));
    }
    // Example: range 0 to 100, rotation 270 and angle 135 give position 50.
    position_ = skin_.Rotation == 0
                    ? minimum_
                    : RoundHalfEven((static_cast<double>(maximum_) - minimum_) * angle_ / rotation) + minimum_;
    Redraw();
    Fire(onChange_);
    Fire(onTrack_);
}

void TSKINRoundSlider::LeftUp()
{
    if (!held_)
        return;
    held_ = false;
    Redraw();
    Fire(onRelease_);
}

QPoint TSKINRoundSlider::SourceFace() const
{
    return (hover_ || held_) ? skin_.Over : skin_.Up;
}

QPoint TSKINRoundSlider::PictureFace() const
{
    QPoint face = SourceFace();
    // With 64 positions and aliasing 1 the step is 5.625 degrees, so 135 degrees gives frame 23.
    // Angle 0 gives frame -1, whose negative remainder is raised to the first picture.
    const int positions = std::max(skin_.Positions, 1);
    const double step = 360.0 / (static_cast<double>(positions) * skin_.Aliasing);
    const int frame = RoundHalfEven(angle_ / step) - 1;
    int index = frame % positions;
    if (index < 0)
        index = 0;
    const int pitch = width() + skin_.Gap;
    face.rx() += pitch * index;
    // The pictures lie in rows as wide as the window: past its right edge the strip
    // continues on the next row, once.
    if (pitch > 0 && face.x() + width() > skin_.WindowWidth) {
        face.rx() -= (skin_.WindowWidth / pitch) * pitch;
        face.ry() += height() + skin_.Gap;
    }
    return face;
}

QPoint TSKINRoundSlider::DotCentre() const
{
    const double theta = (skin_.StartAngle + angle_) * std::numbers::pi / 180.0;
    return QPoint(RoundHalfEven(std::cos(theta) * skin_.Radius) + width() / 2,
                  RoundHalfEven(std::sin(theta) * skin_.Radius) + height() / 2);
}

void TSKINRoundSlider::Render(QImage &picture)
{
    picture.fill(Qt::black);
    if (skin_.Positions >= 2) {
        const QPoint face = PictureFace();
        CopyRect(picture, 0, 0, bitmap_, face.x(), face.y(), width(), height());
        return;
    }
    const QPoint face = SourceFace();
    CopyRect(picture, 0, 0, bitmap_, face.x(), face.y(), width(), height());
    const QPoint c = DotCentre();
    const int s = skin_.CursorSize;
    if (s <= 0)
        return;
    const int h = s / 2, r = s % 2;
    FillEllipseEx(picture, c.x() - h, c.y() - h, c.x() + h + r, c.y() + h + r,
                  (hover_ || held_) ? skin_.FocusedCursorColor : skin_.CursorColor);
}

void TSKINRoundSlider::mousePressEvent(QMouseEvent *e)
{
    TrackInside(e->position().toPoint());
    if (e->button() == Qt::LeftButton)
        LeftDown(e->position().toPoint().y());
    else if (e->button() == Qt::RightButton)
        RightDown();
}

void TSKINRoundSlider::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void TSKINRoundSlider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        LeftUp();
}

void TSKINRoundSlider::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    TrackInside(p);
    MouseMove(p.y());
}
