// TSKINBeatDisplay: one deck's view of the song around the play position, as beat bars
// or as a waveform, with loop and cue marks, the play cursor and the beat-difference
// indicator. Reports the mouse for scratching (left button) and muting (right).
// User-interface thread only; it reads the deck's arrays (shared references, never
// copies) only while it paints.
#pragma once

#include <QPoint>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

// The "beatdisplay" element's values, defaults already applied by the loader.
struct TBeatDisplaySkin {
    QRect Bounds;
    QPoint Up, Over;
    TColor DataColor = 0, LoopColor = 0, CueColor = 0, CursorColor = 0;
    bool BeatDiffVisible = false;
    QPoint BeatDiff{-1, -1};
};

class TSKINBeatDisplay : public TSkinWidget, public ISkinBeatDisplay {
public:
    // Marks in the data, read as unsigned 16-bit values.
    static constexpr uint16_t kLoopMark = 65534;
    static constexpr uint16_t kCueMark = 65531;
    static constexpr uint16_t kBeatMark = 56;

    TSKINBeatDisplay(QWidget *parent, const TBeatDisplaySkin &skin, const QImage &bitmap);
    ~TSKINBeatDisplay() override;

    ZORVEX_SKIN_CONTROL_COMMON
    void SetOnLeftDown(TControlHandler h) override { onLeftDown_ = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { onLeftUp_ = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { onRightDown_ = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { onRightUp_ = std::move(h); }
    void SetOnSpare(TControlHandler h) override { onSpare_ = std::move(h); }
    void SetOnMove(TMoveHandler h) override { onMove_ = std::move(h); }
    void SetMode(uint8_t mode) override { mode_ = mode; }
    void SetBeatDifference(int difference) override { beatDifference_ = difference; }
    void SetBeatData(TDisplayData data) override;
    void SetWaveData(TDisplayData data) override;

    void MouseEnter() override;
    void MouseLeave() override;
    void LeftDown();
    void LeftUp();
    void RightDown();
    void RightUp();
    void Move(int x, int y);
    // Something dragged within the program was dropped here.
    void Dropped();

    bool Hovered() const { return hover_; }
    bool LeftHeld() const { return leftHeld_; }
    bool RightHeld() const { return rightHeld_; }

protected:
    void Render(QImage &picture) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    const QImage &bitmap_;
    TBeatDisplaySkin skin_;
    TDisplayData beatData_;
    TDisplayData waveData_;
    uint8_t mode_ = 0;
    int beatDifference_ = 0;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
    bool hover_ = false;
    TControlHandler onLeftDown_, onLeftUp_, onRightDown_, onRightUp_, onSpare_;
    TMoveHandler onMove_;
};
