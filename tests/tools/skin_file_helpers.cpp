/*
 * Reads a skin's XML file into a SkinFile made of root attributes and a flat list of empty-tag
 * elements, answers attribute values scaled by the skin's factor, looks up labels in a language
 * file, and draws a still preview of a skin with sample values. ReadSkin sets the factor that Int
 * applies to every length. Rect, KnobFrame and ComposePreview read all geometry through Int, so
 * the preview follows the same scaling. ContrastRatio and MeanColour measure colours for tests of
 * a drawn skin.
 */
#include "skin_file_helpers.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/LibXmlParser.h"
#include "skin/QORActions.h"
#include "skin/QORgraphics.h"
#include "tests/skin/SkinTestHost.h"

namespace zorvex::test {

namespace {

std::optional<long> ParseInt(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const bool hex = text[0] == '$';
    // A leading '$' means hexadecimal. For example, "$1F" gives 31, while "12px" and a bare "$"
    // give nullopt, because the whole text must be consumed and at least one digit read.
    const long v = std::strtol(text.c_str() + (hex ? 1 : 0), &end, hex ? 16 : 10);
    if (*end != '\0' || end == text.c_str() + (hex ? 1 : 0))
        return std::nullopt;
    return v;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

int SkinFile::Int(const SkinElement &e, const std::string &name) const
{
    const auto it = e.attrs.find(name);
    // -1 stands for a missing or unparsable attribute, and callers such as Corner test for it.
    if (it == e.attrs.end())
        return -1;
    const auto v = ParseInt(it->second);
    if (!v)
        return -1;
    // Counts and angles are not lengths: the loader never scales them.
    if (name == "positions" || name == "startangle" || name == "rotation" || name == "aliasing")
        return int(*v);
    if (name == "fontsize")
        return int(std::floor(*v * factor));
    // Lengths are rounded to the nearest value: with factor 1.6, posx 101 becomes 161.6, then 162.
    // Font sizes are floored instead: 11 becomes 17.6, then 17.
    return int(std::nearbyint(*v * factor));
}

int SkinFile::FontSize(const SkinElement &e) const
{
    const int v = Int(e, "fontsize");
    // Sizes below 4 become 5, including the -1 of a missing attribute.
    return v < 4 ? 5 : v;
}

bool SkinFile::Bool(const SkinElement &e, const std::string &name) const
{
    const auto it = e.attrs.find(name);
    // Case-insensitive "YES". Any other value, or none, is false.
    return it != e.attrs.end() && Upper(it->second) == "YES";
}

QColor SkinFile::Colour(const SkinElement &e, const std::string &name) const
{
    const auto it = e.attrs.find(name);
    // Only the seven-character "#RRGGBB" form is read. Anything else falls back to black.
    if (it == e.attrs.end() || it->second.size() != 7 || it->second[0] != '#')
        return Qt::black;
    return QColor(QString::fromStdString(it->second));
}

std::string SkinFile::Str(const SkinElement &e, const std::string &name) const
{
    const auto it = e.attrs.find(name);
    return it == e.attrs.end() ? std::string() : it->second;
}

QRect SkinFile::Rect(const SkinElement &e) const
{
    // A round slider is square, with its side taken from size.
    if (e.name == "roundslider")
        return QRect(Int(e, "posx"), Int(e, "posy"), Int(e, "size"), Int(e, "size"));
    return QRect(Int(e, "posx"), Int(e, "posy"), Int(e, "width"), Int(e, "height"));
}

std::string SkinFile::ShownName() const
{
    const auto get = [&](const char *k) {
        const auto it = root.find(k);
        return it == root.end() ? std::string() : it->second;
    };
    // For example, skinname "Tiny" at 800 x 600 with multilanguage "yes" gives "Tiny (800x600) -
    // [multi-language]".
    std::string name = get("skinname") + " (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    if (Upper(get("multilanguage")) == "YES")
        name += " - [multi-language]";
    // Any convertintegersfromwidth attribute marks the name as emulated, whatever its value.
    if (root.count("convertintegersfromwidth"))
        name += " - (EMULATED)";
    return name;
}

std::optional<SkinFile> ReadSkin(const std::string &base, std::string *error)
{
    TXmlParser parser;
    // error must not be null, since every failure path writes through it.
    if (!parser.LoadFromFile(base + ".xml")) {
        *error = "cannot read " + base + ".xml; build the zorvex_runtime target first";
        return std::nullopt;
    }
    SkinFile skin;
    skin.base = base;
    bool haveRoot = false;
    int order = 0;
    parser.StartScan();
    while (parser.Scan()) {
        const TAttrList &attrs = parser.Attributes();
        if (parser.PartType() == ptStartTag) {
            // Only one start tag is allowed, and it must be zorvxskin. Every control is an empty
            // tag, and end tags and other parts are ignored.
            if (haveRoot || parser.PartName() != "zorvxskin") {
                *error = base + ".xml: unexpected start tag <" + parser.PartName() + ">";
                return std::nullopt;
            }
            haveRoot = true;
            for (size_t i = 0; i < attrs.Count(); ++i)
                skin.root[attrs[i].Name] = attrs[i].Value;
            // operator[] adds an empty entry for a missing attribute, which ParseInt rejects, so
            // the size then defaults to 800 x 600.
            skin.width = int(ParseInt(skin.root["screenwidth"]).value_or(800));
            skin.height = int(ParseInt(skin.root["screenheight"]).value_or(600));
            if (const auto w = ParseInt(attrs.Value("convertintegersfromwidth")))
                skin.factor = double(skin.width) / double(*w);
        } else if (parser.PartType() == ptEmptyTag) {
            SkinElement e;
            e.name = parser.PartName();
            // line is the element's position among the empty tags, counted from 1, not its line in
            // the file.
            e.line = ++order;
            for (size_t i = 0; i < attrs.Count(); ++i)
                e.attrs[attrs[i].Name] = attrs[i].Value;
            skin.elements.push_back(std::move(e));
        }
    }
    if (!haveRoot) {
        *error = base + ".xml has no zorvxskin root";
        return std::nullopt;
    }
    return skin;
}

std::filesystem::path SkinsFolder() { return std::filesystem::path(ZORVEX_BIN_DIR) / "skins"; }

std::vector<std::string> GeneratedSkinBases()
{
    // Bases without an extension, as ReadSkin expects.
    return {(SkinsFolder() / "zorvex_green").string(), (SkinsFolder() / "zorvex_green_1280x960").string()};
}

std::map<std::string, std::string> ReadLanguageLabels(const std::filesystem::path &file)
{
    std::map<std::string, std::string> labels;
    TXmlParser parser;
    // An unreadable file gives an empty map. A repeated action keeps the last value.
    if (!parser.LoadFromFile(file.string()))
        return labels;
    parser.StartScan();
    while (parser.Scan())
        if (parser.PartType() == ptEmptyTag && parser.PartName() == "label")
            labels[parser.Attributes().Value("action")] = parser.Attributes().Value("value");
    return labels;
}

std::filesystem::path EnglishLanguageFile()
{
    return std::filesystem::path(ZORVEX_SOURCE_DIR) / "assets" / "languages" / "english.xml";
}

namespace {
// Kind letters, one separator of any kind, then the keyword.
std::optional<std::string> FindLabel(const std::map<std::string, std::string> &labels,
                                     const std::string &kind, const std::string &keyword)
{
    for (const auto &[action, value] : labels) {
        // The third character is skipped whatever it is, so "ba_decka_play" matches keyword
        // "decka_play". The map is sorted, so the first match in action order wins.
        if (action.size() < 3 || action.compare(0, 2, kind) != 0)
            continue;
        const std::string k = action.substr(3);
        if (k == keyword)
            return value;
        // For text kinds, when FindTextAction answers negative for the remainder, the whole action
        // also matches: keyword "ta_foo" finds action "ta_foo".
        if (kind == "ta" && FindTextAction(k) < 0 && "ta_" + k == keyword)
            return value;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> ButtonLabel(const std::map<std::string, std::string> &labels,
                                       const std::string &keyword)
{
    return FindLabel(labels, "ba", keyword);
}

std::optional<std::string> TextLabel(const std::map<std::string, std::string> &labels,
                                     const std::string &keyword)
{
    return FindLabel(labels, "ta", keyword);
}

QFont SkinFont(int size, bool bold)
{
    // Built through MakeSkinFont rather than as a plain QFont here.
    TSkinFont f;
    f.Size = size;
    f.Bold = bold;
    return MakeSkinFont(f);
}

void EnsureGuiApp() { EnsureApp(); }

double ContrastRatio(const QColor &a, const QColor &b)
{
    // Each sRGB channel is linearised (values up to 0.03928 are divided by 12.92, others follow
    // the power curve) and weighted into a luminance.
    auto lum = [](const QColor &c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    // (lighter + 0.05) / (darker + 0.05), whatever the argument order. White on black gives 1.05 /
    // 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor MeanColour(const QImage &img, const QRect &r)
{
    double sr = 0, sg = 0, sb = 0;
    int n = 0;
    // Clipped to the image, so pixel() is never asked outside it. An empty overlap gives black.
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            sr += qRed(p);
            sg += qGreen(p);
            sb += qBlue(p);
            ++n;
        }
    if (n == 0)
        return Qt::black;
    return QColor(int(sr / n + 0.5), int(sg / n + 0.5), int(sb / n + 0.5));
}

QRect KnobFrame(const SkinFile &skin, const SkinElement &e, int index)
{
    const int size = skin.Int(e, "size");
    const int gap = std::max(0, skin.Int(e, "spacebetweenpositions"));
    // Frames run left to right from (upx, upy) at a stride of size plus gap.
    int x = skin.Int(e, "upx") + (size + gap) * index, y = skin.Int(e, "upy");
    // A frame that would cross the right edge moves back by the whole strides that fit and down
    // one row. For example, width 800, size 50, gap 0, upx 0 and index 20 give x 1000, which
    // becomes 1000 - 16 * 50 = 200, one row lower.
    if (x + size > skin.width) {
        x -= (skin.width / (size + gap)) * (size + gap);
        y += size + gap;
    }
    return QRect(x, y, size, size);
}

// ---- preview ----------------------------------------------------------------------

namespace {

QPoint Corner(const SkinFile &skin, const SkinElement &e, const std::string &prefix, QPoint fallback)
{
    const int x = skin.Int(e, prefix + "x"), y = skin.Int(e, prefix + "y");
    // If either coordinate is -1, the pair counts as absent.
    return x == -1 || y == -1 ? fallback : QPoint(x, y);
}

// Sample values, so the preview reads like a console in use.
const std::map<std::string, std::string> kSampleTexts = {
    {"time", "21:42:07"}, {"auto_dj_time", "20.0"}, {"record_time", "12:31"},
    {"decka_bpm", "128.0"}, {"deckb_bpm", "126.4"}, {"decka_pitch", "+1.26"}, {"deckb_pitch", "-0.48"},
    {"decka_elapsed", "01:12.40"}, {"deckb_elapsed", "04:51.06"},
    {"decka_remained", "04:03.55"}, {"deckb_remained", "00:38.12"},
    {"decka_songname", "Kelmar - Night Shift (Extended Mix)"},
    {"deckb_songname", "Orbit Nine - Glass Harbour"},
    {"decka_cutoff", "FILTER OFF"}, {"deckb_cutoff", "1200 Hz"},
    {"decka_fx_name1", "Echo"}, {"decka_fx_name2", "EMPTY"}, {"decka_fx_name3", "EMPTY"},
    {"decka_fx_name4", "EMPTY"}, {"deckb_fx_name1", "Flanger"}, {"deckb_fx_name2", "EMPTY"},
    {"deckb_fx_name3", "EMPTY"}, {"deckb_fx_name4", "EMPTY"}};

// Controls shown switched on, hovered or held in the preview.
const std::map<std::string, std::string> kShownState = {
    {"decka_play_pause", "sel"}, {"decka_cue3", "sel"}, {"deckb_cue1", "sel"}, {"decka_loop_4", "sel"},
    {"deckb_kill_low", "sel"}, {"deckb_monitor", "sel"}, {"decka_fx_on1", "sel"}, {"autodj", "sel"},
    {"decka_in_master", "over"}, {"deckb_in_master", "over"}, {"deckb_cue", "over"},
    {"decka_sync", "down"}, {"deckb_play_pause", "selover"}};

// Knob angles in degrees. Knobs not listed use 135.
const std::map<std::string, int> kKnobAngles = {
    {"decka_gain", 160}, {"deckb_gain", 120}, {"decka_eq_high", 135}, {"decka_eq_mid", 100},
    {"decka_eq_low", 200}, {"deckb_eq_high", 135}, {"deckb_eq_mid", 135}, {"deckb_eq_low", 0},
    {"decka_cutoff_filter", 135}, {"deckb_cutoff_filter", 210}, {"cue_pgm_mix", 70}};

// Cursor place as a fraction of the free track, from 0 to 1. Sliders not listed sit at 0.5.
const std::map<std::string, double> kSliderPlaces = {
    {"decka_pos", 0.23}, {"deckb_pos", 0.88}, {"decka_pitch", 0.4}, {"deckb_pitch", 0.55},
    {"decka_volume", 0.05}, {"deckb_volume", 0.2}, {"crossfader", 0.42}, {"preview", 0.3},
    {"fader_low", 0.5}, {"fader_mid", 0.5}, {"fader_high", 0.7}};

void DrawCentred(QPainter &p, const QRect &r, const QString &text, const QFont &font, const QColor &c,
                 int align, QPoint shift = {})
{
    p.setFont(font);
    p.setPen(c);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text), h = fm.height();
    int x = 0, y = 0;
    // align 1 centres in both directions, 2 puts the text at the right edge at the top, and any
    // other value puts it at the top left. The baseline sits one ascent below the top.
    if (align == 1) {
        x = (r.width() - w) / 2;
        y = (r.height() - h) / 2;
    } else if (align == 2) {
        x = r.width() - w;
    }
    p.drawText(QPoint(r.x() + x + shift.x(), r.y() + y + fm.ascent() + shift.y()), text);
}

} // namespace

QImage ComposePreview(const SkinFile &skin, const QImage &bitmap,
                      const std::map<std::string, std::string> &labels)
{
    // Only the window part of the bitmap is kept. Faces are still cut from the full bitmap.
    QImage img = bitmap.copy(0, 0, skin.width, skin.height).convertToFormat(QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Elements are drawn in file order, so a later one paints over an earlier one. Names not
    // handled below leave the window picture as it is.
    for (const SkinElement &e : skin.elements) {
        const QRect r = skin.Rect(e);
        const std::string action = skin.Str(e, "action");
        if (e.name == "button") {
            const auto st = kShownState.count(action) ? kShownState.at(action) : std::string("up");
            const QPoint up = Corner(skin, e, "up", r.topLeft());
            // Each face falls back along a chain: over to up, down to over, oversel to sel, sel to
            // the element's own place. So a button with only up corners shows its up face in every
            // state.
            const QPoint over = Corner(skin, e, "over", up), down = Corner(skin, e, "down", over);
            const QPoint sel = Corner(skin, e, "sel", r.topLeft());
            const QPoint osel = Corner(skin, e, "oversel", sel);
            const bool sw = skin.Bool(e, "isswitch");
            QPoint face = up;
            if (st == "over")
                face = over;
            else if (st == "down")
                face = down;
            else if (st == "sel" && sw)
                face = sel;
            else if (st == "selover" && sw)
                face = osel;
            p.drawImage(r.topLeft(), bitmap, QRect(face, r.size()));
            if (skin.Bool(e, "showlabel"))
                if (const auto l = ButtonLabel(labels, action))
                    DrawCentred(p, r, QString::fromStdString(*l), SkinFont(skin.FontSize(e), false),
                                skin.Colour(e, "fontcolor"), 1, st == "down" ? QPoint(1, 1) : QPoint());
        } else if (e.name == "slider") {
            const QPoint track = Corner(skin, e, "up", r.topLeft());
            QImage s = bitmap.copy(QRect(track, r.size()));
            const QSize cs(skin.Int(e, "cursorwidth"), skin.Int(e, "cursorheight"));
            // Wider than high counts as horizontal.
            const bool horizontal = r.width() > r.height();
            const double t = kSliderPlaces.count(action) ? kSliderPlaces.at(action) : 0.5;
            const int len = horizontal ? r.width() - cs.width() : r.height() - cs.height();
            // For example, a 200-wide track with a 20-wide cursor at 0.23 gives 0.23 * 180 = 41.4,
            // so the cursor starts at 41.
            const int off = int(std::lround(t * len));
            const QPoint cpos = horizontal ? QPoint(off, 0) : QPoint(0, off);
            const QImage cur = bitmap.copy(QRect(Corner(skin, e, "cursorup", {}), cs));
            const bool masked = skin.Int(e, "maskx") != -1 && skin.Int(e, "masky") != -1;
            const QImage mask = masked ? bitmap.copy(QRect(Corner(skin, e, "mask", {}), cs)) : QImage();
            for (int y = 0; y < cs.height(); ++y)
                for (int x = 0; x < cs.width(); ++x) {
                    // Where the mask's red is above 127, the track shows through, so the cursor is
                    // drawn only where the mask is dark. Without both mask coordinates, the whole
                    // cursor is drawn.
                    const bool track = masked && qRed(mask.pixel(x, y)) > 127;
                    if (!track && s.rect().contains(cpos + QPoint(x, y)))
                        s.setPixel(cpos + QPoint(x, y), cur.pixel(x, y));
                }
            p.drawImage(r.topLeft(), s);
        } else if (e.name == "roundslider") {
            const int positions = skin.Int(e, "positions");
            const double angle = kKnobAngles.count(action) ? kKnobAngles.at(action) : 135;
            // For example, 64 positions at 135 degrees give 135 / 5.625 = 24, so frame 23.
            const int frame = int(std::nearbyint(angle / (360.0 / positions))) - 1;
            // An angle of 0 gives frame -1. C++ keeps the sign of %, so max clamps it to frame 0.
            const int index = std::max(0, frame % positions);
            p.drawImage(r.topLeft(), bitmap, KnobFrame(skin, e, index));
        } else if (e.name == "beatdisplay") {
            p.drawImage(r.topLeft(), bitmap, QRect(Corner(skin, e, "up", r.topLeft()), r.size()));
            // A few bars of a four-to-the-floor track and the play cursor.
            p.setPen(skin.Colour(e, "datacolor"));
            for (int x = 1; x < r.width() - 1; ++x) {
                // Bars repeat every 28 pixels and decay across each period. Deck B's bars are
                // shifted 7 pixels.
                const double phase = std::fmod(x + (action == "decka" ? 0 : 7), 28.0) / 28.0;
                const double v = std::exp(-phase * 6) * 0.9 + 0.08 * std::fabs(std::sin(x * 0.7));
                const int h = int(v * (r.height() - 2));
                p.drawLine(r.left() + x, r.bottom() - 1, r.left() + x, r.bottom() - 1 - h);
            }
            p.fillRect(QRect(r.left() + r.width() / 2 - 1, r.top() + 1, 2, r.height() - 2),
                       skin.Colour(e, "cursorcolor"));
            const int bx = r.left() + skin.Int(e, "beatdiffx"), by = r.top() + skin.Int(e, "beatdiffy");
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.setBrush(Qt::black);
            // A 39 x 4 box at the beatdiff offsets, with a marker 6 pixels wide for deck A and 2
            // for deck B.
            p.drawRect(QRect(bx, by, 39, 4));
            p.fillRect(QRect(bx + 20, by + 1, action == "decka" ? 6 : 2, 3), skin.Colour(e, "cursorcolor"));
            p.setBrush(Qt::NoBrush);
        } else if (e.name == "textarea") {
            std::string text;
            // A label is used only for actions starting "ta_". Other actions take sample text, and
            // unknown ones draw nothing.
            if (const auto l = TextLabel(labels, action); l && action.rfind("ta_", 0) == 0)
                text = *l;
            else if (kSampleTexts.count(action))
                text = kSampleTexts.at(action);
            const QFont f = SkinFont(skin.FontSize(e), skin.Bool(e, "fontbold"));
            const std::string al = skin.Str(e, "fontalign");
            const int align = al == "CENTER" ? 1 : al == "RIGHT" ? 2 : 0;
            // save and restore keep the clip from reaching the elements drawn after this one.
            p.save();
            p.setClipRect(r);
            DrawCentred(p, r, QString::fromStdString(text), f, skin.Colour(e, "fontcolor"), align);
            p.restore();
        } else if (e.name == "vumeter") {
            // 24 segments from the bottom, the lower two thirds lit.
            const int seg = (r.height() - 23) / 24;
            // Segments 0 to 12 are lit for deck B, and 0 to 17 for any other action.
            const int lit = action == "deckb" ? 12 : 17;
            for (int k = 0; k < 24; ++k) {
                // Every segment has the same height, with one-pixel gaps: a height of 95 gives (95
                // - 23) / 24 = 3 rows each. Segments 0 to 15 use the low colours, 16 to 21 the mid
                // colours, and 22 and 23 the high colours.
                const int top = r.top() + r.height() - (k + 1) * seg - k;
                const QColor on = k < 16 ? skin.Colour(e, "colorlow") : k < 22 ? skin.Colour(e, "colormid2") : skin.Colour(e, "colorhigh");
                const QColor off = k < 16 ? skin.Colour(e, "backcolorlow") : k < 22 ? skin.Colour(e, "backcolormid2") : skin.Colour(e, "backcolorhigh");
                p.fillRect(QRect(r.left(), top, r.width(), seg), k <= lit ? on : off);
            }
        } else if (e.name == "search") {
            p.fillRect(r, skin.Colour(e, "backcolor"));
            // Placeholder text 3 pixels in from the left.
            DrawCentred(p, r.adjusted(3, 0, 0, 0), QStringLiteral("Press SPACE to search"),
                        SkinFont(skin.FontSize(e), false), QColor(0x80, 0x90, 0x8c), 0);
        } else if (e.name == "list") {
            const QFont f = SkinFont(skin.FontSize(e), false);
            const QFontMetrics fm(f);
            // Rows are one font height plus betweenlines, and the header is two pixels taller than
            // a row.
            const int row = fm.height() + skin.Int(e, "betweenlines");
            const QRect header(r.left(), r.top(), r.width(), row + 2);
            p.fillRect(header, skin.Colour(e, "headercolor"));
            p.setPen(skin.Colour(e, "headerbordercolor"));
            p.drawRect(header.adjusted(0, 0, -1, -1));
            const int cols[] = {0, 28, 330, 430, 490, 550};
            const char *heads[] = {"#", "Title", "Artist", "BPM", "Time", "Key"};
            for (int c = 0; c < 6; ++c)
                DrawCentred(p, QRect(r.left() + cols[c] * r.width() / 628 + 4, r.top() + 1, 200, row), heads[c], f,
                            skin.Colour(e, "fontcolor"), 0);
            const char *songs[] = {"Night Shift (Extended Mix)", "Glass Harbour", "Copper Sky", "Low Orbit",
                                   "Paper Lanterns", "Second Wind", "Tidal", "Northbound", "Afterglow"};
            for (int i = 0; i < 9; ++i) {
                const int y = r.top() + row + 4 + i * row;
                QColor c = skin.Colour(e, "fontcolor");
                // The third row shows the cursor colours and the fourth the next-song colour.
                if (i == 2) {
                    p.fillRect(QRect(r.left() + 1, y, r.width() - 2, row), skin.Colour(e, "cursorcolor"));
                    c = skin.Colour(e, "cursorfontcolor");
                } else if (i == 3) {
                    c = skin.Colour(e, "nextsongcolor");
                }
                // BPM runs 120.0 to 132.0. Times run "03:10", "04:15" and so on, with the minute
                // cycling 3 to 6.
                const QString vals[] = {QString::number(i + 1), songs[i], "Various", QString::number(120 + i * 1.5, 'f', 1),
                                        QString("0%1:%2").arg(3 + i % 4).arg(10 + i * 5), "8A"};
                for (int cc = 0; cc < 6; ++cc)
                    DrawCentred(p, QRect(r.left() + cols[cc] * r.width() / 628 + 4, y, 200, row), vals[cc], f, c, 0);
            }
        } else if (e.name == "listsview") {
            const QFont f = SkinFont(skin.FontSize(e), false);
            const QPoint ic(skin.Int(e, "iconx"), skin.Int(e, "icony"));
            const std::pair<int, const char *> rows[] = {{80, "Database"}, {96, "History"}, {128, "Lists"},
                                                         {96, "Friday warm-up"}, {96, "Peak time"}, {64, "Explorer"},
                                                         {16, "Music"}, {32, "Crates"}};
            const int depth[] = {0, 0, 0, 1, 1, 0, 1, 2};
            for (int i = 0; i < 8; ++i) {
                // Rows are 18 pixels apart and indented 10 pixels per level. The fourth row is
                // drawn as selected.
                const int y = r.top() + 5 + 18 * i;
                const int x = r.left() + depth[i] * 10 + 2;
                if (i == 3)
                    p.fillRect(QRect(r.left() + 1, y, r.width() - 16, 16), skin.Colour(e, "cursorcolor"));
                // Icon through its mask, as the tree draws it.
                QImage icon(16, 16, QImage::Format_ARGB32);
                for (int yy = 0; yy < 16; ++yy)
                    for (int xx = 0; xx < 16; ++xx) {
                        // The mask sits 25 rows below the icon. Mask pixels whose red is below 128
                        // show the icon, and the rest stay transparent (0).
                        const bool shown = qRed(bitmap.pixel(ic.x() + rows[i].first + xx, ic.y() + 25 + yy)) < 128;
                        icon.setPixel(xx, yy, shown ? bitmap.pixel(ic.x() + rows[i].first + xx, ic.y() + yy) : 0u);
                    }
                p.drawImage(QPoint(x, y), icon);
                // The shift centres the text vertically against the 16-row icon.
                DrawCentred(p, QRect(x + 20, y, 200, 16), rows[i].second, f,
                            i == 3 ? skin.Colour(e, "textselectedcolor") : skin.Colour(e, "textcolor"), 0,
                            QPoint(0, (16 - QFontMetrics(f).height()) / 2));
            }
        }
    }
    // Painting is ended before the image is returned, so every element is on it.
    p.end();
    return img;
}

} // namespace zorvex::test
