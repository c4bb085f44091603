// Drawing rules every skinned control relies on: edges left out, end points left out,
// the XOR pen, copies clipped to the skin bitmap, colour values and system colours.
#include <gtest/gtest.h>

#include <QPainter>

#include "skin/QORgraphics.h"
#include "tests/skin/SkinTestHost.h"

using namespace zorvex::test;

namespace {

// Opaque black RGB32, so Rows treats every untouched pixel as '.'.
QImage Blank(int w = 10, int h = 10)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(0xFF000000);
    return img;
}

// The picture as rows of '#' (drawn) and '.' (black).
std::string Rows(const QImage &img)
{
    std::string s;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            s += img.pixel(x, y) == 0xFF000000u ? '.' : '#';
        s += '\n';
    }
    return s;
}

TEST(Graphics, RectanglesLeaveOutTheirRightAndBottomEdges)
{
    QImage fill = Blank(6, 5);
    // Half-open: (1,1)–(4,3) fills columns 1–3 and rows 1–2.
    FillRectEx(fill, 1, 1, 4, 3, 0xFFFFFF);
    EXPECT_EQ(Rows(fill), "......\n.###..\n.###..\n......\n......\n");
    QImage frame = Blank(6, 5);
    // The frame (1,0)–(5,4) outlines columns 1–4 and rows 0–3.
    FrameRectEx(frame, 1, 0, 5, 4, 0xFFFFFF);
    EXPECT_EQ(Rows(frame), ".####.\n.#..#.\n.#..#.\n.####.\n......\n");
    QImage rect = Blank(6, 5);
    // The pen colour goes on the outline and the brush colour inside. Colour values keep red in
    // the low byte, so 0x0000FF appears as the QRgb 0xFFFF0000.
    RectangleEx(rect, 0, 0, 5, 4, 0x808080, 0x0000FF);
    EXPECT_EQ(rect.pixel(0, 0), 0xFF808080u);
    EXPECT_EQ(rect.pixel(4, 3), 0xFF808080u);
    EXPECT_EQ(rect.pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(rect.pixel(5, 4), 0xFF000000u);
}

TEST(Graphics, LinesLeaveOutTheirEndPoint)
{
    QImage up = Blank(3, 6);
    LineEx(up, 1, 4, 1, 1, 0xFFFFFF); // rows 4, 3, 2
    EXPECT_EQ(Rows(up), "...\n...\n.#.\n.#.\n.#.\n...\n");
    QImage across = Blank(6, 2);
    // Reversed lines also leave out their end point: 4→0 draws columns 4 down to 1.
    LineEx(across, 1, 0, 5, 0, 0xFFFFFF);
    LineEx(across, 4, 1, 0, 1, 0xFFFFFF);
    EXPECT_EQ(Rows(across), ".####.\n.####.\n");
    QImage diagonal = Blank(4, 4);
    LineEx(diagonal, 0, 0, 3, 3, 0xFFFFFF);
    // The diagonal stops short of (3,3).
    EXPECT_EQ(Rows(diagonal), "#...\n.#..\n..#.\n....\n");
    QImage offImage = Blank(3, 3);
    // Lines are clipped to the image; x = 7 lies outside, so nothing is drawn.
    LineEx(offImage, -5, 1, 50, 1, 0xFFFFFF);
    LineEx(offImage, 7, -2, 7, 9, 0xFFFFFF);
    EXPECT_EQ(Rows(offImage), "...\n###\n...\n");
}

TEST(Graphics, XorFrameInvertsTheOutlineOnly)
{
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(0xFF102030);
    XorFrameRect(img, 0, 0, 4, 3);
    // XOR flips the RGB bits: 0x102030 becomes 0xEFDFCF.
    EXPECT_EQ(img.pixel(0, 0), 0xFFEFDFCFu);
    EXPECT_EQ(img.pixel(3, 2), 0xFFEFDFCFu);
    EXPECT_EQ(img.pixel(1, 1), 0xFF102030u);
    XorFrameRect(img, 0, 0, 4, 3); // twice: back as it was
    EXPECT_EQ(img.pixel(0, 0), 0xFF102030u);
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(0xFF000000);
    XorFrameRect(one, 0, 0, 1, 1); // a 1 x 1 frame inverts its pixel once
    EXPECT_EQ(one.pixel(0, 0), 0xFFFFFFFFu);
}

TEST(Graphics, CopiesAreClippedToTheSourceAndTarget)
{
    QImage source(4, 4, QImage::Format_RGB32);
    source.fill(0xFF00FF00);
    QImage target = Blank(6, 6);
    // A 4×4 copy from (2,2) of a 4×4 source leaves only 2×2 pixels, placed at (1,1).
    CopyRect(target, 1, 1, source, 2, 2, 4, 4); // only 2 x 2 of the source exist
    EXPECT_EQ(Rows(target), "......\n.##...\n.##...\n......\n......\n......\n");
    QImage t2 = Blank(3, 3);
    // Negative origins clip both sides: only source (0,0)–(1,1) lands at target (0,0).
    CopyRect(t2, -1, -1, source, -1, -1, 3, 3); // source starts past its top-left
    EXPECT_EQ(Rows(t2), "##.\n##.\n...\n");
    QImage t3 = Blank(3, 3);
    // A source rectangle far outside the source, or an empty QImage, copies nothing.
    CopyRect(t3, 0, 0, source, 1000000, -1000000, 5, 5);
    CopyRect(t3, 0, 0, QImage(), 0, 0, 5, 5);
    EXPECT_EQ(Rows(t3), "...\n...\n...\n");
}

TEST(Graphics, CopyModesCombineBitByBit)
{
    struct Case {
        TCopyMode mode;
        QRgb want;
    };
    // Each mode follows from source 0x0F0F00 and target 0x330333: AND gives 0x030300, OR gives
    // 0x3F0F33, XOR gives 0x3C0C33, and NOT source gives 0xF0F0FF.
    const Case cases[] = {{TCopyMode::SrcCopy, 0xFF0F0F00}, {TCopyMode::SrcAnd, 0xFF030300},
                          {TCopyMode::SrcPaint, 0xFF3F0F33}, {TCopyMode::SrcInvert, 0xFF3C0C33},
                          {TCopyMode::NotSrcCopy, 0xFFF0F0FF}};
    QImage source(1, 1, QImage::Format_RGB32);
    source.fill(0xFF0F0F00);
    for (const auto &c : cases) {
        QImage target(1, 1, QImage::Format_RGB32);
        target.fill(0xFF330333);
        CopyRectMode(target, 0, 0, source, 0, 0, 1, 1, c.mode);
        EXPECT_EQ(target.pixel(0, 0), c.want) << static_cast<int>(c.mode);
    }
}

TEST(Graphics, ColourValues)
{
    // Colour values store blue-green-red from the high byte down: 0x0000FF is red.
    EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(0xFF0000), QColor(0, 0, 255));
    EXPECT_EQ(FromQColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
    EXPECT_EQ(ColorToRGB(0x01ABCDEF), 0xABCDEFu); // stray top bits are dropped
    // System colour constants are resolved through a fixed table.
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xC0C0C0u);
    EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFFu);
    EXPECT_EQ(ColorToRGB(clInfoBk), 0xE1FFFFu);
    EXPECT_EQ(ColorToRGB(0xFF0000FF), 0u); // no such system colour
    QImage img = Blank(2, 1);
    FillRectEx(img, 0, 0, 1, 1, clHighlight);
    // FillRectEx also resolves system colours before drawing.
    EXPECT_EQ(img.pixel(0, 0), 0xFF0A246Au);
}

TEST(Graphics, FontSizesArePixelsAtNinetySixDots)
{
    EnsureApp();
    // Points are converted at 96/72: 8 points gives 10.67, rounded to 11; 9 points gives 12. Size
    // 0 is raised to 1.
    EXPECT_EQ(SkinFontPixels(8), 11);
    EXPECT_EQ(SkinFontPixels(9), 12);
    EXPECT_EQ(SkinFontPixels(0), 1);
    const QFont f = MakeSkinFont(TSkinFont{"Verdana", 9, 0, true, true});
    EXPECT_EQ(f.pixelSize(), 12);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    // The test expects the requested "Verdana" to come back as "DejaVu Sans".
    EXPECT_EQ(f.family(), "DejaVu Sans");
}

TEST(Graphics, ArrowsAreTrianglesInTheirBox)
{
    EnsureApp();
    for (TArrowKind kind : {TArrowKind::Up, TArrowKind::Down, TArrowKind::Left, TArrowKind::Right}) {
        QImage img = Blank(16, 16);
        {
            QPainter p(&img);
            DrawArrow(p, QRect(2, 2, 12, 12), kind, 0xFFFFFF);
        }
        // Each arrow lights the box centre and leaves pixels just outside the box, at (1,1) and at
        // (14,14), black.
        EXPECT_EQ(img.pixel(8, 8), 0xFFFFFFFFu) << static_cast<int>(kind);
        EXPECT_EQ(img.pixel(1, 1), 0xFF000000u);
        EXPECT_EQ(img.pixel(14, 14), 0xFF000000u);
    }
    // Up and down point opposite ways: the tip row has fewer lit pixels than the base.
    auto lit = [](const QImage &img, int y) {
        int n = 0;
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != 0xFF000000u;
        return n;
    };
    QImage up = Blank(16, 16);
    {
        QPainter p(&up);
        DrawArrow(p, QRect(0, 0, 16, 16), TArrowKind::Up, 0xFFFFFF);
    }
    int first = -1, last = -1;
    for (int y = 0; y < 16; ++y)
        if (lit(up, y)) {
            if (first < 0)
                first = y;
            last = y;
        }
    ASSERT_GE(first, 0);
    // For Up, the first lit row (the tip) has fewer lit pixels than the last (the base).
    EXPECT_LT(lit(up, first), lit(up, last));
}

} // namespace
