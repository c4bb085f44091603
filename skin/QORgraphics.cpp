#include "skin/QORgraphics.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QVariant>
#include <QFontMetrics>
#include <QHash>
#include <QPaintEvent>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <cstdlib>

#include "common/Rounding.h"

namespace {

// The classic desktop colours, so a skin naming a system colour looks the same on
// every machine. 0x00BBGGRR, indexed by the low byte of the system colour value.
constexpr std::array<TColor, 25> kSystemColors = {
    0xC8C8C8, // scroll bar
    0x000000, // background
    0x6A240A, // active caption
    0x808080, // inactive caption
    0xC0C0C0, // menu
    0xFFFFFF, // window
    0x000000, // window frame
    0x000000, // menu text
    0x000000, // window text
    0xFFFFFF, // caption text
    0xC0C0C0, // active border
    0xC0C0C0, // inactive border
    0x808080, // application workspace
    0x6A240A, // highlight
    0xFFFFFF, // highlight text
    0xC0C0C0, // button face
    0x808080, // button shadow
    0x808080, // grey text
    0x000000, // button text
    0xC0C0C0, // inactive caption text
    0xFFFFFF, // button highlight
    0x404040, // 3D dark shadow
    0xC0C0C0, // 3D light
    0x000000, // info text
    0xE1FFFF, // info background
};

inline QRgb ToRgb(TColor c)
{
    c = ColorToRGB(c);
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

inline bool Drawable(const QImage &img)
{
    return !img.isNull() && (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32);
}

// Clips [l, r) x [t, b) to the image; false when nothing is left.
bool ClipTo(const QImage &img, int &l, int &t, int &r, int &b)
{
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, img.width());
    b = std::min(b, img.height());
    return l < r && t < b;
}

inline void Plot(QImage &img, int x, int y, QRgb c)
{
    if (x >= 0 && y >= 0 && x < img.width() && y < img.height())
        reinterpret_cast<QRgb *>(img.scanLine(y))[x] = c;
}

// Nearest-integer division rounding halves away from zero, as MulDiv does.
int MulDiv(int a, int b, int c)
{
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t q = (std::llabs(p) * 2 + c) / (2 * static_cast<int64_t>(c));
    return static_cast<int>(p < 0 ? -q : q);
}

} // namespace

TColor ColorToRGB(TColor color)
{
    if ((color & 0xFF000000u) == 0xFF000000u) {
        const uint32_t i = color & 0xFF;
        return i < kSystemColors.size() ? kSystemColors[i] : 0;
    }
    return color & 0x00FFFFFF;
}

QColor ToQColor(TColor color)
{
    return QColor::fromRgb(ToRgb(color));
}

TColor FromQColor(const QColor &color)
{
    return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
           (static_cast<TColor>(color.blue()) << 16);
}

TColor BlendColor(TColor c1, TColor c2, int n, int i)
{
    c1 = ColorToRGB(c1);
    c2 = ColorToRGB(c2);
    if (n <= 0)
        return c1;
    const int s = RoundHalfEven(static_cast<double>(i) * 255.0 / n);
    TColor out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((c1 >> shift) & 0xFF);
        const int b = static_cast<int>((c2 >> shift) & 0xFF);
        out |= (static_cast<TColor>(a + MulDiv(s, b - a, 254)) & 0xFF) << shift;
    }
    return out;
}

int SkinFontPixels(int points)
{
    return std::max(1, MulDiv(points, 96, 72));
}

QFont MakeSkinFont(const TSkinFont &font)
{
    // A skin names a handful of fonts for hundreds of controls: each is made once and
    // the controls share it. Kept to the end of the process, never destroyed after Qt's
    // own font caches are gone.
    static auto &made = *new std::map<std::tuple<int, bool, bool>, QFont>;
    const auto key = std::make_tuple(SkinFontPixels(font.Size), font.Bold, font.Italic);
    if (const auto it = made.find(key); it != made.end())
        return it->second;
    // Skins name Windows faces ("Small Fonts", "Arial", "Verdana", "Tahoma"); all of them
    // are shown in DejaVu Sans, the one face every installation has.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(std::get<0>(key));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    made.emplace(key, f);
    return f;
}

QImage &SkinBitmap()
{
    static QImage bitmap;
    return bitmap;
}

void CopyRect(QImage &target, int dx, int dy, const QImage &source, int sx, int sy, int w, int h)
{
    CopyRectMode(target, dx, dy, source, sx, sy, w, h, TCopyMode::SrcCopy);
}

void CopyRectMode(QImage &target, int dx, int dy, const QImage &source, int sx, int sy, int w, int h,
                  TCopyMode mode)
{
    if (!Drawable(target) || !Drawable(source) || w <= 0 || h <= 0)
        return;
    // Clip against the source picture, then against the target.
    int l = sx, t = sy, r = sx + w, b = sy + h;
    if (!ClipTo(source, l, t, r, b))
        return;
    dx += l - sx;
    dy += t - sy;
    int tl = dx, tt = dy, tr = dx + (r - l), tb = dy + (b - t);
    if (!ClipTo(target, tl, tt, tr, tb))
        return;
    l += tl - dx;
    t += tt - dy;
    const int n = tr - tl;
    for (int y = tt; y < tb; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(source.constScanLine(t + (y - tt))) + l;
        auto *dst = reinterpret_cast<QRgb *>(target.scanLine(y)) + tl;
        switch (mode) {
        case TCopyMode::SrcCopy:
            std::copy_n(src, n, dst);
            break;
        case TCopyMode::SrcAnd:
            for (int i = 0; i < n; ++i)
                dst[i] = 0xFF000000u | (dst[i] & src[i]);
            break;
        case TCopyMode::SrcPaint:
            for (int i = 0; i < n; ++i)
                dst[i] = 0xFF000000u | dst[i] | src[i];
            break;
        case TCopyMode::SrcInvert:
            for (int i = 0; i < n; ++i)
                dst[i] = 0xFF000000u | ((dst[i] ^ src[i]) & 0x00FFFFFFu);
            break;
        case TCopyMode::NotSrcCopy:
            for (int i = 0; i < n; ++i)
                dst[i] = 0xFF000000u | (~src[i] & 0x00FFFFFFu);
            break;
        }
    }
}

void CopyRect(QPainter &p, int dx, int dy, const QImage &source, int sx, int sy, int w, int h)
{
    if (source.isNull() || w <= 0 || h <= 0)
        return;
    const QRect src = QRect(sx, sy, w, h).intersected(source.rect());
    if (src.isEmpty())
        return;
    p.drawImage(QPoint(dx + src.left() - sx, dy + src.top() - sy), source, src);
}

void FillRectEx(QImage &target, int left, int top, int right, int bottom, TColor color)
{
    if (!Drawable(target) || !ClipTo(target, left, top, right, bottom))
        return;
    const QRgb c = ToRgb(color);
    for (int y = top; y < bottom; ++y)
        std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y)) + left, right - left, c);
}

void FrameRectEx(QImage &target, int left, int top, int right, int bottom, TColor color)
{
    if (right <= left || bottom <= top)
        return;
    FillRectEx(target, left, top, right, top + 1, color);
    FillRectEx(target, left, bottom - 1, right, bottom, color);
    FillRectEx(target, left, top, left + 1, bottom, color);
    FillRectEx(target, right - 1, top, right, bottom, color);
}

void RectangleEx(QImage &target, int left, int top, int right, int bottom, TColor pen, TColor brush)
{
    FillRectEx(target, left + 1, top + 1, right - 1, bottom - 1, brush);
    FrameRectEx(target, left, top, right, bottom, pen);
}

void LineEx(QImage &target, int x1, int y1, int x2, int y2, TColor color)
{
    if (!Drawable(target))
        return;
    const QRgb c = ToRgb(color);
    if (x1 == x2) {
        // Vertical: from y1 towards y2, y2 itself left out.
        int a = y1, b = y2;
        if (a > b) {
            a = y2 + 1;
            b = y1 + 1;
        }
        if (x1 < 0 || x1 >= target.width())
            return;
        a = std::max(a, 0);
        b = std::min(b, target.height());
        for (int y = a; y < b; ++y)
            reinterpret_cast<QRgb *>(target.scanLine(y))[x1] = c;
        return;
    }
    if (y1 == y2) {
        int a = x1, b = x2;
        if (a > b) {
            a = x2 + 1;
            b = x1 + 1;
        }
        if (y1 < 0 || y1 >= target.height())
            return;
        a = std::max(a, 0);
        b = std::min(b, target.width());
        if (a < b)
            std::fill_n(reinterpret_cast<QRgb *>(target.scanLine(y1)) + a, b - a, c);
        return;
    }
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        Plot(target, x, y, c);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void XorFrameRect(QImage &target, int left, int top, int right, int bottom)
{
    if (!Drawable(target) || right <= left || bottom <= top)
        return;
    auto invert = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < target.width() && y < target.height()) {
            QRgb &p = reinterpret_cast<QRgb *>(target.scanLine(y))[x];
            p = (p & 0xFF000000u) | (~p & 0x00FFFFFFu);
        }
    };
    for (int x = left; x < right; ++x) {
        invert(x, top);
        if (bottom - 1 != top)
            invert(x, bottom - 1);
    }
    for (int y = top + 1; y < bottom - 1; ++y) {
        invert(left, y);
        if (right - 1 != left)
            invert(right - 1, y);
    }
}

void FillEllipseEx(QImage &target, int left, int top, int right, int bottom, TColor color)
{
    if (!Drawable(target) || right <= left || bottom <= top)
        return;
    // A pixel belongs to the ellipse when its centre lies inside the box's ellipse. Only
    // the box's part inside the picture is visited: a skin may ask for a box of any size.
    const QRgb c = ToRgb(color);
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    const double rx = (double(right) - left) / 2.0, ry = (double(bottom) - top) / 2.0;
    const int x0 = std::max(left, 0), x1 = std::min(right, target.width());
    const int y0 = std::max(top, 0), y1 = std::min(bottom, target.height());
    for (int y = y0; y < y1; ++y) {
        const double ny = (y + 0.5 - cy) / ry;
        for (int x = x0; x < x1; ++x) {
            const double nx = (x + 0.5 - cx) / rx;
            if (nx * nx + ny * ny <= 1.0)
                Plot(target, x, y, c);
        }
    }
}

namespace {

// Stamps already drawn, shared by every control showing the same text in the same font
// and colour: a skin shows most labels twice (one per deck), and laying out and
// drawing a text is most of what a first paint costs. The cache is emptied when full;
// the clocks and time displays bring a new text every few ticks.
struct TStampKey {
    QString Text;
    QFont Font;
    TColor Color;
    bool operator==(const TStampKey &o) const { return Color == o.Color && Text == o.Text && Font == o.Font; }
};

size_t qHash(const TStampKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.Text, k.Font, k.Color);
}

struct TDrawnStamp {
    QImage Image;
    QPoint Origin;
    int Advance = 0;
};

constexpr qsizetype kStampCacheSize = 256;

// Never destroyed: its fonts must not outlive Qt's font caches at the end of the process.
QHash<TStampKey, TDrawnStamp> &DrawnStamps()
{
    static auto &stamps = *new QHash<TStampKey, TDrawnStamp>;
    return stamps;
}

} // namespace

void TTextStamp::Set(const QString &text, const QFont &font, TColor color)
{
    image_ = QImage();
    advance_ = 0;
    if (text.isEmpty())
        return;
    auto &drawn = DrawnStamps();
    TStampKey key{text, font, color};
    if (const auto it = drawn.constFind(key); it != drawn.cend()) {
        image_ = it->Image;
        origin_ = it->Origin;
        advance_ = it->Advance;
        return;
    }
    const QFontMetrics fm(font);
    advance_ = fm.horizontalAdvance(text);
    // The ink's box around the line's, one pixel more on each side for the rounding
    // of hinted glyphs.
    const QRect ink = fm.tightBoundingRect(text).translated(0, fm.ascent()).adjusted(-1, -1, 1, 1);
    const QRect all = ink.united(QRect(0, 0, std::max(1, advance_), std::max(1, fm.height())));
    origin_ = -all.topLeft();
    image_ = QImage(all.size(), QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
    {
        QPainter p(&image_);
        p.setFont(font);
        p.setPen(ToQColor(color));
        p.drawText(origin_.x(), origin_.y() + fm.ascent(), text);
    }
    if (drawn.size() >= kStampCacheSize)
        drawn.clear();
    drawn.insert(std::move(key), TDrawnStamp{image_, origin_, advance_});
}

TTextFit FitTextHeight(const QString &Text, const QFont &Font, int BoxHeight, TTextVAlign VAlign)
{
    TTextFit fit{Font, 0};
    for (;;) {
        const QFontMetrics fm(fit.Font);
        fit.Top = VAlign == TTextVAlign::Center ? (BoxHeight - fm.height()) / 2 : 0;
        if (Text.isEmpty())
            return fit;
        const QRect ink = fm.tightBoundingRect(Text);
        const int size = fit.Font.pixelSize();
        if (ink.height() > BoxHeight && size > kSmallestTextPixels) {
            fit.Font.setPixelSize(size - 1);
            continue;
        }
        // Up until the bottom fits, then down until the top does: the top wins.
        const int inkTop = fit.Top + fm.ascent() + ink.top();
        const int below = inkTop + ink.height() - BoxHeight;
        if (below > 0)
            fit.Top -= below;
        if (const int above = fit.Top + fm.ascent() + ink.top(); above < 0)
            fit.Top -= above;
        return fit;
    }
}

void TTextStamp::StampOn(QImage &picture, int x, int y) const
{
    if (image_.isNull() || !Drawable(picture))
        return;
    x -= origin_.x();
    y -= origin_.y();
    int l = x, t = y, r = x + image_.width(), b = y + image_.height();
    if (!ClipTo(picture, l, t, r, b))
        return;
    for (int py = t; py < b; ++py) {
        const auto *src = reinterpret_cast<const QRgb *>(image_.constScanLine(py - y));
        auto *dst = reinterpret_cast<QRgb *>(picture.scanLine(py));
        for (int px = l; px < r; ++px) {
            const QRgb s = src[px - x];
            const uint32_t a = qAlpha(s);
            if (a == 0)
                continue;
            if (a == 255) {
                dst[px] = s | 0xFF000000u;
                continue;
            }
            // Premultiplied source over the picture.
            const QRgb d = dst[px];
            const uint32_t k = 255 - a;
            dst[px] = qRgb(qRed(s) + qRed(d) * k / 255, qGreen(s) + qGreen(d) * k / 255, qBlue(s) + qBlue(d) * k / 255);
        }
    }
}

void DrawArrow(QPainter &p, const QRect &box, TArrowKind kind, TColor color)
{
    // A triangle half the box's smaller side wide, centred.
    const int s = std::max(2, std::min(box.width(), box.height()) / 2);
    const int cx = box.left() + box.width() / 2, cy = box.top() + box.height() / 2;
    const int h = s / 2;
    QPolygon tri;
    switch (kind) {
    case TArrowKind::Up: tri << QPoint(cx - h, cy + h / 2) << QPoint(cx + h, cy + h / 2) << QPoint(cx, cy - h / 2 - 1); break;
    case TArrowKind::Down: tri << QPoint(cx - h, cy - h / 2) << QPoint(cx + h, cy - h / 2) << QPoint(cx, cy + h / 2 + 1); break;
    case TArrowKind::Left: tri << QPoint(cx + h / 2, cy - h) << QPoint(cx + h / 2, cy + h) << QPoint(cx - h / 2 - 1, cy); break;
    case TArrowKind::Right: tri << QPoint(cx - h / 2, cy - h) << QPoint(cx - h / 2, cy + h) << QPoint(cx + h / 2 + 1, cy); break;
    }
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(color));
    p.drawPolygon(tri);
    p.restore();
}

TSkinWidget::TSkinWidget(QWidget *parent, const QRect &bounds, const std::string &hint) : QWidget(parent)
{
    setGeometry(bounds);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setAttribute(Qt::WA_NoMousePropagation);
    hint_ = hint;
}

bool TSkinWidget::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        ShowSkinHint(QString::fromStdString(hint_), static_cast<QHelpEvent *>(event)->globalPos(), this, rect());
        return true;
    }
    return QWidget::event(event);
}

bool SkinHintsShown()
{
    const QVariant on = qApp ? qApp->property("zorvexShowHints") : QVariant();
    return !on.isValid() || on.toBool();
}

void ShowSkinHint(const QString &text, const QPoint &globalPos, QWidget *owner, const QRect &area)
{
    if (text.isEmpty() || !SkinHintsShown())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, text, owner, area);
}

void TSkinWidget::Redraw()
{
    ++redraws_;
    stale_ = true;
    if (isVisible())
        update();
    else if (QWidget *p = parentWidget())
        p->update(geometry());
}

const QImage &TSkinWidget::Picture()
{
    if (stale_ || picture_.size() != size().expandedTo(QSize(1, 1))) {
        if (picture_.size() != size().expandedTo(QSize(1, 1)))
            picture_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        stale_ = false;
        if (!picture_.isNull())
            Render(picture_);
    }
    return picture_;
}

void TSkinWidget::paintEvent(QPaintEvent *event)
{
    Picture();
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), picture_, r);
}

void TSkinWidget::NotifyEnter()
{
    if (!inside_) {
        inside_ = true;
        MouseEnter();
    }
}

void TSkinWidget::NotifyLeave()
{
    if (inside_) {
        inside_ = false;
        MouseLeave();
    }
}

void TSkinWidget::enterEvent(QEnterEvent *)
{
    NotifyEnter();
}

void TSkinWidget::leaveEvent(QEvent *)
{
    NotifyLeave();
}

void TSkinWidget::TrackInside(const QPoint &pos)
{
    const bool in = rect().contains(pos);
    if (in == inside_)
        return;
    inside_ = in;
    if (in)
        MouseEnter();
    else
        MouseLeave();
}
