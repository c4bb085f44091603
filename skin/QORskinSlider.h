// TSKINSlider: a linear fader drawn from the skin bitmap, a track face with a moving
// cursor (thumb), optionally masked, and an optional marker. Horizontal when wider than
// tall. A vertical slider keeps its internal position upside down (the top of the
// track is the maximum); GetPosition, SetPosition and SetMarker convert.
// User-interface thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

// The "slider" element's values, defaults already applied by the loader.
struct TSliderSkin {
    QRect Bounds;
    QPoint Up, Over;             // track faces
    int CursorWidth = -1, CursorHeight = -1;
    QPoint CursorUp{-1, -1}, CursorOver{-1, -1};
    TColor MarkerColor = 0;
    QPoint Mask{-1, -1};         // (-1, -1): no mask
};

class TSKINSlider : public TSkinWidget, public ISkinSlider {
public:
    TSKINSlider(QWidget *parent, const TSliderSkin &skin, const QImage &bitmap);

    ZORVEX_SKIN_CONTROL_COMMON
    int GetPosition() const override;
    void SetPosition(int position) override;
    int GetMin() const override { return minimum_; }
    void SetMin(int value) override;
    int GetMax() const override { return maximum_; }
    void SetMax(int value) override;
    void SetOnChange(TControlHandler h) override { onChange_ = std::move(h); }
    void SetOnTrack(TControlHandler h) override { onTrack_ = std::move(h); }
    void SetOnRelease(TControlHandler h) override { onRelease_ = std::move(h); }
    void SetEnabled(bool enabled) override { setEnabled(enabled); }
    bool GetEnabled() const override { return isEnabled(); }
    void SetMarker(int position) override;

    // The mouse as the control's rules see it; coordinates in the control.
    void MouseEnter() override;
    void MouseLeave() override;
    void MouseDown(bool right, int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(bool right);

    bool Horizontal() const { return horizontal_; }
    int CursorOffset() const { return offset_; }
    int MarkerOffset() const { return markerOffset_; }
    // Track length minus cursor length: how far the cursor can travel.
    int Travel() const;

protected:
    void Render(QImage &picture) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    int CursorLength() const;
    int TrackLength() const;
    int Along(int x, int y) const;
    int OffsetOf(int internal) const;
    void PositionFromOffset();
    void Fire(const TControlHandler &h);

    const QImage &bitmap_;
    TSliderSkin skin_;
    bool horizontal_;
    int minimum_ = -28;
    int maximum_ = 145;
    int internal_ = 0;
    int saved_ = 0;
    int offset_ = 0;
    int grab_ = 0;
    int markerOffset_ = -1;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
    bool hover_ = false;
    TControlHandler onChange_, onTrack_, onRelease_;
};
