// One line of skinned text in its box: the marks over accented capitals and the tails
// below the line stay inside the box; a box too low for the text gets a smaller font,
// and what still does not fit is lost at the bottom, never at the top.
#include "skin/QORgraphics.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <utility>

#include "tests/support/QtTestApp.h"

namespace {

// The rows of a picture that hold ink (anything not black): first and last, and the
// number of ink pixels.
struct Ink {
    int top = -1, bottom = -1, pixels = 0;
};
Ink InkOf(const QImage &picture)
{
    Ink ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) != 0) {
                ink.top = ink.top < 0 ? y : ink.top;
                ink.bottom = y;
                ++ink.pixels;
            }
    return ink;
}

// The text stamped in a box of that height as the skinned controls lay it out.
QImage InBox(const QString &text, const QFont &font, int height, TTextVAlign align, QFont *used = nullptr)
{
    const TTextFit fit = FitTextHeight(text, font, height, align);
    if (used)
        *used = fit.Font;
    TTextStamp stamp;
    stamp.Set(text, fit.Font, 0xFFFFFF);
    QImage box(160, height, QImage::Format_RGB32);
    box.fill(Qt::black);
    stamp.StampOn(box, 4, fit.Top);
    return box;
}

// The same text with room all round: every pixel of its ink.
QImage WithRoom(const QString &text, const QFont &font)
{
    TTextStamp stamp;
    stamp.Set(text, font, 0xFFFFFF);
    QImage room(160, 3 * QFontMetrics(font).height(), QImage::Format_RGB32);
    room.fill(Qt::black);
    stamp.StampOn(room, 4, QFontMetrics(font).height());
    return room;
}

QFont Font(int points, bool bold)
{
    return MakeSkinFont(TSkinFont{"DejaVu Sans", points, 0xFFFFFF, bold, false});
}

TEST(SkinTextLayout, TheWholeInkOfATextStaysInItsBox)
{
    zorvex::test::TestApplication();
    struct Case {
        const char *what;
        QString text;
        int points;
        bool bold;
        int height;
        TTextVAlign align;
        bool shrinks;
    };
    const Case cases[] = {
        {"plain capitals in a roomy box", "MENU", 7, false, 16, TTextVAlign::Center, false},
        {"accented capitals in a label's box", QString::fromUtf8("MÉNÜ"), 7, true, 11, TTextVAlign::Center, false},
        {"a circumflex", QString::fromUtf8("KÎLL"), 7, true, 11, TTextVAlign::Center, false},
        {"marks above and tails below, at the top", QString::fromUtf8("ÉÑÜÂ gjpq"), 7, false, 12,
         TTextVAlign::Top, false},
        {"a box lower than the font: a smaller font", QString::fromUtf8("ÉÑÜÂ"), 12, false, 11, TTextVAlign::Center,
         true},
    };
    for (const Case &c : cases) {
        const QFont asked = Font(c.points, c.bold);
        QFont used;
        const QImage box = InBox(c.text, asked, c.height, c.align, &used);
        EXPECT_EQ(used.pixelSize() < asked.pixelSize(), c.shrinks) << c.what;
        const Ink inBox = InkOf(box), whole = InkOf(WithRoom(c.text, used));
        EXPECT_EQ(inBox.pixels, whole.pixels) << c.what << ": part of the text is cut off";
        EXPECT_GE(inBox.top, 0) << c.what;
    }
}

// In a box with room for them (a button's), the marks rise above the line and the
// letters stay where the plain ones are.
TEST(SkinTextLayout, MarksRiseAboveThePlainLetters)
{
    zorvex::test::TestApplication();
    const QFont f = Font(7, true);
    for (const auto &[plain, marked] : {std::pair{"MENU", "MÉNÜ"}, std::pair{"KILL", "KÎLL"},
                                        std::pair{"ANO", "ÂÑÖ"}}) {
        const Ink p = InkOf(InBox(plain, f, 16, TTextVAlign::Center));
        const Ink m = InkOf(InBox(QString::fromUtf8(marked), f, 16, TTextVAlign::Center));
        EXPECT_LT(m.top, p.top) << marked << ": no mark above the letters";
        EXPECT_EQ(m.bottom, p.bottom) << marked << ": the letters moved off their line";
    }
}

// Even the smallest font does not fit: the top of the text is kept.
TEST(SkinTextLayout, ATextTooHighForItsBoxLosesItsBottomNotItsTop)
{
    zorvex::test::TestApplication();
    QFont used;
    const QImage box = InBox(QString::fromUtf8("Åg"), Font(12, false), 4, TTextVAlign::Center, &used);
    EXPECT_EQ(used.pixelSize(), kSmallestTextPixels);
    const Ink inBox = InkOf(box);
    // The ink's box as the font gives it may start a row above the first drawn row.
    EXPECT_LE(inBox.top, 1) << "the text's top is not at the box's top";
    EXPECT_LT(inBox.pixels, InkOf(WithRoom(QString::fromUtf8("Åg"), used)).pixels);
}

} // namespace
