// The list's rows, columns, cursors and sorted orders against a plain model, and the
// rules of the sorted orders and cursors case by case.
#include "skin/ZQLista.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

// Column 1 holds each row's name ("r17") and is never changed, so the model can follow
// rows through sorts and moves.
struct ModelRow {
    std::string id;
    // cells[c − 2] holds column c, which gives Columns − 1 entries.
    std::vector<std::string> cells; // columns 2..C
};

constexpr int Columns = 4;
// The texts include upper- and lower-case pairs, the empty string, digits, a tilde and a
// multi-byte string, so the bucket and case-insensitive compare rules are exercised.
const char *const Texts[] = {"", "a", "A", "ab", "AB", "abc", "b", "B", "\xC3\xA9t\xC3\xA9", "Zz", "z", "0", "~"};

// rows follows the list's display order. marked and selected hold row ids rather than positions,
// so they survive sorts and moves. next numbers new ids.
class ListModel {
public:
    std::vector<ModelRow> rows;
    std::set<std::string> marked;
    std::string selected;
    int next = 0;
};

// Returns an empty string when the list matches the model, otherwise the first difference found.
// The list's own invariants are checked first.
std::string Expect(const TLista &l, const ListModel &m)
{
    if (auto bad = l.CheckInvariants(); !bad.empty())
        return bad;
    if (l.RowCount() != static_cast<int32_t>(m.rows.size()))
        return "row count " + std::to_string(l.RowCount()) + " want " + std::to_string(m.rows.size());
    for (size_t i = 0; i < m.rows.size(); ++i) {
        const int32_t p = static_cast<int32_t>(i) + 1;
        if (l.GetCell(p, 1) != m.rows[i].id)
            return "row " + std::to_string(p) + " is " + l.GetCell(p, 1) + " want " + m.rows[i].id;
        for (int c = 2; c <= Columns; ++c)
            if (l.GetCell(p, c) != m.rows[i].cells[c - 2])
                return "cell " + std::to_string(p) + "," + std::to_string(c);
        if (l.IsRowMarked(p) != (m.marked.count(m.rows[i].id) == 1))
            return "mark on row " + std::to_string(p);
    }
    const int32_t s = l.SelectedRow();
    // A SelectedRow of 0 or less means no selection, which must match an empty model selection.
    const std::string sel = s > 0 ? l.GetCell(s, 1) : "";
    if (sel != m.selected)
        return "selection on " + sel + " want " + m.selected;
    return {};
}

TEST(ListModel, RandomOperationsKeepRowsCursorsMarksAndSortedOrdersConsistent)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        TLista l;
        l.SetGrowthStep(seed % 3 == 0 ? 5 : 1);
        for (int c = 0; c < Columns; ++c)
            l.AddColumn();
        ListModel m;
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 700; ++step) {
            const int n = static_cast<int>(m.rows.size());
            // The ten outcomes split as: 0–2 add, 3–4 set a cell, 5 delete, 6 move, 7 sort, 8
            // toggle a mark, 9 select. With no rows, an add is forced, because every other
            // operation picks an existing row.
            const int op = pick(10);
            std::string what;
            if (op <= 2 || n == 0) {
                l.AddRow();
                ModelRow r{"r" + std::to_string(m.next++), std::vector<std::string>(Columns - 1)};
                // RowCount is the position of the row just added. Only column 1 is set there, and
                // the model keeps the other three cells empty.
                l.SetCell(l.RowCount(), 1, r.id);
                m.rows.push_back(r);
                what = "add";
            } else if (op <= 4) {
                // p is the model's 0-based index; the list gets p + 1. Column 1 is never picked,
                // so ids stay fixed.
                const int p = pick(n), c = 2 + pick(Columns - 1);
                const std::string t = Texts[pick(std::size(Texts))];
                l.SetCell(p + 1, c, t);
                m.rows[p].cells[c - 2] = t;
                what = "set";
            } else if (op == 5) {
                const int p = pick(n);
                // The model drops the deleted row's mark and, if the row was selected, the
                // selection too.
                l.DeleteRow(p + 1);
                m.marked.erase(m.rows[p].id);
                if (m.selected == m.rows[p].id)
                    m.selected.clear();
                m.rows.erase(m.rows.begin() + p);
                what = "delete";
            } else if (op == 6) {
                const int a = pick(n), b = pick(n);
                // The model takes row a out and reinserts it at index b. For rows r0 r1 r2, a = 0
                // and b = 2 gives r1 r2 r0.
                l.MoveRows(a + 1, b + 1);
                if (a != b) {
                    ModelRow r = m.rows[a];
                    m.rows.erase(m.rows.begin() + a);
                    m.rows.insert(m.rows.begin() + b, r);
                }
                what = "move";
            } else if (op == 7) {
                // Any column can be sorted, including the id column.
                const int c = 1 + pick(Columns);
                l.SortByColumn(c);
                const TColoana *col = l.GetColumn(c);
                // The list's order must be a sorted permutation of the model's rows.
                std::vector<ModelRow> sorted;
                for (int32_t p = 1; p <= l.RowCount(); ++p) {
                    auto it = std::find_if(m.rows.begin(), m.rows.end(),
                                           [&](const ModelRow &r) { return r.id == l.GetCell(p, 1); });
                    ASSERT_NE(it, m.rows.end());
                    sorted.push_back(*it);
                }
                // Each adjacent pair must be in order under CompareText, in the column's Ascending
                // direction. Equal texts may come in either order, which is why the model then
                // copies the list's order instead of sorting itself.
                for (int32_t p = 2; p <= l.RowCount(); ++p) {
                    const int cmp = TLista::CompareText(l.GetCell(p - 1, c), l.GetCell(p, c));
                    ASSERT_TRUE(col->Ascending ? cmp <= 0 : cmp >= 0) << "seed " << seed << " step " << step;
                }
                m.rows = sorted;
                what = "sort";
            } else if (op == 8) {
                const int p = pick(n);
                if (m.marked.count(m.rows[p].id)) {
                    // A marked row is unmarked and an unmarked row is marked, so the same row can
                    // be toggled back and forth.
                    l.ClearCursor(3, p + 1);
                    m.marked.erase(m.rows[p].id);
                } else {
                    l.SetCursor(3, p + 1);
                    m.marked.insert(m.rows[p].id);
                }
                what = "mark";
            } else {
                const int p = pick(n);
                l.SetCursor(0, p + 1);
                m.selected = m.rows[p].id;
                what = "select";
            }
            const std::string bad = Expect(l, m);
            ASSERT_TRUE(bad.empty()) << "seed " << seed << " step " << step << " after " << what << ": " << bad;
        }
        // A sorted column stays flagged only while the rows are in its order.
        l.SortByColumn(2);
        EXPECT_TRUE(l.GetColumn(2)->Sorted);
        if (l.RowCount() >= 2) {
            l.MoveRows(1, 2);
            EXPECT_FALSE(l.GetColumn(2)->Sorted);
        }
    }
}

TEST(ListModel, BulkFillingEndsWithTheSameOrdersAsCellByCell)
{
    std::mt19937 rng(7);
    TLista a, b;
    for (TLista *l : {&a, &b})
        for (int c = 0; c < 3; ++c)
            l->AddColumn();
    b.BeginBulk();
    for (int i = 0; i < 300; ++i) {
        const std::string t1 = Texts[rng() % std::size(Texts)], t2 = Texts[rng() % std::size(Texts)];
        for (TLista *l : {&a, &b}) {
            l->AddRow();
            l->SetCell(l->RowCount(), 1, "r" + std::to_string(i));
            l->SetCell(l->RowCount(), 2, t1);
            l->SetCell(l->RowCount(), 3, t2);
        }
    }
    b.EndBulk();
    EXPECT_EQ(b.CheckInvariants(), "");
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(a.GetColumn(c)->SortedOrder, b.GetColumn(c)->SortedOrder) << "column " << c;
        EXPECT_EQ(a.GetColumn(c)->Index, b.GetColumn(c)->Index) << "column " << c;
    }
}

// Bucket is the first byte, with a–z raised to A–Z, and 256 for the empty string.
TEST(ListBuckets, FirstByteWithAsciiLettersRaisedEmptyLast)
{
    struct Case {
        const char *text;
        int bucket;
    } cases[] = {{"apple", 'A'}, {"Apple", 'A'}, {"", 256}, {"\xC3\xA9t\xC3\xA9", 0xC3}, {"0", '0'}, {"~x", '~'}};
    for (const auto &c : cases)
        EXPECT_EQ(TLista::Bucket(c.text), c.bucket) << c.text;
    EXPECT_LT(TLista::CompareText("ab", "abc"), 0);
    // CompareText ignores ASCII case, puts a prefix first, sorts the empty string after
    // everything, and puts bytes from 0x80 up after 'Z'.
    EXPECT_EQ(TLista::CompareText("abc", "ABC"), 0);
    EXPECT_LT(TLista::CompareText("zz", ""), 0);
    EXPECT_GT(TLista::CompareText("\xC3\xA9", "Z"), 0);
}

TEST(ListBuckets, IndexPointsAtBucketStartsAndForwardToTheNextFilledBucket)
{
    TLista l;
    l.AddColumn();
    for (int b = 0; b <= 256; ++b)
        EXPECT_EQ(l.GetColumn(1)->Index[b], -300);
    const char *cells[] = {"banana", "Apple", "", "apricot", "\xC3\xA9t\xC3\xA9"};
    for (const char *t : cells) {
        l.AddRow();
        l.SetCell(l.RowCount(), 1, t);
    }
    const auto &idx = l.GetColumn(1)->Index;
    // The sorted order is Apple, apricot, banana, the multi-byte text, then "". A filled bucket
    // holds the 0-based position of its first row, so 'A' is 0, 'B' is 2, 0xC3 is 3 and 256 is 4.
    EXPECT_EQ(idx['A'], 0); // "Apple", "apricot"
    EXPECT_EQ(idx['B'], 2);
    EXPECT_EQ(idx[0xC3], 3);
    EXPECT_EQ(idx[256], 4);
    // An empty bucket holds minus the number of the next filled bucket: bucket 0 points on to 'A',
    // and 'C' to 0xC3.
    EXPECT_EQ(idx[0], -'A');
    EXPECT_EQ(idx['C'], -0xC3);
    EXPECT_EQ(idx[0xC4], -256);
    // Emptying the only row of a bucket sends its entry on to the next filled bucket.
    l.SetCell(1, 1, "");
    EXPECT_EQ(l.GetColumn(1)->Index['B'], -0xC3);
    EXPECT_EQ(l.GetColumn(1)->Index['A'], 0);
    EXPECT_EQ(l.CheckInvariants(), "");
    // A new column of a list with rows: every row in the empty bucket.
    l.AddColumn();
    // Every existing row lands in bucket 256 of the new column at position 0, and all lower
    // buckets point on to 256.
    EXPECT_EQ(l.GetColumn(2)->Index[256], 0);
    EXPECT_EQ(l.GetColumn(2)->Index[0], -256);
    EXPECT_EQ(l.GetColumn(2)->Caption, "Coloana 1");
}

TEST(ListCursors, MarksStayCompactAndTheSelectionFollowsItsRow)
{
    TLista l;
    l.AddColumn();
    for (int i = 0; i < 10; ++i) {
        l.AddRow();
        // Row i gets the text 9 − i, so the rows start in descending order.
        l.SetCell(i + 1, 1, std::to_string(9 - i));
    }
    l.SetCursor(3, 4);
    // Marking the same row twice keeps one mark.
    l.SetCursor(3, 4);
    EXPECT_EQ(l.MarkCount(), 1);
    // The cursor count is 4 both with one mark and with none, so a mark does not add to it here.
    EXPECT_EQ(l.CursorCount(), 4);
    l.ClearCursor(3, 4);
    EXPECT_EQ(l.MarkCount(), 0);
    EXPECT_EQ(l.CursorCount(), 4);
    l.SetCursor(3, 2);
    l.SetCursor(3, 5);
    l.SetCursor(3, 7);
    EXPECT_EQ(l.MarkCount(), 3);
    l.ClearCursor(3, 5);
    EXPECT_EQ(l.MarkCount(), 2);
    EXPECT_TRUE(l.IsRowMarked(2));
    EXPECT_TRUE(l.IsRowMarked(7));
    EXPECT_EQ(l.CheckInvariants(), "");
    l.SetCursor(0, 1); // cell "9"
    // The ascending sort moves "9" from row 1 to row 10, and the selection follows it there.
    l.SortByColumn(1);
    EXPECT_EQ(l.SelectedRow(), 10);
    EXPECT_EQ(l.GetCell(l.SelectedRow(), 1), "9");
    // Rows 0 and 11 are outside the 10 rows, and both read −1.
    EXPECT_EQ(l.GetRowCursor(0, 0), -1);
    EXPECT_EQ(l.GetRowCursor(11, 0), -1);
    EXPECT_EQ(l.GetRowCursor(10, 0), 0);
    // Kind 4 and up read kind 3.
    EXPECT_EQ(l.GetRowCursor(l.DisplayPosition(l.Cursor(3)->StorageRow), 7), 3);
}

// The same list in two objects: rows with free storage slots inside, a sorted column,
// marks, the selection and the next-song cursor, all drawn from the seed.
void BuildScatteredList(TLista &l, unsigned seed)
{
    // The same seed draws the same texts, deletions and cursors, so two calls build identical
    // lists.
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c)
        l.AddColumn();
    for (int i = 0; i < 40; ++i) {
        l.AddRow();
        l.SetCell(i + 1, 1, "r" + std::to_string(i));
        l.SetCell(i + 1, 2, Texts[rng() % std::size(Texts)]);
        l.SetCell(i + 1, 3, Texts[rng() % std::size(Texts)]);
    }
    l.SortByColumn(2);
    // Deleting rows after the sort leaves free storage slots inside the row storage.
    for (int i = 0; i < 6; ++i)
        l.DeleteRow(1 + static_cast<int32_t>(rng() % static_cast<unsigned>(l.RowCount())));
    l.AddRow(); // takes the lowest free storage row
    l.SetCell(l.RowCount(), 1, "late");
    // About a third of the rows are marked.
    for (int32_t p = 1; p <= l.RowCount(); ++p)
        if (rng() % 3 == 0)
            l.SetCursor(3, p);
    l.SetCursor(0, 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(l.RowCount())));
    l.SetCursor(1, 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(l.RowCount())));
}

// Where two lists differ in anything a caller or the list file can see, storage included.
std::string Difference(TLista &a, TLista &b)
{
    // Differences are reported as text, starting with broken invariants. Two lists with the same
    // visible rows can still differ in storage rows or capacity, so those are compared too.
    for (TLista *l : {&a, &b})
        if (auto bad = l->CheckInvariants(); !bad.empty())
            return bad;
    if (a.RowCount() != b.RowCount() || a.RowCapacity() != b.RowCapacity() || a.CursorCount() != b.CursorCount())
        return "rows " + std::to_string(a.RowCount()) + "/" + std::to_string(b.RowCount()) + ", capacity " +
               std::to_string(a.RowCapacity()) + "/" + std::to_string(b.RowCapacity()) + ", cursors " +
               std::to_string(a.CursorCount()) + "/" + std::to_string(b.CursorCount());
    for (int32_t p = 1; p <= a.RowCount(); ++p)
        if (a.StorageRow(p) != b.StorageRow(p))
            return "row " + std::to_string(p) + " in another storage row";
    for (int k = 0; k < a.CursorCount(); ++k)
        if (a.Cursor(k)->GetRow() != b.Cursor(k)->GetRow() || a.Cursor(k)->Active != b.Cursor(k)->Active)
            return "cursor " + std::to_string(k);
    if (a.SaveToStream() != b.SaveToStream())
        return "list files differ";
    // The free storage rows are reused in the same order.
    a.AddRow();
    b.AddRow();
    if (a.StorageRow(a.RowCount()) != b.StorageRow(b.RowCount()))
        return "a new row takes another storage row";
    return {};
}

TEST(ListRows, DeletingManyRowsAtOnceEndsAsDeletingEachFromTheLast)
{
    struct Case {
        const char *what;
        std::function<std::vector<int32_t>(const TLista &, std::mt19937 &)> rows;
    };
    const Case cases[] = {
        {"none", [](const TLista &, std::mt19937 &) { return std::vector<int32_t>{}; }},
        {"every row",
         [](const TLista &l, std::mt19937 &) {
             std::vector<int32_t> v;
             for (int32_t p = 1; p <= l.RowCount(); ++p)
                 v.push_back(p);
             return v;
         }},
        {"the marked rows", [](const TLista &l, std::mt19937 &) { return l.MarkedRows(); }},
        {"the selected row", [](const TLista &l, std::mt19937 &) { return std::vector<int32_t>{l.SelectedRow()}; }},
        {"the last rows",
         [](const TLista &l, std::mt19937 &) {
             return std::vector<int32_t>{l.RowCount(), l.RowCount() - 1, l.RowCount() - 2};
         }},
        {"any rows, unordered, repeated and out of range",
         [](const TLista &l, std::mt19937 &rng) {
             // 0, −3 and RowCount + 1 are out of range. The 15 random picks may repeat.
             std::vector<int32_t> v{0, -3, l.RowCount() + 1};
             for (int i = 0; i < 15; ++i)
                 v.push_back(1 + static_cast<int32_t>(rng() % static_cast<unsigned>(l.RowCount())));
             return v;
         }},
    };
    for (unsigned seed = 1; seed <= 8; ++seed)
        for (const Case &c : cases) {
            TLista bulk, each;
            BuildScatteredList(bulk, seed);
            BuildScatteredList(each, seed);
            std::mt19937 rng(seed * 31);
            const std::vector<int32_t> rows = c.rows(bulk, rng);
            int begins = 0, ends = 0;
            bulk.OnBeginUpdate = [&] { ++begins; };
            bulk.OnEndUpdate = [&] { ++ends; };
            bulk.DeleteRows(rows);
            // Each begin-update notice must be matched by an end-update notice.
            EXPECT_EQ(begins, ends);
            std::vector<int32_t> sorted(rows);
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            // Deleting from the highest position down keeps the lower positions valid.
            // Out-of-range values are passed on too, so DeleteRow must ignore them as DeleteRows
            // does.
            for (auto p = sorted.rbegin(); p != sorted.rend(); ++p)
                each.DeleteRow(*p);
            EXPECT_EQ(Difference(bulk, each), "") << "seed " << seed << ", deleting " << c.what;
        }
}

TEST(ListCursors, ClearingEveryMarkAtOnceEndsAsClearingEachMark)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        TLista bulk, each;
        BuildScatteredList(bulk, seed);
        BuildScatteredList(each, seed);
        ASSERT_GT(bulk.MarkCount(), 0);
        // MarkedRows returns exactly MarkCount positions, each of them marked.
        EXPECT_EQ(bulk.MarkedRows().size(), static_cast<size_t>(bulk.MarkCount()));
        for (int32_t p : bulk.MarkedRows())
            EXPECT_TRUE(bulk.IsRowMarked(p));
        bulk.ClearMarks();
        for (int32_t p : each.MarkedRows())
            each.ClearCursor(3, p);
        EXPECT_EQ(bulk.MarkCount(), 0);
        EXPECT_TRUE(bulk.MarkedRows().empty());
        EXPECT_EQ(Difference(bulk, each), "") << "seed " << seed;
        // A second ClearMarks with no marks left changes nothing and leaves the 4 cursors.
        bulk.ClearMarks(); // nothing left to clear
        EXPECT_EQ(bulk.CursorCount(), 4);
    }
}

TEST(ListView, TopRowIsClampedToTheLastFullPage)
{
    TLista l;
    l.AddColumn();
    for (int i = 0; i < 100; ++i)
        l.AddRow();
    l.PageRows = 20;
    struct Case {
        int32_t ask, want;
    } cases[] = {{0, 1}, {95, 81}, {50, 50}, {-4, 1}, {81, 81}};
    for (const auto &c : cases) {
        l.SetTopRow(c.ask);
        EXPECT_EQ(l.TopRow(), c.want) << c.ask;
    }
    // All rows on the page: only row 1 may be the top.
    TLista s;
    s.AddColumn();
    for (int i = 0; i < 5; ++i)
        s.AddRow();
    s.PageRows = 5;
    // All five rows fit on the page, so 3 is clamped to 1.
    s.SetTopRow(3);
    EXPECT_EQ(s.TopRow(), 1);
}

TEST(ListView, ColumnLayoutFillsTheWidthExactlyWithinEachColumnsBounds)
{
    struct Case {
        int32_t area, bar;
        std::vector<std::array<int32_t, 3>> cols; // width, minimum, shown (0 = none)
    } cases[] = {
        {630, 12, {{100, 20, 0}, {200, 20, 0}, {50, 20, 0}}},
        {300, 10, {{100, 30, 0}, {200, 30, 0}, {150, 30, 0}, {80, 30, 0}}},
        {800, 0, {{100, 20, 120}, {200, 20, 0}, {50, 20, 60}}},
        {120, 0, {{100, 30, 0}, {100, 30, 0}, {100, 30, 0}}},
        {500, 16, {{333, 0, 0}}},
        {1000, 14, {{1, 1, 0}, {1, 1, 0}, {7, 1, 0}, {13, 1, 0}, {90, 1, 0}, {3, 1, 0}, {5, 1, 0}}},
    };
    for (const auto &c : cases) {
        TLista l;
        l.AreaWidth = c.area;
        l.ScrollBarWidth = c.bar;
        for (auto [w, lo, shown] : c.cols) {
            l.AddColumn();
            TColoana *col = l.GetColumn(l.ColumnCount());
            col->InColumnMenu = true;
            col->Visible = true;
            col->MinWidth = lo;
            col->SetRawWidths(w, shown);
        }
        l.LayoutColumns();
        const int32_t n = l.ColumnCount();
        int64_t sum = 0;
        for (int32_t d = 1; d <= n; ++d) {
            const TColoana *col = l.GetColumn(d);
            sum += col->Width();
            EXPECT_GE(col->Width(), col->MinWidth) << "area " << c.area << " column " << d;
            // A nonzero shown width caps a column only when there is more than one column; a
            // single column takes the whole width.
            if (n > 1 && col->ShownWidth() > 0) {
                EXPECT_LE(col->Width(), col->ShownWidth()) << "area " << c.area << " column " << d;
            }
            EXPECT_EQ(col->RightX - col->LeftX, col->Width());
            if (d > 1) {
                // Each column starts one pixel after the previous one ends, leaving a one-pixel
                // gap for the separator.
                EXPECT_EQ(col->LeftX, l.GetColumn(d - 1)->RightX + 1);
            }
        }
        EXPECT_EQ(sum, c.area - 2 - c.bar - n) << "area " << c.area;
        EXPECT_EQ(l.GetColumn(n)->RightX, c.area - 2 - c.bar);
    }
}

TEST(ListView, TextIsCutAtCharactersWithTheEllipsisOnTheLastKeptOne)
{
    // Every character is 10 pixels wide, the ellipsis too.
    auto measure = [](const std::string &s) {
        int32_t n = 0;
        for (unsigned char ch : s)
            n += (ch & 0xC0) != 0x80;
        return n * 10;
    };
    struct Case {
        const char *text;
        int32_t width;
        bool ellipsis;
        const char *want;
    } cases[] = {
        {"abcdef", 60, true, "abcdef"},
        {"abcdef", 59, true, "abcd\xE2\x80\xA6"},
        {"abcdef", 59, false, "abcde"},
        {"abcdef", 10, true, "\xE2\x80\xA6"},
        {"abcdef", 9, true, ""},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 25, false, "\xC3\xA9\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 25, true, "\xC3\xA9\xE2\x80\xA6"},
        {"", 0, true, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FitText(c.text, c.width, c.ellipsis, measure), c.want) << c.text << " in " << c.width;
}

TEST(ListRows, DeletingRowsShrinksTheStorageAndKeepsFreeSlotsForReuse)
{
    TLista l;
    l.AddColumn();
    l.AddColumn();
    for (int i = 0; i < 6; ++i) {
        l.AddRow();
        l.SetCell(i + 1, 2, "x" + std::to_string(i));
    }
    EXPECT_EQ(l.RowCapacity(), 6);
    l.DeleteRow(6);
    // Deleting the last row frees the top storage row, so capacity drops from 6 to 5.
    EXPECT_EQ(l.RowCapacity(), 5);
    l.DeleteRow(2);
    // Display row 2 lives in storage row 1, so its slot stays allocated and is reused by the next
    // AddRow without growing capacity.
    EXPECT_EQ(l.RowCapacity(), 5); // storage row 1 is free inside
    l.AddRow();
    EXPECT_EQ(l.RowCapacity(), 5);
    // The reused slot must read empty, not the deleted row's "x1".
    EXPECT_EQ(l.GetCell(5, 2), "");
    // With column 1 gone, the old column 2 becomes column 1. Reading column 2 afterwards gives an
    // empty string.
    l.DeleteColumn(1);
    EXPECT_EQ(l.ColumnCount(), 1);
    EXPECT_EQ(l.GetCell(1, 1), "x0");
    EXPECT_EQ(l.GetCell(1, 2), "");
    EXPECT_EQ(l.CheckInvariants(), "");
    l.ClearRows();
    EXPECT_EQ(l.RowCount(), 0);
    // Clearing all rows sets the top row to 0, whereas an empty list read back from a file has top
    // row 1.
    EXPECT_EQ(l.TopRow(), 0);
    EXPECT_EQ(l.CheckInvariants(), "");
}

} // namespace
