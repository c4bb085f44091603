/*
 * Shows one text in a fixed rectangle and lays it out lazily. SetText stores the text and marks it
 * stale. The next Render picks a font height that fits the area, optionally shortens the text with
 * a trailing ellipsis to fit the width, and places it by the alignment. Presses and releases of
 * the left and right buttons go straight to their handlers.
 */
#include "skin/QORskinTextArea.h"

#include <QFontMetrics>
#include <QMouseEvent>

namespace {

// A readable size for an area whose skin gives none.
constexpr int kDefaultPoints = 8;

} // namespace

TSKINTextArea::TSKINTextArea(QWidget *parent, const TTextAreaSkin &skin, const QImage &bitmap)
    : TSkinWidget(parent, skin.Bounds, "TEXT AREA"), bitmap_(bitmap), skin_(skin)
{
    TSkinFont f = skin_.Font;
    // Sizes below 1 take the default.
    if (f.Size < 1)
        f.Size = kDefaultPoints;
    font_ = MakeSkinFont(f);
    Redraw();
}

std::string TSKINTextArea::Shorten(const std::string &text, const std::function<bool(const std::string &)> &fits)
{
    QString s = QString::fromStdString(text);
    QString shown = s;
    // Each round drops two code points and appends " ...". So "Hello" tries "Hel ...", then "H
    // ...", then " ...", and that last one is returned once the text runs out, even if it does not
    // fit.
    while (!fits(shown.toStdString()) && !s.isEmpty()) {
        // Two characters (code points, never half of a surrogate pair) off the end.
        for (int k = 0; k < 2 && !s.isEmpty(); ++k) {
            s.chop(1);
            if (!s.isEmpty() && s.back().isHighSurrogate())
                s.chop(1);
        }
        shown = s + QStringLiteral(" ...");
    }
    return shown.toStdString();
}

void TSKINTextArea::SetText(const std::string &text)
{
    // An unchanged text keeps its layout and the shorten setting it was laid out with.
    if (text == text_)
        return;
    text_ = text;
    // A later SetShorten applies to the next text, not to this one.
    shortenText_ = shorten_;
    laidOut_ = false;
    Redraw();
}

void TSKINTextArea::LayOut()
{
    if (laidOut_)
        return;
    laidOut_ = true;
    // The height first: a smaller font leaves room for more of the text.
    const TTextFit fit = FitTextHeight(QString::fromStdString(text_), font_, height(),
                                       skin_.Align == 1 ? TTextVAlign::Center : TTextVAlign::Top);
    const QFontMetrics fm(fit.Font);
    const int room = width() - 1;
    if (shortenText_)
        shown_ = Shorten(text_, [&](const std::string &t) {
            return fm.horizontalAdvance(QString::fromStdString(t)) <= room;
        });
    else
        shown_ = text_;
    shownStamp_.Set(QString::fromStdString(shown_), fit.Font, skin_.Font.Color);
    const int tw = shownStamp_.Advance();
    textPos_.setY(fit.Top);
    // Width 100 and a 60-pixel text give x 20 when centred and 40 when right-aligned; any other
    // alignment leaves x as it was.
    if (skin_.Align == 1)
        textPos_.setX((width() - tw) / 2);
    else if (skin_.Align == 2)
        textPos_.setX(width() - tw);
}

void TSKINTextArea::Render(QImage &picture)
{
    LayOut();
    const int w = width(), h = height();
    if (skin_.Transparent) {
        picture.fill(Qt::black);
        CopyRect(picture, 0, 0, bitmap_, x(), y(), w, h);
        if (skin_.BorderVisible)
            FrameRectEx(picture, 0, 0, w, h, 0x0000FF);
    } else {
        const TColor back = ColorToRGB(skin_.BackColor);
        // A visible border uses the complement of the background in the low 24 bits, so black
        // gives white. A hidden border matches the background, so no frame shows.
        const TColor outline = skin_.BorderVisible ? (~back & 0x00FFFFFFu) : back;
        RectangleEx(picture, 0, 0, w, h, outline, back);
    }
    shownStamp_.StampOn(picture, textPos_.x(), textPos_.y());
}

void TSKINTextArea::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && onLeftDown_)
        onLeftDown_(*this);
    else if (e->button() == Qt::RightButton && onRightDown_)
        onRightDown_(*this);
}

void TSKINTextArea::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void TSKINTextArea::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && onLeftUp_)
        onLeftUp_(*this);
    else if (e->button() == Qt::RightButton && onRightUp_)
        onRightUp_(*this);
}
