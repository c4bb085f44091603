// TListeZQ: painting the current list, the mouse on it, the column menu and dragging
// rows.
#include "skin/ZQLista.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Fills the area in the rectangle's colour for the given state when its fill is on, then outlines
// it when its border is on. Callers pass 1 plus a hit state, so 1 is normal, 2 is under the mouse
// and 3 is pressed.
void DrawStyled(QPainter &p, const TDreptunghi &r, const QRect &area, int state)
{
    if (r.GetFillOn(state))
        p.fillRect(area, ToQColor(r.GetColor(state)));
    if (r.GetBorderOn(state)) {
        p.setPen(ToQColor(r.GetBorderColor(state)));
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen, drawRect covers one pixel more to the right and below; shrinking
        // by one keeps the outline inside the area. For a 10 by 10 area at 0,0 the outline runs
        // from 0 to 9.
        p.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

// The up or down arrow drawn when the skin gives no arrow image.
void DrawArrow(QPainter &p, const QRect &r, bool up, const QColor &c)
{
    // The half-width is a third of the shorter side, at least 3. For an 18 by 12 button: s = 4, so
    // the triangle is 8 pixels wide and 4 high (s / 2 above and below the centre).
    const int s = std::max(3, std::min(r.width(), r.height()) / 3);
    const QPoint m = r.center();
    QPainterPath path;
    if (up) {
        path.moveTo(m.x() - s, m.y() + s / 2);
        path.lineTo(m.x() + s, m.y() + s / 2);
        path.lineTo(m.x(), m.y() - s / 2);
    } else {
        path.moveTo(m.x() - s, m.y() - s / 2);
        path.lineTo(m.x() + s, m.y() - s / 2);
        path.lineTo(m.x(), m.y() + s / 2);
    }
    path.closeSubpath();
    p.fillPath(path, c);
}

} // namespace

// The widget takes the stored area size before anything else. Mouse tracking lets hover states
// follow the pointer with no button held, and drops are accepted for row dragging. The first list
// is created here, so GetList has a list from the start.
TListeZQ::TListeZQ(QWidget *Parent) : QWidget(Parent)
{
    resize(area_);
    setMouseTracking(true);
    setAcceptDrops(true);
    // Slot 0 is unused: images are numbered 1 to 4, the range SetImage accepts.
    const char *names[] = {"", "Fundal", "Buton Coloane", "Sageata Sus", "Sageata Jos"};
    for (int i = 1; i <= 4; ++i)
        images_[i].Name = names[i];
    AddList();
}

TListeZQ::~TListeZQ() = default;

QFont TListeZQ::ScreenFont(const TListFont &f) const
{
    // Skin font names all map to the one font we ship with; sizes are pixels.
    QFont q("DejaVu Sans");
    // The skin size is scaled by 4/3, so 9 becomes 12 pixels; anything under 6 pixels is raised to
    // 6.
    q.setPixelSize(std::max(6, static_cast<int>(f.Size * 4 / 3)));
    q.setBold(f.Bold);
    q.setItalic(f.Italic);
    q.setUnderline(f.Underline);
    q.setStrikeOut(f.StrikeOut);
    return q;
}

// Indices are 1-based. Any index out of range, including 0 (which the rest of the control uses),
// gives the current list, with current_ clamped into range. The result is null only when there are
// no lists at all.
TLista *TListeZQ::GetList(int32_t i) const
{
    if (i >= 1 && i <= ListCount())
        return lists_[i - 1].get();
    return lists_.empty() ? nullptr : lists_[std::clamp(current_, 1, ListCount()) - 1].get();
}

// A change to the list repaints only when no update is open. Every rectangle of the list gets the
// same callback, so restyling a rectangle repaints as well. The list's begin and end calls feed
// the control's own counter, so their changes are batched with the control's.
void TListeZQ::WireList(TLista &l)
{
    l.OnChange = [this] {
        if (updateCount_ == 0)
            Redraw();
    };
    for (auto &r : l.Rects)
        r.OnChange = l.OnChange;
    l.OnBeginUpdate = [this] { BeginUpdate(); };
    l.OnEndUpdate = [this] { EndUpdate(); };
}

// A new list starts with the control's font and its current area size. The returned 1-based index
// is the count after the push.
int32_t TListeZQ::AddList()
{
    auto l = std::make_unique<TLista>();
    l->Font = font_;
    l->AreaWidth = area_.width();
    l->AreaHeight = area_.height();
    WireList(*l);
    lists_.push_back(std::move(l));
    return ListCount();
}

// An out-of-range index is ignored. When current_ falls past the end it moves to the last list, or
// to 1 when none remain; in that case GetList returns null. Nothing is repainted here.
void TListeZQ::DeleteList(int32_t i)
{
    if (i < 1 || i > ListCount())
        return;
    lists_.erase(lists_.begin() + (i - 1));
    if (current_ > ListCount())
        current_ = std::max(1, ListCount());
}

// Out-of-range indices and the list already current are ignored, so there is no needless repaint.
void TListeZQ::SetCurrentList(int32_t i)
{
    if (i < 1 || i > ListCount() || i == current_)
        return;
    current_ = i;
    Redraw();
}

// Only the call that brings the counter to zero repaints; an EndUpdate with the counter already at
// zero does nothing. The repaint is deferred: Picture() paints the list when Qt asks for it.
void TListeZQ::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0) {
        dirty_ = true; // one repaint for the whole change, when Qt next paints
        update();
    }
}

// Only image slots 1 to 4 are accepted. The Source part of Skin is copied. With a colour key,
// every pixel whose RGB matches the key becomes fully transparent. An empty copy leaves the image
// marked as not loaded, so the drawn fallbacks are used.
void TListeZQ::SetImage(int Image, const QImage &Skin, const QRect &Source, bool Transparent, TColor TransparentColor)
{
    if (Image < 1 || Image > 4)
        return;
    TImagine &im = images_[Image];
    // An opaque picture stays opaque: drawn as it is, without blending every pixel.
    im.Bitmap = Skin.copy(Source);
    // Keyed or alpha images become ARGB32, which the per-pixel loop below relies on to read 32-bit
    // pixels.
    if (Transparent || im.Bitmap.hasAlphaChannel())
        im.Bitmap.convertTo(QImage::Format_ARGB32);
    im.Transparent = Transparent;
    im.TransparentColor = TransparentColor;
    if (Transparent) {
        // Before comparing, both the pixel and the key have their alpha byte forced to opaque, so
        // only their RGB parts are compared.
        const QRgb key = ToQColor(TransparentColor).rgb();
        for (int y = 0; y < im.Bitmap.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(im.Bitmap.scanLine(y));
            for (int x = 0; x < im.Bitmap.width(); ++x)
                if ((line[x] | 0xFF000000u) == (key | 0xFF000000u))
                    line[x] = 0;
        }
    }
    im.Part = im.Bitmap.rect();
    im.Loaded = !im.Bitmap.isNull();
    // Painted when Qt next paints: a skin sets the image before the list's style, and
    // painting at once would paint the list twice.
    dirty_ = true;
    update();
}

// Background image only. The shared bitmap is drawn through Part, so only the Source region shows.
// Any other case goes through the copying overload with no colour key.
void TListeZQ::SetImage(const QImage &SkinBitmap, const QRect &Source)
{
    // An opaque skin bitmap that holds the whole place is shared, not copied (Qt copies
    // it should anyone change it); a place past its edges is copied, black beyond them.
    if (!SkinBitmap.isNull() && !SkinBitmap.hasAlphaChannel() && SkinBitmap.rect().contains(Source)) {
        TImagine &im = images_[ImageFundal];
        im.Bitmap = SkinBitmap;
        im.Part = Source;
        im.Transparent = false;
        im.TransparentColor = 0;
        im.Loaded = true;
        dirty_ = true;
        update();
        return;
    }
    SetImage(ImageFundal, SkinBitmap, Source, false, 0);
}

// Only the control's stored font changes, and it is used by lists added later. Lists that already
// exist keep their fonts, nothing is repainted, and underline and strike-out keep their old
// values.
void TListeZQ::SetListFont(const TSkinFont &Font)
{
    font_.Name = Font.Name;
    font_.Size = Font.Size;
    font_.Color = Font.Color;
    font_.Bold = Font.Bold;
    font_.Italic = Font.Italic;
}

// Applies a skin style to one list inside Begin/EndUpdate, so the many setters below cost one
// repaint. Cursor 0 is the selection, cursor 1 the next song, and cursors from 3 up are marks. A
// negative spacing value in the style keeps the list's current value.
void TListeZQ::ApplyListStyle(int ListIndex, const TListStyle &Style)
{
    if (ListIndex < 1 || ListIndex > ListCount())
        return;
    TLista &l = *lists_[ListIndex - 1];
    BeginUpdate();
    l.Font.Name = Style.Font.Name;
    l.Font.Size = Style.Font.Size;
    l.Font.Color = Style.Font.Color;
    l.Font.Bold = Style.Font.Bold;
    l.Font.Italic = Style.Font.Italic;
    // The selection: a bar in the cursor colour with text in its own colour.
    TCursorX &sel = *l.Cursor(0);
    sel.SetColor(Style.CursorFontColor);
    sel.SetBar(true);
    sel.SetTextColor(true);
    // Styles are set for all three states: normal, hover and pressed.
    for (int s = 1; s <= 3; ++s) {
        sel.Style.SetColor(s, Style.CursorColor);
        sel.Style.SetBorderColor(s, Style.CursorColor);
        sel.Style.SetFillOn(s, true);
    }
    // The next song: a frame and text in its colour.
    TCursorX &next = *l.Cursor(1);
    next.SetColor(Style.NextSongColor);
    next.SetBar(true);
    next.SetTextColor(true);
    for (int s = 1; s <= 3; ++s) {
        next.Style.SetColor(s, Style.NextSongColor);
        next.Style.SetBorderColor(s, Style.NextSongColor);
        next.Style.SetFillOn(s, false);
        next.Style.SetBorderOn(s, true);
    }
    // Marks: text only, every mark cursor alike.
    for (int32_t i = 3; i < l.CursorCount(); ++i) {
        // Marks get a text colour only, without a bar.
        l.Cursor(i)->SetColor(Style.InsertedColor);
        l.Cursor(i)->SetBar(false);
        l.Cursor(i)->SetTextColor(true);
    }
    if (Style.BetweenLines >= 0)
        l.SetSkinValue(Style.BetweenLines);
    if (Style.BeforeHeader >= 0)
        l.SpaceBeforeHeader = Style.BeforeHeader;
    if (Style.AfterHeader >= 0)
        l.SpaceAfterHeader = Style.AfterHeader;
    l.VerticalLineColor = Style.GridColor;
    l.HorizontalLineColor = Style.GridColor;
    // States 1 and 3 take the fill colour and state 2 takes the over colour. The border follows
    // the same pattern with the header border and over colours. Fill is switched on for every
    // state.
    auto paint = [&](TDreptunghi &r, TColor fill, TColor over) {
        r.SetColor(1, fill);
        r.SetColor(2, over);
        r.SetColor(3, fill);
        r.SetBorderColor(1, Style.HeaderBorderColor);
        r.SetBorderColor(2, Style.HeaderOverColor);
        r.SetBorderColor(3, Style.HeaderBorderColor);
        for (int s = 1; s <= 3; ++s)
            r.SetFillOn(s, true);
    };
    for (const char *name : {"Buton1Slider", "Buton2Slider", "FundalSlider", "FundalSliderSus", "FundalSliderJos",
                             "CursorSlider"})
        paint(l.Rect(name), Style.SliderColor, Style.GeneralOverColor);
    // The thumb and its track share the one slider colour: the thumb's border sets it
    // apart.
    for (int s = 1; s <= 3; ++s)
        l.Rect("CursorSlider").SetBorderOn(s, true);
    paint(l.Rect("ButonColoane"), Style.HeaderColor, Style.GeneralOverColor);
    for (int32_t d = 1; d <= l.ColumnCount(); ++d) {
        TColoana &c = *l.GetColumn(d);
        // The hover colour equals the normal colour, so headers do not change under the mouse.
        // Only the font name and size come from the style; the column keeps its own colour and
        // weight.
        paint(c.Header, Style.HeaderColor, Style.HeaderColor);
        c.Font.Name = Style.Font.Name;
        c.Font.Size = Style.Font.Size;
    }
    EndUpdate();
}

// The widget's size becomes the layout area only when every list's columns fit its width.
// Otherwise area_ keeps the old size even though the widget has been resized, and the picture
// stays at that old size.
void TListeZQ::TakeSize()
{
    if (size() == area_)
        return;
    for (auto &l : lists_)
        if (!l->FitsWidth(width()))
            return; // the skin asked for a width the columns cannot fit in: keep the old
    area_ = size();
    for (auto &l : lists_) {
        l->AreaWidth = area_.width();
        l->AreaHeight = area_.height();
    }
}

// A repaint is scheduled only when the picture is not already at the area size.
void TListeZQ::resizeEvent(QResizeEvent *)
{
    TakeSize();
    // Qt paints a resized widget anyway: the paint repaints the picture at its new size.
    // A picture already made at this size is kept: a list sized and painted while hidden
    // (a skin loaded before the window is shown) gets its resize only when shown.
    if (picture_.size() != area_) {
        dirty_ = true;
        update();
    }
}

// While an update is open, the list is only marked dirty. While hidden, only the layout pass runs,
// so RowAt and the hit areas are current, and the picture is painted when the list is shown. While
// visible, the list is painted at once and the widget repainted.
void TListeZQ::Redraw()
{
    if (updateCount_ > 0) {
        dirty_ = true;
        return;
    }
    // A hidden list (before its skin, or while the window is not yet shown) is laid out
    // at once, for what reads its rows and hit areas, and drawn when it is painted.
    if (!isVisible()) {
        PaintList(false);
        dirty_ = true;
        return;
    }
    PaintList();
    update();
}

// Paints lazily when the list is dirty or the area size changed. During an open update the old
// picture is returned unchanged.
const QImage &TListeZQ::Picture()
{
    if (updateCount_ == 0 && (dirty_ || picture_.size() != area_))
        PaintList();
    return picture_;
}

void TListeZQ::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, Picture());
}

// Lays out the current list (rows, scroll bar, headers: the hit areas) and, with draw,
// paints it into the off-screen picture.
void TListeZQ::PaintList(bool draw)
{
    // A hidden control gets its resize only when shown; the size it has now is the one
    // to lay out at, if the columns take it.
    if (testAttribute(Qt::WA_PendingResizeEvent))
        TakeSize();
    // Nothing is laid out when there is no list or the area is empty; the hit areas keep their
    // last values.
    TLista *l = GetList(0);
    if (!l || area_.width() <= 0 || area_.height() <= 0)
        return;
    // SetTopRow and the layout fire OnChange, which repaints only at count zero; raising the count
    // here stops a nested Redraw. Both exits below lower it again.
    ++updateCount_; // changes made while painting (top row, layout) paint nothing
    const int W = area_.width(), H = area_.height();
    l->AreaWidth = W;
    l->AreaHeight = H;
    QPainter p;
    if (draw) {
        // The picture is reallocated only when the size changed. It has no alpha channel and is
        // filled with the background's normal colour before anything is drawn.
        if (picture_.size() != area_)
            picture_ = QImage(area_, QImage::Format_RGB32);
        picture_.fill(ToQColor(l->Rect("Fundal").GetColor(1)));
        p.begin(&picture_);
    }
    const QFont rowFont = ScreenFont(l->Font);
    if (draw)
        p.setFont(rowFont);
    const QFontMetrics fm(rowFont);

    // 1. Background, scroll buttons and bar.
    const int hb = l->HeaderHeight + l->SpaceBeforeHeader + l->SpaceAfterHeader + 1;
    if (draw) {
        if (images_[ImageFundal].Loaded)
            p.drawImage(QPoint(0, 0), images_[ImageFundal].Bitmap, images_[ImageFundal].Part);
        else
            DrawStyled(p, l->Rect("Fundal"), QRect(0, 0, W, H), 1);
    }
    // hb is the header band: header height plus the spaces before and after it, plus 1. The bar
    // sits at the right edge. Button 0 is in the header band, button 1 is below the header, button
    // 2 is at the bottom, and the track lies between them. Example: W 300, H 200, B 16, hb 23,
    // margins 16: barLeft 283, barTop 40, barBottom 182, barHeight 142.
    const int B = l->ScrollBarWidth;
    const int barLeft = W - 1 - B;
    const int barTop = l->ScrollBarTopMargin + hb + 1;
    const int barBottom = H - 2 - l->ScrollBarBottomMargin;
    const int barHeight = std::max(0, barBottom - barTop);
    buttons_[0].rect = QRect(barLeft, 1, B, std::max(0, hb - 1));
    buttons_[1].rect = QRect(barLeft, hb + 1, B, l->ScrollBarTopMargin);
    buttons_[2].rect = QRect(barLeft, barBottom + 1, B, l->ScrollBarBottomMargin);

    // 2. Rows that fit, the page and the thumb.
    rowHeight_ = std::max(1, fm.boundingRect("a").height() + l->LineSpacing());
    rowHeight_ = std::max(rowHeight_, fm.height() + l->LineSpacing());
    l->VisibleRows = std::max(0, (H - hb - 2) / rowHeight_);
    l->PageRows = std::min(l->VisibleRows, l->RowCount());
    // The top row becomes 1 when every row fits or the stored value is below 1. Otherwise it is
    // kept at most RowCount − VisibleRows + 1, so the last page is full: with 25 rows and 10
    // visible, the top row is at most 16.
    if (l->RowCount() > 0) {
        int top = l->TopRow();
        if (top < 1 || l->RowCount() <= l->VisibleRows)
            top = 1;
        top = std::min(top, std::max(1, l->RowCount() - l->VisibleRows + 1));
        l->SetTopRow(1);
        l->SetTopRow(top);
    }
    // scrollFactor_ is the number of pixels the thumb moves per row. It stays 0 when every row
    // fits, and mouseMoveEvent then ignores thumb drags.
    int thumbTop = barTop, thumbHeight = barHeight;
    scrollFactor_ = 0;
    if (l->RowCount() > l->VisibleRows && l->RowCount() > 0) {
        // The thumb height is proportional to the visible share of the rows. The product is taken
        // in 64 bits, so large row counts do not overflow. Example: 10 of 50 rows on a 142-pixel
        // bar gives a 28-pixel thumb. The factor is (142 − 28) / 40 = 2.85, so top row 11 puts the
        // thumb at 40 + 28 = 68.
        thumbHeight = std::max(l->MinThumbHeight,
                               static_cast<int>(int64_t(l->VisibleRows) * barHeight / l->RowCount()));
        thumbHeight = std::min(thumbHeight, barHeight);
        scrollFactor_ = double(barHeight - thumbHeight) / double(l->RowCount() - l->VisibleRows);
        thumbTop = barTop + static_cast<int>((l->TopRow() - 1) * scrollFactor_);
    }
    // The thumb is centred in the bar. The track above it is button 4 (page up) and the track
    // below it is button 5 (page down); their heights are clamped to zero.
    const int thumbX = barLeft + (B - l->ThumbWidth) / 2;
    buttons_[3].rect = QRect(thumbX, thumbTop, l->ThumbWidth, thumbHeight);
    buttons_[4].rect = QRect(barLeft, barTop, B, std::max(0, thumbTop - barTop));
    buttons_[5].rect = QRect(barLeft, thumbTop + thumbHeight, B, std::max(0, barBottom - thumbTop - thumbHeight));
    // The track is drawn first, then the page areas, then the thumb over them. Each part's state
    // is 1 plus its hit state.
    if (draw && B > 0) {
        DrawStyled(p, l->Rect("FundalSlider"), QRect(barLeft, barTop, B, barHeight), 1);
        DrawStyled(p, l->Rect("FundalSliderSus"), buttons_[4].rect, 1 + buttons_[4].state);
        DrawStyled(p, l->Rect("FundalSliderJos"), buttons_[5].rect, 1 + buttons_[5].state);
        DrawStyled(p, l->Rect("CursorSlider"), buttons_[3].rect, 1 + buttons_[3].state);
        const QColor glyph = ToQColor(l->Font.Color);
        // The arrow buttons are skipped when their margin is zero. A loaded arrow image is centred
        // on the button; otherwise a triangle is drawn in the font colour.
        for (int i = 1; i <= 2; ++i) {
            const QRect &r = buttons_[i].rect;
            if (r.isEmpty())
                continue;
            DrawStyled(p, l->Rect(i == 1 ? "Buton1Slider" : "Buton2Slider"), r, 1 + buttons_[i].state);
            const TImagine &im = images_[i == 1 ? ImageSageataSus : ImageSageataJos];
            if (im.Loaded)
                p.drawImage(r.center() - QPoint(im.Bitmap.width() / 2, im.Bitmap.height() / 2), im.Bitmap);
            else
                DrawArrow(p, r, i == 1, glyph);
        }
        if (!buttons_[0].rect.isEmpty()) {
            DrawStyled(p, l->Rect("ButonColoane"), buttons_[0].rect, 1 + buttons_[0].state);
            if (images_[ImageButonColoane].Loaded)
                p.drawImage(buttons_[0].rect.topLeft(), images_[ImageButonColoane].Bitmap);
        }
    }

    // 3. Header.
    l->LayoutColumns();
    // headers_ and headerColumns_ run in parallel by visible position. headerColumns_ gives the
    // column index that HandlePress sorts or resizes.
    headers_.resize(static_cast<size_t>(l->VisibleColumnCount()));
    headerColumns_.resize(headers_.size());
    // The returned measurer holds the metrics by reference. It is used only inside FitText calls,
    // while those metrics are alive.
    auto measure = [](const QFontMetrics &m) {
        return [&m](const std::string &s) { return m.horizontalAdvance(QString::fromStdString(s)); };
    };
    for (int32_t v = 1; v <= l->VisibleColumnCount(); ++v) {
        const int32_t d = l->VisibleColumn(v);
        const TColoana &c = *l->GetColumn(d);
        Hit &h = headers_[v - 1];
        headerColumns_[v - 1] = d;
        // A header's hit rectangle runs from LeftX + 1 to RightX and from y 2 to the bottom of the
        // header band.
        h.rect = QRect(QPoint(c.LeftX + 1, 2), QPoint(c.RightX, hb - 1));
        if (!draw)
            continue;
        DrawStyled(p, c.Header, h.rect, 1 + h.state);
        if (l->HeaderLines) {
            p.setPen(ToQColor(l->VerticalLineColor));
            p.drawLine(c.RightX, 2, c.RightX, hb - 1);
        }
        const QFont hf = ScreenFont(c.Font);
        const QFontMetrics hm(hf);
        const TImagine &arrow = images_[c.Ascending ? ImageSageataJos : ImageSageataSus];
        // A sorted column reserves room for its arrow: both margins plus the image width, or 12
        // pixels for the drawn arrow. ArrowPlace 0 puts the arrow before the caption and shifts
        // the caption right by that room.
        const int arrowW = c.Sorted ? c.ArrowLeft + c.ArrowRight + (arrow.Loaded ? arrow.Bitmap.width() : 12) : 0;
        const int room = c.Width() - 2 - arrowW;
        const std::string cap = FitText(c.Caption, room, l->Ellipsis, measure(hm));
        const int capW = hm.horizontalAdvance(QString::fromStdString(cap));
        int x = c.LeftX + 1 + (c.Sorted && c.ArrowPlace == 0 ? arrowW : 0);
        // With room 80 and a 50-pixel caption, right alignment adds 30 and centring adds 15.
        if (c.Alignment == TAlignment::Right)
            x += std::max(0, room - capW);
        else if (c.Alignment == TAlignment::Center)
            x += std::max(0, room - capW) / 2;
        p.setFont(hf);
        p.setPen(ToQColor(c.Font.Color));
        // Clipping keeps the caption and the arrow inside their own header.
        p.setClipRect(h.rect);
        p.drawText(x, l->SpaceBeforeHeader + 1 + hm.ascent(), QString::fromStdString(cap));
        // The arrow is placed by ArrowPlace: 1 at the right end, 2 just after the caption, 3 at
        // the column's own left edge, and otherwise after the left margin. Ascending uses the down
        // image, and the drawn fallback also points down.
        if (c.Sorted) {
            int ax = c.LeftX + 1 + c.ArrowLeft;
            if (c.ArrowPlace == 1)
                ax = c.RightX - c.ArrowRight - (arrowW - c.ArrowLeft - c.ArrowRight);
            else if (c.ArrowPlace == 2)
                ax = x + capW + c.ArrowLeft;
            else if (c.ArrowPlace == 3)
                ax = c.LeftX + c.ArrowLeft;
            const int ay = 2 + c.ArrowTop;
            if (arrow.Loaded)
                p.drawImage(ax, ay, arrow.Bitmap);
            else
                DrawArrow(p, QRect(ax, ay, 12, std::max(6, hb - 4)), !c.Ascending, Qt::black);
        }
        p.setClipping(false);
    }
    // The header loop left the last header's font on the painter.
    if (draw)
        p.setFont(rowFont);

    // 4. Rows.
    firstRowY_ = hb;
    // firstRowY_ is kept for DropGapAt. The row hits are rebuilt for the visible page only.
    rows_.assign(static_cast<size_t>(l->PageRows), Hit());
    const int rowRight = barLeft - 1;
    for (int32_t i = 0; i < l->PageRows; ++i) {
        const int32_t row = l->TopRow() + i;
        const int y = hb + i * rowHeight_;
        Hit &rh = rows_[i];
        const int oldState = rh.state;
        rh.rect = QRect(QPoint(2, y), QPoint(rowRight, y + rowHeight_ - 1));
        rh.state = oldState;
        if (!draw)
            continue;
        TColor textColor = l->Font.Color;
        // The row's cursor slots 0 to 3 are checked in order. Bars paint over each other, and the
        // last text colour wins, so a mark's colour overrides the selection's. Slot 3 always uses
        // cursor 3's style.
        for (int k = 0; k <= 3; ++k) {
            const int32_t idx = l->GetRowCursor(row, k);
            if (idx < 0)
                continue;
            const TCursorX *c = l->Cursor(k == 3 ? 3 : idx);
            if (c->GetBar())
                DrawStyled(p, c->Style, rh.rect, rh.state ? 2 : 1);
            if (c->GetTextColor())
                textColor = c->GetColor();
        }
        p.setPen(ToQColor(textColor));
        for (int32_t v = 1; v <= l->VisibleColumnCount(); ++v) {
            const int32_t d = l->VisibleColumn(v);
            const TColoana &c = *l->GetColumn(d);
            // A numbered column shows the row number and a space, right-aligned.
            const std::string text = c.Numbered ? std::to_string(row) + " " : l->CellRef(row, d);
            const int room = c.Width() - 2;
            QString shown = QString::fromStdString(text);
            // Only texts wider than the room go through FitText, which shortens them, using the
            // ellipsis setting.
            int tw = fm.horizontalAdvance(shown); // most texts fit: one measure each
            if (tw > room) {
                shown = QString::fromStdString(FitText(text, room, l->Ellipsis, measure(fm)));
                tw = fm.horizontalAdvance(shown);
            }
            int x = c.LeftX + 1;
            if (c.Numbered || c.Alignment == TAlignment::Right)
                x += std::max(0, room - tw);
            else if (c.Alignment == TAlignment::Center)
                x += std::max(0, room - tw) / 2;
            // Clipping to the column's interior keeps long text out of the next column.
            p.setClipRect(QRect(QPoint(c.LeftX + 1, y), QPoint(c.RightX - 1, y + rowHeight_ - 1)));
            // Half the line spacing goes above the text.
            p.drawText(x, y + fm.ascent() + l->LineSpacing() / 2, shown);
            p.setClipping(false);
        }
        if (l->HorizontalLines) {
            p.setPen(ToQColor(l->HorizontalLineColor));
            p.drawLine(2, y + rowHeight_ - 1, rowRight, y + rowHeight_ - 1);
        }
    }
    // The layout-only pass ends here: no picture is painted and dirty_ stays set.
    if (!draw) {
        --updateCount_;
        return;
    }
    // Vertical lines run only down to the last shown row.
    if (l->VerticalLines && l->PageRows > 0) {
        p.setPen(ToQColor(l->VerticalLineColor));
        for (int32_t v = 1; v <= l->VisibleColumnCount(); ++v) {
            const TColoana &c = *l->GetColumn(l->VisibleColumn(v));
            p.drawLine(c.RightX, hb, c.RightX, hb + l->PageRows * rowHeight_ - 1);
        }
    }

    // 5. The gap where dragged rows would land.
    if (dragHover_ && l->PageRows > 0) {
        // A short arrow at the left marks the gap. A gap one past the last shown row puts it under
        // that row.
        const int32_t gap = DropGapAt(dragPoint_.y());
        const int y = hb + (gap - l->TopRow()) * rowHeight_;
        p.setPen(ToQColor(l->Font.Color));
        p.drawLine(1, y, 20, y);
        p.drawLine(16, y - 3, 20, y);
        p.drawLine(16, y + 3, 20, y);
    }
    p.end();
    --updateCount_;
    dirty_ = false;
}

// Only Y is tested, so any X on a row's band counts. The result is -1 in the header or below the
// last shown row.
int32_t TListeZQ::RowAt(int32_t Y) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (Y >= rows_[i].rect.top() && Y <= rows_[i].rect.bottom())
            return GetList(0)->TopRow() + static_cast<int32_t>(i);
    return -1;
}

// Returns the row position the dropped rows go before, from 1 to RowCount + 1. An empty list gives
// 1.
int32_t TListeZQ::DropGapAt(int32_t Y) const
{
    const TLista *l = GetList(0);
    if (!l || l->RowCount() == 0)
        return 1;
    const int32_t line = (Y - firstRowY_) / std::max(1, rowHeight_);
    const int32_t within = (Y - firstRowY_) % std::max(1, rowHeight_);
    if (Y < firstRowY_)
        return l->TopRow();
    int32_t row = l->TopRow() + line;
    // Points below the last shown row give the gap after it.
    if (row > l->TopRow() + l->PageRows - 1 || row > l->RowCount())
        return std::min(l->RowCount(), l->TopRow() + l->PageRows - 1) + 1;
    return within * 2 < rowHeight_ ? row : row + 1;
}

// ---- mouse

void TListeZQ::PressButton(int i, bool repeat)
{
    // Button 0 only toggles the column-menu flag, and button 3 (the thumb) does nothing here.
    // Buttons 1 and 2 scroll one row, and buttons 4 and 5 scroll one page.
    TLista *l = GetList(0);
    switch (i) {
    case 0:
        SetColumnMenu(!columnMenu_);
        return;
    case 1:
        l->SetTopRow(l->TopRow() - 1);
        break;
    case 2:
        l->SetTopRow(l->TopRow() + 1);
        break;
    case 4:
        l->SetTopRow(std::max(1, l->TopRow() - l->PageRows));
        break;
    // Within two pages of the end, page down jumps straight to the last full page. With 50 rows
    // and a page of 10, top row 31 goes to 41, while top row 25 goes to 35.
    case 5:
        if (l->RowCount() <= l->TopRow() + 2 * l->PageRows)
            l->SetTopRow(l->RowCount() - l->PageRows + 1);
        else
            l->SetTopRow(l->TopRow() + l->PageRows);
        break;
    default:
        return;
    }
    // A repeating press records the held kind and its rectangle for Tick. The repeat interval
    // starts at MultiplicatorTact ticks, at least 1.
    if (repeat) {
        static const Held kinds[] = {HeldNone, HeldUp, HeldDown, HeldNone, HeldPageUp, HeldPageDown};
        held_ = kinds[i];
        heldRect_ = buttons_[i].rect;
        interval_ = std::max(1, MultiplicatorTact);
        tickCount_ = 0;
    }
}

// Returns whether the press hit anything. Scroll-bar buttons come first, then headers (unless both
// locks are on), then rows.
bool TListeZQ::HandlePress(const QPoint &pt, bool right, Qt::KeyboardModifiers mods)
{
    TLista *l = GetList(0);
    if (!l)
        return false;
    for (int i = 5; i >= 0; --i) {
        if (!buttons_[i].rect.contains(pt))
            continue;
        // A pressed button keeps state 2 until release; UpdateHover does not touch pressed
        // buttons.
        buttons_[i].state = 2;
        if (i == 3) {
            held_ = HeldThumb;
            thumbGrab_ = pt.y();
            thumbTopAtGrab_ = l->TopRow();
        } else {
            PressButton(i, !right);
        }
        return true;
    }
    // A header's hit zone reaches 4 pixels either side of its right edge, which is the resize
    // grip.
    if (!(l->Option1 && l->Option2)) {
        for (size_t v = 0; v < headers_.size(); ++v) {
            const QRect &r = headers_[v].rect;
            if (!r.contains(pt) && !(pt.y() >= r.top() && pt.y() <= r.bottom() && pt.x() >= r.right() - 4 &&
                                     pt.x() <= r.right() + 4))
                continue;
            if (right) {
                menuPoint_ = pt;
                SetColumnMenu(!columnMenu_);
                return true;
            }
            // The last header has no grip. A grip press returns handled even when sizes are
            // locked.
            if (pt.x() >= r.right() - 4 && v + 1 < headers_.size()) {
                if (!l->Option2) {
                    held_ = HeldBorder;
                    borderColumn_ = headerColumns_[v];
                    borderLastX_ = pt.x();
                }
                return true;
            }
            if (!r.contains(pt))
                continue;
            // Sorting needs rows and sorting not locked.
            if (l->RowCount() > 0 && !l->Option1)
                l->SortByColumn(headerColumns_[v]);
            return true;
        }
    }
    const int32_t row = RowAt(pt.y());
    if (row < 1)
        return false;
    if (!right) {
        const int32_t sel = l->SelectedRow();
        // Shift toggles the mark of every row between the selection and the clicked row, both ends
        // included. Control toggles the clicked row alone.
        if ((mods & Qt::ShiftModifier) && sel > 0 && sel != row) {
            for (int32_t r = std::min(sel, row); r <= std::max(sel, row); ++r) {
                if (l->IsRowMarked(r))
                    l->ClearCursor(3, r);
                else
                    l->SetCursor(3, r);
            }
        } else if (mods & Qt::ControlModifier) {
            if (l->IsRowMarked(row))
                l->ClearCursor(3, row);
            else
                l->SetCursor(3, row);
        }
        // The selection then moves to the row, and the press may turn into a row drag.
        l->SetCursor(0, row);
        mayDrag_ = true;
    } else {
        // A right click selects the row and asks for its popup.
        l->SetCursor(0, row);
        menuPoint_ = pt;
        ShowPopupForSelection(true);
    }
    return true;
}

void TListeZQ::mousePressEvent(QMouseEvent *e)
{
    const bool right = e->button() == Qt::RightButton;
    if (!right && e->button() != Qt::LeftButton)
        return;
    pressPoint_ = e->position().toPoint();
    lastMouse_ = pressPoint_;
    if (!right)
        menuPoint_ = pressPoint_;
    // OnLeftClick runs after any handled press, right clicks included. A right click also runs
    // OnRightClick whether handled or not.
    const bool handled = HandlePress(pressPoint_, right, e->modifiers());
    if (handled) {
        Redraw();
        // The menu opens when HandlePress has just switched the flag on.
        if (columnMenu_)
            OpenColumnMenu(menuPoint_);
        if (OnLeftClick)
            OnLeftClick();
    } else if (!right && OnLeftClick) {
        OnLeftClick();
    }
    if (right && OnRightClick)
        OnRightClick();
}

// Ends every hold: auto-repeat, thumb or border drag, a pending row drag and drag scrolling.
// Pressed buttons return to normal, and the split cursor set on hover is restored here.
void TListeZQ::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    held_ = HeldNone;
    mayDrag_ = false;
    dragScroll_ = 0;
    for (auto &b : buttons_)
        b.state = 0;
    if (splitCursor_) {
        unsetCursor();
        splitCursor_ = false;
    }
    Redraw();
}

// State 1 is under the pointer and 0 is elsewhere. The result tells the caller whether a repaint
// is needed.
bool TListeZQ::UpdateHover(const QPoint &pt)
{
    bool changed = false;
    auto set = [&](Hit &h, int s) {
        if (h.state != s) {
            h.state = s;
            changed = true;
        }
    };
    for (auto &b : buttons_)
        if (b.state != 2)
            set(b, b.rect.contains(pt) ? 1 : 0);
    for (auto &h : headers_)
        set(h, h.rect.contains(pt) ? 1 : 0);
    for (auto &r : rows_)
        set(r, r.rect.contains(pt) ? 1 : 0);
    return changed;
}

void TListeZQ::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pt = e->position().toPoint();
    lastMouse_ = pt;
    TLista *l = GetList(0);
    // lastMouse_ is updated even when the move is skipped, so Tick sees where the pointer is.
    // inMove_ stops a nested call while one is being handled.
    if (!l || inMove_)
        return;
    // The row drag starts after a 4-pixel move (Manhattan distance) with the left button held.
    if (mayDrag_ && (e->buttons() & Qt::LeftButton) && (pt - pressPoint_).manhattanLength() >= 4) {
        mayDrag_ = false;
        StartRowDrag();
        return;
    }
    // Moves are handled only after enough Tick calls: 1 for the thumb and 3 otherwise. Moves in
    // between are dropped.
    const int need = held_ == HeldThumb ? 1 : 3;
    if (ticksSinceMove_ < need)
        return;
    ticksSinceMove_ = 0;
    inMove_ = true;
    if (held_ == HeldThumb) {
        if (scrollFactor_ > 0) {
            // The offset from the grab point is turned into rows. At 2.85 pixels a row, 30 pixels
            // gives 10 rows. The result is clamped to the first row of the last page.
            const int rows = static_cast<int>((pt.y() - thumbGrab_) / scrollFactor_);
            l->SetTopRow(std::clamp(thumbTopAtGrab_ + rows, 1, std::max(1, l->RowCount() - l->PageRows + 1)));
            Redraw();
        }
    } else if (held_ == HeldBorder) {
        TColoana *c = l->GetColumn(borderColumn_);
        int delta = pt.x() - borderLastX_;
        // The columns on the right must absorb the change within their bounds.
        int64_t grow = 0, shrink = 0;
        // For the visible columns to the right, grow adds what they can still give up above their
        // minimum, and shrink adds what they can still take. A column with no ShownWidth counts as
        // 2^20, in effect unbounded.
        for (int32_t d = borderColumn_ + 1; d <= l->ColumnCount(); ++d) {
            const TColoana *o = l->GetColumn(d);
            if (!o->Visible)
                continue;
            grow += o->Width() - o->MinWidth;
            shrink += (o->ShownWidth() > 0 ? o->ShownWidth() : 1 << 20) - o->Width();
        }
        // Dragging 10 pixels right when those columns have only 6 pixels above their minimum moves
        // the border by 6.
        delta = static_cast<int>(std::clamp<int64_t>(delta, -shrink, grow));
        int w = std::max(c->MinWidth, c->Width() + delta);
        if (c->ShownWidth() > 0)
            w = std::min(w, c->ShownWidth());
        c->SetLayoutWidth(w);
        // borderLastX_ is updated below, so each move applies only its own increment.
        l->LayoutColumns(borderColumn_);
        borderLastX_ = pt.x();
        Redraw();
    } else {
        bool over = false;
        if (!l->Option2)
            for (size_t v = 0; v + 1 < headers_.size(); ++v) {
                const QRect &r = headers_[v].rect;
                if (pt.y() >= r.top() && pt.y() <= r.bottom() && std::abs(pt.x() - r.right()) <= 4)
                    over = true;
            }
        if (over && !splitCursor_) {
            setCursor(Qt::SplitHCursor);
            splitCursor_ = true;
        }
        if (UpdateHover(pt))
            Redraw();
    }
    inMove_ = false;
}

// Clears hover and pressed states when the pointer leaves, repainting only if something changed.
void TListeZQ::leaveEvent(QEvent *)
{
    bool changed = false;
    for (auto *v : {&headers_, &rows_})
        for (auto &h : *v)
            if (h.state) {
                h.state = 0;
                changed = true;
            }
    for (auto &b : buttons_)
        if (b.state) {
            b.state = 0;
            changed = true;
        }
    if (changed)
        Redraw();
}

void TListeZQ::wheelEvent(QWheelEvent *e)
{
    // The main window scrolls the list by four rows a notch (120); a stand-alone control
    // does the same. A touchpad's small steps are summed until they make a row.
    constexpr int StepsPerRow = 120 / 4;
    TLista *l = GetList(0);
    // A notch of 120 gives four rows, and scrolling up moves the top row back. The remainder keeps
    // its sign: +50 gives one row up and leaves 20, so a further +15 gives another row and leaves
    // 5.
    wheelRest_ += e->angleDelta().y();
    const int rows = -(wheelRest_ / StepsPerRow);
    wheelRest_ %= StepsPerRow;
    if (l && rows != 0) {
        l->SetTopRow(l->TopRow() + rows);
        Redraw();
    }
}

// Each call advances the move counter used by the throttling, and drives auto-repeat and drag
// scrolling.
void TListeZQ::Tick()
{
    ++ticksSinceMove_;
    TLista *l = GetList(0);
    if (!l)
        return;
    // A held button repeats only while the pointer stays on it.
    if (held_ == HeldUp || held_ == HeldDown || held_ == HeldPageUp || held_ == HeldPageDown) {
        if (!heldRect_.contains(lastMouse_))
            return;
        if (++tickCount_ >= interval_) {
            tickCount_ = 0;
            StepHeld();
            // The interval shrinks by one tick per step, down to 1, so repeating speeds up. With
            // MultiplicatorTact 5, steps come after 5, 4, 3, 2, 1, 1 … ticks.
            if (interval_ > 1)
                --interval_;
        }
    } else if (dragScroll_ != 0) {
        if (++tickCount_ >= interval_) {
            tickCount_ = 0;
            l->SetTopRow(l->TopRow() + dragScroll_);
            if (interval_ > 1)
                --interval_;
            Redraw();
        }
    }
}

void TListeZQ::StepHeld()
{
    // This table, indexed by held_, gives the button each hold repeats, or -1 for none; it depends
    // on the order of Held's values.
    static const int button[] = {-1, -1, 2, 1, 4, 5, -1};
    const int b = button[held_];
    if (b >= 0)
        PressButton(b, false);
    Redraw();
}

// Repaints only on a real change.
void TListeZQ::SetColumnMenu(bool On)
{
    if (columnMenu_ == On)
        return;
    columnMenu_ = On;
    Redraw();
}

// Builds a fresh menu, replacing the previous one. It has a checkable entry for each column shown
// in the menu, with locked columns disabled, then the two lock options.
void TListeZQ::OpenColumnMenu(const QPoint &at)
{
    TLista *l = GetList(0);
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setObjectName("Context");
    for (int32_t d = 1; d <= l->ColumnCount(); ++d) {
        TColoana *c = l->GetColumn(d);
        if (!c->InColumnMenu)
            continue;
        QAction *a = menu_->addAction(QString::fromStdString(c->Caption));
        a->setCheckable(true);
        a->setChecked(c->Visible);
        a->setEnabled(!c->Locked);
        // The column index is captured, and the list is looked up when the entry is chosen, so the
        // current list's column d is the one toggled.
        connect(a, &QAction::triggered, this, [this, d] {
            TLista *cur = GetList(0);
            if (TColoana *col = cur->GetColumn(d)) {
                col->SetVisible(!col->Visible);
                Redraw();
            }
        });
    }
    menu_->addSeparator();
    // UIText supplies translated text when set; otherwise the English text is used.
    auto text = [this](const char *key, const char *english) {
        return QString::fromStdString(UIText ? UIText(key) : std::string(english));
    };
    QAction *o1 = menu_->addAction(text("main_lockcolumnsorting", "Lock column sorting"));
    o1->setCheckable(true);
    o1->setChecked(l->Option1);
    connect(o1, &QAction::triggered, this, [this] {
        GetList(0)->Option1 = !GetList(0)->Option1;
        Redraw();
    });
    QAction *o2 = menu_->addAction(text("main_lockcolumnsize", "Lock column sizes"));
    o2->setCheckable(true);
    o2->setChecked(l->Option2);
    connect(o2, &QAction::triggered, this, [this] {
        GetList(0)->Option2 = !GetList(0)->Option2;
        Redraw();
    });
    // Hiding the menu clears the flag, so the next press on button 0 opens it again.
    connect(menu_, &QMenu::aboutToHide, this, [this] { SetColumnMenu(false); });
    // popup shows the menu at the mapped screen point and returns without waiting for a choice.
    menu_->popup(mapToGlobal(at));
}

void TListeZQ::ShowPopupForSelection(bool Show)
{
    if (!Show)
        return;
    // The flag is cleared directly, without SetColumnMenu's repaint.
    columnMenu_ = false;
    TLista *l = GetList(0);
    // The selection is painted before the handler is called. The handler receives the row, its
    // 1-based line on screen, and the click's y and x.
    if (OnPopupClickDreaptaOn && l && l->SelectedRow() > 0) {
        PaintList();
        update();
        const int32_t row = l->SelectedRow();
        OnPopupClickDreaptaOn(row, row - l->TopRow() + 1, menuPoint_.y(), menuPoint_.x());
    } else {
        Redraw();
    }
}

// Opens the row popup without a click. The selection is the top row when there is none, and it is
// scrolled into view. The list is then painted so rows_ matches the page.
void TListeZQ::PopupAtCursor()
{
    columnMenu_ = false;
    TLista *l = GetList(0);
    if (!l || l->PageRows <= 0 || !OnPopupClickDreaptaOn)
        return;
    if (l->SelectedRow() < 1)
        l->SetCursor(0, l->TopRow());
    l->ScrollToRow(l->SelectedRow());
    PaintList();
    update();
    const int32_t row = l->SelectedRow();
    const int32_t line = row - l->TopRow() + 1;
    // With row 12 and top row 8, line is 5, and y is the centre of rows_[4]. x sits just inside
    // the right edge of the second header, or of the first when there is only one.
    const int y = line >= 1 && line <= static_cast<int>(rows_.size()) ? rows_[line - 1].rect.center().y() : 0;
    int x = 0;
    if (!headers_.empty())
        x = headers_[headers_.size() >= 2 ? 1 : 0].rect.right() - 2;
    OnPopupClickDreaptaOn(row, line, y, x);
}

// ---- dragging rows

void TListeZQ::StartRowDrag()
{
    // The drag carries only the current list's index as a number; the moved rows come from the
    // list's selection and marks when dropped.
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(RowsMimeType, QByteArray::number(CurrentList()));
    drag->setMimeData(mime);
    // exec runs the drag to its end before returning.
    drag->exec(Qt::MoveAction | Qt::CopyAction);
}

void TListeZQ::dragEnterEvent(QDragEnterEvent *e)
{
    // Drags are accepted from any list control, so a gap is shown, but dropEvent applies only
    // drags from this same control.
    if (e->mimeData()->hasFormat(RowsMimeType) && qobject_cast<TListeZQ *>(e->source()))
        e->acceptProposedAction();
}

void TListeZQ::dragMoveEvent(QDragMoveEvent *e)
{
    if (!(e->mimeData()->hasFormat(RowsMimeType) && qobject_cast<TListeZQ *>(e->source())))
        return;
    e->acceptProposedAction();
    const QPoint pt = e->position().toPoint();
    // After the first move, moves are handled at most once every two ticks.
    if (ticksSinceMove_ < 2 && dragHover_)
        return;
    ticksSinceMove_ = 0;
    dragHover_ = true;
    dragPoint_ = pt;
    const TLista *l = GetList(0);
    const int32_t gap = DropGapAt(pt.y());
    // Drag scrolling goes up one row while the gap is at or above the top row and the list is not
    // at row 1. It goes down while the gap is below the last shown row but within the list.
    const int32_t newScroll = gap <= l->TopRow() && l->TopRow() > 1 ? -1
                              : gap > l->TopRow() + l->PageRows - 1 && gap <= l->RowCount() ? 1
                                                                                               : 0;
    // A change of direction restarts the scroll at twice MultiplicatorTact ticks; Tick then
    // shortens the interval.
    if (newScroll != dragScroll_) {
        dragScroll_ = newScroll;
        interval_ = std::max(1, 2 * MultiplicatorTact);
        tickCount_ = 0;
    }
    Redraw();
}

void TListeZQ::dragLeaveEvent(QDragLeaveEvent *)
{
    dragHover_ = false;
    dragScroll_ = 0;
    Redraw();
}

void TListeZQ::dropEvent(QDropEvent *e)
{
    dragHover_ = false;
    dragScroll_ = 0;
    // Drops from elsewhere are refused and only the gap marker is cleared.
    if (!(e->mimeData()->hasFormat(RowsMimeType) && e->source() == this)) {
        Redraw();
        return;
    }
    e->acceptProposedAction();
    DropRowsAt(DropGapAt(e->position().toPoint().y()));
}

// With no marks, or with an unmarked selection, only the selected row moves. Otherwise all marked
// rows move to the gap.
void TListeZQ::DropRowsAt(int32_t P)
{
    TLista *l = GetList(0);
    if (!l || l->RowCount() == 0)
        return;
    const int32_t s = l->SelectedRow();
    BeginUpdate();
    if (l->MarkCount() == 0 || (s > 0 && !l->IsRowMarked(s))) {
        // Moving down targets P − 1, because taking out the row shifts the rows above P up by one.
        // Row 3 dropped at gap 7 lands at 6, just above what was row 7.
        if (s > 0 && s != P)
            l->MoveRows(s, s < P ? P - 1 : std::min(P, l->RowCount()));
    } else {
        // Marked rows above the gap gather just above it, those below just under them,
        // each group in its order; the unmarked rows keep theirs.
        std::vector<int32_t> above, marked, below;
        // Rows are gathered by storage index, which stays fixed while display positions change.
        // Example: rows A B C D E with B and E marked and P 4 gives A C B E D.
        for (int32_t r = 1; r <= l->RowCount(); ++r) {
            const int32_t st = l->StorageRow(r);
            if (l->IsRowMarked(r))
                marked.push_back(st);
            else
                (r < P ? above : below).push_back(st);
        }
        std::vector<int32_t> order = above;
        order.insert(order.end(), marked.begin(), marked.end());
        order.insert(order.end(), below.begin(), below.end());
        for (int32_t k = 1; k <= static_cast<int32_t>(order.size()); ++k) {
            // The position is looked up on every step because earlier moves shift the rows.
            const int32_t from = l->DisplayPosition(order[k - 1]);
            if (from != k)
                l->MoveRows(from, k);
        }
    }
    // EndUpdate defers its paint; Redraw then paints at once when the list is visible.
    EndUpdate();
    Redraw();
}
