// TSKINButton: a push button or switch drawn from faces of the skin bitmap, with an
// optional centred label. Reports the mouse to the control model through its four
// events. User-interface thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

// The "button" element's values, defaults already applied by the loader.
struct TButtonSkin {
    QRect Bounds;
    QPoint Up, Over, Down;          // faces when not selected
    QPoint Sel, OverSel, DownSel;   // faces of a selected switch
    bool IsSwitch = false;
    bool ShowLabel = false;
    TSkinFont Font{"Small Fonts", 5, 0, false, false};
};

class TSKINButton : public TSkinWidget, public ISkinButton {
public:
    TSKINButton(QWidget *parent, const TButtonSkin &skin, const QImage &bitmap);

    ZORVEX_SKIN_CONTROL_COMMON
    void SetLabel(const std::string &label) override;
    std::string GetLabel() const override { return label_; }
    void SetSelected(bool selected) override;
    bool GetSelected() const override { return selected_; }
    void SetHoverLock(bool lock) override;
    bool GetHoverLock() const override { return hoverLock_; }
    void SetOnLeftDown(TControlHandler h) override { onLeftDown_ = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { onLeftUp_ = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { onRightDown_ = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { onRightUp_ = std::move(h); }
    void Press() override;
    void Release() override;
    // Draws the face now.
    void UpdateFace() { Redraw(); }

    // The mouse as the control's rules see it.
    void MouseEnter() override;
    void MouseLeave() override;
    void LeftDown();
    void LeftUp();
    void RightDown();
    void RightUp();

    bool Hovered() const { return hover_; }
    bool LeftPressed() const { return leftPressed_; }
    bool RightPressed() const { return rightPressed_; }
    // The face corner in use now.
    QPoint CurrentFace() const;
    QPoint LabelPos()
    {
        LayOutLabel();
        return labelPos_;
    }

protected:
    void Render(QImage &picture) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    // Measures and draws the last label set, if not done yet: labels are set more than
    // once (skin, then language) before the window is first painted.
    void LayOutLabel();

    const QImage &bitmap_;
    TButtonSkin skin_;
    QFont font_;
    std::string label_;
    TTextStamp labelStamp_;
    QPoint labelPos_;
    bool labelLaidOut_ = true; // labelPos_ and labelStamp_ belong to label_
    bool selected_ = false;
    bool leftPressed_ = false;
    bool rightPressed_ = false;
    bool hover_ = false;
    bool hoverLock_ = false;
    TControlHandler onLeftDown_, onLeftUp_, onRightDown_, onRightUp_;
};
