#include "skin/QORskinSlider.h"

#include <QMouseEvent>
#include <algorithm>

#include "common/QORUtils.h"
#include "common/Rounding.h"

TSKINSlider::TSKINSlider(QWidget *parent, const TSliderSkin &skin, const QImage &bitmap)
    : TSkinWidget(parent, skin.Bounds, "SLIDER"), bitmap_(bitmap), skin_(skin),
      horizontal_(skin.Bounds.width() > skin.Bounds.height())
{
    // The cursor never shows beyond the control, and a cursor at least as long as the
    // track cannot travel either way: bounding it by the control changes no pixel and
    // no position, and keeps a skin's huge cursor from costing a huge masked picture.
    // Below, any size under 1 is no cursor, as a missing one (-1) is.
    skin_.CursorWidth = std::clamp(skin_.CursorWidth, -1, std::max(skin.Bounds.width(), -1));
    skin_.CursorHeight = std::clamp(skin_.CursorHeight, -1, std::max(skin.Bounds.height(), -1));
    Redraw();
}

int TSKINSlider::CursorLength() const
{
    return horizontal_ ? skin_.CursorWidth : skin_.CursorHeight;
}

int TSKINSlider::TrackLength() const
{
    return horizontal_ ? width() : height();
}

int TSKINSlider::Travel() const
{
    return TrackLength() - CursorLength();
}

// A cursor as long as its track (or longer) cannot travel: it rests at 0 and the
// position stays at the minimum, instead of dividing by zero.
int TSKINSlider::OffsetOf(int internal) const
{
    const int travel = Travel();
    if (travel <= 0 || maximum_ == minimum_)
        return 0;
    const double off = (static_cast<double>(internal) - minimum_) * travel / (static_cast<double>(maximum_) - minimum_);
    return ClampInt(RoundHalfEven(off), 0, travel);
}

void TSKINSlider::PositionFromOffset()
{
    const int travel = Travel();
    if (travel <= 0) {
        internal_ = minimum_;
        return;
    }
    internal_ = RoundHalfEven((static_cast<double>(maximum_) - minimum_) * offset_ / travel) + minimum_;
}

int TSKINSlider::GetPosition() const
{
    return horizontal_ ? internal_ : maximum_ - internal_ + minimum_;
}

void TSKINSlider::Fire(const TControlHandler &h)
{
    if (h)
        h(*this);
}

void TSKINSlider::SetPosition(int position)
{
    if (leftHeld_ || rightHeld_)
        return;
    const int internal = horizontal_ ? position : maximum_ - position + minimum_;
    internal_ = ClampInt(internal, minimum_, maximum_);
    offset_ = OffsetOf(internal_);
    Redraw();
    Fire(onChange_);
}

void TSKINSlider::SetMin(int value)
{
    minimum_ = value;
    SetPosition(ClampInt(GetPosition(), minimum_, maximum_));
}

void TSKINSlider::SetMax(int value)
{
    maximum_ = value;
    SetPosition(ClampInt(GetPosition(), minimum_, maximum_));
}

void TSKINSlider::SetMarker(int position)
{
    if (position == -1) {
        markerOffset_ = -1;
    } else {
        const int internal = horizontal_ ? position : maximum_ - position + minimum_;
        markerOffset_ = OffsetOf(ClampInt(internal, minimum_, maximum_));
    }
    Redraw();
}

// The mouse coordinate along the track; one left of the control counts as 0 (the
// original read it as an unsigned 16-bit value), and the far end is the last pixel.
int TSKINSlider::Along(int x, int y) const
{
    const int c = horizontal_ ? x : y;
    return ClampInt(std::max(c, 0), 0, std::max(TrackLength() - 1, 0));
}

void TSKINSlider::MouseDown(bool right, int x, int y)
{
    if (leftHeld_ || rightHeld_)
        return;
    if (right) {
        saved_ = GetPosition();
        rightHeld_ = true;
    } else {
        leftHeld_ = true;
    }
    const int c = Along(x, y);
    const int length = CursorLength();
    if (c >= offset_ && c < offset_ + length) {
        grab_ = c - offset_;
    } else {
        grab_ = length / 2;
        offset_ = ClampInt(c - length / 2, 0, std::max(Travel(), 0));
    }
    PositionFromOffset();
    Redraw();
    Fire(onChange_);
    Fire(onTrack_);
}

void TSKINSlider::MouseMove(int x, int y)
{
    if (!leftHeld_ && !rightHeld_)
        return;
    offset_ = ClampInt(Along(x, y) - grab_, 0, std::max(Travel(), 0));
    PositionFromOffset();
    Redraw();
    Fire(onChange_);
    Fire(onTrack_);
}

void TSKINSlider::MouseUp(bool right)
{
    if (right) {
        if (!rightHeld_)
            return;
        rightHeld_ = false;
        SetPosition(saved_);
        return;
    }
    if (!leftHeld_)
        return;
    leftHeld_ = false;
    Redraw();
    Fire(onRelease_);
}

void TSKINSlider::MouseEnter()
{
    hover_ = true;
    Redraw();
}

void TSKINSlider::MouseLeave()
{
    hover_ = false;
    // Leaving with the right button held ends the preview gesture: back to where it was.
    if (rightHeld_) {
        rightHeld_ = false;
        SetPosition(saved_);
        return;
    }
    Redraw();
}

void TSKINSlider::Render(QImage &picture)
{
    const bool lit = hover_ || leftHeld_;
    const QPoint track = lit ? skin_.Over : skin_.Up;
    picture.fill(Qt::black);
    CopyRect(picture, 0, 0, bitmap_, track.x(), track.y(), width(), height());
    const int cw = skin_.CursorWidth, ch = skin_.CursorHeight;
    const int cx = horizontal_ ? offset_ : 0, cy = horizontal_ ? 0 : offset_;
    const bool masked = skin_.Mask.x() >= 0 && skin_.Mask.y() >= 0 && cw >= 1 && ch >= 1;
    // The mask combines the cursor with the track face itself, not with the marker.
    const QImage trackUnder = masked ? picture.copy(cx, cy, cw, ch) : QImage();
    if (markerOffset_ != -1) {
        if (horizontal_)
            FrameRectEx(picture, markerOffset_ + 1, 0, markerOffset_ + cw - 1, 2, skin_.MarkerColor);
        else
            FrameRectEx(picture, 0, markerOffset_ + 1, 2, markerOffset_ + ch - 1, skin_.MarkerColor);
    }
    if (cw < 1 || ch < 1)
        return;
    const QPoint face = lit ? skin_.CursorOver : skin_.CursorUp;
    if (!masked) {
        CopyRect(picture, cx, cy, bitmap_, face.x(), face.y(), cw, ch);
        return;
    }
    // Masked cursor, in four copies: where the mask is white the track shows, where it
    // is black the cursor face.
    QImage under(cw, ch, QImage::Format_RGB32);
    under.fill(Qt::white);
    CopyRect(under, 0, 0, bitmap_, skin_.Mask.x(), skin_.Mask.y(), cw, ch);
    CopyRectMode(under, 0, 0, trackUnder, 0, 0, cw, ch, TCopyMode::SrcAnd);
    QImage cursor(cw, ch, QImage::Format_RGB32);
    cursor.fill(Qt::white);
    CopyRectMode(cursor, 0, 0, bitmap_, skin_.Mask.x(), skin_.Mask.y(), cw, ch, TCopyMode::NotSrcCopy);
    QImage cursorFace(cw, ch, QImage::Format_RGB32);
    cursorFace.fill(Qt::black);
    CopyRect(cursorFace, 0, 0, bitmap_, face.x(), face.y(), cw, ch);
    CopyRectMode(cursor, 0, 0, cursorFace, 0, 0, cw, ch, TCopyMode::SrcAnd);
    CopyRectMode(under, 0, 0, cursor, 0, 0, cw, ch, TCopyMode::SrcPaint);
    CopyRect(picture, cx, cy, under, 0, 0, cw, ch);
}

void TSKINSlider::mousePressEvent(QMouseEvent *e)
{
    TrackInside(e->position().toPoint());
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        MouseDown(e->button() == Qt::RightButton, p.x(), p.y());
}

void TSKINSlider::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void TSKINSlider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        MouseUp(e->button() == Qt::RightButton);
}

void TSKINSlider::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    TrackInside(p);
    MouseMove(p.x(), p.y());
}
