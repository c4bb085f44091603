// The ".lst" file of one list: fields one after another, little-endian, no padding,
// no magic number and no version (docs/list-format.md). The file comes from outside:
// every count and length is checked against the bytes that are left before it is used.
#include "skin/ZQLista.h"

#include <algorithm>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace {

// Saves a list to a flat little-endian byte image and rebuilds it from one, using a private Writer
// and Reader. SaveImage and LoadImage must walk the fields in the same order: settings,
// rectangles, columns, cells, top row, cursors, then per-column sort orders. A failed read makes
// the Reader return zeros from then on, so the loader checks its ok flag after each group rather
// than after each field. Once the cells begin, a damaged file keeps its whole leading rows. A
// rectangle is four int32 bounds, six int32 colours and six flag bytes: 16 + 24 + 6 = 46.
constexpr size_t RectBytes = 46;
// A cursor record is row, colour, active byte, kind, two flag bytes and a rectangle: 4 + 4 + 1 + 4
// + 1 + 1 + 46 = 61.
constexpr size_t CursorBytes = 61;
// The smallest column record: 3 flag bytes, 5 int32, empty caption, font with an empty
// name, flags, 4 widths and the header rectangle.
constexpr size_t MinColumnBytes = 3 + 20 + 4 + (4 + 4 + 4 + 4) + 4 + 16 + RectBytes;
// Cap handed to ReadRegularFile, 2^31 bytes, so a larger file is refused before its bytes are
// parsed.
constexpr uint64_t MaxListFileBytes = 1ull << 31;

// Appends fields to out in the format's order; it has no error state, because every field is
// written in full.
class Writer {
public:
    std::vector<uint8_t> out;
    // The unsigned cast writes negative values as their two's-complement bytes, lowest byte first,
    // which is how Reader::I32 reads them back.
    void I32(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void B(bool v) { out.push_back(v ? 1 : 0); }
    // A string is its byte count as int32 followed by the raw bytes with no terminator, so an
    // empty string costs 4 bytes.
    void Str(const std::string &s)
    {
        I32(static_cast<int32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Font(const TListFont &f)
    {
        Str(f.Name);
        I32(f.Size);
        I32(f.Color);
        B(f.Bold);
        B(f.Italic);
        B(f.Underline);
        B(f.StrikeOut);
    }
    // Colours and flags are written for states 1 to 3, one loop per kind of value, and
    // Reader::Rect reads them back in the same order.
    void Rect(const TDreptunghi &r)
    {
        I32(r.Left());
        I32(r.Top());
        I32(r.Right());
        I32(r.Bottom());
        for (int i = 1; i <= 3; ++i)
            I32(r.GetColor(i));
        for (int i = 1; i <= 3; ++i)
            I32(r.GetBorderColor(i));
        for (int i = 1; i <= 3; ++i)
            B(r.GetFillOn(i));
        for (int i = 1; i <= 3; ++i)
            B(r.GetBorderOn(i));
    }
};

// Reads fields from a borrowed buffer. After the first short read ok stays false and the position
// sits at the end, so every later read also fails and yields 0, false or an empty string.
class Reader {
public:
    Reader(const uint8_t *d, size_t n) : p_(d), end_(d + n) {}
    bool ok = true;
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    // Four bytes are joined lowest first; with fewer than 4 left the rest of the buffer is
    // skipped.
    int32_t I32()
    {
        if (Left() < 4) {
            ok = false;
            p_ = end_;
            return 0;
        }
        const uint32_t u = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return static_cast<int32_t>(u);
    }
    uint8_t U8()
    {
        if (Left() < 1) {
            ok = false;
            return 0;
        }
        return *p_++;
    }
    bool B() { return U8() != 0; }
    // A length that is negative or longer than the bytes left fails the read, so a damaged length
    // never reaches the string constructor.
    std::string Str()
    {
        const int32_t n = I32();
        if (!ok || n < 0 || static_cast<size_t>(n) > Left()) {
            ok = false;
            p_ = end_;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(p_), static_cast<size_t>(n));
        p_ += n;
        return s;
    }
    TListFont Font()
    {
        TListFont f;
        f.Name = Str();
        f.Size = I32();
        f.Color = I32();
        f.Bold = B();
        f.Italic = B();
        f.Underline = B();
        f.StrikeOut = B();
        return f;
    }
    // The bounds are read in full before SetBounds is called; the caller checks ok after the whole
    // group.
    void Rect(TDreptunghi &r)
    {
        const int32_t l = I32(), t = I32(), rr = I32(), b = I32();
        r.SetBounds(l, t, rr, b);
        for (int i = 1; i <= 3; ++i)
            r.SetColor(i, I32());
        for (int i = 1; i <= 3; ++i)
            r.SetBorderColor(i, I32());
        for (int i = 1; i <= 3; ++i)
            r.SetFillOn(i, B());
        for (int i = 1; i <= 3; ++i)
            r.SetBorderOn(i, B());
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// Alignment takes the low two bits of the column flags word, and bit 4 carries Numbered.
int32_t AlignmentCode(TAlignment a)
{
    switch (a) {
    case TAlignment::Left: return 0;
    case TAlignment::Center: return 1;
    case TAlignment::Right: return 2;
    }
    return 0;
}

TAlignment AlignmentFromCode(int32_t code)
{
    // Only the low two bits count; code 3 also maps to Right. For example, flags 5 gives code 1,
    // Center, and SaveImage's bit 4 is set, so Numbered is true.
    switch (code & 3) {
    case 0: return TAlignment::Left;
    case 1: return TAlignment::Center;
    default: return TAlignment::Right;
    }
}

} // namespace

std::vector<uint8_t> TLista::SaveToStream() { return SaveImage(); }

std::vector<uint8_t> TLista::SaveImage() const
{
    Writer w;
    w.Font(Font);
    w.B(VerticalLines);
    w.B(HorizontalLines);
    w.B(HeaderLines);
    w.I32(VerticalLineColor);
    w.I32(HorizontalLineColor);
    w.B(Ellipsis);
    w.I32(SpaceBeforeHeader);
    w.I32(SpaceAfterHeader);
    w.I32(ScrollBarWidth);
    w.I32(EleventhSetting);
    w.I32(ScrollBarTopMargin);
    w.I32(ScrollBarBottomMargin);
    w.I32(ThumbWidth);
    w.I32(MinThumbHeight);
    w.I32(TenthSetting);
    // Every rectangle except the last is written unchanged.
    for (int i = 0; i < RectCount - 1; ++i)
        w.Rect(Rects[i]);
    {
        // The two list options travel in the last rectangle, flagged by its left of 1.
        TDreptunghi popup;
        const TDreptunghi &src = Rects[RectCount - 1];
        // A copy is written, so the list keeps its own last rectangle; in the file its left
        // becomes 1 and fill flags 1 and 2 carry Option1 and Option2.
        popup.SetBounds(1, src.Top(), src.Right(), src.Bottom());
        for (int i = 1; i <= 3; ++i) {
            popup.SetColor(i, src.GetColor(i));
            popup.SetBorderColor(i, src.GetBorderColor(i));
            popup.SetFillOn(i, src.GetFillOn(i));
            popup.SetBorderOn(i, src.GetBorderOn(i));
        }
        popup.SetFillOn(1, Option1);
        popup.SetFillOn(2, Option2);
        w.Rect(popup);
    }
    // The column count appears here and again before the cells; the loader reads the second copy
    // and discards it.
    w.I32(columnCount_);
    w.I32(HeaderHeight);
    for (int32_t d = 1; d <= columnCount_; ++d) {
        const TColoana &c = *GetColumn(d);
        w.B(c.InColumnMenu);
        w.B(c.Visible);
        w.B(c.Locked);
        w.I32(c.Setting);
        w.I32(c.ArrowPlace);
        w.I32(c.ArrowTop);
        w.I32(c.ArrowLeft);
        w.I32(c.ArrowRight);
        w.Str(c.Caption);
        w.Font(c.Font);
        // Alignment code 0 to 2 ORed with 4 when the column is numbered.
        w.I32(AlignmentCode(c.Alignment) | (c.Numbered ? 4 : 0));
        w.I32(c.Width());
        w.I32(c.HeaderHeight);
        w.I32(c.ShownWidth());
        w.I32(c.MinWidth);
        w.Rect(c.Header);
    }
    w.I32(PageRows);
    w.I32(growthStep_);
    w.I32(lineSpacing_);
    w.I32(rowCount_);
    w.I32(columnCount_);
    // Cells are written row by row in display column order, matching the loader's columnOrder_
    // mapping.
    for (int32_t p = 1; p <= rowCount_; ++p)
        for (int32_t d = 1; d <= columnCount_; ++d)
            w.Str(CellRef(p, d));
    w.I32(std::max(topRow_, 1)); // an empty list reads back with top row 1
    w.I32(CursorCount());
    for (const auto &c : cursors_) {
        // Rows are stored 0-based, and an inactive cursor stores -1, which loads as inactive.
        w.I32(c->Active ? c->GetRow() - 1 : -1);
        w.I32(c->GetColor());
        w.B(c->Active);
        w.I32(c->Kind);
        w.B(c->GetBar());
        w.B(c->GetTextColor());
        w.Rect(c->Style);
    }
    // Sorted orders are stored as row positions, so the position table is brought up to date
    // before they are written.
    if (rowPositionStale_ || rowPosition_.size() != rowOrder_.size())
        RebuildRowPosition();
    for (int32_t d = 1; d <= columnCount_; ++d) {
        const TColoana &c = *GetColumn(d);
        w.B(c.Sorted);
        w.B(c.Ascending);
        // Each column then gets its 257-slot Index, whose size the loader's check assumes.
        for (int32_t r : c.SortedOrder)
            w.I32(rowPosition_[r]);
        for (int32_t v : c.Index)
            w.I32(v);
    }
    return std::move(w.out);
}

TListLoadResult TLista::LoadFromStream(const uint8_t *Data, size_t Size)
{
    TListLoadResult result;
    UpdateScope scope(*this);
    // Loading always starts from an empty list, so nothing from the previous contents survives a
    // failure.
    Clear();
    if (!LoadImage(Data, Size, result)) {
        result.Ok = false;
        // keepRows always records a count of zero or more, so this branch runs only for failures
        // before the cells, when the partly set settings are cleared again.
        if (result.RowsRead < 0)
            Clear();
    }
    Changed();
    return result;
}

bool TLista::LoadImage(const uint8_t *Data, size_t Size, TListLoadResult &res)
{
    Reader in(Data, Size);
    // Records the reason and yields false so a failing step can return it in one expression.
    auto fail = [&](const std::string &why) {
        res.Error = why;
        return false;
    };
    Font = in.Font();
    VerticalLines = in.B();
    HorizontalLines = in.B();
    HeaderLines = in.B();
    VerticalLineColor = in.I32();
    HorizontalLineColor = in.I32();
    Ellipsis = in.B();
    // Spacing, scroll bar and thumb sizes are clamped to at least 0; colours and the two numbered
    // settings are taken as stored.
    SpaceBeforeHeader = std::max(0, in.I32());
    SpaceAfterHeader = std::max(0, in.I32());
    ScrollBarWidth = std::max(0, in.I32());
    EleventhSetting = in.I32();
    ScrollBarTopMargin = std::max(0, in.I32());
    ScrollBarBottomMargin = std::max(0, in.I32());
    ThumbWidth = std::max(0, in.I32());
    MinThumbHeight = std::max(0, in.I32());
    TenthSetting = in.I32();
    for (auto &r : Rects)
        in.Rect(r);
    if (!in.ok)
        return fail("the file ends inside the list settings");
    // The options are restored only when the left marker is 1; otherwise they keep the values
    // Clear gave them.
    TDreptunghi &popup = Rects[RectCount - 1];
    if (popup.Left() == 1) {
        Option1 = popup.GetFillOn(1);
        Option2 = popup.GetFillOn(2);
    }

    const int32_t C = in.I32();
    const int32_t headerHeight = in.I32();
    // A column record is at least 109 bytes, so the count is checked before any column is added;
    // for example, 1000 columns need 109000 bytes left. The 64-bit product cannot overflow.
    if (!in.ok || C < 0 || static_cast<uint64_t>(C) * MinColumnBytes > in.Left())
        return fail("the column count does not fit the file");
    for (int32_t i = 0; i < C; ++i) {
        AddColumn();
        TColoana &c = *GetColumn(columnCount_);
        c.InColumnMenu = in.B();
        c.Visible = in.B();
        c.Locked = in.B();
        c.Setting = in.I32();
        c.ArrowPlace = in.I32();
        c.ArrowTop = in.I32();
        c.ArrowLeft = in.I32();
        c.ArrowRight = in.I32();
        c.Caption = in.Str();
        c.Font = in.Font();
        const int32_t flags = in.I32();
        c.Alignment = AlignmentFromCode(flags);
        c.Numbered = (flags & 4) != 0;
        const int32_t width = in.I32();
        c.HeaderHeight = in.I32();
        const int32_t shown = in.I32();
        c.MinWidth = std::max(0, in.I32());
        c.SetRawWidths(std::max(0, width), std::max(0, shown));
        in.Rect(c.Header);
        // Sort flags are reset here and set only if the file reaches the sort section.
        c.Sorted = false;
        c.Ascending = true;
        if (!in.ok)
            return fail("the file ends inside column " + std::to_string(i + 1));
    }
    HeaderHeight = headerHeight;

    PageRows = std::max(0, in.I32());
    SetGrowthStep(in.I32());
    lineSpacing_ = std::max(0, in.I32());
    const int32_t R = in.I32();
    in.I32(); // the column count again
    if (!in.ok || R < 0)
        return fail("the row count is damaged");
    // With no columns the size check below needs 0 bytes, so any row count would pass it.
    if (R > 0 && C == 0)
        return fail("the file holds rows without columns");
    // Each cell is at least its 4-byte length, so R × C × 4 bytes must remain.
    if (static_cast<uint64_t>(R) * static_cast<uint64_t>(C) * 4 > in.Left())
        return fail("the row count does not fit the file");

    // Cell rows are sized by storage slots, not display columns, because cells are indexed through
    // columnOrder_.
    const size_t capacity = columns_.size();
    cells_.assign(static_cast<size_t>(R), std::vector<std::string>(capacity));
    rowOrder_.resize(static_cast<size_t>(R));
    for (int32_t r = 0; r < R; ++r)
        rowOrder_[r] = r;
    // Rows start in file order with no marks, and their positions are rebuilt before use.
    rowMarks_.assign(static_cast<size_t>(R), {-1, -1, -1, -1});
    rowPositionStale_ = true;
    rowCount_ = R;
    // Past this point a damaged file keeps the whole rows before the damage: their
    // cells are all there; the sorted orders are made again from them, and cursors
    // read only in part are dropped.
    const auto keepRows = [&](int32_t n, bool cursorsWhole, const std::string &why) {
        cells_.resize(static_cast<size_t>(n));
        rowOrder_.resize(static_cast<size_t>(n));
        rowMarks_.resize(static_cast<size_t>(n));
        rowCount_ = n;
        rowPositionStale_ = true;
        // The top row is kept within 1 and the kept row count, or 1 for an empty list.
        topRow_ = std::clamp(topRow_, 1, std::max(1, n));
        if (!cursorsWhole) {
            // Cursors read only in part are reduced to the first four, all inactive.
            cursors_.resize(4);
            for (auto &c : cursors_) {
                c->Active = false;
                c->StorageRow = -1;
            }
        }
        NormaliseCursors();
        // Sorted orders read from the file may be incomplete, so each column's order is rebuilt
        // from the kept cells.
        for (int32_t d = 1; d <= C; ++d) {
            TColoana &c = *columns_[columnOrder_[d - 1]];
            c.Sorted = false;
            c.Ascending = true;
            RebuildSortedOrder(c, columnOrder_[d - 1]);
        }
        // RowsRead reports the rows kept against RowsInFile; for example, a file ending in row 3
        // of 10 keeps 2.
        res.RowsRead = n;
        res.RowsInFile = R;
        return fail(why);
    };
    for (int32_t r = 0; r < R; ++r)
        for (int32_t d = 0; d < C; ++d) {
            cells_[r][columnOrder_[d]] = in.Str();
            if (!in.ok)
                return keepRows(r, false, "the file ends inside row " + std::to_string(r + 1));
        }

    const int32_t top = in.I32();
    // For example, with R = 10 and PageRows = 4 the top row ends in 1 to 7. With PageRows = 0 the
    // bound is 11, which the next line lowers to 10.
    topRow_ = std::clamp(top, 1, std::max(1, R - PageRows + 1));
    if (R > 0)
        topRow_ = std::min(topRow_, R);

    const int32_t K = in.I32();
    // The count must fit at 61 bytes per cursor before any cursor is created.
    if (!in.ok || K < 0 || static_cast<uint64_t>(K) * CursorBytes > in.Left())
        return keepRows(R, false, "the cursor count does not fit the file");
    // The cursor list is brought to four, then grown with wired cursors until it holds K.
    cursors_.resize(4);
    while (CursorCount() < K) {
        cursors_.push_back(std::make_unique<TCursorX>(this, 3));
        WireCursor(*cursors_.back());
    }
    for (int32_t i = 0; i < K; ++i) {
        TCursorX &c = *cursors_[i];
        const int32_t row = in.I32();
        c.color_ = in.I32();
        in.U8(); // the stored active flag: the row decides
        c.Kind = in.I32();
        c.bar_ = in.B();
        c.textColor_ = in.B();
        in.Rect(c.Style);
        // A cursor is active on any row of the file, the first one included.
        c.Active = row >= 0 && row < R;
        c.StorageRow = c.Active ? row : -1;
    }
    if (!in.ok)
        return keepRows(R, false, "the file ends inside the cursors");
    NormaliseCursors();

    for (int32_t d = 1; d <= C; ++d) {
        const int32_t sc = columnOrder_[d - 1];
        TColoana &c = *columns_[sc];
        c.Sorted = in.B();
        c.Ascending = in.B();
        // Before each column's orders, room is required for R sorted entries plus the 257 Index
        // values.
        if (static_cast<uint64_t>(R) * 4 + 257 * 4 > in.Left())
            return keepRows(R, true, "the file ends inside the sorted order of column " + std::to_string(d));
        c.SortedOrder.resize(static_cast<size_t>(R));
        for (int32_t i = 0; i < R; ++i)
            c.SortedOrder[i] = in.I32();
        for (auto &v : c.Index)
            v = in.I32();
        // While loading, rowOrder_ is the identity, so stored positions are storage rows. An order
        // that fails the check is rebuilt and reported as repaired.
        if (!SortedOrderValid(c, sc)) {
            RebuildSortedOrder(c, sc);
            res.Repaired = true;
        }
        CheckSortedFlag(c);
    }
    if (!in.ok)
        return keepRows(R, true, "the file ends early");
    return true;
}

bool TLista::SaveToFile(const std::string &Path)
{
    const std::vector<uint8_t> image = SaveImage();
    // Writes the whole image through WriteFileAtomically; the list itself is not changed.
    return WriteFileAtomically(Path, image.data(), image.size());
}

TListLoadResult TLista::LoadFromFile(const std::string &Path)
{
    std::string bytes;
    // An unreadable or oversized file also leaves the list empty.
    if (!ReadRegularFile(Path, bytes, MaxListFileBytes)) {
        TListLoadResult res;
        res.Ok = false;
        res.Error = "the file cannot be read";
        Clear();
        return res;
    }
    return LoadFromStream(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string FitText(const std::string &Text, int32_t MaxWidth, bool Ellipsis,
                    const std::function<int32_t(const std::string &)> &Measure)
{
    // Text that is empty or already fits is returned as is, without splitting.
    if (Text.empty() || Measure(Text) <= MaxWidth)
        return Text;
    // Character starts of the UTF-8 text; widths grow with the prefix, so the longest
    // prefix that fits is found by halving.
    std::vector<size_t> starts;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so each other byte starts one; the
    // text length is added as an end marker.
    for (size_t i = 0; i < Text.size(); ++i)
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(Text.size());
    // hi starts one below the character count because the whole text is known not to fit.
    size_t lo = 0, hi = starts.size() - 2; // characters kept: lo fits (0 always), hi+1 does not
    while (lo < hi) {
        // Rounding mid up makes each step move lo or hi. For example, with 5 characters 10 wide
        // and MaxWidth 32, the search tries 2 (fits), 3 (fits) and 4 (too wide), and keeps 3.
        const size_t mid = (lo + hi + 1) / 2;
        if (Measure(Text.substr(0, starts[mid])) <= MaxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Not even one character fits, so the result is empty.
    if (lo == 0)
        return {};
    std::string kept = Text.substr(0, starts[lo]);
    if (Ellipsis)
        kept = Text.substr(0, starts[lo - 1]) + "\xE2\x80\xA6";
    return kept;
}
