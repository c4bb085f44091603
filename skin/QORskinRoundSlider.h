// TSKINRoundSlider: a rotary knob, drawn either as a face with a dot on a circle or as
// one picture out of a strip of knob pictures in the skin bitmap. Turned by vertical
// mouse movement. User-interface thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

// The "roundslider" element's values, defaults already applied by the loader.
struct TRoundSliderSkin {
    QRect Bounds;                // square, "size" x "size"
    QPoint Up, Over;
    int Radius = -1;
    int CursorSize = -1;         // dot diameter
    int Positions = -1;          // pictures in the strip; below 2: dot look
    int StartAngle = 135;        // degrees clockwise from the right
    int Rotation = 270;          // sweep, degrees
    TColor CursorColor = 0, FocusedCursorColor = 0;
    bool Continuous = false;
    int Gap = 0;                 // "spacebetweenpositions"
    int Aliasing = 1;
    int WindowWidth = 800, WindowHeight = 600; // the main window at skin load
};

class TSKINRoundSlider : public TSkinWidget, public ISkinRoundSlider {
public:
    TSKINRoundSlider(QWidget *parent, const TRoundSliderSkin &skin, const QImage &bitmap);

    ZORVEX_SKIN_CONTROL_COMMON
    int GetPosition() const override { return position_; }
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
    bool GetFine() const override { return fine_; }
    void SetFine(bool fine) override { fine_ = fine; }

    void MouseEnter() override;
    void MouseLeave() override;
    void LeftDown(int y);
    void RightDown();
    void MouseMove(int y);
    void LeftUp();

    // Degrees from the minimum, 0 to the rotation.
    double Angle() const { return angle_; }
    // Picture-strip look: the face rectangle's corner for the current angle.
    QPoint PictureFace() const;
    // Dot look: the dot's centre in the control.
    QPoint DotCentre() const;

protected:
    void Render(QImage &picture) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    QPoint SourceFace() const;
    void Fire(const TControlHandler &h);

    const QImage &bitmap_;
    TRoundSliderSkin skin_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    int lastY_ = 0;
    double angle_ = 0;
    double dragStart_ = 0;
    bool held_ = false;
    bool hover_ = false;
    bool fine_ = false;
    TControlHandler onChange_, onTrack_, onRelease_;
};
