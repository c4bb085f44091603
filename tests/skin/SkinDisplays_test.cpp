// Beat displays, text areas, drop areas and level meters: pixels of small made-up
// faces, mouse rules, and the in-program drag.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <string>
#include <vector>

#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinDropArea.h"
#include "skin/QORskinTextArea.h"
#include "tests/skin/SkinTestHost.h"

using namespace zorvex::test;

namespace {

// kFace and kOver are the two blocks that SetUp paints into the skin bitmap; a pixel that a
// display or text area leaves untouched reads back as one of them.
constexpr QRgb kFace = 0xFF202020, kOver = 0xFF303030;
// TColor values keep red in the low byte and blue in the high one, so kLoop 0xFF0000 reads back
// from a picture as kLoopRgb, and the level tests call 0x0000FF red.
constexpr TColor kData = 0x00FF00, kLoop = 0xFF0000, kCue = 0x0000FF, kCursor = 0x00FFFF;
// The same four colours as a picture's pixel() returns them: full alpha, with the first and last
// colour bytes of the TColor swapped.
constexpr QRgb kDataRgb = 0xFF00FF00, kLoopRgb = 0xFF0000FF, kCueRgb = 0xFFFF0000, kCursorRgb = 0xFFFFFF00;

// Fixture for beat displays, which all draw from one bitmap; every mouse callback a display fires
// is logged as a string in events, in the order it fires.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 200x40 black bitmap with the face block at (0,0) and the over block at (0,20), both
        // 60x12, the size of a display's bounds.
        bitmap = BlockBitmap(200, 40, 0xFF000000, {{QRect(0, 0, 60, 12), kFace}, {QRect(0, 20, 60, 12), kOver}});
    }
    // beatDiff switches the beat difference indicator on; BeatDiff puts its outline's top-left at
    // (5, 3), where BeatDifferenceIndicator looks for it.
    TSKINBeatDisplay *Display(bool beatDiff = false)
    {
        TBeatDisplaySkin k;
        k.Bounds = QRect(0, 0, 60, 12);
        k.Up = {0, 0};
        k.Over = {0, 20};
        k.DataColor = kData;
        k.LoopColor = kLoop;
        k.CueColor = kCue;
        k.CursorColor = kCursor;
        k.BeatDiffVisible = beatDiff;
        k.BeatDiff = {5, 3};
        auto *d = new TSKINBeatDisplay(&window, k, bitmap);
        // One handler per button event; each lambda holds its own copy of the name, so the log
        // shows which setter fired.
        for (const char *n : {"ld", "lu", "rd", "ru"}) {
            const std::string name = n;
            TControlHandler h = [this, name](ISkinControl &) { events.push_back(name); };
            if (name == "ld")
                d->SetOnLeftDown(h);
            else if (name == "lu")
                d->SetOnLeftUp(h);
            else if (name == "rd")
                d->SetOnRightDown(h);
            else
                d->SetOnRightUp(h);
        }
        // The move handler logs the coordinates it is given, which lets a test see positions
        // outside the display.
        d->SetOnMove([this](ISkinControl &, int x, int y) {
            events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        });
        return d;
    }

    // Declared before window, so it is constructed before and destroyed after the widget members.
    AppFirst appFirst;
    QWidget window;
    QImage bitmap;
    std::vector<std::string> events;
    // 120 values make 60 pairs, one pair per pixel column of the 60-wide display; tests write
    // column c at 2 * c and 2 * c + 1.
    std::vector<uint16_t> beat = std::vector<uint16_t>(120, 0);
    std::vector<uint16_t> wave = std::vector<uint16_t>(120, 0);
};

TEST_F(DisplayTest, BeatViewBarsLoopsAndCues)
{
    TSKINBeatDisplay *d = Display();
    // The bar stands on row 10 and grows upward; rows 0 and 11 stay face, one margin row at each
    // end.
    beat[2 * 5] = 56; // column 5 sums to 112: a bar height - 2 = 10 tall
    beat[2 * 5 + 1] = 56;
    beat[2 * 8] = 14; // column 8 sums to 28: round(2.5) = 2 pixels
    beat[2 * 8 + 1] = 14;
    beat[2 * 12] = 65534; // column 12: loop and cue together
    beat[2 * 12 + 1] = 65531;
    beat[2 * 40 + 1] = 65534; // column 40: loop only
    beat[2 * 44] = 40000;     // column 44: a negative value draws nothing
    beat[2 * 44 + 1] = 20;
    d->SetBeatData(&beat);
    // Picture() draws the display from the data set so far and returns the image the checks read.
    const QImage &p = d->Picture();
    for (int y = 1; y <= 10; ++y)
        EXPECT_EQ(p.pixel(5, y), kDataRgb) << y;
    EXPECT_EQ(p.pixel(5, 0), kFace);
    EXPECT_EQ(p.pixel(5, 11), kFace);
    // Column 6 keeps its zero pair.
    EXPECT_EQ(p.pixel(6, 10), kFace); // a sum of 0 draws nothing
    // The 2-pixel bar of column 8 takes rows 10 and 9, from the bottom up.
    EXPECT_EQ(p.pixel(8, 10), kDataRgb);
    EXPECT_EQ(p.pixel(8, 9), kDataRgb);
    EXPECT_EQ(p.pixel(8, 8), kFace);
    // Cue lines at 11, 12, 13 drawn after the loop lines at 11, 12; rows 10 up to 1
    // (a line leaves out its end point).
    for (int x : {11, 12, 13}) {
        // The cue colour wins at 11 and 12 because it is drawn after the loop.
        EXPECT_EQ(p.pixel(x, 1), kCueRgb) << x;
        EXPECT_EQ(p.pixel(x, 10), kCueRgb) << x;
        EXPECT_EQ(p.pixel(x, 0), kFace) << x;
        EXPECT_EQ(p.pixel(x, 11), kFace) << x;
    }
    // A loop mark for column 40 also colours column 39.
    EXPECT_EQ(p.pixel(39, 5), kLoopRgb);
    EXPECT_EQ(p.pixel(40, 5), kLoopRgb);
    EXPECT_EQ(p.pixel(41, 5), kFace);
    EXPECT_EQ(p.pixel(44, 10), kFace);
    // The play cursor: columns 29 and 30, rows 1 to 10.
    EXPECT_EQ(p.pixel(29, 1), kCursorRgb);
    EXPECT_EQ(p.pixel(30, 10), kCursorRgb);
    EXPECT_EQ(p.pixel(31, 5), kFace);
    EXPECT_EQ(p.pixel(29, 0), kFace);
    EXPECT_EQ(p.pixel(29, 11), kFace);
}

// Wave view: the data is centred on middle row 6 instead of standing on the bottom.
TEST_F(DisplayTest, WaveViewMiddleLineAndBeats)
{
    TSKINBeatDisplay *d = Display();
    // Mode 1 is the wave view; mode 0 is the beat view of the tests above.
    d->SetMode(1);
    wave[2 * 10] = 32768; // column 10: (65536 / 65536) x (6 - 2) = 4 each way, rows 3..9
    wave[2 * 10 + 1] = 32768;
    beat[2 * 15 + 16] = 56; // a beat shows 8 pairs later, at column 15
    d->SetBeatData(&beat);
    d->SetWaveData(&wave);
    const QImage &p = d->Picture();
    // A silent column still shows its middle pixel (m = 6).
    EXPECT_EQ(p.pixel(5, 6), kDataRgb);
    EXPECT_EQ(p.pixel(5, 5), kFace);
    EXPECT_EQ(p.pixel(5, 7), kFace);
    for (int y = 3; y <= 9; ++y)
        EXPECT_EQ(p.pixel(10, y), kDataRgb) << y;
    EXPECT_EQ(p.pixel(10, 2), kFace);
    EXPECT_EQ(p.pixel(10, 10), kFace);
    // In this view a beat fills the whole inner height, rows 1 to 10, like the play cursor.
    for (int y = 1; y <= 10; ++y)
        EXPECT_EQ(p.pixel(15, y), kDataRgb) << y;
    EXPECT_EQ(p.pixel(15, 0), kFace);
}

TEST_F(DisplayTest, BeatDifferenceIndicator)
{
    struct Case {
        int difference;
        int from, to; // the bar's columns [from, to); empty when equal
    };
    // Positive differences grow the bar to the right of column 25, negative ones to its left; -3
    // leaves it empty, and 400 and -400 stop at columns 45 and 5.
    const Case cases[] = {{27, 25, 35}, {-27, 15, 25}, {-3, 25, 25}, {400, 25, 45}, {-400, 5, 25}};
    for (const auto &c : cases) {
        // A fresh display for each case, deleted at the end of the loop so that no earlier case is
        // left on the window.
        TSKINBeatDisplay *d = Display(true);
        d->SetBeatDifference(c.difference);
        // The new difference shows only after this Redraw.
        d->Redraw();
        const QImage &p = d->Picture();
        // The grey outline runs from (5, 3) to (44, 7); column 45 is face again.
        EXPECT_EQ(p.pixel(5, 3), 0xFF808080u);  // outline
        EXPECT_EQ(p.pixel(44, 7), 0xFF808080u);
        EXPECT_EQ(p.pixel(45, 7), kFace);
        for (int x = 6; x < 44; ++x) {
            if (x == 29 || x == 30)
                continue; // the play cursor crosses the indicator
            const bool bar = x >= c.from && x < c.to;
            // Inside the outline, columns outside the bar are black rather than face.
            EXPECT_EQ(p.pixel(x, 5), bar ? kCursorRgb : 0xFF000000u) << c.difference << " at " << x;
        }
        delete d;
    }
}

TEST_F(DisplayTest, ShortDataAndNoDataDrawWithoutReadingPastTheEnd)
{
    TSKINBeatDisplay *d = Display();
    // Three values, fewer than two pairs: drawing in either mode must stop at the end of the data.
    std::vector<uint16_t> tiny = {56, 56, 56};
    d->SetBeatData(&tiny);
    d->SetMode(1);
    d->SetWaveData(&tiny);
    d->SetBeatData(nullptr);
    // Column 5 lies past the short wave data, yet it shows the silent middle pixel, so missing
    // data draws like silence.
    EXPECT_EQ(d->Picture().pixel(5, 6), kDataRgb);
}

TEST_F(DisplayTest, MouseRules)
{
    TSKINBeatDisplay *d = Display();
    // Entering switches the face to the over block of the bitmap.
    d->MouseEnter();
    EXPECT_EQ(d->Picture().pixel(2, 2), kOver);
    d->Move(3, 4); // no button held: nothing
    d->LeftDown();
    d->Move(3, 4);
    d->LeftUp();
    d->RightDown();
    d->MouseLeave(); // leaving ends the right-button gesture
    EXPECT_FALSE(d->RightHeld());
    EXPECT_EQ(d->Picture().pixel(2, 2), kFace);
    // Only the move made while the left button is held is logged, and MouseLeave supplies the
    // "ru".
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "move 3,4", "lu", "rd", "ru"}));
}

TEST_F(DisplayTest, RealEventsScratchOutsideTheDisplay)
{
    TSKINBeatDisplay *d = Display();
    // SendMouse delivers real Qt mouse events, not calls to LeftDown and Move.
    auto send = [d](QEvent::Type t, QPoint pos, Qt::MouseButton b, Qt::MouseButtons held) {
        SendMouse(d, t, pos, b, held);
    };
    send(QEvent::MouseButtonPress, {10, 5}, Qt::LeftButton, Qt::LeftButton);
    // The drag goes to x = 90, past the 60-pixel width, and the move is still reported with those
    // coordinates while the button is held.
    send(QEvent::MouseMove, {90, 5}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {90, 5}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "move 90,5", "lu"}));
}

// ---- Text areas ----------------------------------------------------------------------------

class TextTest : public DisplayTest {
protected:
    // The bounds match the over block of the bitmap, which a transparent area shows. Align 0 is
    // left, 1 centred and 2 right, as the TextPos checks below show.
    TSKINTextArea *Area(int align, bool transparent, bool border, TColor back = 0x00FF00)
    {
        TTextAreaSkin k;
        k.Bounds = QRect(0, 20, 50, 12);
        k.BackColor = back;
        k.Font.Size = 8;
        k.Align = align;
        k.Transparent = transparent;
        k.BorderVisible = border;
        return new TSKINTextArea(&window, k, bitmap);
    }
};

TEST_F(TextTest, ShorteningCutsTwoCharactersAtATime)
{
    // upTo(n) is a fit test that passes texts of at most n QString characters.
    auto upTo = [](size_t n) { return [n](const std::string &t) { return QString::fromStdString(t).size() <= static_cast<qsizetype>(n); }; };
    // The 16 characters do not fit in 10, so two come off at a time with " ..." added: 14+4, 12+4,
    // 10+4, 8+4 are too long, and 6+4 = 10 fits.
    EXPECT_EQ(TSKINTextArea::Shorten("abcdefghijklmnop", upTo(10)), "abcdef ...");
    EXPECT_EQ(TSKINTextArea::Shorten("abcdefghijklmno", upTo(10)), "abcde ...");
    EXPECT_EQ(TSKINTextArea::Shorten("short", upTo(10)), "short");
    // Characters, not bytes.
    EXPECT_EQ(TSKINTextArea::Shorten("äöüßéèàçñ", upTo(8)), "äöü ...");
    // Too narrow for " ..." itself: stops when nothing is left.
    EXPECT_EQ(TSKINTextArea::Shorten("abcde", upTo(2)), " ...");
}

TEST_F(TextTest, SetTextShortensAlignsAndRepaintsOnlyOnChange)
{
    TSKINTextArea *a = Area(1, false, false);
    a->SetShorten(true);
    // Metrics for the area's 8-point font, for computing the expected width and position.
    const QFontMetrics fm(MakeSkinFont(TSkinFont{"Arial", 8, 0, false, false}));
    const int before = a->RedrawCount();
    a->SetText("An artist with a long name - A title that goes on");
    // Setting the same text again causes no second redraw.
    a->SetText("An artist with a long name - A title that goes on");
    EXPECT_EQ(a->RedrawCount(), before + 1);
    const QString shown = QString::fromStdString(a->ShownText());
    EXPECT_TRUE(shown.endsWith(" ...")) << a->ShownText();
    // The shortened text fits in 49 pixels of the 50-wide area.
    EXPECT_LE(fm.horizontalAdvance(shown), 49);
    // The number of characters cut is even, since they go two at a time.
    EXPECT_EQ((QString("An artist with a long name - A title that goes on").size() - (shown.size() - 4)) % 2, 0);
    // Centred: x = (50 - width) / 2 and y = (12 - height) / 2, both by integer division.
    EXPECT_EQ(a->TextPos(), QPoint((50 - fm.horizontalAdvance(shown)) / 2, (12 - fm.height()) / 2));
    // GetText keeps the whole text; only ShownText is cut.
    EXPECT_EQ(a->GetText(), "An artist with a long name - A title that goes on");

    TSKINTextArea *r = Area(2, false, false);
    r->SetText("12");
    // Right-aligned text ends at pixel 50, and its y is 0.
    EXPECT_EQ(r->TextPos(), QPoint(50 - fm.horizontalAdvance("12"), 0));
    TSKINTextArea *l = Area(0, false, false);
    l->SetText("12");
    EXPECT_EQ(l->TextPos(), QPoint(0, 0));
}

TEST_F(TextTest, TextsSetBeforeAPaintDrawOnlyTheLastWithTheShorteningOfItsTime)
{
    const std::string longText = "An artist with a long name - A title that goes on";
    // Several texts before the first paint: the picture is that of the last alone.
    TSKINTextArea *a = Area(1, false, false);
    a->SetText("first");
    a->SetText("12:34");
    TSKINTextArea *fresh = Area(1, false, false);
    fresh->SetText("12:34");
    // Both areas hold "12:34" at paint time, so "first" leaves no trace.
    EXPECT_EQ(a->Picture(), fresh->Picture());
    EXPECT_EQ(a->TextPos(), fresh->TextPos());
    // A fresh area with no text draws differently, so the comparison above is not between two
    // blank pictures.
    EXPECT_NE(a->Picture(), Area(1, false, false)->Picture()) << "the text is drawn";

    // A text keeps the shortening in force when it was set, whenever it is drawn.
    TSKINTextArea *late = Area(0, false, false);
    late->SetText(longText);
    // Switching shortening on does not cut a text that is already set; the next SetText does.
    late->SetShorten(true);
    EXPECT_EQ(late->ShownText(), longText);
    late->SetText(longText + "!");
    EXPECT_TRUE(QString::fromStdString(late->ShownText()).endsWith(" ...")) << late->ShownText();
    TSKINTextArea *early = Area(0, false, false);
    early->SetShorten(true);
    early->SetText(longText);
    // Switching it off leaves the text set under it shortened.
    early->SetShorten(false);
    EXPECT_TRUE(QString::fromStdString(early->ShownText()).endsWith(" ...")) << early->ShownText();
}

TEST_F(TextTest, SameTextsShareTheirDrawingButKeepTheirColours)
{
    // Areas that differ only in font colour.
    auto coloured = [this](TColor c) {
        TTextAreaSkin k;
        k.Bounds = QRect(0, 20, 50, 12);
        k.Font.Size = 8;
        k.Font.Color = c;
        return new TSKINTextArea(&window, k, bitmap);
    };
    TSKINTextArea *red1 = coloured(0x0000FF), *red2 = coloured(0x0000FF), *blue = coloured(0xFF0000);
    for (TSKINTextArea *t : {red1, red2, blue})
        t->SetText("88");
    // Equal texts in equal colours give equal pictures.
    EXPECT_EQ(red1->Picture(), red2->Picture());
    auto has = [](const QImage &p, QRgb c) {
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if (p.pixel(x, y) == c)
                    return true;
        return false;
    };
    // The red area holds red pixels and no blue ones, and the blue area the reverse: the shared
    // drawing keeps each area's colour.
    EXPECT_TRUE(has(red1->Picture(), 0xFFFF0000u));
    EXPECT_FALSE(has(red1->Picture(), 0xFF0000FFu));
    EXPECT_TRUE(has(blue->Picture(), 0xFF0000FFu));
    EXPECT_FALSE(has(blue->Picture(), 0xFFFF0000u));

    // Many other texts later (a running clock), the first still draws the same.
    const QImage before = red1->Picture().copy();
    // 600 different texts pass through red2 before "88" comes back.
    for (int i = 0; i < 600; ++i) {
        red2->SetText(std::to_string(i));
        red2->Picture();
    }
    red2->SetText("88");
    EXPECT_EQ(red2->Picture(), before);
}

TEST_F(TextTest, BackgroundsAndBorders)
{
    // Opaque: back colour fill; outline in the back colour, inverted with the border.
    TSKINTextArea *plain = Area(0, false, false);
    // An opaque area fills with its back colour, green here, which reads as kDataRgb.
    EXPECT_EQ(plain->Picture().pixel(0, 0), kDataRgb);
    EXPECT_EQ(plain->Picture().pixel(25, 6), kDataRgb);
    TSKINTextArea *framed = Area(0, false, true);
    // With a border the edge pixels hold the inverted green, 0xFFFF00FF.
    EXPECT_EQ(framed->Picture().pixel(0, 0), 0xFFFF00FFu);
    EXPECT_EQ(framed->Picture().pixel(49, 11), 0xFFFF00FFu);
    EXPECT_EQ(framed->Picture().pixel(25, 6), kDataRgb);
    // Transparent: the skin bitmap at the area's own place, a red border when asked.
    TSKINTextArea *clear = Area(0, true, true);
    // A transparent area shows the bitmap under its bounds, the over block at (0,20).
    EXPECT_EQ(clear->Picture().pixel(25, 6), kOver);
    EXPECT_EQ(clear->Picture().pixel(0, 0), 0xFFFF0000u);
}

// ---- Drop areas and the in-program drag ------------------------------------------------------

TEST_F(DisplayTest, InProgramDragFindsDropAreasAndBeatDisplays)
{
    // The window is shown below, so that mapToGlobal gives the global points that TargetAt and
    // Drop take.
    window.resize(200, 100);
    TButtonSkin bk;
    bk.Bounds = QRect(10, 10, 20, 20);
    auto *button = new TSKINButton(&window, bk, bitmap);
    TSKINBeatDisplay *display = Display();
    // Moved to (100,50), so the global point for (110,55) lies inside the display.
    display->move(100, 50);
    int spare = 0;
    display->SetOnSpare([&](ISkinControl &) { ++spare; });
    auto *area = new TSKINDropArea(&window, TDropAreaSkin{QRect(0, 0, 50, 50), true}, bitmap);
    int dropped = 0;
    area->SetOnDropped([&](ISkinControl &) { ++dropped; });
    window.show();

    InProgramDrag::Begin(button);
    EXPECT_TRUE(InProgramDrag::Active());
    EXPECT_EQ(InProgramDrag::Source(), button);
    // The point (20,20) lies both on the button and on the drop area, and the drop area is the
    // target found.
    EXPECT_EQ(InProgramDrag::TargetAt(window.mapToGlobal(QPoint(20, 20))), area);
    // A drop on the area fires its OnDropped and ends the drag.
    EXPECT_TRUE(InProgramDrag::Drop(window.mapToGlobal(QPoint(20, 20))));
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(InProgramDrag::Active());
    // Over nothing that takes drops.
    InProgramDrag::Begin(button);
    EXPECT_FALSE(InProgramDrag::Drop(window.mapToGlobal(QPoint(190, 10))));
    // Over a beat display: its spare event.
    InProgramDrag::Begin(button);
    // A drop on a beat display fires its spare event, not the drop area's.
    EXPECT_TRUE(InProgramDrag::Drop(window.mapToGlobal(QPoint(110, 55))));
    EXPECT_EQ(spare, 1);
    EXPECT_EQ(dropped, 1);
    // Without a drag, a drop does nothing; a cancelled drag drops nothing.
    EXPECT_FALSE(InProgramDrag::Drop(window.mapToGlobal(QPoint(20, 20))));
    InProgramDrag::Begin(button);
    InProgramDrag::Cancel();
    EXPECT_FALSE(InProgramDrag::Drop(window.mapToGlobal(QPoint(20, 20))));

    // The border inverts what lies under it; the inside is left alone.
    const QImage border = area->BorderPicture();
    // Over the face block the border holds 0xFFFFFFFF - 0x202020 = 0xFFDFDFDF.
    EXPECT_EQ(border.pixel(0, 0), 0xFFFFFFFFu - (kFace & 0x00FFFFFF));
    // At (49,49) the bitmap is black, so the inverted border is white.
    EXPECT_EQ(border.pixel(49, 49), 0xFFFFFFFFu);
    EXPECT_EQ(border.pixel(5, 5), kFace);
    delete area;
    InProgramDrag::Begin(button);
    // Once the area is deleted, a drop at its old place finds no target.
    EXPECT_FALSE(InProgramDrag::Drop(window.mapToGlobal(QPoint(20, 20))));
    // The drag state is shared by all of InProgramDrag, so the test ends with no drag left.
    InProgramDrag::Cancel();
}

// ---- Level meters --------------------------------------------------------------------------

class LevelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 95-row meter: 24 segments of (95 - 23) / 24 = 3 rows each.
        meter.resize(10, 95);
        picture = QImage(10, 95, QImage::Format_RGB32);
    }
    // Each PaintTo is one step of the meter: the lit index falls by at most one segment and the
    // peak hold counts down.
    void Paint(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            meter.PaintTo(picture);
    }

    AppFirst appFirst;
    TQORLevel meter;
    QImage picture;
};

TEST_F(LevelTest, LoudLightsAllAndSilenceFallsOneSegmentAPaint)
{
    // -1 dB lights the top segment, index 23 of 0..23.
    meter.SetValueDB(-1);
    Paint();
    EXPECT_EQ(meter.LitIndex(), 23);
    EXPECT_EQ(meter.PeakIndex(), 23);
    meter.SetValueDB(-60);
    // At -60 nothing should be lit, and each paint drops one segment: 24 paints take it from 23 to
    // -1.
    for (int k = 1; k <= 24; ++k) {
        Paint();
        EXPECT_EQ(meter.LitIndex(), 23 - k) << k;
    }
    Paint();
    EXPECT_EQ(meter.LitIndex(), -1);
}

TEST_F(LevelTest, PeakHoldsForFiftyOnePaints)
{
    meter.SetValueDB(0);
    Paint(); // paint 1 sets the peak
    meter.SetValueDB(-100);
    // The peak holds through paints 2 to 51 and then drops straight to -1, not a segment at a
    // time.
    Paint(50); // paints 2..51
    EXPECT_EQ(meter.PeakIndex(), 23);
    Paint(); // paint 52
    EXPECT_EQ(meter.PeakIndex(), -1);
}

TEST_F(LevelTest, ThresholdsPickTheHighestSegmentAtOrBelow)
{
    struct Case {
        double dB;
        int index;
    };
    // -59 reaches segment 0 and -59.5 does not; -11 and -10.5 both give 15, and anything at -2 or
    // above -1.5 up to 5 gives 22 or 23.
    const Case cases[] = {{-59, 0}, {-59.5, -1}, {-51, 1}, {-11, 15}, {-10.5, 15}, {-2, 22}, {-1.5, 22}, {5, 23}};
    for (const auto &c : cases) {
        TQORLevel m;
        m.resize(10, 95);
        m.SetValueDB(c.dB);
        m.PaintTo(picture); // lit index starts at 23 and falls: the peak shows the level
        EXPECT_EQ(m.PeakIndex(), c.index) << c.dB;
    }
}

TEST_F(LevelTest, SegmentRowsAndColours)
{
    int top, bottom;
    TQORLevel::SegmentRows(95, 0, top, bottom); // segment height (95 - 23) / 24 = 3
    // Each segment higher moves up 4 rows, 3 segment rows and one gap row, so top = 92 - 4 × index
    // and bottom is one past the last row.
    EXPECT_EQ(top, 92);
    EXPECT_EQ(bottom, 95);
    TQORLevel::SegmentRows(95, 1, top, bottom);
    EXPECT_EQ(top, 88);
    EXPECT_EQ(bottom, 91);
    TQORLevel::SegmentRows(95, 23, top, bottom);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 3);

    // Colours 0 to 2 set the lit gradient from bottom to top; SetColorD sets the unlit ones.
    meter.SetColor(0, 0x00FF00);  // low: green
    meter.SetColor(1, 0x00FFFF);  // middle: yellow
    meter.SetColor(2, 0x0000FF);  // high: red
    meter.SetColorD(0, 0x002000);
    meter.SetValueDB(-35); // level -24: segments 0..4 lit
    // 19 paints bring the lit index from 23 down to 4.
    Paint(19);             // fall from 23 to 4
    EXPECT_EQ(meter.LitIndex(), 4);
    EXPECT_EQ(picture.pixel(0, 93), 0xFF00FF00u);  // segment 0 lit
    // Row 91 is the gap between segments 0 and 1, left black.
    EXPECT_EQ(picture.pixel(9, 91), 0xFF000000u);  // the gap
    TQORLevel::SegmentRows(95, 6, top, bottom);
    EXPECT_EQ(picture.pixel(5, top), QColor::fromRgb(ToQColor(meter.UnlitColors()[6]).rgb()).rgb());
    // With Color4 unset the upper gradient starts from Color2.
    EXPECT_EQ(meter.LitColors()[16], 0x00FFFFu);
    EXPECT_EQ(meter.LitColors()[23], 0x0000FFu);
    EXPECT_EQ(meter.LitColors()[5], 0x00FF00u);
    // Setting colour 3 moves the start of the upper gradient off Color2.
    meter.SetColor(3, 0x808080);
    EXPECT_EQ(meter.LitColors()[16], 0x808080u);
}

TEST_F(LevelTest, BlendSteps)
{
    // s = round(6 x 255 / 12) = 128 (half to even); 128 x 255 / 254 rounds to 129.
    EXPECT_EQ(BlendColor(0x000000, 0x0000FF, 12, 6), 0x000081u);
    // The reverse blend meets from the other side: 0xFF - 0x81 = 0x7E.
    EXPECT_EQ(BlendColor(0x0000FF, 0x000000, 12, 6), 0x00007Eu);
    // Blending a colour with itself gives the same colour at any step.
    EXPECT_EQ(BlendColor(0x102030, 0x102030, 7, 3), 0x102030u);
    EXPECT_EQ(BlendColor(clBtnFace, 0xC0C0C0, 5, 2), 0xC0C0C0u);
}

TEST_F(LevelTest, BarLookValuePointAndPixels)
{
    // 79 reads back as 75 and 200 as 100; Point1 is held between 10 and 90.
    meter.SetValue(80);
    meter.SetValue(79);
    EXPECT_EQ(meter.Value(), 75);
    meter.SetValue(200);
    EXPECT_EQ(meter.Value(), 100);
    meter.SetPoint1(5);
    EXPECT_EQ(meter.Point1(), 10);
    meter.SetPoint1(95);
    EXPECT_EQ(meter.Point1(), 90);

    TQORLevel bar;
    bar.SetVUmeter(false);
    // 6 by 21: a grey frame with four inner columns 1 to 4; column 5 is frame.
    QImage p(6, 21, QImage::Format_RGB32);
    bar.PaintTo(p);
    EXPECT_EQ(p.pixel(0, 0), 0xFF808080u);
    EXPECT_EQ(p.pixel(2, 19), 0xFF000000u); // value 0: empty
    bar.SetValue(50);
    bar.SetPoint1(20);
    bar.PaintTo(p); // v = 10, p = 4: rows 11..20, red up to row 16
    // The filled rows alternate: 11, 13 and 15 are red, 12 is black.
    for (int y : {11, 13, 15})
        EXPECT_EQ(p.pixel(2, y), 0xFFFF0000u) << y;
    for (int y : {17, 19})
        EXPECT_EQ(p.pixel(2, y), 0xFF00FFFFu) << y;
    for (int y : {10, 12, 18})
        EXPECT_EQ(p.pixel(2, y), 0xFF000000u) << y;
    EXPECT_EQ(p.pixel(1, 19), 0xFF00FFFFu);
    EXPECT_EQ(p.pixel(4, 19), 0xFF00FFFFu);
    EXPECT_EQ(p.pixel(5, 19), 0xFF808080u);
    bar.SetReverse(true);
    // Reversed, the bar hangs from the top and its red part is at the bottom, from row 5 on.
    bar.PaintTo(p); // rows 1..10 from the top, red from row 5
    EXPECT_EQ(p.pixel(2, 1), 0xFF00FFFFu);
    EXPECT_EQ(p.pixel(2, 3), 0xFF00FFFFu);
    EXPECT_EQ(p.pixel(2, 5), 0xFFFF0000u);
    EXPECT_EQ(p.pixel(2, 9), 0xFFFF0000u);
    EXPECT_EQ(p.pixel(2, 11), 0xFF000000u);
}

} // namespace
