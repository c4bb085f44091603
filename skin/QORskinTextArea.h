// TSKINTextArea: one line of text (times, BPM, song name, effect names, labels) on an
// opaque fill or on the skin bitmap's picture at its own place. Long texts are
// shortened with " ..." when the control model asks for it. User-interface thread only.
//
// A text is laid out (shortened, measured and drawn into its stamp) only when the
// area is next painted or asked where its text lies: a skin load and a language load
// set most texts more than once before the window is first painted.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>

#include "skin/QORActions.h"
#include "skin/QORgraphics.h"

// The "textarea" element's values, defaults already applied by the loader.
struct TTextAreaSkin {
    QRect Bounds;
    TColor BackColor = 0;
    TSkinFont Font{"Arial", -1, 0, false, false};
    int Align = 0;                // 0 left, 1 centred, 2 right
    bool BorderVisible = false;
    bool Transparent = false;
};

class TSKINTextArea : public TSkinWidget, public ISkinTextArea {
public:
    TSKINTextArea(QWidget *parent, const TTextAreaSkin &skin, const QImage &bitmap);

    ZORVEX_SKIN_CONTROL_COMMON
    void SetText(const std::string &text) override;
    std::string GetText() const override { return text_; }
    void SetShorten(bool shorten) override { shorten_ = shorten; }
    void SetOnLeftDown(TControlHandler h) override { onLeftDown_ = std::move(h); }
    void SetOnLeftUp(TControlHandler h) override { onLeftUp_ = std::move(h); }
    void SetOnRightDown(TControlHandler h) override { onRightDown_ = std::move(h); }
    void SetOnRightUp(TControlHandler h) override { onRightUp_ = std::move(h); }

    const std::string &ShownText()
    {
        LayOut();
        return shown_;
    }
    QPoint TextPos()
    {
        LayOut();
        return textPos_;
    }

    // Cuts `text` from its end two characters at a time, appending " ..." each time,
    // until `fits` accepts it or no characters are left. Characters, not bytes.
    static std::string Shorten(const std::string &text, const std::function<bool(const std::string &)> &fits);

protected:
    void Render(QImage &picture) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    // Lays out the last text set, if not done yet.
    void LayOut();

    const QImage &bitmap_;
    TTextAreaSkin skin_;
    QFont font_;
    std::string text_;
    std::string shown_;
    TTextStamp shownStamp_;
    QPoint textPos_{0, 0};
    bool shorten_ = false;
    bool laidOut_ = true;       // shown_, shownStamp_ and textPos_ belong to text_
    bool shortenText_ = false;  // the shortening in force when text_ was set
    TControlHandler onLeftDown_, onLeftUp_, onRightDown_, onRightUp_;
};
