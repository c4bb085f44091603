// The generated "Zorvex green" skins, checked as data: every keyword bound once, every
// control inside the window and apart from the others, every face inside the bitmap,
// every English label fitting its place with enough contrast, and a composed preview
// saved for people to look at.
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "common/LibXmlParser.h"
#include "skin/QORActions.h"
#include "skin_file_helpers.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

struct Edition {
    std::string base;
    SkinFile skin;
    QImage bitmap;
};

std::vector<Edition> &Editions()
{
    // Built once, on the first call from any test, and then shared by all of them. A skin that
    // fails to read is reported and left out, so the edition count drops. A bitmap that fails to
    // read is reported but still stored.
    static std::vector<Edition> editions = [] {
        std::vector<Edition> out;
        for (const std::string &base : GeneratedSkinBases()) {
            std::string error;
            auto skin = ReadSkin(base, &error);
            if (!skin) {
                ADD_FAILURE() << error;
                continue;
            }
            // The bitmap sits beside the skin file under the same base path, with ".bmp" in place
            // of ".xml".
            QImage bmp(QString::fromStdString(base + ".bmp"));
            if (bmp.isNull())
                ADD_FAILURE() << "cannot read " << base << ".bmp";
            // Converting to RGB32 gives every later pixel read, qGray and MeanColour one pixel
            // format, whatever format the file was stored in.
            out.push_back({base, std::move(*skin), bmp.convertToFormat(QImage::Format_RGB32)});
        }
        return out;
    }();
    return editions;
}

class SkinFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureGuiApp(); }
};

// Builds the prefix of each failure message: the file name without its folder, the element kind,
// its order in the file and its action. Two controls with the same action can then still be told
// apart.
std::string Where(const Edition &ed, const SkinElement &e)
{
    std::ostringstream s;
    s << std::filesystem::path(ed.base).filename().string() << ": <" << e.name << "> #" << e.line
      << " action \"" << ed.skin.Str(e, "action") << "\"";
    return s.str();
}

// Checks both directions. Each keyword of the table must be bound exactly once, so a missing
// keyword gives 0 and a duplicate gives 2 or more. Each bound action must appear in the table. The
// bound set is a multiset, so an unknown action written twice is reported twice.
template <size_t N>
void ExpectEachOnce(const Edition &ed, const std::array<std::string_view, N> &table,
                    const std::multiset<std::string> &bound, const char *kind)
{
    for (std::string_view k : table)
        EXPECT_EQ(bound.count(std::string(k)), 1u)
            << ed.base << ": " << kind << " keyword \"" << k << "\" bound " << bound.count(std::string(k)) << " times";
    for (const std::string &b : bound)
        EXPECT_NE(std::find(table.begin(), table.end(), b), table.end())
            << ed.base << ": " << kind << " element names the unknown keyword \"" << b << "\"";
}

} // namespace

TEST_F(SkinFiles, BothEditionsAreListedUnderTheirShownNames)
{
    // The two editions are indexed in the order GeneratedSkinBases returns them: the 800x600 one
    // first and the 1280x960 one second. The names and the factor check depend on that order.
    ASSERT_EQ(Editions().size(), 2u);
    const std::string names[] = {"Zorvex green (800x600) - [multi-language]",
                                 "Zorvex green (1280x960) - [multi-language] - (EMULATED)"};
    for (size_t i = 0; i < 2; ++i) {
        const Edition &ed = Editions()[i];
        EXPECT_EQ(ed.skin.root.at("targetversion"), "5");
        EXPECT_EQ(ed.skin.ShownName(), names[i]);
        // The bitmap holds the window picture at the top left and the faces below it.
        EXPECT_EQ(ed.bitmap.width(), ed.skin.width) << ed.base;
        // The height must be strictly greater, because the control faces are stored below the
        // window picture.
        EXPECT_GT(ed.bitmap.height(), ed.skin.height) << ed.base;
    }
    // 1280 / 800 = 1.6, the factor by which Int and Rect scale the second edition's values.
    EXPECT_DOUBLE_EQ(Editions()[1].skin.factor, 1.6);
}

TEST_F(SkinFiles, EveryKeywordOfEveryTableIsBoundExactlyOnce)
{
    for (const Edition &ed : Editions()) {
        // One multiset per keyword table, so duplicates are kept and counted. Kinds that have no
        // keyword table are only counted in kinds.
        std::multiset<std::string> buttons, sliders, displays, texts, drops, meters;
        std::map<std::string, int> kinds;
        for (const SkinElement &e : ed.skin.elements) {
            ++kinds[e.name];
            const std::string a = ed.skin.Str(e, "action");
            if (e.name == "button")
                buttons.insert(a);
            else if (e.name == "slider" || e.name == "roundslider")
                sliders.insert(a);
            else if (e.name == "beatdisplay")
                displays.insert(a);
            else if (e.name == "textarea")
                texts.insert(a);
            else if (e.name == "droparea")
                drops.insert(a);
            else if (e.name == "vumeter")
                meters.insert(a);
            else
                EXPECT_TRUE(e.name == "listsview" || e.name == "list" || e.name == "search") << Where(ed, e);
        }
        ExpectEachOnce(ed, ButtonKeywords, buttons, "button");
        ExpectEachOnce(ed, SliderKeywords, sliders, "slider");
        ExpectEachOnce(ed, BeatDisplayKeywords, displays, "beat display");
        ExpectEachOnce(ed, TextKeywords, texts, "text area");
        ExpectEachOnce(ed, DropAreaKeywords, drops, "drop area");
        // The level meters have no shared keyword table, so the four meter actions are listed
        // here.
        const std::array<std::string_view, 4> meterKeys = {"decka", "deckb", "masterl", "masterr"};
        ExpectEachOnce(ed, meterKeys, meters, "level meter");
        EXPECT_EQ(kinds["listsview"], 1);
        EXPECT_EQ(kinds["list"], 1);
        EXPECT_EQ(kinds["search"], 1);
        // The loader's limits per kind.
        EXPECT_LE(kinds["button"], 260);
        EXPECT_LE(kinds["slider"], 42);
        EXPECT_LE(kinds["roundslider"], 42);
        EXPECT_LE(kinds["textarea"], 146);
    }
}

TEST_F(SkinFiles, ControlsLieInsideTheWindowAndDoNotOverlap)
{
    for (const Edition &ed : Editions()) {
        const QRect window(0, 0, ed.skin.width, ed.skin.height);
        struct Placed { const SkinElement *e; QRect r; };
        std::vector<Placed> placed;
        for (const SkinElement &e : ed.skin.elements) {
            // Rect gives the scaled position and size. A knob uses one size for both its width and
            // its height.
            const QRect r = ed.skin.Rect(e);
            EXPECT_TRUE(r.isValid() && window.contains(r)) << Where(ed, e) << " lies at " << r.x() << ","
                                                            << r.y() << " " << r.width() << "x" << r.height();
            placed.push_back({&e, r});
        }
        // A drop area takes drops only, never a click: it lies over its own deck's title
        // and waveform, and over nothing else.
        auto dropOverItsDeck = [&](const Placed &drop, const Placed &other) {
            const std::string deck = ed.skin.Str(*drop.e, "action");
            const std::string a = ed.skin.Str(*other.e, "action");
            return drop.e->name == "droparea" &&
                   ((other.e->name == "textarea" && a == deck + "_songname") ||
                    (other.e->name == "beatdisplay" && a == deck));
        };
        // Each unordered pair of elements is checked once, since j always starts after i.
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j) {
                const Placed &a = placed[i], &b = placed[j];
                if (dropOverItsDeck(a, b) || dropOverItsDeck(b, a))
                    continue;
                EXPECT_FALSE(a.r.intersects(b.r)) << Where(ed, *a.e) << " overlaps " << Where(ed, *b.e);
            }
    }
}

TEST_F(SkinFiles, EveryFaceLiesInsideTheBitmapBelowTheWindowPicture)
{
    for (const Edition &ed : Editions()) {
        const QRect bitmap = ed.bitmap.rect();
        const int windowBottom = ed.skin.height;
        // Every face must lie wholly inside the bitmap. Its top must be at or below the window
        // picture's last row, so no face overlaps the background.
        auto check = [&](const SkinElement &e, const QRect &face, const std::string &what) {
            EXPECT_TRUE(bitmap.contains(face)) << Where(ed, e) << ": " << what << " face " << face.x() << ","
                                               << face.y() << " outside the bitmap";
            EXPECT_GE(face.top(), windowBottom) << Where(ed, e) << ": " << what << " face lies on the window picture";
        };
        for (const SkinElement &e : ed.skin.elements) {
            const QRect r = ed.skin.Rect(e);
            // Int applies the skin's scaling to corner attributes too. A face corner is therefore
            // where the loader would look in the bitmap.
            auto corner = [&](const std::string &p) { return QPoint(ed.skin.Int(e, p + "x"), ed.skin.Int(e, p + "y")); };
            if (e.name == "button") {
                std::vector<std::string> faces = {"up", "over", "down"};
                // Switches have three more faces for the on state: sel, oversel and downsel.
                if (ed.skin.Bool(e, "isswitch"))
                    faces.insert(faces.end(), {"sel", "oversel", "downsel"});
                for (const std::string &f : faces)
                    check(e, QRect(corner(f), r.size()), f);
            } else if (e.name == "slider") {
                check(e, QRect(corner("up"), r.size()), "track");
                check(e, QRect(corner("over"), r.size()), "track over");
                const QSize cs(ed.skin.Int(e, "cursorwidth"), ed.skin.Int(e, "cursorheight"));
                // The cursor must be shorter than the track, or the slider cannot move.
                EXPECT_TRUE(r.width() > r.height() ? cs.width() < r.width() : cs.height() < r.height()) << Where(ed, e);
                check(e, QRect(corner("cursorup"), cs), "cursor");
                check(e, QRect(corner("cursorover"), cs), "cursor over");
                // A maskx of -1 means the slider has no mask, so no mask face is checked.
                if (ed.skin.Int(e, "maskx") != -1)
                    check(e, QRect(corner("mask"), cs), "mask");
            } else if (e.name == "roundslider") {
                const int positions = ed.skin.Int(e, "positions");
                // A knob needs at least two pictures. This ASSERT ends the whole test body, so the
                // remaining elements and editions go unchecked.
                ASSERT_GE(positions, 2) << Where(ed, e);
                for (const char *strip : {"up", "over"}) {
                    // The copy carries the over strip's corner under the up names. The same
                    // KnobFrame call then lays out either strip.
                    SkinElement moved = e;
                    moved.attrs["upx"] = e.attrs.at(std::string(strip) + "x");
                    moved.attrs["upy"] = e.attrs.at(std::string(strip) + "y");
                    for (int k = 0; k < positions; ++k) {
                        const QRect f = KnobFrame(ed.skin, moved, k);
                        check(e, f, std::string(strip) + " picture " + std::to_string(k));
                        // A picture ending exactly at the window's edge would wrap or not
                        // depending on how a loader reads "passes"; none may.
                        EXPECT_NE(ed.skin.Int(moved, "upx") + (f.width()) * (k + 1), ed.skin.width) << Where(ed, e);
                    }
                }
            } else if (e.name == "beatdisplay") {
                check(e, QRect(corner("up"), r.size()), "up");
                check(e, QRect(corner("over"), r.size()), "over");
            } else if (e.name == "listsview") {
                // Nine 16 x 16 icons and their masks 25 rows lower; the icon size does
                // not scale, only the corner.
                check(e, QRect(corner("icon"), QSize(9 * 16, 16 + 25)), "icon strip");
            }
        }
    }
}

TEST_F(SkinFiles, ButtonStatesDifferInLightnessNotOnlyInHue)
{
    // Seen in grey, hover, press and the on state of a switch must still stand apart
    // from the resting face: a clearly lighter or darker outline, lamp or body.
    auto contrastPixels = [](const QImage &img, QPoint a, QPoint b, QSize size) {
        int n = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (std::abs(qGray(img.pixel(a + QPoint(x, y))) - qGray(img.pixel(b + QPoint(x, y)))) >= 40)
                    ++n;
        // Both faces are read at the same offsets from their corners, so they must have the same
        // size.
        return n;
    };
    for (const Edition &ed : Editions())
        for (const SkinElement &e : ed.skin.elements) {
            if (e.name != "button")
                continue;
            const QSize size = ed.skin.Rect(e).size();
            auto corner = [&](const std::string &p) { return QPoint(ed.skin.Int(e, p + "x"), ed.skin.Int(e, p + "y")); };
            // Each pair of faces compared: rest against hover, rest against press, and hover
            // against press. Switches add the on faces, each compared against the state it is
            // entered from.
            std::vector<std::pair<std::string, std::string>> pairs = {{"up", "over"}, {"up", "down"}, {"over", "down"}};
            if (ed.skin.Bool(e, "isswitch"))
                pairs.insert(pairs.end(), {{"up", "sel"}, {"sel", "oversel"}, {"sel", "downsel"}});
            // Enough changed pixels for a line along one edge of the face.
            const int needed = std::min(size.width(), size.height());
            // Example: a 60x20 button needs at least 20 changed pixels in each pair of faces.
            for (const auto &[a, b] : pairs)
                EXPECT_GE(contrastPixels(ed.bitmap, corner(a), corner(b), size), needed)
                    << Where(ed, e) << ": " << a << " and " << b << " faces look alike in grey";
        }
}

TEST_F(SkinFiles, LevelMetersUseTheirWholeHeight)
{
    // 24 segments of (height - 23) div 24 rows with 1-row gaps; what is left over stays
    // black at the top of the meter.
    for (const Edition &ed : Editions())
        for (const SkinElement &e : ed.skin.elements) {
            if (e.name != "vumeter")
                continue;
            const int h = ed.skin.Rect(e).height();
            // Integer division. Example: h = 120 gives (120 - 23) / 24 = 4 rows per segment. 24 ×
            // 4 + 23 = 119, so 1 row is left over, within the limit of 2.
            const int segment = (h - 23) / 24;
            // Segments of at least 3 rows.
            EXPECT_GE(segment, 3) << Where(ed, e);
            EXPECT_LE(h - (24 * segment + 23), 2) << Where(ed, e) << ": " << h << " rows";
        }
}

TEST_F(SkinFiles, KnobPicturesShowTheirValues)
{
    // The picture at the minimum, the centre and the maximum of the sweep: the pointer
    // (the lightest pixels) sits bottom left, straight up and bottom right.
    for (const Edition &ed : Editions())
    for (const SkinElement &e : ed.skin.elements) {
        if (e.name != "roundslider")
            continue;
        const int positions = ed.skin.Int(e, "positions");
        struct Case { double angle; QPointF dir; };
        // Angles run from 0 to 270 over the sweep. The direction vectors use image axes, with y
        // growing downwards, so (-1, 1) means bottom left.
        const Case cases[] = {{0, {-1, 1}}, {135, {0, -1}}, {270, {1, 1}}};
        for (const Case &c : cases) {
            // Pictures are 360 / positions degrees apart. Example: positions 64 gives 5.625
            // degrees per picture. Angle 0 gives round(0) - 1 = -1, clamped to 0. Angle 135 gives
            // 24 - 1 = 23, and angle 270 gives 48 - 1 = 47. The modulo keeps the index below
            // positions.
            const int frame = std::max(0, int(std::nearbyint(c.angle / (360.0 / positions))) - 1);
            const QRect f = KnobFrame(ed.skin, e, frame % positions);
            // sx and sy sum the offsets of the bright pixels from the picture's centre, and n
            // counts them. Together they give the pointer's direction from the centre.
            double sx = 0, sy = 0, n = 0;
            for (int y = 0; y < f.height(); ++y)
                for (int x = 0; x < f.width(); ++x)
                    if (qGray(ed.bitmap.pixel(f.x() + x, f.y() + y)) > 200) {
                        sx += x - f.width() / 2.0;
                        sy += y - f.height() / 2.0;
                        ++n;
                    }
            ASSERT_GT(n, 0) << Where(ed, e) << " picture for " << c.angle << " degrees has no pointer";
            // A positive dot product of the summed offset and the expected direction means the
            // bright pixels lean the expected way. Example: for (-1, 1), pixels left of and below
            // the centre both add to the sum.
            EXPECT_GT(sx * c.dir.x() + sy * c.dir.y(), 0)
                << Where(ed, e) << " pointer for " << c.angle << " degrees points elsewhere";
        }
    }
}

TEST_F(SkinFiles, EveryEnglishLabelFitsItsPlaceAndReadsClearly)
{
    // Measuring with a stand-in face would prove nothing.
    ASSERT_EQ(QFontInfo(SkinFont(7, false)).family(), QStringLiteral("DejaVu Sans"))
        << "DejaVu Sans is missing: install fonts-dejavu-core";
    const auto labels = ReadLanguageLabels(EnglishLanguageFile());
    ASSERT_FALSE(labels.empty()) << "no labels in " << EnglishLanguageFile();
    std::set<std::string> used;
    for (const Edition &ed : Editions()) {
        for (const SkinElement &e : ed.skin.elements) {
            const std::string a = ed.skin.Str(e, "action");
            const QRect r = ed.skin.Rect(e);
            // Only buttons with showlabel draw text. Other buttons need no English label.
            if (e.name == "button" && ed.skin.Bool(e, "showlabel")) {
                const auto label = ButtonLabel(labels, a);
                ASSERT_TRUE(label) << Where(ed, e) << " shows a label the English file lacks";
                // Records which labels the skins use, for the leftover check at the end. Buttons
                // are stored with the "ba_" prefix and text areas with their full action.
                used.insert("ba_" + a);
                const QFontMetrics fm(SkinFont(ed.skin.FontSize(e), false));
                const QString text = QString::fromStdString(*label);
                const int w = fm.horizontalAdvance(text), h = fm.height();
                // Two pixels free on each side, and room for the pressed shift.
                EXPECT_LE(w + 4, r.width()) << Where(ed, e) << ": \"" << *label << "\" is " << w << " wide";
                EXPECT_LE(h, r.height()) << Where(ed, e) << ": \"" << *label << "\" is " << h << " high";
                // The label's box is centred in the face, relative to the face's own top left
                // corner. Each face corner then moves it onto that face in the bitmap.
                const QRect box(r.width() / 2 - w / 2, (r.height() - h) / 2, w, h);
                std::vector<std::string> faces = {"up", "over", "down"};
                if (ed.skin.Bool(e, "isswitch"))
                    faces.insert(faces.end(), {"sel", "oversel", "downsel"});
                for (const std::string &f : faces) {
                    const QPoint c(ed.skin.Int(e, f + "x"), ed.skin.Int(e, f + "y"));
                    const QColor back = MeanColour(ed.bitmap, box.translated(c));
                    // 4.5 is the WCAG AA minimum contrast for normal text. The background is the
                    // mean colour under the label's box, not the darkest or lightest pixel.
                    EXPECT_GE(ContrastRatio(ed.skin.Colour(e, "fontcolor"), back), 4.5)
                        << Where(ed, e) << ": label on the " << f << " face";
                }
            } else if (e.name == "textarea" && a.rfind("ta_", 0) == 0) {
                const auto label = TextLabel(labels, a);
                ASSERT_TRUE(label) << Where(ed, e) << ": the English file has no text for this label";
                used.insert(a);
                const QFontMetrics fm(SkinFont(ed.skin.FontSize(e), ed.skin.Bool(e, "fontbold")));
                const QString text = QString::fromStdString(*label);
                const int w = fm.horizontalAdvance(text), h = fm.height();
                EXPECT_LE(w, r.width()) << Where(ed, e) << ": \"" << *label << "\" is " << w << " wide";
                EXPECT_LE(h, r.height()) << Where(ed, e) << ": \"" << *label << "\" is " << h << " high";
                // Only a transparent area shows the window picture behind it. The contrast check
                // below reads the background from that picture.
                ASSERT_TRUE(ed.skin.Bool(e, "transparent")) << Where(ed, e);
                // The box is in window coordinates. The window picture sits at the bitmap's top
                // left, so the same coordinates read the background. The max keeps the box from
                // starting left of or above the area.
                const QRect box(r.x() + std::max(0, (r.width() - w) / 2), r.y() + std::max(0, (r.height() - h) / 2), w, h);
                EXPECT_GE(ContrastRatio(ed.skin.Colour(e, "fontcolor"), MeanColour(ed.bitmap, box)), 4.5)
                    << Where(ed, e) << ": label on the window picture";
            }
        }
    }
    // Every label of the file is shown somewhere: none is left over from another layout.
    for (const auto &[action, value] : labels) {
        // substr(3) drops a three-character prefix such as "ba_" or "ta_". Each stored form of the
        // rest is then tried against what the skins recorded.
        const std::string k = action.substr(3);
        const bool shown = used.count("ba_" + k) || used.count(k) || used.count("ta_" + k);
        EXPECT_TRUE(shown) << "label \"" << action << "\" (\"" << value << "\") is not shown by the skin";
    }
}

TEST_F(SkinFiles, ReadoutsHoldTheirWidestValues)
{
    // The texts the program writes into the value areas, at their widest.
    const std::map<std::string, std::string> widest = {
        {"time", "23:59:59"}, {"record_time", "59:59"}, {"auto_dj_time", "20.0"},
        {"decka_bpm", "188.8"}, {"decka_pitch", "-24.00"}, {"decka_elapsed", "88:88.88"},
        {"decka_remained", "88:88.88"}, {"decka_cutoff", "FILTER OFF"},
        // The same effect in two plug-in formats must be told apart.
        {"decka_fx_name1", "Decimator (LADSPA)"}, {"decka_fx_name2", "Decimator (LADSPA)"},
        {"decka_fx_name3", "Decimator (LADSPA)"}, {"decka_fx_name4", "Decimator (LADSPA)"}};
    for (const Edition &ed : Editions())
        for (const SkinElement &e : ed.skin.elements) {
            std::string a = ed.skin.Str(e, "action");
            if (e.name != "textarea")
                continue;
            // Deck B's readouts are mapped onto deck A's names, so one table serves both decks.
            if (a.rfind("deckb_", 0) == 0)
                a = "decka_" + a.substr(6);
            // Text areas without a listed widest value are skipped.
            if (!widest.count(a))
                continue;
            const QFontMetrics fm(SkinFont(ed.skin.FontSize(e), ed.skin.Bool(e, "fontbold")));
            const QRect r = ed.skin.Rect(e);
            EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(widest.at(a))), r.width()) << Where(ed, e);
            EXPECT_LE(fm.height(), r.height()) << Where(ed, e);
        }
}

TEST_F(SkinFiles, PreviewOfTheWindowIsSavedForReview)
{
    const auto labels = ReadLanguageLabels(EnglishLanguageFile());
    // The previews go into a "screenshots" folder next to the binary folder. It is created when
    // missing.
    const std::filesystem::path folder = std::filesystem::path(ZORVEX_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    for (const Edition &ed : Editions()) {
        const QImage preview = ComposePreview(ed.skin, ed.bitmap, labels);
        // The preview covers only the window, not the faces stored below it in the bitmap.
        ASSERT_EQ(preview.size(), QSize(ed.skin.width, ed.skin.height));
        const std::string name = "skin_preview_" + std::filesystem::path(ed.base).filename().string() + ".png";
        EXPECT_TRUE(preview.save(QString::fromStdString((folder / name).string()), "PNG")) << folder / name;
    }
}

TEST_F(SkinFiles, TheGeneratorWritesTheSameBytesEveryTime)
{
    // The installed pair is what a fresh run writes, byte for byte: no clock, no font
    // and no machine setting reaches the files.
    const std::filesystem::path tool = std::filesystem::path(ZORVEX_BIN_DIR).parent_path() / "tools" / "zorvex_skingen";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    TempDir dir;
    std::string output;
    // The tool writes a fresh pair into a temporary folder. It must exit with 0, and its output is
    // shown when it does not.
    ASSERT_EQ(runTool({tool.string(), dir.path().string()}, &output), 0) << output;
    for (const std::string &base : GeneratedSkinBases())
        for (const char *ext : {".xml", ".bmp"}) {
            const std::string name = std::filesystem::path(base).filename().string() + ext;
            // Each fresh file is compared in full with its installed copy.
            EXPECT_TRUE(readFile(dir / name) == readFile(base + ext)) << name << " differs between two runs";
        }
}

TEST_F(SkinFiles, TheGeneratorReportsAFolderItCannotWrite)
{
    const std::filesystem::path tool = std::filesystem::path(ZORVEX_BIN_DIR).parent_path() / "tools" / "zorvex_skingen";
    TempDir dir;
    // A regular file named "file" makes the folder "file/skins" impossible to create. The tool
    // must fail and name that path in its output.
    writeFile(dir / "file", std::string("not a folder"));
    std::string output;
    EXPECT_NE(runTool({tool.string(), (dir / "file" / "skins").string()}, &output), 0);
    EXPECT_NE(output.find("file/skins"), std::string::npos) << output;
}

TEST_F(SkinFiles, EnglishLanguageFileIsListedAsEnglish)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromFile(EnglishLanguageFile().string())) << EnglishLanguageFile();
    parser.StartScan();
    // Skips everything before the first start tag. If the file ends first, the ASSERT below fails.
    while (parser.Scan() && parser.PartType() != ptStartTag) {
    }
    ASSERT_EQ(parser.PartType(), ptStartTag);
    EXPECT_EQ(parser.PartName(), "languagestrings");
    // The language file must carry the same targetversion, "5", that the skin roots are checked
    // for.
    EXPECT_EQ(parser.Attributes().Value("targetversion"), "5");
    EXPECT_EQ(parser.Attributes().Value("language"), "english");
}
