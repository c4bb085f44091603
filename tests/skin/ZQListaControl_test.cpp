// The song-list control: its list collection, the scroll buttons' auto-repeat, paging,
// marking with the mouse, dropping rows, and a picture of it for people to look at.
#include "skin/ZQLista.h"

#include <gtest/gtest.h>

#include "tests/skin/SkinTestHost.h"
#include "tests/support/QtTestApp.h"

#include <QApplication>
#include <QMouseEvent>


namespace {


// A list of n rows with a numbered column and a name column, and a skin-like look.
void Fill(TLista &l, int n)
{
    // The list-wide font and scroll-bar sizes are set before any column is added, because each
    // column's font below starts as a copy of l.Font.
    l.Font = {"Arial", 9, 0xE0E0E0, false, false, false, false};
    l.ScrollBarWidth = 14;
    l.ScrollBarTopMargin = 14;
    l.ScrollBarBottomMargin = 14;
    l.ThumbWidth = 10;
    l.MinThumbHeight = 8;
    l.VerticalLineColor = 0x404040;
    l.HorizontalLineColor = 0x303030;
    l.SpaceBeforeHeader = 1;
    l.SpaceAfterHeader = 1;
    // Each named rectangle is coloured and filled in slot 1. The column headers and cursor styles
    // below use the same slot.
    l.Rect("Fundal").SetColor(1, 0x201810);
    l.Rect("Fundal").SetFillOn(1, true);
    for (const char *r : {"FundalSlider", "FundalSliderSus", "FundalSliderJos", "Buton1Slider", "Buton2Slider"}) {
        l.Rect(r).SetColor(1, 0x302820);
        l.Rect(r).SetFillOn(1, true);
    }
    l.Rect("CursorSlider").SetColor(1, 0x8080A0);
    l.Rect("CursorSlider").SetFillOn(1, true);
    // captions[c] and widths[c] belong to column c + 1, since GetColumn counts from 1 and
    // AddColumn appends.
    const char *captions[] = {"#", "Artist - Title", "BPM", "Genre"};
    const int widths[] = {40, 300, 50, 100};
    for (int c = 0; c < 4; ++c) {
        l.AddColumn();
        TColoana &col = *l.GetColumn(c + 1);
        col.Caption = captions[c];
        col.InColumnMenu = true;
        col.Visible = true;
        // The four minimums of 20 fix the narrowest width the control takes. Columns share area −
        // 2 − bar − column count, so 4 × 20 = 100 − 2 − 14 − 4, which gives 100 pixels.
        col.MinWidth = 20;
        // The second argument is the shown width; 0 gives the column no shown width.
        col.SetRawWidths(widths[c], 0);
        // Only the first column is numbered, which is why column 1 gets no cell text in the loop
        // below.
        col.Numbered = c == 0;
        col.Header.SetColor(1, 0x403830);
        col.Header.SetFillOn(1, true);
        col.Font = l.Font;
        col.Font.Bold = true;
    }
    // Cursor 0 is the selection bar and cursor 3 carries the marks. The screenshot check at the
    // end expects QColor(0x40, 0x60, 0x80) for 0x806040, so the low byte of these colour values is
    // red.
    l.Cursor(0)->Style.SetColor(1, 0x806040);
    l.Cursor(0)->Style.SetFillOn(1, true);
    l.Cursor(3)->Style.SetFillOn(1, true);
    l.Cursor(0)->SetColor(0xFFFFFF);
    l.Cursor(3)->Style.SetColor(1, 0x305030);
    l.Cursor(3)->SetColor(0x80FF80);
    // names is used cyclically by row index.
    const char *names[] = {"Daft Punk - Around the World", "Aphex Twin - Windowlicker", "\xC3\x81gnes - Release Me",
                           "Moby - Porcelain", "Orbital - Halcyon", "Underworld - Born Slippy .NUXX"};
    // BPMs are text cells. Their three digits make text order agree with numeric order when column
    // 3 is sorted.
    const char *bpms[] = {"121", "127", "124", "096", "132", "138"};
    // The rows are filled between BeginBulk and EndBulk. The model tests expect the same sorted
    // orders and indexes as filling cell by cell.
    l.BeginBulk();
    for (int i = 0; i < n; ++i) {
        l.AddRow();
        // Rows past the sixth get their index appended so that repeated names still differ. For
        // example, i = 7 gives "Aphex Twin - Windowlicker (7)" from names[7 % 6].
        l.SetCell(i + 1, 2, std::string(names[i % 6]) + (i >= 6 ? " (" + std::to_string(i) + ")" : ""));
        l.SetCell(i + 1, 3, bpms[i % 6]);
        l.SetCell(i + 1, 4, i % 2 ? "Electronic" : "House");
    }
    l.EndBulk();
}

// Both events go through sendEvent, so they are handled at once without an event loop, and the
// widget need not be shown. The release reports no buttons held.
void Press(QWidget &w, QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent down(QEvent::MouseButtonPress, at, w.mapToGlobal(at), b, b, mods);
    QApplication::sendEvent(&w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, w.mapToGlobal(at), b, Qt::NoButton, mods);
    QApplication::sendEvent(&w, &up);
}

// A new collection already holds one list. With three lists and list 2 current, indexes 0 and 4
// both read as list 2.
TEST(ListControl, ListCollectionMapsOutOfRangeToTheCurrentList)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    EXPECT_EQ(c.ListCount(), 1);
    c.AddList();
    c.AddList();
    c.SetCurrentList(2);
    EXPECT_EQ(c.GetList(0), c.GetList(2));
    EXPECT_EQ(c.GetList(4), c.GetList(2));
    c.SetCurrentList(3);
    // Deleting the current last list moves the current list back to 2. The later DeleteList(9)
    // leaves the count at 2, so an out-of-range delete removes nothing.
    c.DeleteList(3);
    EXPECT_EQ(c.CurrentList(), 2);
    c.DeleteList(9);
    EXPECT_EQ(c.ListCount(), 2);
}

TEST(ListControl, APictureMadeWhileHiddenIsKeptWhenShownAtItsSize)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.resize(400, 200);
    Fill(*c.GetList(1), 20);
    c.Redraw(); // painted while hidden, as a skin loaded before the window is shown
    // cacheKey changes whenever the picture is replaced. An unchanged key after show() proves no
    // repaint happened.
    const qint64 painted = c.Picture().cacheKey();
    c.show();
    const QImage shown = c.grab().toImage();
    EXPECT_EQ(c.Picture().cacheKey(), painted) << "Qt's late resize on showing repaints nothing";
    // The stored picture is compared in RGB32, so the widget's grab is converted before the
    // comparison.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), c.Picture());
    // A new size paints again, at that size.
    c.resize(300, 180);
    // grab() forces the paint that takes the new size.
    c.grab();
    EXPECT_NE(c.Picture().cacheKey(), painted);
    EXPECT_EQ(c.Picture().size(), QSize(300, 180));
}

TEST(ListControl, AHiddenListIsLaidOutAtOnceAndDrawnWithItsLastStateWhenShown)
{
    zorvex::test::TestApplication();
    TListeZQ changed, fresh;
    for (TListeZQ *c : {&changed, &fresh}) {
        c->resize(400, 200);
        Fill(*c->GetList(1), 30);
    }
    // Redraw on the hidden control must already lay out rows and button hit areas, as the next two
    // checks show.
    changed.Redraw();
    EXPECT_GT(changed.GetList(1)->PageRows, 0) << "rows and hit areas are there before any paint";
    EXPECT_FALSE(changed.ButtonRect(2).isEmpty());
    changed.GetList(1)->SetCell(3, 2, "Changed while hidden");
    // The second Redraw refreshes the hidden picture after the cell change. The shown image must
    // then match a control that was never painted before showing.
    changed.Redraw();
    fresh.GetList(1)->SetCell(3, 2, "Changed while hidden");
    changed.show();
    fresh.show();
    EXPECT_EQ(changed.grab().toImage(), fresh.grab().toImage());
}

// Four columns of at least 20 pixels, a 14-pixel scroll bar: 100 pixels at least. A
// narrower size is refused, shown or hidden, and painting does not take it after all.
TEST(ListControl, AWidthTheColumnsDoNotFitIsRefused)
{
    zorvex::test::TestApplication();
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        TListeZQ c;
        c.resize(400, 200);
        Fill(*c.GetList(1), 20);
        if (shown)
            c.show();
        c.Redraw();
        const QImage before = c.Picture();
        const QRect scrollDown = c.ButtonRect(2);
        // 99 is one pixel below the 100-pixel minimum, so size, picture, area width and button
        // areas must all stay at their 400-pixel values.
        c.resize(99, 150);
        c.Redraw();
        c.grab();
        EXPECT_EQ(c.Picture().size(), QSize(400, 200));
        EXPECT_EQ(c.Picture(), before);
        EXPECT_EQ(c.GetList(1)->AreaWidth, 400);
        EXPECT_EQ(c.ButtonRect(2), scrollDown);
        // A list added now is laid out at the area the others have.
        c.AddList();
        EXPECT_EQ(c.GetList(2)->AreaWidth, 400);
        // Exactly 100 is taken, and the area width follows it.
        c.resize(100, 150);
        c.Redraw();
        c.grab();
        EXPECT_EQ(c.Picture().size(), QSize(100, 150));
        EXPECT_EQ(c.GetList(1)->AreaWidth, 100);
    }
}

TEST(ListControl, HeldScrollButtonRepeatsFasterAndFaster)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.resize(500, 300);
    Fill(*c.GetList(1), 100);
    c.Redraw();
    TLista &l = *c.GetList(1);
    ASSERT_GT(l.PageRows, 0);
    const QRect down = c.ButtonRect(2);
    ASSERT_FALSE(down.isEmpty());
    // Only a press is sent, with no release, so the button stays held while Tick drives the
    // repeat.
    QMouseEvent press(QEvent::MouseButtonPress, down.center(), c.mapToGlobal(down.center()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&c, &press);
    // The press itself scrolls one row, moving the top from 1 to 2.
    EXPECT_EQ(l.TopRow(), 2);
    std::vector<int> stepsAt;
    for (int tick = 1; tick <= 20; ++tick) {
        const int before = l.TopRow();
        c.Tick();
        if (l.TopRow() != before)
            stepsAt.push_back(tick);
    }
    // The gaps between steps shrink as 4, 3, 2, 1 ticks and then stay at one step per tick.
    EXPECT_EQ(stepsAt, (std::vector<int>{5, 9, 12, 14, 15, 16, 17, 18, 19, 20}));
}

TEST(ListControl, PagingDownNearTheEndStopsAtTheLastFullPage)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.resize(500, 300);
    Fill(*c.GetList(1), 100);
    c.Redraw();
    TLista &l = *c.GetList(1);
    const int page = l.PageRows;
    // Starting ten rows before the last full page, a page step would overshoot. With PageRows 15,
    // for example, the top starts at 75, and the page-down button must stop at 100 − 15 + 1 = 86.
    l.SetTopRow(100 - page - 10);
    c.Redraw();
    Press(c, c.ButtonRect(5).center());
    EXPECT_EQ(l.TopRow(), 100 - page + 1);
}

TEST(ListControl, ShiftPressTogglesMarksFromTheSelectionToThePressedRow)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.resize(500, 400);
    Fill(*c.GetList(1), 30);
    c.Redraw();
    TLista &l = *c.GetList(1);
    // Scans down for the first pixel row that RowAt maps to the row and presses 2 pixels below it.
    // If the row is not on screen, it returns (0, 0).
    auto rowPoint = [&](int row) {
        for (int y = 0; y < c.height(); ++y)
            if (c.RowAt(y) == row)
                return QPoint(100, y + 2);
        return QPoint();
    };
    Press(c, rowPoint(5));
    EXPECT_EQ(l.SelectedRow(), 5);
    // A shift-press marks every row from the selection (5) through the pressed row (10) and moves
    // the selection to 10.
    Press(c, rowPoint(10), Qt::LeftButton, Qt::ShiftModifier);
    for (int r = 1; r <= 12; ++r)
        EXPECT_EQ(l.IsRowMarked(r), r >= 5 && r <= 10) << r;
    EXPECT_EQ(l.SelectedRow(), 10);
    // A control-press on an already marked row unmarks it.
    Press(c, rowPoint(7), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_FALSE(l.IsRowMarked(7));
    // The header sorts.
    Press(c, c.HeaderRect(1).center());
    EXPECT_TRUE(l.GetColumn(2)->Sorted);
    EXPECT_EQ(l.CheckInvariants(), "");
}

TEST(ListControl, DroppingRowsMovesTheSelectionOrTheMarkedBlock)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    TLista &l = *c.GetList(1);
    l.AddColumn();
    for (int i = 1; i <= 8; ++i) {
        l.AddRow();
        l.SetCell(i, 1, std::to_string(i));
    }
    auto order = [&] {
        std::string s;
        for (int i = 1; i <= l.RowCount(); ++i)
            s += l.GetCell(i, 1);
        return s;
    };
    l.SetCursor(0, 2);
    // Row 2 ("2") is taken out and put back before row 6 ("6"), so "12345678" becomes "13452678".
    c.DropRowsAt(6); // no marks: the selection goes to just above row 6
    EXPECT_EQ(order(), "13452678");
    l.SetCursor(0, 7);
    l.SetCursor(3, 1);
    l.SetCursor(3, 7);
    l.SetCursor(3, 8);
    // Rows 1, 7 and 8 ("1", "7", "8") are marked, so the marked block moves instead of the
    // selection. It lands before "5": "34" + "178" + "526".
    c.DropRowsAt(4);
    EXPECT_EQ(order(), "34178526");
    // Row 9 is one past the last row. The marked rows, now 3 to 5, move to the end: "34526" +
    // "178".
    c.DropRowsAt(9); // to the end
    EXPECT_EQ(order(), "34526178");
    EXPECT_EQ(l.CheckInvariants(), "");
}

TEST(ListControl, PictureShowsHeaderRowsCursorsAndScrollBar)
{
    zorvex::test::TestApplication();
    TListeZQ c;
    c.resize(520, 220);
    TLista &l = *c.GetList(1);
    // The fill runs between BeginUpdate and EndUpdate on the control.
    c.BeginUpdate();
    Fill(l, 40);
    c.EndUpdate();
    l.SortByColumn(3);
    l.SortByColumn(3);
    l.SetCursor(0, 3);
    l.SetCursor(3, 5);
    l.SetCursor(3, 6);
    c.Redraw();
    const QImage shot = c.grab().toImage();
    ASSERT_TRUE(zorvex::test::SaveScreenshot(shot, "list_control"));
    // The selection bar's colour appears on the selected row.
    const int32_t sel = l.SelectedRow() - l.TopRow();
    ASSERT_GE(sel, 0);
    int y = -1;
    for (int yy = 0; yy < c.height(); ++yy)
        if (c.RowAt(yy) == l.SelectedRow()) {
            // y is one pixel into the selected row, so the sampled pixel lies inside the bar
            // rather than on its top edge.
            y = yy + 1;
            break;
        }
    ASSERT_GE(y, 0);
    // The pixel is taken 3 pixels into the first header's column, past the vertical line.
    EXPECT_EQ(QColor(shot.pixel(c.HeaderRect(1).left() + 3, y)), QColor(0x40, 0x60, 0x80));
}

} // namespace
