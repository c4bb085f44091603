/*
 * Draws one deck's strip of song data into its picture, and passes mouse presses, moves and
 * in-program drops to the handlers the owner sets. Render reads two 16-bit entries per pixel
 * column from the beat array, and in a nonzero mode the wave array too. Entries of 32768 and up
 * are loop and cue marks rather than data. SetBeatData and SetWaveData swap the array pointers,
 * and a null array falls back to a shared array of 1024 zeros. Mouse events go through TrackInside
 * first, so leaving with a button held still reaches MouseLeave.
 */
#include "skin/QORskinBeatDisplay.h"

#include <QMouseEvent>

#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "skin/QORskinDropArea.h"

namespace {

// What a display shows before any deck data arrives.
const std::vector<uint16_t> &InitialData()
{
    static const std::vector<uint16_t> zeros(1024, 0);
    return zeros;
}

// A value past the end of the deck's array reads as 0.
inline uint16_t At(TDisplayData data, size_t i)
{
    // Reads past the end of an array, or from a null one, give 0, so a short array draws as empty
    // columns.
    return data && i < data->size() ? (*data)[i] : 0;
}

} // namespace

TSKINBeatDisplay::TSKINBeatDisplay(QWidget *parent, const TBeatDisplaySkin &skin, const QImage &bitmap)
    : TSkinWidget(parent, skin.Bounds, "BEAT/WAVE DISPLAY"), bitmap_(bitmap), skin_(skin),
      beatData_(&InitialData()), waveData_(&InitialData())
{
    // Every drag inside the program is taken here and handed to the spare event.
    InProgramDrag::AddTarget(this, [](QWidget *target, QWidget *) {
        static_cast<TSKINBeatDisplay *>(target)->Dropped();
        return true;
    });
    Redraw();
}

TSKINBeatDisplay::~TSKINBeatDisplay()
{
    InProgramDrag::RemoveTarget(this);
}

void TSKINBeatDisplay::SetBeatData(TDisplayData data)
{
    beatData_ = data ? data : &InitialData();
    if (mode_ == 0)
        Redraw();
}

void TSKINBeatDisplay::SetWaveData(TDisplayData data)
{
    waveData_ = data ? data : &InitialData();
    if (mode_ != 0)
        Redraw();
}

void TSKINBeatDisplay::Render(QImage &picture)
{
    const int w = width(), h = height();
    // The over face also shows while the left button is held, even after the mouse has left.
    const QPoint face = (hover_ || leftHeld_) ? skin_.Over : skin_.Up;
    picture.fill(Qt::black);
    CopyRect(picture, 0, 0, bitmap_, face.x(), face.y(), w, h);

    const int m = h / 2;
    for (int x = 1; x <= w - 2; ++x) {
        // Column x reads entries 2x and 2x+1; columns 0 and w-1 get no data.
        const size_t i = 2 * static_cast<size_t>(x);
        const uint16_t a = At(beatData_, i), b = At(beatData_, i + 1);
        // A mark in either entry replaces the column's data. A loop mark draws columns x-1 and x,
        // and a cue mark draws x-1 to x+1, each over rows 1 to h-2, because LineEx leaves out its
        // end point.
        if (a >= 32768 || b >= 32768) {
            if (a == kLoopMark || b == kLoopMark) {
                LineEx(picture, x - 1, h - 2, x - 1, 0, skin_.LoopColor);
                LineEx(picture, x, h - 2, x, 0, skin_.LoopColor);
            }
            if (a == kCueMark || b == kCueMark)
                for (int cx = x - 1; cx <= x + 1; ++cx)
                    LineEx(picture, cx, h - 2, cx, 0, skin_.CueColor);
            continue;
        }
        if (mode_ == 0) {
            // Beat bars: a sum of 112 fills the h-2 rows. With h = 50, a sum of 56 gives a
            // 24-pixel bar rising from row 48.
            const int n = RoundHalfEven((a + b) / 112.0 * (h - 2));
            LineEx(picture, x, h - 2, x, h - 2 - n, skin_.DataColor);
            continue;
        }
        const uint16_t c = At(waveData_, i), d = At(waveData_, i + 1);
        // Wave: the half-height is the sum of two samples over 65536, scaled to m-2 rows. It is at
        // least 1 pixel each way from the middle row m.
        const int n = std::max(1, RoundHalfEven((static_cast<double>(c) + d) / 65536.0 * (m - 2)));
        LineEx(picture, x, m, x, m - n, skin_.DataColor);
        LineEx(picture, x, m, x, m + n, skin_.DataColor);
        // The beat mark is looked up 16 entries further on, which is 8 columns to the right of the
        // column being drawn.
        if (At(beatData_, i + 16) == kBeatMark || At(beatData_, i + 17) == kBeatMark)
            LineEx(picture, x, 1, x, h - 1, skin_.DataColor);
    }

    if (skin_.BeatDiffVisible) {
        // Integer division truncates toward zero. A difference of 23 gives v = 4, a bar 8 pixels
        // right of the middle; -7 gives -1, a bar 2 pixels left.
        const int v = ClampInt(beatDifference_, -50, 50) / 5;
        const int bx = skin_.BeatDiff.x(), by = skin_.BeatDiff.y();
        RectangleEx(picture, bx, by, bx + 40, by + 5, 0x808080, 0x000000);
        const int mid = bx + 20;
        if (v < 0)
            FillRectEx(picture, mid + 2 * v, by + 1, mid, by + 4, skin_.CursorColor);
        else if (v > 0)
            FillRectEx(picture, mid, by + 1, mid + 2 * v, by + 4, skin_.CursorColor);
    }

    // Play cursor: columns w/2-1 and w/2, rows 1 to h-2, drawn last so it lies over the data and
    // the marks.
    FillRectEx(picture, w / 2 - 1, 1, w / 2 + 1, h - 1, skin_.CursorColor);
}

void TSKINBeatDisplay::MouseEnter()
{
    hover_ = true;
    Redraw();
}

void TSKINBeatDisplay::MouseLeave()
{
    hover_ = false;
    // When a right-up handler is set, a held right button ends once the mouse leaves and is
    // reported as a right up.
    if (rightHeld_ && onRightUp_) {
        rightHeld_ = false;
        onRightUp_(*this);
    }
    Redraw();
}

void TSKINBeatDisplay::LeftDown()
{
    leftHeld_ = true;
    if (onLeftDown_)
        onLeftDown_(*this);
}

void TSKINBeatDisplay::LeftUp()
{
    leftHeld_ = false;
    Redraw();
    if (onLeftUp_)
        onLeftUp_(*this);
}

void TSKINBeatDisplay::RightDown()
{
    rightHeld_ = true;
    if (onRightDown_)
        onRightDown_(*this);
}

void TSKINBeatDisplay::RightUp()
{
    rightHeld_ = false;
    if (onRightUp_)
        onRightUp_(*this);
}

void TSKINBeatDisplay::Move(int x, int y)
{
    // Moves are reported only while the left button is held, in the control's own coordinates.
    if (leftHeld_ && onMove_)
        onMove_(*this, x, y);
}

void TSKINBeatDisplay::Dropped()
{
    if (onSpare_)
        onSpare_(*this);
}

void TSKINBeatDisplay::mousePressEvent(QMouseEvent *e)
{
    TrackInside(e->position().toPoint());
    if (e->button() == Qt::LeftButton)
        LeftDown();
    else if (e->button() == Qt::RightButton)
        RightDown();
}

void TSKINBeatDisplay::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void TSKINBeatDisplay::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        LeftUp();
    else if (e->button() == Qt::RightButton)
        RightUp();
}

void TSKINBeatDisplay::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    TrackInside(p);
    Move(p.x(), p.y());
}
