// Drawing from the skin bitmap.
//
// The whole picture of a skin (the window, every face, cursor, knob strip and icon) is
// one QImage, SkinBitmap(), shared by every skinned control; each control copies its
// faces out of it. Colours are held the way skin and list files store them, red in the
// low byte (0x00BBGGRR); values with the top byte 0xFF name a system colour, resolved
// through a fixed table (no desktop theme is consulted).
//
// Drawing rules the controls rely on (they make the pixel rules of the controls hold):
// a filled or outlined rectangle covers its left and top edges but not its right and
// bottom ones; a line covers its first point but not its end point.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <string>

using TColor = uint32_t;

// System colour values (top byte 0xFF, index in the low byte), the ones skins may name.
constexpr TColor clScrollBar = 0xFF000000, clBackground = 0xFF000001, clActiveCaption = 0xFF000002,
                 clInactiveCaption = 0xFF000003, clMenu = 0xFF000004, clWindow = 0xFF000005,
                 clWindowFrame = 0xFF000006, clMenuText = 0xFF000007, clWindowText = 0xFF000008,
                 clCaptionText = 0xFF000009, clActiveBorder = 0xFF00000A, clInactiveBorder = 0xFF00000B,
                 clAppWorkSpace = 0xFF00000C, clHighlight = 0xFF00000D, clHighlightText = 0xFF00000E,
                 clBtnFace = 0xFF00000F, clBtnShadow = 0xFF000010, clGrayText = 0xFF000011,
                 clBtnText = 0xFF000012, clInactiveCaptionText = 0xFF000013, clBtnHighlight = 0xFF000014,
                 cl3DDkShadow = 0xFF000015, cl3DLight = 0xFF000016, clInfoText = 0xFF000017,
                 clInfoBk = 0xFF000018;

// A colour value resolved to plain 0x00BBGGRR (system colours through the fixed table).
TColor ColorToRGB(TColor color);
// The Qt colour of a colour value.
QColor ToQColor(TColor color);
// 0x00BBGGRR from a Qt colour (alpha dropped).
TColor FromQColor(const QColor &color);

// Step i of an n-step blend from c1 towards c2 (the level meter's gradients).
TColor BlendColor(TColor c1, TColor c2, int n, int i);

// A font as a skin gives it: Size in points as the skin writes it.
struct TSkinFont {
    std::string Name = "Arial";
    int Size = 8;
    TColor Color = 0;
    bool Bold = false;
    bool Italic = false;
};
// The Qt font for a skin font: every named face maps to DejaVu Sans. Skins were drawn
// for a 96 dpi screen, so points become pixels at 96 dpi (8 points = 11 pixels) whatever
// the real screen's resolution; the result is at least 1 pixel.
int SkinFontPixels(int points);
// User-interface thread only.
QFont MakeSkinFont(const TSkinFont &font);

// The one bitmap of the loaded skin; null until a skin is loaded. Made on first use,
// lives for the whole run; each load replaces its picture.
QImage &SkinBitmap();

// Copies the w x h rectangle at (sx, sy) of the source onto the painter's device at
// (dx, dy). Parts of the source rectangle outside the source picture are left
// untouched on the target (a skin may name faces past its bitmap's edge).
void CopyRect(QPainter &p, int dx, int dy, const QImage &source, int sx, int sy, int w, int h);
// The same into an image, without a painter (the fast path of every face copy).
void CopyRect(QImage &target, int dx, int dy, const QImage &source, int sx, int sy, int w, int h);

// How a copied pixel combines with the one it lands on (the raster operations of masked
// copies: a mask copied with SrcAnd, the picture with SrcPaint).
enum class TCopyMode { SrcCopy, SrcAnd, SrcPaint, SrcInvert, NotSrcCopy };
// CopyRect with a raster operation; clipped the same way.
void CopyRectMode(QImage &target, int dx, int dy, const QImage &source, int sx, int sy, int w, int h,
                  TCopyMode mode);

// Fills [left, right) x [top, bottom) with a colour.
void FillRectEx(QImage &target, int left, int top, int right, int bottom, TColor color);
// Outline of [left, right) x [top, bottom): one-pixel frame whose right and bottom
// sides lie on right - 1 and bottom - 1.
void FrameRectEx(QImage &target, int left, int top, int right, int bottom, TColor color);
// An outlined rectangle (outline colour) with a filled inside (fill colour), as a pen
// and brush rectangle draws it: the outline covers [left, right) x [top, bottom).
void RectangleEx(QImage &target, int left, int top, int right, int bottom, TColor pen, TColor brush);
// A line from (x1, y1) up to, not including, (x2, y2); only horizontal and vertical
// lines are drawn exactly, others by Bresenham's steps.
void LineEx(QImage &target, int x1, int y1, int x2, int y2, TColor color);
// Inverts every pixel of the outline of [left, right) x [top, bottom) (XOR pen, white).
void XorFrameRect(QImage &target, int left, int top, int right, int bottom);
// A filled circle in the box [left, right) x [top, bottom).
void FillEllipseEx(QImage &target, int left, int top, int right, int bottom, TColor color);

// One line of text drawn once in its font and colour, then laid over pictures as often
// as they are rebuilt (a face changes far more often than its label). The stamp holds
// every pixel of the text's ink, also where marks over capitals ("É", "Å") rise above
// the font's ascent or a slanted letter leans out of its advance.
class TTextStamp {
public:
    void Set(const QString &text, const QFont &font, TColor color);
    // Lays the text's pixels over the picture with the top-left of the text's line
    // (QFontMetrics: ascent above the baseline, the advance wide) at (x, y).
    void StampOn(QImage &picture, int x, int y) const;
    bool Empty() const { return image_.isNull(); }
    // The text's advance as QFontMetrics::horizontalAdvance gives it (0 for no text):
    // measured once here, so that callers placing the text need not lay it out again.
    int Advance() const { return advance_; }

private:
    QImage image_; // premultiplied ARGB, transparent where there is no text
    QPoint origin_; // the line's top-left within image_
    int advance_ = 0;
};

// How one line of text sits in a box: vertically centred in it, or at its top.
enum class TTextVAlign { Center, Top };
// The font and line top (box coordinates, QFontMetrics' line: ascent above the
// baseline) that keep the whole ink of Text inside a box BoxHeight pixels high: the
// line moves down or up from where VAlign puts it as far as its marks above and below
// the letters need. When the ink is higher than the box the font is made smaller, down
// to kSmallestTextPixels; a text higher than the box even then keeps its top and loses
// its bottom. Widths are the caller's: it shortens the text or lets the box cut it at
// the side.
struct TTextFit {
    QFont Font;
    int Top = 0;
};
constexpr int kSmallestTextPixels = 6;
TTextFit FitTextHeight(const QString &Text, const QFont &Font, int BoxHeight, TTextVAlign VAlign);

// Whether tool tips are shown: the application property "zorvexShowHints" (the settings'
// "ShowHints"), true while it is not set.
bool SkinHintsShown();
// Shows a control's tool tip for a tool-tip event at a place of `owner` (hides any when
// the text is empty or hints are off).
void ShowSkinHint(const QString &text, const QPoint &globalPos, QWidget *owner, const QRect &area);

// "Marlett" arrow glyphs, drawn as filled triangles centred in a rectangle.
enum class TArrowKind { Up, Down, Left, Right };
void DrawArrow(QPainter &p, const QRect &box, TArrowKind kind, TColor color);

// What every skinned control shares: it is a child widget (of the skin's surface, see
// QORskins) that keeps its whole picture in an off-screen image. A state change marks
// the picture stale and asks its parent to repaint the control's rectangle (Redraw);
// the picture is rebuilt by Render once, when it is next painted or looked at.
//
// On the main window the controls are never shown as widgets of their own: the skin's
// surface paints every picture in one pass and routes the mouse to the control under
// it, which is what keeps a full repaint near the cost of one copy of the window
// picture. Shown on its own (tests, tools) a control paints itself.
//
// Qt sends no leave event while a mouse button is held (the widget has grabbed the
// mouse), whereas the controls' rules need one: moves outside the widget with a
// button held count as leaving, and moves back inside as entering again.
class TSkinWidget : public QWidget {
public:
    TSkinWidget(QWidget *parent, const QRect &bounds, const std::string &hint);

    // The control's current picture.
    const QImage &Picture();
    // Marks the picture stale and asks for a repaint.
    void Redraw();
    // How often a repaint was asked for.
    int RedrawCount() const { return redraws_; }
    // The tool tip. It is kept here and shown by the skin's surface (or by the control
    // when shown on its own), never set as Qt's tool tip: a start sets every hint two or
    // three times over, and each Qt tool tip change is an event through every filter.
    void SetHintText(const std::string &hint) { hint_ = hint; }
    const std::string &Hint() const { return hint_; }

    // Enter and leave as the control's rules see them.
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    // The mouse came over the control or went away from it (once each).
    void NotifyEnter();
    void NotifyLeave();

protected:
    virtual void Render(QImage &picture) = 0;

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Call from mouse moves: derives leave and enter while a button is held.
    void TrackInside(const QPoint &pos);

    int tag_ = 0;

private:
    QImage picture_;
    std::string hint_;
    bool stale_ = true;
    bool inside_ = false;
    int redraws_ = 0;
};

// The ISkinControl members every skinned control implements the same way.
#define ZORVEX_SKIN_CONTROL_COMMON                                                                     \
    void SetHint(const std::string &h) override { SetHintText(h); }                                   \
    int GetTag() const override { return tag_; }                                                      \
    void SetTag(int t) override { tag_ = t; }                                                         \
    int GetLeft() const override { return x(); }                                                      \
    int GetTop() const override { return y(); }                                                       \
    int GetWidth() const override { return width(); }                                                 \
    int GetHeight() const override { return height(); }
