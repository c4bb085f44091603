#include "SkinLayout.h"

#include <cmath>
#include <map>
#include <sstream>

namespace skingen {

namespace {

// Knob pictures: 40 per turn, so with the usual 270-degree sweep the strip shows the
// value in steps of 9 degrees and the centre (135 degrees) falls on a picture. The
// loader scales lengths only, never counts or angles, so both editions use 40.
constexpr int kKnobPositions = 40;
constexpr int kAtlasGap = 2;

std::string Colour(const QColor &c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.red(), c.green(), c.blue());
    return buf;
}

class Builder {
public:
    Layout out;

    // ---- atlas -------------------------------------------------------------------
    // Faces are packed in shelves below the window picture, in design units. The gap
    // keeps neighbouring faces apart after scaling rounds their corners.
    QRect Alloc(int w, int h)
    {
        if (shelfX_ + w > kDesignWidth - kAtlasGap) {
            shelfY_ += shelfH_ + kAtlasGap;
            shelfX_ = 0;
            shelfH_ = 0;
        }
        QRect r(shelfX_, shelfY_, w, h);
        shelfX_ += w + kAtlasGap;
        shelfH_ = std::max(shelfH_, h);
        out.atlasBottom = std::max(out.atlasBottom, shelfY_ + shelfH_ + kAtlasGap);
        return r;
    }
    // A whole-width band (knob strips, icon rows).
    QRect AllocBand(int h)
    {
        if (shelfX_ > 0) {
            shelfY_ += shelfH_ + kAtlasGap;
            shelfX_ = 0;
            shelfH_ = 0;
        }
        QRect r(0, shelfY_, kDesignWidth, h);
        shelfY_ += h + kAtlasGap;
        out.atlasBottom = std::max(out.atlasBottom, shelfY_);
        return r;
    }
    QPoint Face(const std::string &key, int w, int h,
                std::function<void(QPainter &, const QRectF &)> paint)
    {
        auto it = faces_.find(key);
        if (it != faces_.end())
            return it->second;
        const QRect r = Alloc(w, h);
        out.faces.push_back({r, std::move(paint)});
        faces_.emplace(key, r.topLeft());
        return r.topLeft();
    }

    // ---- elements ----------------------------------------------------------------
    Element &Add(const std::string &name)
    {
        out.elements.push_back({name, {}});
        return out.elements.back();
    }
    static void Set(Element &e, const std::string &k, const std::string &v) { e.attrs.emplace_back(k, v); }
    static void Set(Element &e, const std::string &k, int v) { e.attrs.emplace_back(k, std::to_string(v)); }
    static void Place(Element &e, int x, int y, int w, int h)
    {
        Set(e, "posx", x);
        Set(e, "posy", y);
        Set(e, "width", w);
        Set(e, "height", h);
    }
    static void Corner(Element &e, const char *prefix, QPoint p)
    {
        Set(e, std::string(prefix) + "x", p.x());
        Set(e, std::string(prefix) + "y", p.y());
    }

    struct ButtonStyle {
        ButtonLook look;
        bool isSwitch = false;
        bool label = false;
        int fontSize = 7; // points, shown at 96 dpi: 9 pixels
    };

    void Button(const std::string &action, int x, int y, int w, int h, const ButtonStyle &style)
    {
        std::ostringstream key;
        key << "button:" << w << 'x' << h << ':' << int(style.look.icon) << ':'
            << Colour(style.look.accent) << style.look.danger << style.look.lampWhenLit;
        auto face = [&](FaceState s) {
            const ButtonLook look = style.look;
            return Face(key.str() + ':' + std::to_string(int(s)), w, h,
                        [look, s](QPainter &p, const QRectF &r) { PaintButtonFace(p, r, look, s); });
        };
        Element &e = Add("button");
        Place(e, x, y, w, h);
        Corner(e, "up", face(FaceState::Up));
        Corner(e, "over", face(FaceState::Over));
        Corner(e, "down", face(FaceState::Down));
        if (style.isSwitch) {
            Set(e, "isswitch", "YES");
            Corner(e, "sel", face(FaceState::Sel));
            Corner(e, "oversel", face(FaceState::SelOver));
            Corner(e, "downsel", face(FaceState::SelDown));
        }
        if (style.label) {
            Set(e, "showlabel", "YES");
            Set(e, "fontname", "DejaVu Sans");
            Set(e, "fontsize", style.fontSize);
            Set(e, "fontcolor", Colour(pal::Ink));
        }
        Set(e, "action", action);
    }
    void Labelled(const std::string &action, int x, int y, int w, int h, bool isSwitch,
                  const QColor &accent = pal::Green, bool danger = false, int fontSize = 7)
    {
        ButtonStyle s;
        s.look.accent = accent;
        s.look.danger = danger;
        s.isSwitch = isSwitch;
        s.label = true;
        s.fontSize = fontSize;
        Button(action, x, y, w, h, s);
    }
    void Iconic(const std::string &action, int x, int y, int w, int h, Icon icon, bool isSwitch,
                const QColor &accent = pal::Green, bool danger = false)
    {
        ButtonStyle s;
        s.look.icon = icon;
        s.look.accent = accent;
        s.look.danger = danger;
        s.isSwitch = isSwitch;
        Button(action, x, y, w, h, s);
    }

    enum class Align { Left, Center, Right };
    struct TextStyle {
        int fontSize = 7; // 9 pixels
        bool bold = true;
        QColor colour = pal::Muted;
        Align align = Align::Center;
    };
    void Text(const std::string &action, int x, int y, int w, int h, const TextStyle &style)
    {
        Element &e = Add("textarea");
        Place(e, x, y, w, h);
        Set(e, "transparent", "YES");
        Set(e, "fontname", "DejaVu Sans");
        Set(e, "fontsize", style.fontSize);
        Set(e, "fontcolor", Colour(style.colour));
        if (style.bold)
            Set(e, "fontbold", "YES");
        Set(e, "fontalign", style.align == Align::Center ? "CENTER" : style.align == Align::Right ? "RIGHT" : "LEFT");
        Set(e, "action", action);
    }
    // A section label: small bold capitals on the panel.
    void Label(const std::string &action, int x, int y, int w, int h = 11)
    {
        Text(action, x, y, w, h, TextStyle{});
    }
    // A value readout on a dark well of the window picture.
    void Readout(const std::string &action, int x, int y, int w, int h, int fontSize,
                 const QColor &colour, Align align = Align::Center, bool bold = true)
    {
        wells_.push_back(QRect(x - 2, y - 1, w + 4, h + 2));
        Text(action, x, y, w, h, TextStyle{fontSize, bold, colour, align});
    }

    void Knob(const std::string &action, int x, int y, int size, bool bipolar, const QColor &accent)
    {
        const std::string key = "knob:" + std::to_string(size) + (bipolar ? "b" : "u") + Colour(accent);
        auto strip = [&](bool over) {
            const std::string k = key + (over ? ":over" : ":up");
            auto it = faces_.find(k);
            if (it != faces_.end())
                return it->second;
            // Two rows of pictures as wide as the window (the loader's wrapping rule).
            const QRect band = AllocBand(2 * size + 1);
            out.strips.push_back({band.x(), band.y(), size, kKnobPositions, bipolar, over, accent});
            faces_.emplace(k, band.topLeft());
            return band.topLeft();
        };
        Element &e = Add("roundslider");
        Set(e, "posx", x);
        Set(e, "posy", y);
        Set(e, "size", size);
        Corner(e, "up", strip(false));
        Corner(e, "over", strip(true));
        Set(e, "positions", kKnobPositions);
        Set(e, "startangle", 135);
        Set(e, "rotation", 270);
        Set(e, "aliasing", 1);
        Set(e, "action", action);
    }

    void Slider(const std::string &action, int x, int y, int w, int h, TrackKind kind, int cw,
                int ch, const QColor &accent, bool mask)
    {
        const bool vertical = h > w;
        std::ostringstream key;
        key << "slider:" << w << 'x' << h << ':' << int(kind) << Colour(accent);
        auto track = [&](bool over) {
            return Face(key.str() + (over ? ":over" : ":up"), w, h, [=](QPainter &p, const QRectF &r) {
                PaintTrack(p, r, kind, vertical, over, accent);
            });
        };
        std::ostringstream ckey;
        ckey << "cursor:" << cw << 'x' << ch << ':' << int(kind) << Colour(accent);
        auto cursor = [&](bool over) {
            return Face(ckey.str() + (over ? ":over" : ":up"), cw, ch, [=](QPainter &p, const QRectF &r) {
                PaintCursor(p, r, kind, vertical, over, accent);
            });
        };
        Element &e = Add("slider");
        Place(e, x, y, w, h);
        Corner(e, "up", track(false));
        Corner(e, "over", track(true));
        Set(e, "cursorwidth", cw);
        Set(e, "cursorheight", ch);
        Corner(e, "cursorup", cursor(false));
        Corner(e, "cursorover", cursor(true));
        if (mask) {
            const QPoint m = Face(ckey.str() + ":mask", cw, ch, [=](QPainter &p, const QRectF &r) {
                PaintCursorMask(p, r, kind, vertical);
            });
            Corner(e, "mask", m);
        }
        Set(e, "markercolor", Colour(accent));
        Set(e, "action", action);
    }

    void BeatDisplay(const std::string &action, int x, int y, int w, int h, const QColor &accent)
    {
        Element &e = Add("beatdisplay");
        Place(e, x, y, w, h);
        Corner(e, "up", Face("display:" + Colour(accent) + ":up", w, h, [=](QPainter &p, const QRectF &r) {
            PaintDisplayFace(p, r, false, accent);
        }));
        Corner(e, "over", Face("display:" + Colour(accent) + ":over", w, h, [=](QPainter &p, const QRectF &r) {
            PaintDisplayFace(p, r, true, accent);
        }));
        Set(e, "datacolor", Colour(accent));
        Set(e, "loopcolor", Colour(QColor(0xf2, 0xd0, 0x3c)));
        Set(e, "cuecolor", Colour(pal::Red));
        Set(e, "cursorcolor", Colour(QColor(0xff, 0xff, 0xff)));
        Set(e, "beatdiffvisible", "YES");
        // The phase indicator sits top centre, where both eyes look when matching beats.
        Set(e, "beatdiffx", (w - 40) / 2);
        Set(e, "beatdiffy", 3);
        Set(e, "action", action);
    }

    void Meter(const std::string &action, int x, int y, int w, int h)
    {
        Element &e = Add("vumeter");
        Place(e, x, y, w, h);
        Set(e, "colorlow", Colour(QColor(0x2f, 0xd8, 0x6b)));
        Set(e, "colormid", Colour(QColor(0xb8, 0xe6, 0x4a)));
        Set(e, "colorhigh", Colour(QColor(0xff, 0x40, 0x30)));
        Set(e, "colormid2", Colour(QColor(0xf5, 0xc4, 0x2c)));
        Set(e, "backcolorlow", Colour(QColor(0x0e, 0x2c, 0x1a)));
        Set(e, "backcolormid", Colour(QColor(0x24, 0x2e, 0x12)));
        Set(e, "backcolorhigh", Colour(QColor(0x36, 0x12, 0x0f)));
        Set(e, "backcolormid2", Colour(QColor(0x33, 0x2a, 0x0e)));
        Set(e, "action", action);
    }

    std::vector<QRect> wells_;

private:
    std::map<std::string, QPoint> faces_;
    int shelfX_ = 0;
    int shelfY_ = kDesignHeight + kAtlasGap;
    int shelfH_ = 0;
};

using A = Builder::Align;

// ---- the window ---------------------------------------------------------------------
// Column and row plan (design units):
//   top bar      y 0..19    logo/about, menu, clock, recorder, window buttons
//   deck A       x 4..284   deck B x 516..796, mixer x 290..510, y 21..319
//   browser      y 322..599 tree, song list, list and auto-DJ tools
constexpr int kDeckW = 280;
constexpr int kDeckAX = 4;
constexpr int kDeckBX = 516;
constexpr int kMixX = 290;

void TopBar(Builder &b)
{
    b.Iconic("about", 4, 2, 62, 16, Icon::Logo, false);
    b.Labelled("menu", 70, 2, 46, 16, false);
    b.Readout("time", 352, 3, 96, 14, 8, pal::Ink);
    // Not a switch: a lit button means the state it names, and recording's lamp is the
    // blinking the display tick gives it while a file is being written.
    b.Iconic("recording", 560, 2, 22, 16, Icon::Record, false, pal::Red, true);
    b.Readout("record_time", 588, 3, 48, 14, 7, pal::Ink);
    b.Iconic("minimize", 730, 2, 20, 16, Icon::Minimize, false);
    b.Iconic("maximize", 752, 2, 20, 16, Icon::Maximize, false);
    b.Iconic("close", 774, 2, 22, 16, Icon::Close, false, pal::Red, true);
}

void Deck(Builder &b, const std::string &d, const std::string &ta, int dx, bool pitchLeft,
          const QColor &accent)
{
    // Header: the song name, then the waveform.
    b.Readout(d + "_songname", dx + 4, 23, kDeckW - 8, 16, 8, pal::Ink, A::Left);
    b.BeatDisplay(d, dx, 43, kDeckW, 50, accent);
    // Songs are dropped on the title or the waveform. The area takes no clicks, and is
    // made after both so that a drop finds it above them.
    {
        Element &e = b.Add("droparea");
        Builder::Place(e, dx, 22, kDeckW, 93 - 22);
        Builder::Set(e, "action", d);
    }
    b.Slider(d + "_pos", dx, 95, kDeckW, 8, TrackKind::Position, 6, 8, accent, false);

    // Readouts: BPM, pitch, elapsed, remaining, and the load button.
    struct Cell { const char *label; const char *value; int w; };
    const Cell cells[] = {{"disp_bpm", "_bpm", 50}, {"disp_pitch", "_pitch", 52},
                          {"disp_time", "_elapsed", 67}, {"disp_left", "_remained", 67}};
    int cx = dx;
    for (const Cell &c : cells) {
        b.Label(ta + c.label, cx, 106, c.w);
        b.Readout(d + c.value, cx + 3, 118, c.w - 6, 16, 9, accent);
        cx += c.w + 2;
    }
    b.Label(ta + "loadnext", cx, 106, dx + kDeckW - cx);
    b.Iconic(d + "_load", cx + 4, 118, dx + kDeckW - cx - 8, 17, Icon::Load, false, accent);

    // Pitch column on the deck's outer edge.
    const int px = pitchLeft ? dx : dx + kDeckW - 36;
    // It ends above the effect slots, which take the deck's whole width.
    b.Label(ta + "pitch", px, 139, 36);
    b.Slider(d + "_pitch", px + 7, 151, 22, 80, TrackKind::Pitch, 22, 12, accent, true);
    b.Label(ta + "bendp", px - 2, 233, 40);
    b.Iconic(d + "_bend_down", px, 245, 17, 14, Icon::Minus, false, accent);
    b.Iconic(d + "_bend_up", px + 19, 245, 17, 14, Icon::Plus, false, accent);
    b.Label(ta + "resetp", px - 2, 261, 40);
    b.Iconic(d + "_reset_pitch", px + 4, 273, 28, 14, Icon::Zero, false, accent);

    // Loops, cue points, deck tools, transport and the deck's four effect slots.
    const int x0 = pitchLeft ? dx + 42 : dx;
    b.Label(ta + "loopbeats", x0, 139, 238);
    const char *lengths[] = {"_loop_half", "_loop_1", "_loop_2", "_loop_4", "_loop_8", "_loop_16"};
    // Plain buttons: a click sets a loop, no lit state could follow the loop's end.
    for (int i = 0; i < 6; ++i)
        b.Labelled(d + lengths[i], x0 + 40 * i, 151, 38, 16, false, accent);

    b.Label(ta + "loopinend", x0, 169, 44);
    b.Label(ta + "loopout", x0 + 46, 169, 36);
    b.Label(ta + "endpoint", x0 + 84, 169, 54);
    b.Label(ta + "loopresize", x0 + 140, 169, 54);
    b.Iconic(d + "_loop_in_end", x0, 181, 44, 16, Icon::LoopIn, false, accent);
    b.Iconic(d + "_loop_out", x0 + 46, 181, 36, 16, Icon::LoopOut, false, accent);
    b.Iconic(d + "_loop_prev", x0 + 84, 181, 26, 16, Icon::Prev, false, accent);
    b.Iconic(d + "_loop_next", x0 + 112, 181, 26, 16, Icon::Next, false, accent);
    b.Iconic(d + "_loop_less", x0 + 140, 181, 26, 16, Icon::Minus, false, accent);
    b.Iconic(d + "_loop_more", x0 + 168, 181, 26, 16, Icon::Plus, false, accent);
    b.Iconic(d + "_loop_song", x0 + 196, 181, 42, 16, Icon::LoopSong, true, accent);

    b.Label(ta + "cuepoints", x0, 199, 238);
    for (int i = 0; i < 8; ++i)
        b.Labelled(d + "_cue" + std::to_string(i + 1), x0 + 30 * i, 211, 28, 16, true, accent);

    b.Labelled(d + "_reverse", x0, 230, 58, 16, true, accent);
    b.Labelled(d + "_brake", x0 + 60, 230, 58, 16, true, accent);
    b.Labelled(d + "_slow_bpm", x0 + 120, 230, 58, 16, true, accent);
    b.Labelled(d + "_edit_bpm", x0 + 180, 230, 58, 16, false, accent);

    b.Label(ta + "cp", x0 + 42, 248, 56);
    b.Label(ta + "cue", x0 + 100, 248, 56);
    b.Label(ta + "pp", x0 + 158, 248, 80);
    b.Iconic(d + "_back_to_top", x0, 260, 40, 28, Icon::BackToTop, false, accent);
    b.Iconic(d + "_cue_play", x0 + 42, 260, 56, 28, Icon::CuePlay, false, accent);
    b.Iconic(d + "_cue", x0 + 100, 260, 56, 28, Icon::Cue, false, accent);
    // Not a switch: playing also starts and stops without this button (cue, sync, auto-DJ,
    // the song's end), so a lamp that flips on clicks would soon say the opposite.
    b.Iconic(d + "_play_pause", x0 + 158, 260, 80, 28, Icon::Play, false, accent);

    // Two slots a row across the whole deck: a name as long as "Decimator (LADSPA)"
    // fits, so that the same effect in two plug-in formats can be told apart.
    for (int i = 0; i < 4; ++i) {
        const int sx = dx + (i % 2) * 140, sy = 291 + (i / 2) * 15;
        const std::string n = std::to_string(i + 1);
        b.Iconic(d + "_fx_on" + n, sx, sy, 12, 13, Icon::Power, true, accent);
        b.Readout(d + "_fx_name" + n, sx + 14, sy + 1, 100, 11, 7, pal::Ink, A::Left, false);
        b.Iconic(d + "_fx_load" + n, sx + 116, sy, 11, 13, Icon::Folder, false, accent);
        b.Iconic(d + "_fx_edit" + n, sx + 128, sy, 11, 13, Icon::Sliders, false, accent);
    }
}

// One channel strip of the mixer. Knobs on the outer side, labels and kill switches
// towards the meters.
void Channel(Builder &b, const std::string &d, const std::string &ta, int sx, bool left,
             const QColor &accent)
{
    const int kx = left ? sx + 4 : sx + 50;  // knob column
    const int lx = left ? sx + 36 : sx + 2;  // label column, 44 wide
    b.Knob(d + "_gain", kx, 23, 28, true, accent);
    b.Label(left ? "ta_labela_gain" : "ta_labelb_gain", lx, 31, 44);
    const char *bands[] = {"high", "mid", "low"};
    for (int i = 0; i < 3; ++i) {
        const int y = 55 + 32 * i;
        b.Knob(d + "_eq_" + bands[i], kx, y, 28, true, accent);
        b.Label(ta + "eq" + bands[i], lx, y, 44);
        b.Labelled(d + "_kill_" + bands[i], lx + 4, y + 13, 36, 14, true, accent, true, 6);
    }
    const int fx = sx + 26;
    b.Knob(d + "_cutoff_filter", fx, 151, 28, true, accent);
    b.Label(ta + "filterlow", sx, 166, 25);
    b.Label(ta + "filterhigh", sx + 55, 166, 27);
    b.Readout(d + "_cutoff", sx + 4, 182, 74, 11, 6, accent);

    // Channel fader and the channel's switches.
    const int fdx = left ? sx + 58 : sx + 4;
    const int bx = left ? sx + 2 : sx + 28;
    b.Slider(d + "_volume", fdx, 198, 20, 92, TrackKind::Fader, 20, 12, accent, true);
    b.Iconic(d + "_monitor", bx, 198, 52, 18, Icon::Headphones, true, accent);
    {
        Builder::ButtonStyle s;
        s.look.accent = accent;
        s.look.lampWhenLit = true;
        s.label = true;
        b.Button(d + "_in_master", bx, 219, 52, 16, s);
    }
    b.Labelled(d + "_boost", bx, 238, 52, 16, false, accent);
    b.Labelled(d + "_mute", bx, 257, 52, 16, false, accent, true);
    b.Labelled(d + "_sync", bx, 276, 52, 16, false, accent);
}

// The mixer's middle column: meters and band faders, with the letters that say which is
// which. No language file names them, so they are part of the window picture.
struct MeterPlace {
    const char *action;
    int x;
    const char *letter;
};
constexpr MeterPlace kMeters[] = {{"decka", 380, "A"}, {"masterl", 392, "L"}, {"masterr", 401, "R"}, {"deckb", 413, "B"}};
constexpr int kMeterTop = 34;
struct BandFader {
    const char *action;
    int y;
    const char *letters;
};
constexpr BandFader kBandFaders[] = {{"fader_high", 211, "HI"}, {"fader_mid", 223, "MID"}, {"fader_low", 235, "LOW"}};
constexpr int kBandFaderX = 390;

void MixerLetters(QPainter &p)
{
    for (const MeterPlace &m : kMeters)
        PaintStrokeText(p, QRectF(m.x - 1, kMeterTop - 9, 9, 7), m.letter, pal::Muted);
    for (const BandFader &f : kBandFaders)
        PaintStrokeText(p, QRectF(370, f.y + 1, kBandFaderX - 372, 7), f.letters, pal::Muted);
}

void Mixer(Builder &b)
{
    Channel(b, "decka", "ta_labela_", kMixX, true, pal::Green);
    Channel(b, "deckb", "ta_labelb_", kMixX + 138, false, pal::Amber);
    // Meters: deck A, master left, master right, deck B, each under its letter (drawn
    // in the window picture, MixerLetters). The meter draws 24 segments with 1-row gaps
    // in (height - 23) div 24 rows each; 120 rows leave one row spare both here (4-row
    // segments) and at 1280 wide (192 rows, 7-row segments).
    for (const MeterPlace &m : kMeters)
        b.Meter(m.action, m.x, kMeterTop, 7, 120);
    // Headphone mix between the cue bus and the programme.
    b.Label("ta_label_cue", 374, 157, 26);
    b.Label("ta_label_pgm", 400, 157, 26);
    b.Knob("cue_pgm_mix", 386, 169, 28, false, pal::Green);
    // The band crossfaders, each beside its band's letters (drawn in the window picture).
    b.Label("ta_label_eqfaders", 370, 199, 60);
    for (const BandFader &f : kBandFaders)
        b.Slider(f.action, kBandFaderX, f.y, 424 - kBandFaderX, 10, TrackKind::Small, 6, 10, pal::Green, true);
    b.Label("ta_label_sync", 372, 278, 56);
    b.Slider("crossfader", 320, 296, 160, 22, TrackKind::Cross, 14, 22, pal::Green, true);
}

void Browser(Builder &b)
{
    b.Label("ta_lists_browser", 4, 324, 160, 15);
    // Song tools above the list.
    struct Tool { const char *action; int w; Icon icon; };
    const Tool tools[] = {{"add", 42, Icon::None},       {"add_dir", 54, Icon::None},
                          {"remove", 58, Icon::None},    {"clear", 46, Icon::None},
                          {"drag_up", 22, Icon::ArrowUp}, {"drag_down", 22, Icon::ArrowDown},
                          {"insert", 50, Icon::None},    {"insert_all", 74, Icon::None}};
    int x = 168;
    for (const Tool &t : tools) {
        if (t.icon == Icon::None)
            b.Labelled(t.action, x, 323, t.w, 16, false);
        else
            b.Iconic(t.action, x, 323, t.w, 16, t.icon, false);
        x += t.w + 2;
    }
    {
        Element &e = b.Add("search");
        Builder::Place(e, 600, 324, 170, 14);
        Builder::Set(e, "backcolor", Colour(pal::Well));
        Builder::Set(e, "fontname", "DejaVu Sans");
        Builder::Set(e, "fontsize", 7);
        Builder::Set(e, "fontcolor", Colour(pal::Ink));
        b.wells_.push_back(QRect(598, 323, 174, 16));
    }
    b.Iconic("search_next", 774, 323, 22, 16, Icon::SearchNext, false);

    {
        Element &e = b.Add("listsview");
        Builder::Place(e, 4, 342, 160, 236);
        Builder::Set(e, "linescolor", Colour(pal::Edge));
        Builder::Set(e, "textcolor", Colour(QColor(0xc8, 0xd4, 0xd0)));
        Builder::Set(e, "textselectedcolor", Colour(QColor(0xff, 0xff, 0xff)));
        Builder::Set(e, "textfocusedcolor", Colour(QColor(0xff, 0xff, 0xff)));
        Builder::Set(e, "cursorcolor", Colour(QColor(0x1d, 0x5e, 0x3a)));
        Builder::Set(e, "cursorfocusedcolor", Colour(QColor(0x2f, 0x3b, 0x3f)));
        Builder::Set(e, "scrollslidercolor", Colour(pal::FaceHi));
        Builder::Set(e, "scrollsliderbordercolor", Colour(QColor(0x5a, 0x6a, 0x70)));
        Builder::Set(e, "fontname", "DejaVu Sans");
        Builder::Set(e, "fontsize", 7);
        const QRect icons = b.AllocBand(16 + 25);
        b.out.treeIcons = icons.topLeft();
        Builder::Corner(e, "icon", icons.topLeft());
    }
    {
        Element &e = b.Add("list");
        Builder::Place(e, 168, 342, 628, 236);
        Builder::Set(e, "fontname", "DejaVu Sans");
        Builder::Set(e, "fontsize", 7);
        Builder::Set(e, "fontcolor", Colour(QColor(0xd2, 0xdc, 0xd8)));
        Builder::Set(e, "cursorfontcolor", Colour(QColor(0xff, 0xff, 0xff)));
        Builder::Set(e, "nextsongcolor", Colour(pal::Amber));
        Builder::Set(e, "insertedcolor", Colour(QColor(0x6f, 0xd3, 0xff)));
        Builder::Set(e, "betweenlines", 3);
        Builder::Set(e, "beforeheader", 2);
        Builder::Set(e, "afterheader", 2);
        Builder::Set(e, "gridcolor", Colour(QColor(0x22, 0x2a, 0x2d)));
        Builder::Set(e, "cursorcolor", Colour(QColor(0x1d, 0x5e, 0x3a)));
        Builder::Set(e, "slidercolor", Colour(pal::FaceHi));
        Builder::Set(e, "generalovercolor", Colour(QColor(0x4b, 0x5a, 0x60)));
        Builder::Set(e, "headercolor", Colour(QColor(0x22, 0x2a, 0x2e)));
        // Also the outline of the scroll thumb, whose fill is the track's: light enough
        // to show on it.
        Builder::Set(e, "headerbordercolor", Colour(QColor(0x8a, 0x9d, 0xa3)));
        Builder::Set(e, "headerovercolor", Colour(pal::Green));
    }

    // Under the tree: the list keeping.
    b.Labelled("list_new", 4, 582, 36, 15, false, pal::Green, false, 6);
    b.Labelled("list_edit", 42, 582, 38, 15, false, pal::Green, false, 6);
    b.Labelled("list_delete", 82, 582, 40, 15, false, pal::Green, false, 6);
    b.Labelled("list_export", 124, 582, 40, 15, false, pal::Green, false, 6);

    // Under the list: the preview player and the automatic mixing.
    b.Iconic("ss_preview", 168, 582, 24, 15, Icon::PreviewPlay, true);
    b.Slider("preview", 196, 585, 300, 9, TrackKind::Position, 6, 9, pal::Green, false);
    // The automatic mixing at the right end, under the list it plays from.
    b.Labelled("random", 530, 582, 62, 15, true);
    b.Labelled("autodj", 598, 582, 66, 15, true);
    b.Labelled("autodj_next", 666, 582, 46, 15, false);
    b.Iconic("autodj_less", 718, 582, 18, 15, Icon::Minus, false);
    b.Readout("auto_dj_time", 740, 583, 34, 13, 7, pal::Ink);
    b.Iconic("autodj_more", 778, 582, 18, 15, Icon::Plus, false);
}

void WindowPicture(QPainter &p, const std::vector<QRect> &wells)
{
    p.fillRect(QRect(0, 0, kDesignWidth, kDesignHeight), pal::Window);
    // Top bar.
    {
        QLinearGradient g(0, 0, 0, 20);
        g.setColorAt(0, QColor(0x1f, 0x26, 0x28));
        g.setColorAt(1, QColor(0x14, 0x19, 0x1a));
        p.fillRect(QRect(0, 0, kDesignWidth, 20), g);
        p.setPen(QPen(pal::Green, 1));
        p.drawLine(QPointF(0, 19.5), QPointF(kDesignWidth, 19.5));
    }
    PaintPanel(p, QRectF(1, 21, 286, 299), pal::Green);
    PaintPanel(p, QRectF(288, 21, 224, 299), QColor(0x80, 0x90, 0x90));
    PaintPanel(p, QRectF(513, 21, 286, 299), pal::Amber);
    PaintPanel(p, QRectF(1, 321, 798, 278), QColor(0x80, 0x90, 0x90));
    // Deck colour bars under each deck's header, so A and B read apart at a glance.
    p.fillRect(QRectF(kDeckAX, 41, kDeckW, 1), pal::Green);
    p.fillRect(QRectF(kDeckBX, 41, kDeckW, 1), pal::Amber);
    // Meter bay (with the meters' letters) and the crossfader bed.
    PaintWell(p, QRectF(376, 23, 48, kMeterTop + 120 + 2 - 23));
    MixerLetters(p);
    PaintWell(p, QRectF(316, 294, 168, 26));
    PaintEmblem(p, QRectF(380, 250, 44, 20));
    // Separators between the deck sections.
    p.setPen(QPen(QColor(0x2a, 0x33, 0x36), 1));
    for (int dx : {kDeckAX, kDeckBX}) {
        p.drawLine(QPointF(dx, 137.5), QPointF(dx + kDeckW, 137.5));
    }
    p.drawLine(QPointF(kMixX, 148.5), QPointF(kMixX + 82, 148.5));
    p.drawLine(QPointF(kMixX + 138, 148.5), QPointF(kMixX + 220, 148.5));
    p.drawLine(QPointF(kMixX, 195.5), QPointF(kMixX + 82, 195.5));
    p.drawLine(QPointF(kMixX + 138, 195.5), QPointF(kMixX + 220, 195.5));
    // Browser: wells for the tree and the list, and a magnifier before the search box.
    PaintWell(p, QRectF(3, 341, 162, 238));
    PaintWell(p, QRectF(167, 341, 630, 238));
    for (const QRect &w : wells)
        PaintWell(p, w);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(pal::Muted, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(586, 329.5), 4, 4);
    p.drawLine(QPointF(589, 332.5), QPointF(593, 336.5));
    p.restore();
}

} // namespace

Layout BuildLayout()
{
    Builder b;
    TopBar(b);
    Deck(b, "decka", "ta_labela_", kDeckAX, true, pal::Green);
    Deck(b, "deckb", "ta_labelb_", kDeckBX, false, pal::Amber);
    Mixer(b);
    Browser(b);
    const std::vector<QRect> wells = b.wells_;
    // The window picture is the first face: the top-left corner of the bitmap.
    b.out.faces.insert(b.out.faces.begin(),
                       FaceJob{QRect(0, 0, kDesignWidth, kDesignHeight),
                               [wells](QPainter &p, const QRectF &) { WindowPicture(p, wells); }});
    return std::move(b.out);
}

int Scaled(int value, int windowWidth)
{
    if (windowWidth == kDesignWidth)
        return value;
    return int(std::nearbyint(value * (double(windowWidth) / kDesignWidth)));
}

QRect StripFrame(int x, int y, int size, int gap, int index, int windowWidth)
{
    int fx = x + (size + gap) * index, fy = y;
    if (fx + size > windowWidth) {
        fx -= (windowWidth / (size + gap)) * (size + gap);
        fy += size + gap;
    }
    return QRect(fx, fy, size, size);
}

QImage PaintEdition(const Layout &layout, int windowWidth, int windowHeight)
{
    auto S = [&](int v) { return Scaled(v, windowWidth); };
    const int bitmapHeight = std::max(S(layout.atlasBottom), windowHeight);
    QImage img(windowWidth, bitmapHeight, QImage::Format_RGB32);
    img.fill(pal::Window);
    QPainter p(&img);
    for (const FaceJob &f : layout.faces) {
        p.save();
        // Faces land exactly where the loader will look: corner and size each scaled
        // and rounded on their own.
        const QRect target(S(f.rect.x()), S(f.rect.y()), S(f.rect.width()), S(f.rect.height()));
        p.setClipRect(target);
        p.translate(target.x(), target.y());
        p.scale(double(target.width()) / f.rect.width(), double(target.height()) / f.rect.height());
        p.translate(-f.rect.x(), -f.rect.y());
        f.paint(p, QRectF(f.rect));
        p.restore();
    }
    for (const StripJob &s : layout.strips) {
        const int size = S(s.size);
        const int positions = s.positions;
        // Picture k is shown for knob angles around (k + 1) steps; picture 0 also serves
        // the minimum, so it is drawn there.
        const double step = 360.0 / positions;
        for (int k = 0; k < positions; ++k) {
            const double angle = k == 0 ? 0.0 : std::min(270.0, (k + 1) * step);
            const QRect r = StripFrame(S(s.x), S(s.y), size, 0, k, windowWidth);
            p.save();
            p.setClipRect(r);
            p.fillRect(r, pal::Panel);
            p.translate(r.x(), r.y());
            p.scale(double(size) / s.size, double(size) / s.size);
            PaintKnob(p, QRectF(0, 0, s.size, s.size), angle, s.bipolar, s.over, s.accent);
            p.restore();
        }
    }
    // Tree icons keep their 16-pixel size in every edition: only their corner scales.
    const QPoint ic(S(layout.treeIcons.x()), S(layout.treeIcons.y()));
    for (int c = 0; c < 9; ++c) {
        PaintTreeIcon(p, QRectF(ic.x() + 16 * c, ic.y(), 16, 16), c);
        PaintTreeIconMask(p, QRectF(ic.x() + 16 * c, ic.y() + 25, 16, 16), c);
    }
    p.end();
    return img;
}

std::string WriteSkinXml(const Layout &layout, int windowWidth, int windowHeight)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    x << "<!-- Zorvex green: two decks with the mixer between them, the browser below. -->\r\n";
    x << "<zorvxskin targetversion=\"5\" screenwidth=\"" << windowWidth << "\" screenheight=\""
      << windowHeight << "\"";
    if (windowWidth != kDesignWidth)
        x << " convertintegersfromwidth=\"" << kDesignWidth << "\"";
    x << " skinname=\"Zorvex green\" multilanguage=\"YES\">\r\n";
    for (const Element &e : layout.elements) {
        x << "  <" << e.name;
        for (const auto &[k, v] : e.attrs)
            x << ' ' << k << "=\"" << v << '"';
        x << "/>\r\n";
    }
    x << "</zorvxskin>\r\n";
    return x.str();
}

} // namespace skingen
