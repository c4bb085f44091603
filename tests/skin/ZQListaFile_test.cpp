// The ".lst" file: the field order pinned by a hand-built image, round trips, and
// damaged files.
#include "skin/ZQLista.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace {

// A little-endian image written field by field, as the format note lays it out.
struct Image {
    std::vector<uint8_t> b;
    Image &i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Image &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Image &str(const std::string &s)
    {
        i32(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Image &font(const std::string &name, int32_t size, int32_t color, uint8_t bold, uint8_t italic)
    {
        return str(name).i32(size).i32(color).u8(bold).u8(italic).u8(0).u8(0);
    }
    // A rectangle with bounds l,t,r,b, fill colours f, border colours k, fill-on bits.
    Image &rect(int32_t l, int32_t t, int32_t r, int32_t bo, int32_t f, int32_t k, uint8_t on1, uint8_t on2,
                uint8_t on3)
    {
        i32(l).i32(t).i32(r).i32(bo);
        for (int i = 0; i < 3; ++i)
            i32(f);
        for (int i = 0; i < 3; ++i)
            i32(k);
        return u8(on1).u8(on2).u8(on3).u8(1).u8(1).u8(1);
    }
};

// Two columns, three rows, every setting a different value.
void MakeSmallList(TLista &l)
{
    l.Font = {"DejaVu Sans", 9, 0x112233, false, true, false, false};
    l.VerticalLines = false;
    l.HorizontalLineColor = 0x0000FF;
    l.VerticalLineColor = 0x00FF00;
    l.SpaceBeforeHeader = 3;
    l.SpaceAfterHeader = 4;
    l.ScrollBarWidth = 15;
    l.EleventhSetting = 11;
    l.ScrollBarTopMargin = 5;
    l.ScrollBarBottomMargin = 6;
    l.ThumbWidth = 7;
    l.MinThumbHeight = 8;
    l.TenthSetting = 10;
    l.Option1 = true;
    l.PageRows = 2;
    l.SetGrowthStep(1);
    l.SetSkinValue(2);
    l.AddColumn();
    l.AddColumn();
    TColoana &c2 = *l.GetColumn(2);
    c2.Caption = "Name";
    c2.InColumnMenu = true;
    c2.Visible = true;
    c2.Alignment = TAlignment::Right;
    c2.Numbered = false;
    c2.MinWidth = 20;
    c2.SetRawWidths(120, 0);
    l.GetColumn(1)->Numbered = true;
    l.GetColumn(1)->Alignment = TAlignment::Center;
    const char *names[] = {"b", "a", "C"};
    for (int i = 0; i < 3; ++i) {
        l.AddRow();
        l.SetCell(i + 1, 2, names[i]);
    }
}

TEST(ListFile, FieldsFollowOneAnotherInTheDocumentedOrder)
{
    TLista l;
    MakeSmallList(l);
    l.SetCursor(0, 1);
    l.SetCursor(3, 3);
    const int32_t hh = l.HeaderHeight;
    Image e;
    e.font("DejaVu Sans", 9, 0x112233, 0, 1);
    e.u8(0).u8(1).u8(1);                  // vertical, horizontal, header lines
    e.i32(0x00FF00).i32(0x0000FF);        // line colours
    e.u8(1);                              // ellipsis
    e.i32(3).i32(4).i32(15);              // before header, after header, bar width
    e.i32(11);                            // eleventh setting
    e.i32(5).i32(6).i32(7).i32(8).i32(10); // margins, thumb, minimum thumb, tenth setting
    for (int i = 0; i < 11; ++i)
        e.rect(0, 0, 0, 0, 0x808080, 0x112233 & 0, 0, 1, 1);
    e.rect(1, 0, 0, 0, 0x808080, 0, 1, 0, 1); // options in the last rectangle
    e.i32(2).i32(hh);
    // column 1: numbered, centred; column 2: "Name", right-aligned
    e.u8(0).u8(0).u8(0).i32(0).i32(0).i32(0).i32(0).i32(0).str("Coloana 0");
    e.font("DejaVu Sans", 9, 0x112233, 0, 1).i32(1 | 4).i32(100).i32(hh).i32(0).i32(0);
    e.rect(0, 0, 0, 0, 0x808080, 0x112233, 0, 1, 1); // border in the list font's colour
    e.u8(1).u8(1).u8(0).i32(0).i32(0).i32(0).i32(0).i32(0).str("Name");
    e.font("DejaVu Sans", 9, 0x112233, 0, 1).i32(2).i32(120).i32(hh).i32(0).i32(20);
    e.rect(0, 0, 0, 0, 0x808080, 0x112233, 0, 1, 1);
    e.i32(2).i32(1).i32(2).i32(3).i32(2); // page rows, growth, spacing, R, C
    e.str("").str("b").str("").str("a").str("").str("C");
    e.i32(1);  // top row
    e.i32(4);  // cursors
    auto cursor = [&](int32_t row, uint8_t active, int32_t kind) {
        e.i32(row).i32(0x00FFFF).u8(active).i32(kind).u8(1).u8(1).rect(0, 0, 0, 0, 0xC0C0C0, 0xC0C0C0, 0, 1, 1);
    };
    cursor(0, 1, 0);
    cursor(-1, 0, 1);
    cursor(-1, 0, 2);
    cursor(2, 1, 3);
    // column 1: all empty, in row order; column 2: a, b, C
    e.u8(0).u8(0).i32(0).i32(1).i32(2);
    for (int b = 0; b < 256; ++b)
        e.i32(-256);
    e.i32(0);
    e.u8(0).u8(0).i32(1).i32(0).i32(2);
    for (int b = 0; b <= 256; ++b)
        e.i32(b < 'A' ? -'A' : b == 'A' ? 0 : b == 'B' ? 1 : b == 'C' ? 2 : -300);
    const auto got = l.SaveToStream();
    ASSERT_EQ(got.size(), e.b.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], e.b[i]) << "first difference at byte " << i;
}

TEST(ListFile, SavedLoadedAndSavedAgainIsByteIdenticalWithCursorsOnTheSameSongs)
{
    TLista l;
    MakeSmallList(l);
    l.SortByColumn(2); // a, b, C
    l.MoveRows(3, 1);  // C, a, b
    l.SetCursor(0, 1); // on "C": the first row
    l.SetCursor(1, 3);
    l.SetCursor(3, 2);
    l.SetCursor(3, 3);
    const auto first = l.SaveToStream();
    TLista r;
    const auto res = r.LoadFromStream(first.data(), first.size());
    ASSERT_TRUE(res.Ok) << res.Error;
    EXPECT_FALSE(res.Repaired);
    EXPECT_EQ(r.CheckInvariants(), "");
    EXPECT_EQ(r.SelectedRow(), 1) << "a cursor on the first row stays active";
    EXPECT_EQ(r.GetCell(r.SelectedRow(), 2), "C");
    EXPECT_EQ(r.GetCell(r.Cursor(1)->GetRow(), 2), "b");
    EXPECT_EQ(r.MarkCount(), 2);
    EXPECT_TRUE(r.IsRowMarked(2));
    EXPECT_TRUE(r.IsRowMarked(3));
    EXPECT_TRUE(r.Option1);
    EXPECT_FALSE(r.Option2);
    EXPECT_EQ(r.GetColumn(2)->Alignment, TAlignment::Right);
    EXPECT_EQ(r.GetColumn(1)->Alignment, TAlignment::Center);
    EXPECT_TRUE(r.GetColumn(1)->Numbered);
    EXPECT_EQ(r.LineSpacing(), 2);
    EXPECT_EQ(r.SaveToStream(), first);
    // The sorted order still sorts: a, b, C.
    r.SortByColumn(2);
    EXPECT_EQ(r.GetCell(1, 2), "a");
    EXPECT_EQ(r.GetCell(3, 2), "C");
}

TEST(ListFile, RandomListsRoundTripByteForByte)
{
    std::mt19937 rng(3);
    const char *texts[] = {"", "x", "X", "Zebra", "\xC3\x85sa", "01", "a b"};
    for (int t = 0; t < 20; ++t) {
        TLista l;
        const int cols = 1 + static_cast<int>(rng() % 5);
        for (int c = 0; c < cols; ++c)
            l.AddColumn();
        const int rows = static_cast<int>(rng() % 40);
        for (int i = 0; i < rows; ++i) {
            l.AddRow();
            for (int c = 1; c <= cols; ++c)
                l.SetCell(i + 1, c, texts[rng() % std::size(texts)]);
        }
        for (int i = 0; i < rows / 3; ++i)
            l.SetCursor(3, 1 + static_cast<int>(rng() % static_cast<unsigned>(rows)));
        if (rows > 2) {
            l.DeleteRow(2);
            l.SortByColumn(1 + static_cast<int>(rng() % static_cast<unsigned>(cols)));
        }
        const auto a = l.SaveToStream();
        TLista r;
        ASSERT_TRUE(r.LoadFromStream(a.data(), a.size()).Ok);
        const auto b = r.SaveToStream();
        ASSERT_EQ(b.size(), a.size()) << "list " << t;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "list " << t << " first difference at byte " << i << " of " << a.size()
                                  << " rows " << l.RowCount() << " cols " << l.ColumnCount() << " top " << l.TopRow()
                                  << " marks " << l.MarkCount();
        EXPECT_EQ(r.CheckInvariants(), "");
    }
}

TEST(ListFile, AnEmptyListReadsBackWithTopRowOne)
{
    TLista l;
    l.AddColumn();
    const auto a = l.SaveToStream();
    TLista r;
    ASSERT_TRUE(r.LoadFromStream(a.data(), a.size()).Ok);
    EXPECT_EQ(r.RowCount(), 0);
    EXPECT_EQ(r.TopRow(), 1);
}

// Offsets into the image of MakeSmallList (no cursors moved).
struct Offsets {
    size_t columnCount, rowsBlock, cursorCount, firstOrder, firstColumnFlags;
};

Offsets Find(const std::vector<uint8_t> &img, const TLista &l)
{
    Offsets o{};
    const size_t font = 4 + 11 + 4 + 4 + 4;
    o.columnCount = font + 3 + 8 + 1 + 12 + 4 + 20 + 12 * 46;
    const size_t colRecord = 3 + 20 + 4 + font + 4 + 16 + 46;
    o.rowsBlock = o.columnCount + 8 + (colRecord + 9) + (colRecord + 4); // at the page rows
    size_t p = o.rowsBlock + 20;
    for (int i = 0; i < 6; ++i)
        p += 4 + (img[p] | img[p + 1] << 8);
    o.cursorCount = p + 4;
    o.firstColumnFlags = o.cursorCount + 4 + 4 * 61;
    o.firstOrder = o.firstColumnFlags + 2 + 3 * 4 + 257 * 4 + 2; // column 2's order
    (void)l;
    return o;
}

void Put32(std::vector<uint8_t> &img, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        img[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST(ListFile, DamagedImagesAreRefusedOrRepairedAndNeverReadPastTheEnd)
{
    TLista l;
    MakeSmallList(l);
    const auto good = l.SaveToStream();
    const Offsets o = Find(good, l);
    // kept: the rows a damaged image still gives (-1: none, the list is emptied).
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        bool ok;
        int kept;
    } cases[] = {
        {"huge column count", [&](auto &img) { Put32(img, o.columnCount, 0x7FFFFFFF); }, false, -1},
        {"negative column count", [&](auto &img) { Put32(img, o.columnCount, -3); }, false, -1},
        {"huge row count", [&](auto &img) { Put32(img, o.rowsBlock + 12, 1 << 28); }, false, -1},
        {"negative row count", [&](auto &img) { Put32(img, o.rowsBlock + 12, -1); }, false, -1},
        {"growth step zero", [&](auto &img) { Put32(img, o.rowsBlock + 4, 0); }, true, 3},
        {"negative spacing", [&](auto &img) { Put32(img, o.rowsBlock + 8, -9); }, true, 3},
        {"huge cursor count", [&](auto &img) { Put32(img, o.cursorCount, 1 << 30); }, false, 3},
        {"sorted order not a permutation", [&](auto &img) { Put32(img, o.firstOrder, 2); }, true, 3},
        {"sorted order out of range", [&](auto &img) { Put32(img, o.firstOrder + 4, 77); }, true, 3},
        {"index damaged", [&](auto &img) { Put32(img, o.firstOrder + 12 + 4 * 'A', 5); }, true, 3},
        {"cut in the middle (the sorted orders)", [&](auto &img) { img.resize(img.size() / 2); }, false, 3},
        {"cut by one byte", [&](auto &img) { img.pop_back(); }, false, 3},
        {"cut inside the row count", [&](auto &img) { img.resize(o.rowsBlock + 14); }, false, -1},
        {"empty", [&](auto &img) { img.clear(); }, false, -1},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> img = good;
        c.damage(img);
        TLista r;
        int begins = 0, ends = 0;
        r.OnBeginUpdate = [&] { ++begins; };
        r.OnEndUpdate = [&] { ++ends; };
        const auto res = r.LoadFromStream(img.data(), img.size());
        EXPECT_EQ(res.Ok, c.ok) << c.what << ": " << res.Error;
        EXPECT_EQ(begins, ends) << c.what;
        EXPECT_EQ(r.CheckInvariants(), "") << c.what;
        EXPECT_GE(r.GrowthStep(), 1) << c.what;
        EXPECT_GE(r.LineSpacing(), 0) << c.what;
        if (!res.Ok) {
            EXPECT_EQ(res.RowsRead, c.kept) << c.what;
            EXPECT_EQ(r.RowCount(), std::max(0, c.kept)) << c.what;
            EXPECT_FALSE(res.Error.empty()) << c.what;
        } else {
            EXPECT_EQ(r.RowCount(), 3) << c.what;
            r.SortByColumn(2);
            EXPECT_EQ(r.GetCell(1, 2), "a") << c.what;
        }
    }
    // Rows without columns.
    TLista none;
    none.AddColumn();
    none.AddRow();
    auto img = none.SaveToStream();
    const size_t cc = Find(good, l).columnCount - (11 - 5); // font name "Arial" here
    Put32(img, cc, 0);
    TLista r;
    EXPECT_FALSE(r.LoadFromStream(img.data(), img.size()).Ok);
}

// A file cut anywhere after its row count keeps every row it still holds whole, in
// the file's order, with the sorted orders made again from the cells; the cursors stay
// when they were read whole.
TEST(ListFile, ACutFileKeepsTheWholeRowsBeforeTheCut)
{
    TLista l;
    MakeSmallList(l);
    // Names long enough that the file can hold the rows it names long before they end
    // (a row count the rest of the file cannot hold is damage, not a cut).
    const std::string pad(40, '.');
    const std::vector<std::string> inFileOrder = {"alpha" + pad, "bravo" + pad, "Charlie" + pad};
    l.SetCell(1, 2, inFileOrder[1]);
    l.SetCell(2, 2, inFileOrder[0]);
    l.SetCell(3, 2, inFileOrder[2]);
    l.SortByColumn(2); // the file's rows in sorted order, and its sort data says so
    l.SetCursor(1, 2);
    const auto good = l.SaveToStream();
    const Offsets o = Find(good, l);
    // Where each row's cells begin (two strings a row), and the end of the rows.
    std::vector<size_t> rowAt;
    size_t p = o.rowsBlock + 20;
    for (int r = 0; r < 3; ++r) {
        rowAt.push_back(p);
        for (int d = 0; d < 2; ++d)
            p += 4 + (good[p] | good[p + 1] << 8);
    }
    const size_t cursorsAt = p + 8;
    struct Case {
        const char *what;
        size_t length;
        int32_t kept;
        bool cursorKept;
    } cases[] = {
        {"before the first row: the rows cannot be there", rowAt[0], -1, false},
        {"inside the first row's second cell", rowAt[0] + 30, 0, false},
        {"inside the second row", rowAt[1] + 2, 1, false},
        {"inside the third row's last cell", rowAt[2] + 20, 2, false},
        {"inside the top row", p + 2, 3, false},
        {"inside the cursors", cursorsAt + 61 + 7, 3, false},
        {"at the first column's sort flags", o.firstColumnFlags, 3, true},
        {"inside the first column's sorted order", o.firstColumnFlags + 5, 3, true},
        {"inside the second column's index", good.size() - 9, 3, true},
        {"one byte short", good.size() - 1, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLista r;
        const auto res = r.LoadFromStream(good.data(), c.length);
        EXPECT_FALSE(res.Ok);
        EXPECT_EQ(res.RowsRead, c.kept) << res.Error;
        EXPECT_EQ(res.RowsInFile, c.kept < 0 ? 0 : 3);
        ASSERT_EQ(r.RowCount(), std::max(0, c.kept));
        EXPECT_EQ(r.ColumnCount(), c.kept < 0 ? 0 : 2);
        for (int32_t i = 1; i <= c.kept; ++i)
            EXPECT_EQ(r.GetCell(i, 2), inFileOrder[size_t(i - 1)]) << "row " << i;
        EXPECT_EQ(r.CheckInvariants(), "");
        EXPECT_EQ(r.Cursor(1)->GetRow(), c.cursorKept ? 2 : -1);
        // The kept rows sort like any others.
        r.SortByColumn(2);
        if (c.kept >= 2) {
            EXPECT_EQ(r.GetCell(2, 2), inFileOrder[1]);
        }
    }
}

TEST(ListFile, OptionsComeBackOnlyFromALastRectangleFlaggedByItsLeft)
{
    TLista l;
    MakeSmallList(l);
    l.Option2 = true;
    auto img = l.SaveToStream();
    // The last rectangle ends right before the column count.
    const size_t rect = Find(img, l).columnCount - 46;
    Put32(img, rect, 7);
    TLista r;
    r.Option1 = false;
    r.Option2 = false;
    ASSERT_TRUE(r.LoadFromStream(img.data(), img.size()).Ok);
    EXPECT_FALSE(r.Option1);
    EXPECT_FALSE(r.Option2);
    // Alignment code 3 reads as right.
    img = l.SaveToStream();
    const size_t flags = Find(img, l).columnCount + 8 + 3 + 20 + (4 + 9) + (4 + 11 + 12);
    Put32(img, flags, 3 | 4);
    ASSERT_TRUE(r.LoadFromStream(img.data(), img.size()).Ok);
    EXPECT_EQ(r.GetColumn(1)->Alignment, TAlignment::Right);
    EXPECT_TRUE(r.GetColumn(1)->Numbered);
}

TEST(ListFile, FilesAreWrittenWholeAndUnreadableOnesReported)
{
    zorvex::test::TempDir dir;
    TLista l;
    MakeSmallList(l);
    const std::string path = (dir / "list1.lst").string();
    ASSERT_TRUE(l.SaveToFile(path));
    TLista r;
    EXPECT_TRUE(r.LoadFromFile(path).Ok);
    EXPECT_EQ(r.RowCount(), 3);
    const auto missing = r.LoadFromFile((dir / "none.lst").string());
    EXPECT_FALSE(missing.Ok);
    EXPECT_EQ(r.RowCount(), 0);
    // A folder in the way: the save fails and says so.
    std::filesystem::create_directory(dir / "blocked.lst");
    EXPECT_FALSE(l.SaveToFile((dir / "blocked.lst").string()));
}

} // namespace
