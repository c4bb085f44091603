// The song-list control and the browser tree as the skin loader makes them: the list
// style on every list, the tree from the "listsview" values with icons from the skin
// bitmap, and both in one small window saved as a picture for people to look at.
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>


#include "app/MainFormLists.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/QtTestApp.h"

namespace {

TListStyle DarkStyle()
{
    TListStyle s;
    s.Font = {"Arial", 8, 0xD8D8D8, false, false};
    s.CursorFontColor = 0xFFFFFF;
    s.NextSongColor = 0x40C0FF;
    s.InsertedColor = 0x60FF60;
    s.BetweenLines = 2;
    s.BeforeHeader = 2;
    s.AfterHeader = 1;
    s.GridColor = 0x383838;
    s.CursorColor = 0x80502A;
    s.SliderColor = 0x504840;
    s.GeneralOverColor = 0x706860;
    s.HeaderColor = 0x3A3430;
    s.HeaderBorderColor = 0x5A5450;
    s.HeaderOverColor = 0x9A9490;
    return s;
}

TEST(ListSkin, TheStyleColoursCursorsGridScrollBarAndEveryHeader)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.AddList();
    SetupDefaultList(*c.GetList(1));
    SetupDefaultList(*c.GetList(2));
    c.GetList(2)->AddRow();
    c.GetList(2)->SetCursor(3, 1);
    c.GetList(2)->AddRow();
    c.GetList(2)->SetCursor(3, 2);
    const TListStyle s = DarkStyle();
    for (int i = 1; i <= c.ListCount(); ++i)
        c.ApplyListStyle(i, s);
    c.ApplyListStyle(9, s); // out of range: ignored
    for (int i = 1; i <= 2; ++i) {
        const TLista &l = *c.GetList(i);
        EXPECT_EQ(l.Cursor(0)->GetColor(), s.CursorFontColor);
        EXPECT_EQ(l.Cursor(0)->Style.GetColor(2), s.CursorColor);
        EXPECT_EQ(l.Cursor(1)->GetColor(), s.NextSongColor);
        EXPECT_FALSE(l.Cursor(3)->GetBar());
        EXPECT_EQ(l.Cursor(l.CursorCount() - 1)->GetColor(), s.InsertedColor);
        EXPECT_EQ(l.LineSpacing(), 2);
        EXPECT_EQ(l.SpaceBeforeHeader, 2);
        EXPECT_EQ(l.VerticalLineColor, s.GridColor);
        EXPECT_EQ(l.Font.Color, s.Font.Color);
        for (int d = 1; d <= l.ColumnCount(); ++d) {
            EXPECT_EQ(l.GetColumn(d)->Header.GetColor(1), s.HeaderColor);
            EXPECT_EQ(l.GetColumn(d)->Header.GetBorderColor(2), s.HeaderOverColor);
            EXPECT_EQ(l.GetColumn(d)->Font.Size, 8);
        }
        EXPECT_EQ(const_cast<TLista &>(l).Rect("CursorSlider").GetColor(1), s.SliderColor);
    }
    // A style without spacings leaves them.
    TListStyle none = s;
    none.BetweenLines = -1;
    c.ApplyListStyle(1, none);
    EXPECT_EQ(c.GetList(1)->LineSpacing(), 2);
}

// The thumb and its track share the skin's one slider colour: the thumb's border, in
// the header border colour, shows where it is.
TEST(ListSkin, TheThumbIsOutlinedAgainstItsTrack)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    SetupDefaultList(*c.GetList(1));
    for (int i = 0; i < 200; ++i)
        c.GetList(1)->AddRow();
    c.resize(300, 200);
    const TListStyle s = DarkStyle();
    c.ApplyListStyle(1, s);
    const QImage &picture = c.Picture();
    ASSERT_EQ(picture.size(), QSize(300, 200));
    const QColor outline = ToQColor(s.HeaderBorderColor), track = ToQColor(s.SliderColor);
    const int bar = c.GetList(1)->ScrollBarWidth;
    int outlined = 0, filled = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = picture.width() - 1 - bar; x < picture.width() - 1; ++x) {
            const QColor at(picture.pixel(x, y));
            outlined += at == outline;
            filled += at == track;
        }
    EXPECT_GT(filled, 0) << "no track drawn";
    EXPECT_GT(outlined, 0) << "the thumb has no outline";
}

// A made-up skin bitmap: the tree's two faces and an icon strip of nine 16x16 icons,
// each with its mask 25 pixels below.
QImage MadeUpSkin()
{
    QImage skin(400, 400, QImage::Format_RGB32);
    skin.fill(QColor(10, 10, 10));
    QPainter p(&skin);
    p.fillRect(0, 0, 200, 220, QColor(26, 30, 38));   // up face
    p.fillRect(200, 0, 200, 220, QColor(30, 34, 44)); // over face
    const QColor colours[] = {Qt::gray, QColor(150, 150, 160), QColor(220, 180, 80), QColor(230, 190, 90),
                              QColor(240, 210, 120), QColor(110, 150, 220), QColor(220, 220, 220),
                              QColor(200, 200, 210), QColor(180, 140, 220)};
    for (int i = 0; i < 9; ++i) {
        const int x = i * 16;
        // Icon: a shape on black; mask: black where the shape is, white elsewhere.
        p.fillRect(x, 300, 16, 16, Qt::black);
        p.fillRect(x, 325, 16, 16, Qt::white);
        p.setPen(Qt::NoPen);
        p.setBrush(colours[i]);
        p.drawRoundedRect(x + 2, 302, 12, 12, 3, 3);
        p.setBrush(Qt::black);
        p.drawRoundedRect(x + 2, 327, 12, 12, 3, 3);
    }
    return skin;
}

TEST(ListSkin, TheBackgroundIsTheListsPlaceInTheSkinBitmapBlackPastItsEdges)
{
    zorvex::test::TestApplication();
    QImage skin(200, 100, QImage::Format_RGB32);
    skin.fill(QColor(10, 20, 30));
    QPainter(&skin).fillRect(QRect(50, 20, 4, 4), QColor(200, 100, 50));
    TListeZQ inside, pastEdge;
    for (TListeZQ *c : {&inside, &pastEdge})
        c->resize(120, 60);
    inside.SetImage(skin, QRect(40, 10, 120, 60));
    pastEdge.SetImage(skin, QRect(150, 60, 120, 60));
    // No rows: the rows area shows the background as it is.
    const QImage in = inside.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(in.pixel(10, 10), qRgb(200, 100, 50)) << "the skin bitmap at the list's place";
    EXPECT_EQ(in.pixel(30, 40), qRgb(10, 20, 30));
    skin.fill(Qt::white); // a later change of the skin picture leaves the list's alone
    inside.Redraw();
    EXPECT_EQ(inside.grab().toImage().pixel(10, 10), qRgb(200, 100, 50));
    const QImage past = pastEdge.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(past.pixel(10, 10), qRgb(10, 20, 30));
    EXPECT_EQ(past.pixel(70, 50), qRgb(0, 0, 0)) << "past the bitmap's edge";
}

TEST(ListSkin, TreeAndListInOneWindow)
{
    zorvex::test::TestApplication();
    QWidget window;
    window.resize(760, 240);
    TListeZQ list(&window);
    list.SetBounds(QRect(210, 0, 550, 240));
    SetupDefaultList(*list.GetList(1));
    TMainFormLists ops(list, "/nonexistent", "/nonexistent");
    const char *names[] = {"Daft Punk - Around the World", "Aphex Twin - Windowlicker", "Moby - Porcelain",
                           "\xC3\x81gnes - Release Me", "Orbital - Halcyon", "Underworld - Born Slippy .NUXX",
                           "Leftfield - Open Up", "Faithless - Insomnia"};
    const char *bpm[] = {"121", "127", "096", "124", "132", "138", "130", "127"};
    for (int i = 0; i < 8; ++i) {
        ops.SetSongRow(1, "/music/song.mp3", false, i % 2 ? "Electronic" : "House", "", "Best of", names[i]);
        list.GetList(1)->SetCell(i + 1, ColBpm, bpm[i]);
    }
    list.ApplyListStyle(1, DarkStyle());
    list.GetList(1)->SetCursor(0, 2);
    list.GetList(1)->SetCursor(1, 5);
    list.GetList(1)->SetCursor(3, 7);
    list.GetList(1)->SetCursor(3, 8);
    ops.RefreshCount();

    TBrowserTreeSkin k;
    k.Bounds = QRect(0, 0, 200, 220);
    k.Up = QPoint(0, 0);
    k.Over = QPoint(200, 0);
    k.Icons = QPoint(0, 300);
    k.TextColor = 0xD0D0D0;
    k.LinesColor = 0x606060;
    k.TextSelectedColor = 0xFFFFFF;
    k.CursorColor = 0x70503A;
    k.CursorFocusedColor = 0x806040;
    k.TextFocusedColor = 0xC0FFFF;
    k.ScrollSliderColor = 0x707070;
    k.ScrollSliderBorderColor = 0xA0A0A0;
    k.Font = {"Arial", 8, 0, false, false};
    const QImage skin = MadeUpSkin();
    auto tree = TSKINTreeNode::Create(&window, &list, k, skin);
    EXPECT_EQ(tree->geometry(), k.Bounds);
    EXPECT_EQ(tree->parentWidget(), &window);
    int starts = 0;
    tree->SetOnStartChange([&] { ++starts; });
    EXPECT_TRUE(static_cast<bool>(tree->OnStartChange));
    tree->SetOnStartChange({});
    EXPECT_FALSE(static_cast<bool>(tree->OnStartChange));
    list.Redraw();
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(zorvex::test::SaveScreenshot(shot, "list_window"));
    // The tree's background is the skin's up face; the Database icon is the skin's.
    EXPECT_EQ(QColor(shot.pixel(150, 200)), QColor(26, 30, 38));
    EXPECT_EQ(QColor(shot.pixel(10 + 2 + 8, 18 + 5 + 8)), QColor(110, 150, 220));
}

} // namespace
