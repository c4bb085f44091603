/*
 * Paints each picture the skin generator needs into a rectangle the caller gives: button faces in
 * their states, knobs, track and cursor pictures and their masks, panels, wells, display faces,
 * tree icons and stroked capital letters. Every public painter saves the QPainter state on entry
 * and restores it before returning, so calls can follow one another on one painter without leaking
 * pens, brushes or render hints. Private helpers (colour mixing, a round-capped pen, the icon
 * drawer and the letter table) keep the look consistent between pictures. In both mask painters
 * the shape is black on a white ground.
 */
#include "SkinPainter.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <vector>

namespace skingen {

namespace {

// Turns the knob's pointer angle from degrees into the radians that std::cos and std::sin take.
constexpr double kPi = 3.14159265358979323846;

// Blends each channel linearly in floating point: t = 0 gives a, t = 1 gives b, and t = 0.3 moves
// 30% of the way from a to b. The result is opaque, because fromRgbF is given no alpha; the
// callers here pass t between 0 and 1.
QColor Mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The dark fill of a switch that is on: the accent sunk far enough that the light
// label keeps its contrast.
QColor OnFill(const QColor &accent) { return Mix(pal::FaceDown, accent, 0.30); }

// Round caps and joins make the short strokes and polyline corners of the icons end softly. The
// width is in the painter's current units, so it grows with any scaling transform the caller has
// set.
void Pen(QPainter &p, const QColor &c, double w)
{
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
}

// Draws on a 10 x 10 grid centred in r and sized by the shorter side: for r of 20 x 16, u = 1.6,
// so grid point (3, 3) lands 4.8 right of and below the centre. Brush and pen both start as ink,
// so outline-only cases clear the brush and solid-only cases clear the pen. Logo alone ignores the
// grid and is laid out from r's left edge and height.
void PaintIcon(QPainter &p, const QRectF &r, Icon icon, const QColor &ink)
{
    const double s = std::min(r.width(), r.height());
    const QPointF c = r.center();
    const double u = s / 10.0; // one icon unit: the icons are drawn on a 10 x 10 grid
    // Grid x grows to the right and grid y grows downward, both from the centre of r.
    auto pt = [&](double x, double y) { return QPointF(c.x() + x * u, c.y() + y * u); };
    p.setBrush(ink);
    // At least one unit wide so that strokes survive on tiny icons; at u = 1.6 the pen is 1.44
    // wide.
    Pen(p, ink, std::max(1.0, u * 0.9));
    // A right-pointing triangle from x0 to its tip at x1 on the centre line, spanning -h to h
    // vertically, drawn with whatever brush and pen are current.
    auto tri = [&](double x0, double x1, double h) {
        QPolygonF t{pt(x0, -h), pt(x1, 0), pt(x0, h)};
        p.drawPolygon(t);
    };
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Logo: {
        // The Zorvex mark: a bold Z cut from two bars and a diagonal, in the green.
        p.setPen(Qt::NoPen);
        p.setBrush(pal::Green);
        // The Z is 62% of r's height and 1.1 times as wide as it is tall, and t is its bar
        // thickness. For a height of 20: h = 12.4, w = 13.64 and t = 2.728.
        const double h = r.height() * 0.62, w = h * 1.1, x = r.left() + r.height() * 0.3,
                     y = c.y() - h / 2, t = h * 0.22;
        // Ten points trace the top bar, the diagonal and the bottom bar as one outline, so the
        // letter fills as a single polygon; the diagonal's horizontal width is 1.3 t.
        QPolygonF z{{x, y}, {x + w, y}, {x + w, y + t}, {x + t * 1.3, y + h - t}, {x + w, y + h - t},
                    {x + w, y + h}, {x, y + h}, {x, y + h - t}, {x + w - t * 1.3, y + t}, {x, y + t}};
        p.drawPolygon(z);
        // Three level bars after it, the console's own emblem.
        p.setBrush(ink);
        // The bars begin 0.35 h after the Z; each is bw wide, and they are set 1.7 bw apart.
        const double bx = x + w + h * 0.35, bw = h * 0.18;
        for (int i = 0; i < 3; ++i) {
            // The heights are 0.45 h, 0.725 h and h, all standing on the Z's baseline, so the last
            // bar is as tall as the letter.
            const double bh = h * (0.45 + 0.275 * i);
            p.drawRect(QRectF(bx + i * bw * 1.7, y + h - bh, bw, bh));
        }
        break;
    }
    case Icon::Minimize:
        p.drawLine(pt(-3, 3), pt(3, 3));
        break;
    case Icon::Maximize:
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(pt(-3, -3), pt(3, 3)));
        break;
    case Icon::Close:
        p.drawLine(pt(-3, -3), pt(3, 3));
        p.drawLine(pt(-3, 3), pt(3, -3));
        break;
    case Icon::Record:
        // The red disc ignores ink, and with no pen its edge lies exactly at a radius of 3.4
        // units.
        p.setPen(Qt::NoPen);
        p.setBrush(pal::Red);
        p.drawEllipse(c, 3.4 * u, 3.4 * u);
        break;
    case Icon::Play:
        p.setPen(Qt::NoPen);
        // A play triangle followed by two bars.
        tri(-4.5, 0.5, 3.5);
        p.drawRect(QRectF(pt(1.8, -3.5), pt(3.0, 3.5)));
        p.drawRect(QRectF(pt(3.8, -3.5), pt(5.0, 3.5)));
        break;
    case Icon::Cue: {
        // A flag on a pole: the stored cue point.
        p.drawLine(pt(-2.5, -4), pt(-2.5, 4));
        p.setPen(Qt::NoPen);
        QPolygonF f{pt(-2.5, -4), pt(3.5, -2.2), pt(-2.5, -0.4)};
        p.drawPolygon(f);
        break;
    }
    case Icon::CuePlay: {
        p.drawLine(pt(-5, -4), pt(-5, 4));
        p.setPen(Qt::NoPen);
        QPolygonF f{pt(-5, -4), pt(-0.5, -2.4), pt(-5, -0.8)};
        p.drawPolygon(f);
        tri(0.5, 5, 3.2);
        break;
    }
    case Icon::BackToTop:
        p.drawLine(pt(-4.5, -3.5), pt(-4.5, 3.5));
        p.setPen(Qt::NoPen);
        {
            QPolygonF a{pt(-3.8, 0), pt(0.6, -3.5), pt(0.6, 3.5)};
            QPolygonF b{pt(0.6, 0), pt(5, -3.5), pt(5, 3.5)};
            p.drawPolygon(a);
            p.drawPolygon(b);
        }
        break;
    case Icon::Minus:
        p.drawLine(pt(-3, 0), pt(3, 0));
        break;
    case Icon::Plus:
        p.drawLine(pt(-3, 0), pt(3, 0));
        p.drawLine(pt(0, -3), pt(0, 3));
        break;
    case Icon::Prev:
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{pt(2, -3.5), pt(-3, 0), pt(2, 3.5)});
        break;
    case Icon::Next:
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{pt(-2, -3.5), pt(3, 0), pt(-2, 3.5)});
        break;
    case Icon::LoopIn:
        // Two brackets: a loop being set.
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{pt(-1.5, -4), pt(-4, -4), pt(-4, 4), pt(-1.5, 4)});
        p.drawPolyline(QPolygonF{pt(1.5, -4), pt(4, -4), pt(4, 4), pt(1.5, 4)});
        break;
    case Icon::LoopOut:
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{pt(-1, -4), pt(-4, -4), pt(-4, 4), pt(-1, 4)});
        p.drawLine(pt(-1.5, 0), pt(4, 0));
        p.drawPolyline(QPolygonF{pt(1.8, -2.2), pt(4, 0), pt(1.8, 2.2)});
        break;
    case Icon::LoopSong: {
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are sixteenths of a degree, counted counter-clockwise from three o'clock.
        // Starting at 30 degrees and sweeping 300 leaves a 60-degree gap around three o'clock,
        // beside which the arrowhead sits.
        p.drawArc(QRectF(pt(-4, -3.5), pt(4, 3.5)), 30 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF{pt(2.2, -4.6), pt(5.2, -2.2), pt(1.8, -0.8)});
        break;
    }
    case Icon::Load:
        p.drawLine(pt(0, -4.5), pt(0, 1.5));
        p.drawPolyline(QPolygonF{pt(-3, -1), pt(0, 2), pt(3, -1)});
        p.drawLine(pt(-4.5, 4.2), pt(4.5, 4.2));
        break;
    case Icon::Headphones:
        p.setBrush(Qt::NoBrush);
        // The upper half of the ellipse forms the headband over the two ear pads.
        p.drawArc(QRectF(pt(-4, -4.5), pt(4, 3.5)), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(pt(-4.8, -0.5), pt(-2.2, 4.5)), u, u);
        p.drawRoundedRect(QRectF(pt(2.2, -0.5), pt(4.8, 4.5)), u, u);
        break;
    case Icon::Power:
        p.setBrush(Qt::NoBrush);
        // A start of 120 degrees and a sweep of 300 leave a gap from 60 to 120 degrees, centred on
        // twelve o'clock, where the vertical stroke stands.
        p.drawArc(QRectF(pt(-3.6, -3.2), pt(3.6, 4.0)), 120 * 16, 300 * 16);
        p.drawLine(pt(0, -4.2), pt(0, 0.2));
        break;
    case Icon::Folder:
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(pt(-4.5, -3.2), pt(-0.5, -1.6)));
        p.drawRect(QRectF(pt(-4.5, -2), pt(4.5, 3.8)));
        break;
    case Icon::Sliders:
        p.drawLine(pt(-4, -2.5), pt(4, -2.5));
        p.drawLine(pt(-4, 2.5), pt(4, 2.5));
        p.setPen(Qt::NoPen);
        p.drawEllipse(pt(-1.5, -2.5), 1.6 * u, 1.6 * u);
        p.drawEllipse(pt(2, 2.5), 1.6 * u, 1.6 * u);
        break;
    case Icon::ArrowUp:
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{pt(-3.5, 2), pt(0, -2.5), pt(3.5, 2)});
        break;
    case Icon::ArrowDown:
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{pt(-3.5, -2), pt(0, 2.5), pt(3.5, -2)});
        break;
    case Icon::SearchNext:
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(pt(-1.2, -1), 2.8 * u, 2.8 * u);
        p.drawLine(pt(0.9, 1.1), pt(3.6, 3.8));
        break;
    case Icon::PreviewPlay:
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(pt(-4.5, -4.5), pt(1.5, 2.5)), 0, 180 * 16);
        p.drawLine(pt(-4.5, -1), pt(-4.5, 2.5));
        p.drawLine(pt(1.5, -1), pt(1.5, 2.5));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        tri(2.2, 5.2, 2.4);
        break;
    case Icon::Zero:
        // Back to the centre detent: two arrows closing on a centre bar.
        p.drawLine(pt(0, -3.5), pt(0, 3.5));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{pt(-5, -2.5), pt(-1.5, 0), pt(-5, 2.5)});
        p.drawPolygon(QPolygonF{pt(5, -2.5), pt(1.5, 0), pt(5, 2.5)});
        break;
    }
}

} // namespace

// Resolves the state first. Selected states are on, and looks with lampWhenLit also light on Over
// and Down. The fill is then chosen with hover and then press overriding it: a SelDown face takes
// OnFill moved 70% toward FaceDown.
void PaintButtonFace(QPainter &p, const QRectF &r, const ButtonLook &look, FaceState s)
{
    const bool on = s == FaceState::Sel || s == FaceState::SelOver || s == FaceState::SelDown ||
                    (look.lampWhenLit && (s == FaceState::Over || s == FaceState::Down));
    const bool over = s == FaceState::Over || s == FaceState::SelOver;
    const bool down = s == FaceState::Down || s == FaceState::SelDown;
    // The danger flag swaps in red for every accented part at once: the fill, the outline, the
    // lamp and the icon ink.
    const QColor accent = look.danger ? pal::Red : look.accent;
    QColor fill = on ? OnFill(accent) : pal::Face;
    if (over)
        fill = on ? Mix(OnFill(accent), accent, 0.08) : pal::FaceHi;
    if (down)
        fill = on ? Mix(OnFill(accent), pal::FaceDown, 0.7) : pal::FaceDown;

    p.save();
    // The face is opaque: r is filled with the panel colour first, so antialiased corners blend
    // into the panel and not into whatever r held before.
    p.fillRect(r, pal::Panel);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The corner radius is 3, or a quarter of the height on short faces: a face 8 high gets 2.
    const double rad = std::min(3.0, r.height() / 4);
    // The half-pixel inset centres the one-wide outline on pixel centres, keeping it inside r.
    const QRectF body = r.adjusted(0.5, 0.5, -0.5, -0.5);
    // Raised faces get light from above; a pressed face is sunk with the shadow on top.
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    if (down) {
        g.setColorAt(0, fill.darker(135));
        g.setColorAt(0.35, fill);
        g.setColorAt(1, fill);
    } else {
        g.setColorAt(0, fill.lighter(118));
        g.setColorAt(1, fill.darker(112));
    }
    p.setBrush(g);
    // Hover is shown by an outline in the accent, not by the fill alone; a pressed face
    // is sunk below the panel with a dimmed accent rim.
    if (over)
        Pen(p, accent, 1.0);
    else if (down)
        Pen(p, accent.darker(125), 1.0);
    else
        Pen(p, pal::Edge, 1.0);
    p.drawRoundedRect(body, rad, rad);
    if (on) {
        // A lit lamp along the top edge: the switch's on state has a shape of its own.
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // The lamp is 12% of the face's height but at least 1.5, so a face 20 high gets 2.4; it is
        // inset 3 at each side and rounded into a pill.
        const double lamp = std::max(1.5, r.height() * 0.12);
        p.drawRoundedRect(QRectF(r.left() + 3, r.top() + 1.5, r.width() - 6, lamp), lamp / 2, lamp / 2);
    }
    if (look.icon != Icon::None) {
        QRectF ir = r.adjusted(2, 2, -2, -2);
        // A pressed icon moves one unit right and down to follow the sunk face.
        if (down)
            ir.translate(1, 1);
        QColor ink = pal::Ink;
        if (on && look.icon != Icon::Record)
            ink = accent.lighter(125);
        PaintIcon(p, ir, look.icon, ink);
    }
    p.restore();
}

// angle is in degrees clockwise from the knob's minimum, over a 270-degree sweep. Bipolar knobs
// rest at 135, the middle of the sweep, and the others rest at 0; the lit arc runs from the rest
// point to angle.
void PaintKnob(QPainter &p, const QRectF &r, double angle, bool bipolar, bool over,
               const QColor &accent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = r.center();
    const double R = r.width() / 2;
    // Value ring: the dark track over the whole sweep, the lit part from the rest point.
    const QRectF ring(c.x() - R + 1.5, c.y() - R + 1.5, 2 * R - 3, 2 * R - 3);
    QPen track(pal::Well, 2.6);
    track.setCapStyle(Qt::FlatCap);
    p.setPen(track);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles counter-clockwise from three o'clock in 1/16 degrees; the
    // knob's minimum sits at 135 degrees clockwise from there.
    auto qtAngle = [](double a) { return int(std::lround(-(135 + a) * 16)); };
    p.drawArc(ring, qtAngle(0), -270 * 16);
    const double rest = bipolar ? 135.0 : 0.0;
    // Within half a degree of the rest point only the track is drawn. For a bipolar knob at 90
    // degrees, the span is -(90 - 135) * 16 = +720, a 45-degree arc turning back toward the
    // minimum.
    if (std::abs(angle - rest) > 0.5) {
        QPen lit(over ? accent.lighter(125) : accent, 2.6);
        lit.setCapStyle(Qt::FlatCap);
        p.setPen(lit);
        p.drawArc(ring, qtAngle(rest), int(std::lround(-(angle - rest) * 16)));
    }
    // Body: a turned cap lit from the top left.
    const double br = R - 4.5;
    // The highlight sits above and left of the centre, and a radius of 1.6 br keeps the darkest
    // stop beyond most of the rim.
    QRadialGradient g(c.x() - br * 0.35, c.y() - br * 0.45, br * 1.6);
    g.setColorAt(0, over ? QColor(0x5a, 0x68, 0x6c) : QColor(0x4a, 0x56, 0x5a));
    g.setColorAt(0.55, over ? QColor(0x34, 0x3f, 0x42) : QColor(0x2b, 0x34, 0x37));
    g.setColorAt(1, QColor(0x15, 0x1a, 0x1c));
    p.setBrush(g);
    Pen(p, over ? accent : QColor(0x0a, 0x0c, 0x0d), over ? 1.2 : 1.0);
    p.drawEllipse(c, br, br);
    // Pointer line from near the centre to the rim.
    const double th = (135 + angle) * kPi / 180;
    const QPointF dir(std::cos(th), std::sin(th));
    Pen(p, pal::Ink, std::max(1.6, R * 0.14));
    // The pointer runs from 25% to 90% of the cap's radius, leaving the centre clear.
    p.drawLine(c + dir * (br * 0.25), c + dir * (br * 0.9));
    p.restore();
}

// The logo as a faint watermark: the opacity covers both the muted bars and the green Z, which
// PaintIcon colours itself.
void PaintEmblem(QPainter &p, const QRectF &r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(0.3);
    PaintIcon(p, r, Icon::Logo, pal::Muted);
    p.restore();
}

namespace {

// Letters on a grid 4 wide and 6 tall (I is 2 wide), each a few polylines.
struct StrokeLetter {
    char c;
    // The grid width used for advancing, 4 or 2; each letter is then followed by kLetterGap.
    double width;
    // Each inner vector is one polyline in grid units, with y counted downward from the letter's
    // top.
    std::vector<std::vector<QPointF>> lines;
};

const std::vector<StrokeLetter> &StrokeLetters()
{
    // Built once on first use. Only these letters exist; FindLetter returns null for any other
    // character.
    static const std::vector<StrokeLetter> letters = {
        {'A', 4, {{{0, 6}, {2, 0}, {4, 6}}, {{0.7, 4}, {3.3, 4}}}},
        {'B', 4, {{{0, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}}}},
        {'D', 4, {{{0, 0}, {0, 6}, {2.5, 6}, {4, 4.5}, {4, 1.5}, {2.5, 0}, {0, 0}}}},
        {'H', 4, {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}}},
        {'I', 2, {{{1, 0}, {1, 6}}, {{0, 0}, {2, 0}}, {{0, 6}, {2, 6}}}},
        {'L', 4, {{{0, 0}, {0, 6}, {4, 6}}}},
        {'M', 4, {{{0, 6}, {0, 0}, {2, 4}, {4, 0}, {4, 6}}}},
        {'O', 4, {{{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}}}},
        {'R', 4, {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}}},
        {'W', 4, {{{0, 0}, {1, 6}, {2, 2.5}, {3, 6}, {4, 0}}}},
    };
    return letters;
}

// A linear search of the small table; lowercase letters, spaces and digits are not in it and give
// null.
const StrokeLetter *FindLetter(char c)
{
    for (const StrokeLetter &l : StrokeLetters())
        if (l.c == c)
            return &l;
    return nullptr;
}

constexpr double kLetterGap = 1.6; // grid units between letters

} // namespace

// Adds width plus gap for each known letter, drops the final gap, and scales grid units by height
// / 6. For "LOAD" at height 12: (4 * 5.6 - 1.6) * 2 = 41.6. Empty text gives 0.
double StrokeTextWidth(const std::string &text, double height)
{
    double w = 0;
    for (char c : text)
        if (const StrokeLetter *l = FindLetter(c))
            w += l->width + kLetterGap;
    return text.empty() ? 0 : (w - kLetterGap) * height / 6.0;
}

void PaintStrokeText(QPainter &p, const QRectF &r, const std::string &text, const QColor &colour)
{
    // The stroke's half width inside the box on every side.
    const double inset = 0.5;
    // A box 7 high gives a scale of exactly 1: six grid rows plus half a stroke above and below.
    const double scale = (r.height() - 2 * inset) / 6.0;
    // On whole pixels plus a half, so one-pixel strokes at the design size stay crisp.
    double x = std::floor(r.center().x() - StrokeTextWidth(text, r.height() - 2 * inset) / 2) + inset;
    const double y = r.top() + inset;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    QPen pen(colour, scale); // one grid unit: one pixel at the design size
    // Square caps carry the stroke ends half a width past the points so corners close fully, and
    // miter joins keep the corners sharp.
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    for (char c : text) {
        const StrokeLetter *l = FindLetter(c);
        // Unknown characters are skipped without any advance, as in StrokeTextWidth, so the
        // centring matches what is drawn.
        if (!l)
            continue;
        for (const auto &line : l->lines) {
            QPolygonF poly;
            for (const QPointF &q : line)
                poly << QPointF(x + q.x() * scale, y + q.y() * scale);
            p.drawPolyline(poly);
        }
        x += (l->width + kLetterGap) * scale;
    }
    p.restore();
}

// The rim is the edge colour moved 25% toward the tint; the rectangle is inset half a pixel and
// rounded by 4.
void PaintPanel(QPainter &p, const QRectF &r, const QColor &tint)
{
    // Flat, so that the opaque pictures of knobs and faders sit on it without a seam;
    // the tint shows only in the rim.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(pal::Panel);
    Pen(p, Mix(pal::Edge, tint, 0.25), 1.0);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.restore();
}

// A recessed box: a near-black outline, plus a lighter line along the bottom edge as the lip that
// catches the light.
void PaintWell(QPainter &p, const QRectF &r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(pal::Well);
    Pen(p, QColor(0x06, 0x08, 0x08), 1.0);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    Pen(p, QColor(0x2a, 0x33, 0x35), 1.0);
    // QRectF's bottom() is top plus height, so bottom() - 0.5 is the centre of the last pixel row.
    p.drawLine(QPointF(r.left() + 2, r.bottom() - 0.5), QPointF(r.right() - 2, r.bottom() - 0.5));
    p.restore();
}

// The radius is half the shorter side, so the ends are fully round: a groove 4 wide gets a radius
// of 2.
void PaintGroove(QPainter &p, const QRectF &r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor(0x05, 0x06, 0x07));
    Pen(p, QColor(0x30, 0x3a, 0x3d), 1.0);
    const double rr = std::min(r.width(), r.height()) / 2;
    p.drawRoundedRect(r, rr, rr);
    p.restore();
}

// The Position kind is a flat recessed bar and returns early. Every other kind is a groove in a
// slot 3 wide for Small and 4 wide otherwise, inset 3 from the ends, with scale ticks and, for
// some kinds, a centre mark.
void PaintTrack(QPainter &p, const QRectF &r, TrackKind kind, bool vertical, bool over,
                const QColor &accent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(r, over ? QColor(0x20, 0x27, 0x2a) : pal::Panel);
    if (kind == TrackKind::Position) {
        // The song bar: a recessed strip with quarter marks.
        p.fillRect(r, pal::Well);
        Pen(p, over ? accent : pal::Edge, 1.0);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        Pen(p, QColor(0x3a, 0x46, 0x4a), 1.0);
        for (int i = 1; i < 4; ++i) {
            const double x = r.left() + r.width() * i / 4;
            p.drawLine(QPointF(x, r.top() + 2), QPointF(x, r.bottom() - 2));
        }
        p.restore();
        return;
    }
    const double slot = kind == TrackKind::Small ? 3 : 4;
    QRectF groove = vertical
                        ? QRectF(r.center().x() - slot / 2, r.top() + 3, slot, r.height() - 6)
                        : QRectF(r.left() + 3, r.center().y() - slot / 2, r.width() - 6, slot);
    // Scale ticks beside the groove; the pitch and the crossfader mark their centre.
    const int ticks = kind == TrackKind::Small ? 4 : 10;
    Pen(p, over ? accent.darker(130) : QColor(0x4a, 0x58, 0x5c), 1.0);
    for (int i = 0; i <= ticks; ++i) {
        const double t = double(i) / ticks;
        const bool major = i == 0 || i == ticks || 2 * i == ticks;
        if (vertical) {
            // Vertical ticks run from 6 below the top to 6 above the bottom, on both sides.
            const double y = r.top() + 6 + (r.height() - 12) * t;
            const double len = major ? 5 : 3;
            p.drawLine(QPointF(r.left() + 1, y), QPointF(r.left() + 1 + len, y));
            p.drawLine(QPointF(r.right() - 1 - len, y), QPointF(r.right() - 1, y));
        } else if (kind != TrackKind::Small) {
            const double x = r.left() + 7 + (r.width() - 14) * t;
            const double len = major ? 4 : 2;
            p.drawLine(QPointF(x, r.top() + 1), QPointF(x, r.top() + 1 + len));
            p.drawLine(QPointF(x, r.bottom() - 1 - len), QPointF(x, r.bottom() - 1));
        }
    }
    // The centre mark is drawn in the accent: a short line from the left edge at mid-height when
    // vertical, or down from the top edge at mid-width otherwise.
    if (kind == TrackKind::Pitch || kind == TrackKind::Cross || kind == TrackKind::Small) {
        Pen(p, accent, 1.2);
        if (vertical)
            p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.left() + 4, r.center().y()));
        else
            p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.top() + 3));
    }
    // The groove is painted last, over any tick or mark that crosses it.
    PaintGroove(p, groove);
    p.restore();
}

namespace {
// The song-position cursor has nearly square corners, and fader caps are rounded by 2.5.
QPainterPath CursorShape(const QRectF &r, TrackKind kind)
{
    QPainterPath path;
    const double rr = kind == TrackKind::Position ? 1.0 : 2.5;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), rr, rr);
    return path;
}
} // namespace

// The Position cursor is a flat accent block, brighter on hover. A fader cap's gradient runs along
// the track's axis, with a dark step between 0.45 and 0.55 under the index line.
void PaintCursor(QPainter &p, const QRectF &r, TrackKind kind, bool vertical, bool over,
                 const QColor &accent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (kind == TrackKind::Position) {
        p.fillRect(r, over ? accent.lighter(130) : accent);
        p.restore();
        return;
    }
    // A fader cap: ridged metal with a bright index line across the middle.
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    const QColor a = over ? QColor(0x8c, 0x9a, 0x9e) : QColor(0x6d, 0x79, 0x7c);
    const QColor b = over ? QColor(0x4b, 0x56, 0x59) : QColor(0x38, 0x41, 0x44);
    g.setColorAt(0, a);
    g.setColorAt(0.45, b);
    g.setColorAt(0.55, b.darker(120));
    g.setColorAt(1, a.darker(115));
    p.setBrush(g);
    Pen(p, over ? accent : QColor(0x0c, 0x0f, 0x10), 1.0);
    p.drawPath(CursorShape(r, kind));
    Pen(p, over ? accent.lighter(130) : pal::Ink, kind == TrackKind::Small ? 1.0 : 1.6);
    if (vertical)
        p.drawLine(QPointF(r.left() + 2.5, r.center().y()), QPointF(r.right() - 2.5, r.center().y()));
    else
        p.drawLine(QPointF(r.center().x(), r.top() + 2.5), QPointF(r.center().x(), r.bottom() - 2.5));
    p.restore();
}

// The orientation is ignored. Antialiasing is off so every mask pixel is pure black (cursor) or
// pure white (track).
void PaintCursorMask(QPainter &p, const QRectF &r, TrackKind kind, bool)
{
    p.save();
    p.fillRect(r, Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The mask is hard-edged: every pixel is either cursor or track. Fader caps lose
    // their corner pixels, so the track shows round them.
    const QRectF inner = r;
    // A cut of one unit trims each corner of a fader cap diagonally; the Position cursor keeps a
    // full rectangle.
    const double cut = kind == TrackKind::Position ? 0 : 1;
    QPolygonF octagon{{inner.left() + cut, inner.top()},      {inner.right() - cut, inner.top()},
                      {inner.right(), inner.top() + cut},     {inner.right(), inner.bottom() - cut},
                      {inner.right() - cut, inner.bottom()},  {inner.left() + cut, inner.bottom()},
                      {inner.left(), inner.bottom() - cut},   {inner.left(), inner.top() + cut}};
    p.drawPolygon(octagon);
    p.restore();
}

// A dark gradient with seven faint vertical lines, at eighths of the width, and a horizontal
// centre line. Hover thickens the outline into the accent and adds corner ticks.
void PaintDisplayFace(QPainter &p, const QRectF &r, bool over, const QColor &accent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x0c, 0x12, 0x11));
    g.setColorAt(1, QColor(0x05, 0x07, 0x07));
    p.fillRect(r, g);
    // Faint beat grid and a centre line, so the empty display still reads as a display.
    Pen(p, QColor(0x16, 0x21, 0x1f), 1.0);
    for (int i = 1; i < 8; ++i) {
        const double x = r.left() + r.width() * i / 8;
        p.drawLine(QPointF(x, r.top() + 2), QPointF(x, r.bottom() - 2));
    }
    p.drawLine(QPointF(r.left() + 2, r.center().y()), QPointF(r.right() - 2, r.center().y()));
    p.setBrush(Qt::NoBrush);
    Pen(p, over ? accent : pal::Edge, over ? 1.4 : 1.0);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    if (over) {
        // Corner ticks as well as the outline: hover does not depend on colour alone.
        Pen(p, accent, 2.0);
        // The ticks run 6 units along the top edge and down the sides from both top corners.
        const double k = 6;
        p.drawLine(r.topLeft() + QPointF(1, 1), r.topLeft() + QPointF(k, 1));
        p.drawLine(r.topLeft() + QPointF(1, 1), r.topLeft() + QPointF(1, k));
        p.drawLine(r.topRight() + QPointF(-1, 1), r.topRight() + QPointF(-k, 1));
        p.drawLine(r.topRight() + QPointF(-1, 1), r.topRight() + QPointF(-1, k));
    }
    p.restore();
}

namespace {
// The tree's icon kinds by column: 0 generic, 1 drive, 2 folder, 3 closed folder with
// subfolders, 4 open folder, 5 database, 6 list, 7 CD drive, 8 the lists.
void TreeShape(QPainter &p, const QRectF &r, int column, bool mask)
{
    // In mask mode every colour is black, so the mask marks the shape's pixels whatever the icon's
    // colours are. The shapes are laid out in a 16 x 16 cell at r's top-left whatever r's size;
    // columns outside 1 to 8, including 0, fall to the note.
    const QColor folder = mask ? Qt::black : QColor(0xe0, 0xb8, 0x4c);
    const QColor green = mask ? Qt::black : pal::Green;
    const QColor light = mask ? Qt::black : pal::Ink;
    const QColor grey = mask ? Qt::black : QColor(0x8a, 0x98, 0x9c);
    const double x = r.left(), y = r.top();
    p.setPen(Qt::NoPen);
    switch (column) {
    case 1: // hard drive
        p.setBrush(grey);
        p.drawRoundedRect(QRectF(x + 1, y + 5, 14, 7), 1.5, 1.5);
        p.setBrush(green);
        p.drawRect(QRectF(x + 11, y + 8, 2, 2));
        break;
    case 2:
    case 3:
        p.setBrush(folder);
        p.drawRect(QRectF(x + 1, y + 3, 6, 2));
        p.drawRect(QRectF(x + 1, y + 4, 14, 9));
        if (column == 3) {
            // The subfolder line sits inside the folder, so in the mask it stays black like the
            // rest of the folder.
            p.setBrush(mask ? Qt::black : folder.darker(140));
            p.drawRect(QRectF(x + 3, y + 7, 10, 1));
        }
        break;
    case 4: // open folder
        // A factor of 100 leaves the colour unchanged, so in mask mode the back of the folder
        // stays black.
        p.setBrush(folder.darker(mask ? 100 : 125));
        p.drawRect(QRectF(x + 1, y + 3, 13, 10));
        p.setBrush(folder);
        p.drawPolygon(QPolygonF{{x + 3, y + 7}, {x + 16, y + 7}, {x + 14, y + 13}, {x + 1, y + 13}});
        break;
    case 5: // database: stacked discs
        p.setBrush(green);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QRectF(x + 2, y + 2 + i * 4, 12, 5));
        break;
    case 6: // a list: lines on a sheet
        p.setBrush(light);
        p.drawRect(QRectF(x + 2, y + 1, 12, 14));
        // The inner detail is skipped in the mask because it lies inside the shape; the mask stays
        // solid over the whole sheet.
        if (!mask) {
            p.setBrush(QColor(0x2c, 0x35, 0x38));
            for (int i = 0; i < 4; ++i)
                p.drawRect(QRectF(x + 4, y + 3 + i * 3, 8, 1));
        }
        break;
    case 7: // CD
        p.setBrush(grey);
        p.drawEllipse(QRectF(x + 1, y + 1, 14, 14));
        if (!mask) {
            p.setBrush(QColor(0x10, 0x14, 0x15));
            p.drawEllipse(QRectF(x + 6, y + 6, 4, 4));
        }
        break;
    case 8: // the lists: two sheets
        p.setBrush(grey);
        p.drawRect(QRectF(x + 4, y + 1, 11, 12));
        p.setBrush(light);
        p.drawRect(QRectF(x + 1, y + 4, 11, 12));
        break;
    default: // generic: a note
        p.setBrush(green);
        p.drawEllipse(QRectF(x + 3, y + 10, 5, 4));
        p.drawRect(QRectF(x + 7, y + 2, 1.6, 10));
        p.drawRect(QRectF(x + 7, y + 2, 6, 2));
        break;
    }
}
} // namespace

// Antialiasing is off so the icon's edges fall on the same pixels as its mask's edges.
void PaintTreeIcon(QPainter &p, const QRectF &r, int column)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Outside the shape the icon is black, so that OR over the masked background
    // leaves the background alone.
    p.fillRect(r, Qt::black);
    TreeShape(p, r, column, false);
    p.restore();
}

// The same geometry as PaintTreeIcon, with the shape in black on white.
void PaintTreeIconMask(QPainter &p, const QRectF &r, int column)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, Qt::white);
    TreeShape(p, r, column, true);
    p.restore();
}

} // namespace skingen
