/*
 * Draws the level meter into an off-screen picture at each paint, then copies that picture to the
 * widget. Setters store a value and ask for a repaint, while SetColor and SetColorD rebuild both
 * segment colour tables through Gradient. The VU look keeps litIndex_, peakIndex_ and holdCount_
 * across paints, so every paint advances the fall and the peak hold. The bar look draws value_ and
 * point1_ as alternating rows.
 */
#include "skin/QORLevel.h"

#include <QPainter>
#include <QPaintEvent>

#include "common/QORUtils.h"
#include "common/Rounding.h"

TQORLevel::TQORLevel(QWidget *parent) : QWidget(parent)
{
    // PaintTo writes every pixel of the widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    UpdateGradients();
}

void TQORLevel::SetValueDB(double dB)
{
    level_ = dB + 11;
    update();
}

void TQORLevel::SetValue(int percent)
{
    if (percent == value_)
        return;
    // The bar falls 5 per call, whatever lower value it is given.
    const int v = value_ > percent ? value_ - 5 : percent;
    // A fall can pass below the given value and is then clamped: from 3 towards 0 it computes -2
    // and stores 0.
    value_ = ClampInt(v, 0, 100);
    update();
}

void TQORLevel::SetPoint1(int percent)
{
    const int v = ClampInt(percent, 10, 90);
    if (v == point1_)
        return;
    point1_ = v;
    update();
}

void TQORLevel::SetReverse(bool reverse)
{
    if (reverse == reverse_)
        return;
    reverse_ = reverse;
    update();
}

void TQORLevel::SetVUmeter(bool vumeter)
{
    if (vumeter == vumeter_)
        return;
    vumeter_ = vumeter;
    update();
}

void TQORLevel::SetColor(int index, TColor color)
{
    // The mask keeps any index among the four colours, so index 5 sets the same colour as index 1.
    colors_[index & 3] = color;
    UpdateGradients();
    update();
}

void TQORLevel::SetColorD(int index, TColor color)
{
    colorsD_[index & 3] = color;
    UpdateGradients();
    update();
}

// Later steps overwrite the segments two ranges share (5, 16 and 22).
void TQORLevel::Gradient(const std::array<TColor, 4> &c, std::array<TColor, kSegments> &out)
{
    for (int k = 0; k <= 5; ++k)
        out[k] = c[0];
    for (int k = 5; k <= 16; ++k)
        out[k] = BlendColor(c[0], c[1], 12, k - 5);
    const TColor from = c[3] != 0 ? c[3] : c[1];
    for (int k = 16; k <= 22; ++k)
        out[k] = BlendColor(from, c[2], 7, k - 16);
    for (int k = 22; k <= 23; ++k)
        out[k] = c[2];
}

void TQORLevel::UpdateGradients()
{
    Gradient(colors_, lit_);
    Gradient(colorsD_, unlit_);
}

void TQORLevel::SegmentRows(int height, int k, int &top, int &bottom)
{
    // The 23 rows are the one-pixel gaps between the 24 segments. For example, height 71 gives seg
    // 2, segment 0 on rows 69..70, segment 1 on rows 66..67 and a gap at row 68.
    const int seg = (height - 23) / kSegments;
    top = height - (k + 1) * seg - k;
    bottom = height - k * seg - k;
}

void TQORLevel::PaintVU(QImage &picture)
{
    const int w = picture.width(), h = picture.height();
    picture.fill(Qt::black);
    int index;
    if (level_ >= 10) {
        index = kSegments - 1;
    } else {
        index = -1;
        for (int k = 0; k < kSegments; ++k)
            if (kThresholds[k] <= level_)
                index = k;
    }
    // The peak moves up when the level reaches it, or moves anywhere once it has been held for
    // kPeakHold paints.
    if (peakIndex_ <= index || holdCount_ >= kPeakHold) {
        peakIndex_ = index;
        holdCount_ = 0;
    }
    ++holdCount_;
    // The lit bar drops at most one segment per paint; because litIndex_ starts at 23, a new meter
    // falls from full.
    if (litIndex_ > index)
        index = litIndex_ - 1;
    litIndex_ = index;
    for (int k = 0; k < kSegments; ++k) {
        int top, bottom;
        SegmentRows(h, k, top, bottom);
        FillRectEx(picture, 0, top, w, bottom, k <= litIndex_ ? lit_[k] : unlit_[k]);
    }
    if (peakIndex_ != -1) {
        int top, bottom;
        SegmentRows(h, peakIndex_, top, bottom);
        FillRectEx(picture, 0, top, w, bottom, lit_[peakIndex_]);
    }
}

void TQORLevel::PaintBar(QImage &picture)
{
    const int w = picture.width(), h = picture.height();
    RectangleEx(picture, 0, 0, w, h, 0x808080, 0x000000);
    if (value_ < 1)
        return;
    // With h = 101, value 60 and point1 50, s is 1, v is 60 and p is 50. Odd rows 41..100 get the
    // first colour, and then odd rows 41..50 get the second.
    const double s = (h - 1) / 100.0;
    const int hi = std::max(h - 1, 1);
    const int v = ClampInt(RoundHalfEven(s * value_), 1, hi);
    const int p = ClampInt(RoundHalfEven(s * point1_), 1, hi);
    // Odd rows only: the bar is drawn as lines with a black row between them.
    auto rows = [&](int from, int to, TColor color) {
        for (int y = from; y <= to; ++y)
            if (y % 2 == 1)
                LineEx(picture, 1, y, w - 1, y, color);
    };
    if (reverse_)
        rows(1, v, 0xFFFF00);
    else
        rows(h - v, h - 1, 0xFFFF00);
    if (p < v) {
        if (reverse_)
            rows(p + 1, v, 0x0000FF);
        else
            rows(h - v, h - 1 - p, 0x0000FF);
    }
}

void TQORLevel::PaintTo(QImage &picture)
{
    if (vumeter_)
        PaintVU(picture);
    else
        PaintBar(picture);
}

void TQORLevel::paintEvent(QPaintEvent *)
{
    // expandedTo keeps the picture at least 1x1, so a zero-sized widget never paints into a null
    // image.
    if (picture_.size() != size())
        picture_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    PaintTo(picture_);
    QPainter p(this);
    p.drawImage(0, 0, picture_);
}
