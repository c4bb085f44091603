// TLista: rows, columns, cursors, sorted orders and the column layout.
#include "skin/ZQLista.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Names of the twelve list rectangles, in the order of Rects; Rect(name) finds a rectangle by
// these names.
const char *const TLista::RectNames[TLista::RectCount] = {
    "Fundal", "Buton1Slider", "Buton2Slider", "ButonColoane", "FundalSlider", "FundalSliderSus",
    "FundalSliderJos", "PopupColoane", "PopupClickDreapta", "CursorSlider", "CursorPopup", "DPopup"};

namespace {
// -300 lies outside -1..-256, the range of a "next bucket" pointer, so it cannot be taken for one.
constexpr int32_t NoRows = -300;   // index entry: no later bucket holds rows
// Empty cells go in the bucket after all 256 byte values, which matches CompareText putting empty
// texts last.
constexpr int32_t EmptyBucket = 256;
constexpr TColor RectFill = 0x808080;

// Only ASCII 'a'..'z' are raised. Bytes from 128 up are left as they are, so UTF-8 letters compare
// by their raw bytes.
inline unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Header height of a column: the font's pixel height (points at 96 dots an inch) plus 4.
int32_t HeaderHeightFor(const TListFont &f) { return 4 + static_cast<int32_t>(std::nearbyint(f.Size * 96.0 / 72.0)); }
} // namespace

// ---------------------------------------------------------------- TDreptunghi

void TDreptunghi::SetBounds(int32_t l, int32_t t, int32_t r, int32_t b)
{
    left_ = l;
    top_ = t;
    right_ = r;
    bottom_ = b;
    // One notification for all four edges, where the four single setters would send four.
    Changed();
}

void TDreptunghi::SetColor(int i, TColor c)
{
    // A state outside 1..3 is ignored without a notification; the three setters below keep the
    // same rule.
    if (!InRange(i))
        return;
    fill_[i - 1] = c;
    Changed();
}

void TDreptunghi::SetBorderColor(int i, TColor c)
{
    if (!InRange(i))
        return;
    border_[i - 1] = c;
    Changed();
}

void TDreptunghi::SetFillOn(int i, bool b)
{
    if (!InRange(i))
        return;
    fillOn_[i - 1] = b;
    Changed();
}

void TDreptunghi::SetBorderOn(int i, bool b)
{
    if (!InRange(i))
        return;
    borderOn_[i - 1] = b;
    Changed();
}

// ---------------------------------------------------------------- TCursorX

TCursorX::TCursorX(TLista *Owner, int32_t K) : Kind(K), owner_(Owner)
{
    // The style is set before anything is wired to Style.OnChange, so these calls notify no one.
    Style.Name = "Drept";
    for (int i = 1; i <= 3; ++i) {
        Style.SetColor(i, 0xC0C0C0);
        Style.SetBorderColor(i, 0xC0C0C0);
    }
}

// The cursor holds a storage row, so it stays on its row when rows are moved or sorted; only the
// display position changes.
int32_t TCursorX::GetRow() const
{
    if (StorageRow < 0)
        return -1;
    return owner_->DisplayPosition(StorageRow);
}

// A position outside the list leaves StorageRow at -1. Neither Active nor the row's entry in the
// list's marks is touched here.
void TCursorX::SetRow(int32_t Position)
{
    const int32_t before = GetRow();
    StorageRow = owner_->StorageRow(Position);
    // Notifies only when the displayed row really changed.
    if (GetRow() != before && OnChange)
        OnChange();
}

void TCursorX::SetColor(TColor c)
{
    // Setting the same colour again sends no notification, and the two flag setters below do the
    // same.
    if (c == color_)
        return;
    color_ = c;
    if (OnChange)
        OnChange();
}

void TCursorX::SetBar(bool b)
{
    if (b == bar_)
        return;
    bar_ = b;
    if (OnChange)
        OnChange();
}

void TCursorX::SetTextColor(bool b)
{
    if (b == textColor_)
        return;
    textColor_ = b;
    if (OnChange)
        OnChange();
}

// ---------------------------------------------------------------- TColoana

void TColoana::SetWidth(int32_t w)
{
    // A width below MinWidth, or above a nonzero shown width, is refused. For example, with
    // MinWidth 20 and shown width 150, 10 and 200 are ignored and 120 is taken.
    if (w < MinWidth || (shownWidth_ != 0 && w > shownWidth_))
        return;
    width_ = w;
    // settingWidth_ is true only while OnChange runs, which in a list is LayoutColumns.
    settingWidth_ = true;
    if (OnChange)
        OnChange();
    settingWidth_ = false;
}

void TColoana::SetShownWidth(int32_t w)
{
    // A shown width of 0 means no upper bound, as LayoutColumns reads it. When MinWidth is above
    // zero, 0 is refused here.
    if (w < MinWidth)
        return;
    shownWidth_ = w;
    // A shown width narrower than the width pulls the width down through SetWidth, which notifies
    // first. For example, width 100 with shown 80 gives width 80 and two notifications.
    if (w >= 1 && w < width_)
        SetWidth(w);
    if (OnChange)
        OnChange();
}

void TColoana::SetVisible(bool b)
{
    // Only a column that is in the column menu and not locked can be shown or hidden; otherwise
    // the call does nothing and notifies no one.
    if (InColumnMenu && !Locked)
        Visible = b;
}

// ---------------------------------------------------------------- TLista

TLista::TLista()
{
    // Each rectangle gets its name from RectNames and its link to the list's Changed.
    for (int i = 0; i < RectCount; ++i) {
        Rects[i].Name = RectNames[i];
        WireRect(Rects[i]);
    }
    // Cursors 0..2 are the single cursors. Cursor 3 is the first mark cursor, kept inactive while
    // nothing is marked, so a list always has at least four.
    for (int k = 0; k < 4; ++k) {
        cursors_.push_back(std::make_unique<TCursorX>(this, k));
        WireCursor(*cursors_.back());
    }
}

TLista::~TLista() = default;

void TLista::WireRect(TDreptunghi &r)
{
    // The defaults are set before OnChange is wired, so building the list sends no notifications.
    for (int i = 1; i <= 3; ++i) {
        r.SetColor(i, RectFill);
        r.SetBorderColor(i, Font.Color);
    }
    r.OnChange = [this] { Changed(); };
}

void TLista::WireCursor(TCursorX &c)
{
    c.OnChange = [this] { Changed(); };
    c.Style.OnChange = [this] { Changed(); };
}

TDreptunghi &TLista::Rect(const std::string &name)
{
    for (auto &r : Rects)
        if (r.Name == name)
            return r;
    // An unknown name answers the first rectangle ("Fundal") rather than failing.
    return Rects[0];
}

int TLista::Bucket(const std::string &Text)
{
    // The bucket is the folded first byte: "abc" and "Abc" both fall in bucket 65, and "" falls in
    // 256.
    return Text.empty() ? EmptyBucket : Fold(static_cast<unsigned char>(Text[0]));
}

// Byte by byte with 'a'..'z' raised; a prefix comes first; empty texts go last.
int TLista::CompareText(const std::string &A, const std::string &B)
{
    // An empty text sorts after any nonempty one: "" against "x" answers 1, and two empty texts
    // are equal.
    if (A.empty() || B.empty())
        return A.empty() == B.empty() ? 0 : (A.empty() ? 1 : -1);
    const auto *a = reinterpret_cast<const unsigned char *>(A.data());
    const auto *b = reinterpret_cast<const unsigned char *>(B.data());
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue; // the common case: equal bytes need no folding
        // "abc" against "ABD" differs at 'c'/'D', folded 'C' < 'D', so it answers -1.
        const unsigned char fa = Fold(a[i]), fb = Fold(b[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    // All compared bytes were equal, so the shorter text is a prefix and comes first: "ab" <
    // "abc".
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

int32_t TLista::StorageRow(int32_t Position) const
{
    // Positions run over the live rows only; the free storage slots after rowCount_ are never
    // reachable from a position.
    return Position >= 1 && Position <= rowCount_ ? rowOrder_[Position - 1] : -1;
}

void TLista::RebuildRowPosition() const
{
    // Free storage slots keep -1, so DisplayPosition answers -1 for them.
    rowPosition_.assign(rowOrder_.size(), -1);
    for (int32_t p = 0; p < rowCount_; ++p)
        rowPosition_[rowOrder_[p]] = p;
    rowPositionStale_ = false;
}

int32_t TLista::DisplayPosition(int32_t Storage) const
{
    if (Storage < 0 || Storage >= RowCapacity())
        return -1;
    // The reverse map is rebuilt lazily: after any change that marks it stale, or when the
    // capacity has changed size.
    if (rowPositionStale_ || rowPosition_.size() != rowOrder_.size())
        RebuildRowPosition();
    const int32_t p = rowPosition_[Storage];
    return p >= 0 && p < rowCount_ ? p + 1 : -1;
}

int32_t TLista::StorageColumn(int32_t Col) const
{
    return Col >= 1 && Col <= columnCount_ ? columnOrder_[Col - 1] : -1;
}

const std::string &TLista::CellRef(int32_t Row, int32_t Col) const
{
    // A bad position answers a shared empty string, so the returned reference is always valid. A
    // real cell's reference holds only until its row's cells are replaced.
    static const std::string empty;
    const int32_t r = StorageRow(Row), c = StorageColumn(Col);
    if (r < 0 || c < 0)
        return empty;
    return cells_[r][c];
}

// A copy of the cell, unlike CellRef.
std::string TLista::GetCell(int32_t Row, int32_t Col) const { return CellRef(Row, Col); }

TColoana *TLista::GetColumn(int32_t i) const
{
    const int32_t c = StorageColumn(i);
    // Answers null for a display column outside 1..ColumnCount.
    return c >= 0 ? columns_[c].get() : nullptr;
}

int32_t TLista::SelectedRow() const
{
    // An inactive selection counts as none even if it still names a row.
    return cursors_[0]->Active ? cursors_[0]->GetRow() : -1;
}

// ---- sorted orders

// Index entries from the order: each bucket that holds rows gets its start, every other
// bucket the negated number of the next bucket that does (-300 when none does).
void TLista::RebuildIndex(TColoana &col, int32_t c)
{
    // This assumes the order is grouped by bucket: each step jumps over a whole bucket with one
    // binary search. For example, texts "b","B","c","" give starts 66->0, 67->2, 256->3.
    const auto &ord = col.SortedOrder;
    const size_t n = ord.size();
    std::array<int32_t, 257> start;
    start.fill(-1);
    size_t pos = 0;
    while (pos < n) {
        const int b = Bucket(cells_[ord[pos]][c]);
        start[b] = static_cast<int32_t>(pos);
        auto it = std::partition_point(ord.begin() + static_cast<ptrdiff_t>(pos), ord.end(),
                                       [&](int32_t r) { return Bucket(cells_[r][c]) <= b; });
        const size_t next = static_cast<size_t>(it - ord.begin());
        pos = next > pos ? next : pos + 1; // an unsorted order still ends
    }
    // Buckets after the last one holding rows point nowhere. In the example, buckets 68..255 get
    // -256 and buckets 0..65 get -66.
    int32_t next = NoRows;
    for (int b = 256; b >= 0; --b) {
        if (start[b] >= 0) {
            col.Index[b] = start[b];
            next = -b;
        } else {
            col.Index[b] = next;
        }
    }
}

void TLista::RebuildSortedOrder(TColoana &col, int32_t c)
{
    // This starts from the live rows in display order, and the stable sort keeps equal texts in
    // display order.
    col.SortedOrder.assign(rowOrder_.begin(), rowOrder_.begin() + rowCount_);
    std::stable_sort(col.SortedOrder.begin(), col.SortedOrder.end(),
                     [&](int32_t a, int32_t b) { return CompareText(cells_[a][c], cells_[b][c]) < 0; });
    RebuildIndex(col, c);
}

bool TLista::SortedOrderValid(const TColoana &col, int32_t c) const
{
    const auto &ord = col.SortedOrder;
    // The order must list exactly the live rows, each once, sorted, with an index that matches.
    // The size check and the duplicate check together with the later display check prove it is the
    // same set.
    if (static_cast<int32_t>(ord.size()) != rowCount_)
        return false;
    std::vector<bool> seen(cells_.size(), false);
    for (int32_t r : ord) {
        if (r < 0 || r >= RowCapacity() || seen[r] || cells_[r].size() <= static_cast<size_t>(c))
            return false;
        seen[r] = true;
    }
    // Every row is in range now. The rows come in text order, scattered in memory: fetch
    // the cells a few steps ahead so that the comparisons do not wait on each one.
    const size_t n = ord.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + 24 < n)
            __builtin_prefetch(&cells_[ord[i + 24]]);
        if (i + 16 < n)
            __builtin_prefetch(cells_[ord[i + 16]].data() + c);
        if (i + 8 < n)
            __builtin_prefetch(cells_[ord[i + 8]][c].data());
        if (i > 0 && CompareText(cells_[ord[i - 1]][c], cells_[ord[i]][c]) > 0)
            return false;
    }
    // Every displayed row must appear; with equal sizes and no repeats, this makes the two sets
    // the same.
    for (int32_t p = 0; p < rowCount_; ++p)
        if (!seen[rowOrder_[p]])
            return false;
    TColoana copy;
    copy.SortedOrder = ord;
    // RebuildIndex writes only the column it is given, here a local copy, so the list itself is
    // left as it was.
    const_cast<TLista *>(this)->RebuildIndex(copy, c);
    return copy.Index == col.Index;
}

// The row's cell changed from oldText: one rotation moves it to its new place, after
// every row that compares equal.
void TLista::MoveCellInOrder(int32_t r, int32_t c, const std::string &oldText)
{
    TColoana &col = *columns_[c];
    auto &ord = col.SortedOrder;
    // The changed row is still keyed by its old text. The order is then sorted by the keys it was
    // placed under, and the binary searches hold.
    auto key = [&](int32_t x) -> const std::string & { return x == r ? oldText : cells_[x][c]; };
    auto lo = std::partition_point(ord.begin(), ord.end(), [&](int32_t x) { return CompareText(key(x), oldText) < 0; });
    auto at = std::find(lo, ord.end(), r);
    // Equal old texts form one run from lo, so the row is found there. The full scan covers an
    // order that is out of sorted order.
    if (at == ord.end())
        at = std::find(ord.begin(), ord.end(), r);
    if (at == ord.end())
        return;
    const std::string &newText = cells_[r][c];
    // up is the first row whose key is above the new text. For example, texts [a, b(row), c, d]
    // with b becoming "cz" give up=3, from=1, to=2, which yields [a, c, row, d].
    auto up = std::partition_point(ord.begin(), ord.end(), [&](int32_t x) { return CompareText(key(x), newText) <= 0; });
    const ptrdiff_t from = at - ord.begin();
    ptrdiff_t to = up - ord.begin();
    // Taking the row out shifts every later place down by one.
    if (to > from)
        --to;
    if (to > from)
        std::rotate(ord.begin() + from, ord.begin() + from + 1, ord.begin() + to + 1);
    else if (to < from)
        std::rotate(ord.begin() + to, ord.begin() + from, ord.begin() + from + 1);
    RebuildIndex(col, c);
}

// This only ever clears Sorted. It stays true while the display order equals the column's order,
// reversed when descending.
void TLista::CheckSortedFlag(TColoana &col)
{
    if (!col.Sorted)
        return;
    const auto &ord = col.SortedOrder;
    if (static_cast<int32_t>(ord.size()) != rowCount_) {
        col.Sorted = false;
        return;
    }
    for (int32_t p = 0; p < rowCount_; ++p) {
        const int32_t want = col.Ascending ? ord[p] : ord[rowCount_ - 1 - p];
        if (rowOrder_[p] != want) {
            col.Sorted = false;
            return;
        }
    }
}

void TLista::BeginBulk()
{
    ++bulk_;
}

void TLista::EndBulk()
{
    // Bulk sections nest; only the outermost EndBulk does the work, and an EndBulk without a
    // BeginBulk is ignored.
    if (bulk_ == 0 || --bulk_ > 0)
        return;
    UpdateScope scope(*this);
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c] && c < bulkDirty_.size() && bulkDirty_[c]) {
            TColoana &col = *columns_[c];
            // The stable sort starts from the existing order, so rows with equal texts keep their
            // earlier relative order.
            std::stable_sort(col.SortedOrder.begin(), col.SortedOrder.end(),
                             [&](int32_t a, int32_t b) { return CompareText(cells_[a][c], cells_[b][c]) < 0; });
            RebuildIndex(col, static_cast<int32_t>(c));
            CheckSortedFlag(col);
        }
    }
    bulkDirty_.assign(columns_.size(), false);
}

void TLista::SetCell(int32_t Row, int32_t Col, const std::string &Text)
{
    const int32_t r = StorageRow(Row), c = StorageColumn(Col);
    // A position outside the list is ignored without any notification.
    if (r < 0 || c < 0)
        return;
    UpdateScope scope(*this);
    // The old text is moved out rather than copied, because MoveCellInOrder needs it to find the
    // row.
    std::string old = std::move(cells_[r][c]);
    cells_[r][c] = Text;
    // During a bulk section the order and index of this column stay out of date until EndBulk;
    // CheckInvariants skips them meanwhile.
    if (bulk_ > 0) {
        if (bulkDirty_.size() < columns_.size())
            bulkDirty_.resize(columns_.size(), false);
        bulkDirty_[c] = true;
        return;
    }
    // A change of case only, such as "abc" becoming "ABC", compares equal, so the row keeps its
    // place.
    if (CompareText(old, Text) != 0)
        MoveCellInOrder(r, c, old);
    else
        RebuildIndex(*columns_[c], c); // same key; the bucket may hold other bytes
    // The changed cell may have moved the row inside this column's order, which can end the list
    // being in that order.
    CheckSortedFlag(*columns_[c]);
}

// ---- columns

void TLista::InitColumn(TColoana &col, int32_t c)
{
    // The caption carries the storage number, not the display position, so a reused slot names its
    // old number.
    col.Font = Font;
    col.Caption = "Coloana " + std::to_string(c);
    col.HeaderHeight = HeaderHeightFor(Font);
    for (TDreptunghi *r : {&col.Header, &col.Rect2, &col.Rect3}) {
        for (int i = 1; i <= 3; ++i) {
            r->SetColor(i, RectFill);
            r->SetBorderColor(i, Font.Color);
        }
        // Header and rectangle edits notify the list, and 954 makes width changes re-run the
        // layout.
        r->OnChange = [this] { Changed(); };
    }
    col.OnChange = [this] { LayoutColumns(); };
}

void TLista::AddColumn()
{
    UpdateScope scope(*this);
    // The current last display column is taken before columnCount_ grows; its arrow and alignment
    // settings pass to the new column.
    const TColoana *last = columnCount_ > 0 ? GetColumn(columnCount_) : nullptr;
    int32_t c;
    // The lowest free storage slot, which is first in the ascending free tail, is reused. Live
    // rows already have cells for it.
    if (columnCount_ < static_cast<int32_t>(columns_.size())) {
        c = columnOrder_[columnCount_];
    } else {
        c = static_cast<int32_t>(columns_.size());
        columns_.emplace_back();
        columnOrder_.push_back(c);
        // Only live rows are widened; a free row gets its cells when AddRow takes it.
        for (int32_t p = 0; p < rowCount_; ++p)
            cells_[rowOrder_[p]].resize(columns_.size());
    }
    auto col = std::make_unique<TColoana>();
    InitColumn(*col, c);
    // The list's header height only grows here; Clear resets it.
    HeaderHeight = std::max(HeaderHeight, col->HeaderHeight);
    for (int32_t p = 0; p < rowCount_; ++p)
        cells_[rowOrder_[p]][c].clear();
    // Every cell is empty, so any order is sorted, and the display order is used.
    col->SortedOrder.assign(rowOrder_.begin(), rowOrder_.begin() + rowCount_);
    // Without rows every bucket points nowhere. With rows they all sit in bucket 256 from 0, and
    // buckets 0..255 point at it with -256.
    col->Index.fill(NoRows);
    if (rowCount_ > 0) {
        std::fill(col->Index.begin(), col->Index.begin() + 256, -EmptyBucket);
        col->Index[256] = 0;
    }
    if (last) {
        col->Setting = last->Setting;
        col->ArrowPlace = last->ArrowPlace;
        col->ArrowTop = last->ArrowTop;
        col->ArrowLeft = last->ArrowLeft;
        col->ArrowRight = last->ArrowRight;
        col->Alignment = last->Alignment;
    }
    columns_[c] = std::move(col);
    if (bulkDirty_.size() < columns_.size())
        bulkDirty_.resize(columns_.size(), false);
    ++columnCount_;
}

void TLista::DeleteColumn(int32_t i)
{
    if (i < 1 || i > columnCount_)
        return;
    UpdateScope scope(*this);
    const int32_t c = columnOrder_[i - 1];
    // The slot is freed and its cells emptied, but every row keeps its width.
    columns_[c].reset();
    for (auto &row : cells_)
        if (static_cast<size_t>(c) < row.size())
            row[c].clear();
    columnOrder_.erase(columnOrder_.begin() + (i - 1));
    --columnCount_;
    // The freed slot joins the free tail in ascending order, which AddColumn's reuse depends on.
    auto tail = std::lower_bound(columnOrder_.begin() + columnCount_, columnOrder_.end(), c);
    columnOrder_.insert(tail, c);
    while (!columns_.empty() && !columns_.back()) {
        columns_.pop_back();
        columnOrder_.pop_back(); // the highest free column is the tail's last entry
        // Rows lose the dropped trailing slots, so cells_ rows match columns_ in width again.
        for (auto &row : cells_)
            if (row.size() > columns_.size())
                row.resize(columns_.size());
    }
    // bulkDirty_ keeps one flag per storage column.
    bulkDirty_.resize(columns_.size(), false);
}

int32_t TLista::VisibleColumn(int32_t i) const
{
    // For visibility [shown, hidden, shown], i=2 answers 3.
    int32_t seen = 0;
    for (int32_t d = 1; d <= columnCount_; ++d)
        if (GetColumn(d)->Visible && ++seen == i)
            return d;
    return 0;
}

// ---- rows

void TLista::GrowRows()
{
    const int32_t old = RowCapacity();
    // At least one slot is added even when the growth step is lower.
    const int32_t add = std::max<int32_t>(1, growthStep_);
    cells_.resize(static_cast<size_t>(old) + add);
    // Any negative entry reads as no cursor in GetRowCursor.
    rowMarks_.resize(static_cast<size_t>(old) + add, {-2, -2, -2, -2});
    // The new slots are above every existing one, so the free tail stays ascending.
    for (int32_t r = old; r < old + add; ++r)
        rowOrder_.push_back(r);
    rowPositionStale_ = true;
}

void TLista::AddRow()
{
    UpdateScope scope(*this);
    if (rowCount_ == RowCapacity())
        GrowRows();
    // The new row takes the lowest free slot, the first entry of the free tail.
    const int32_t r = rowOrder_[rowCount_];
    // A row is as wide as columns_, free columns included, so every storage column index is valid
    // in it.
    cells_[r].assign(columns_.size(), std::string());
    rowMarks_[r] = {-2, -2, -2, -2};
    // When the reverse map is current it is patched here instead of being rebuilt.
    if (!rowPositionStale_ && rowPosition_.size() == rowOrder_.size())
        rowPosition_[r] = rowCount_;
    else
        rowPositionStale_ = true;
    ++rowCount_;
    for (auto &col : columns_) {
        if (!col)
            continue;
        // The new row is empty, and empties sort last, so appending keeps each order sorted.
        col->SortedOrder.push_back(r);
        // When no cell was empty before, bucket 256 starts at the new row, and the trailing
        // buckets that pointed nowhere now point to 256. For example, with texts "a","b", buckets
        // 67..255 become -256.
        if (col->Index[256] < 0) {
            col->Index[256] = rowCount_ - 1;
            for (int b = 255; b >= 0 && col->Index[b] == NoRows; --b)
                col->Index[b] = -EmptyBucket;
        }
    }
    // The appended empty row keeps an ascending sort, but breaks a descending one, where it would
    // have to come first.
    for (auto &col : columns_)
        if (col)
            CheckSortedFlag(*col);
    // The first row sets the top row to 1.
    if (topRow_ == 0)
        topRow_ = 1;
}

void TLista::ShrinkRowsTail()
{
    // Capacity shrinks only from the top: slots are dropped while the highest slot is free, and
    // free slots lower down stay in the tail.
    while (rowCount_ < RowCapacity() && rowOrder_.back() == RowCapacity() - 1) {
        rowOrder_.pop_back();
        cells_.pop_back();
        rowMarks_.pop_back();
    }
    rowPositionStale_ = true;
}

void TLista::DeleteRow(int32_t i)
{
    if (i < 1 || i > rowCount_)
        return;
    UpdateScope scope(*this);
    const int32_t r = rowOrder_[i - 1];
    // Only cursors 0..2 are reset here; the row's mark cursor goes through ClearCursor so the
    // later marks are renumbered.
    for (int k = 0; k < 3; ++k)
        if (cursors_[k]->StorageRow == r) {
            cursors_[k]->StorageRow = -1;
            cursors_[k]->Active = false;
        }
    ClearCursor(3, i);
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!columns_[c])
            continue;
        auto &ord = columns_[c]->SortedOrder;
        auto at = ord.end();
        // Outside a bulk section the order is sorted, so the search can start at the run of equal
        // texts. During a bulk section it falls back to a full scan.
        if (bulk_ == 0) {
            const std::string &t = cells_[r][c];
            auto lo = std::partition_point(ord.begin(), ord.end(),
                                           [&](int32_t x) { return CompareText(cells_[x][c], t) < 0; });
            at = std::find(lo, ord.end(), r);
        }
        if (at == ord.end())
            at = std::find(ord.begin(), ord.end(), r);
        if (at != ord.end())
            ord.erase(at);
    }
    // The slot's cells are released, and AddRow sizes them again when the slot is reused.
    cells_[r] = std::vector<std::string>();
    rowMarks_[r] = {-2, -2, -2, -2};
    rowOrder_.erase(rowOrder_.begin() + (i - 1));
    --rowCount_;
    // Removing a row from both the display order and the sorted orders keeps them in step, so the
    // Sorted flags stay true.
    rowOrder_.insert(std::lower_bound(rowOrder_.begin() + rowCount_, rowOrder_.end(), r), r);
    ShrinkRowsTail();
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c] && bulk_ == 0)
            RebuildIndex(*columns_[c], static_cast<int32_t>(c));
    if (rowCount_ == 0)
        topRow_ = 0;
    else
        topRow_ = std::clamp(topRow_, 1, rowCount_);
}

// Same outcome as deleting each row with DeleteRow from the last upward, in one pass:
// per-row deletion shifts the row order, every sorted order and the mark cursors once
// for each row, which makes removing the marked rows of a large list quadratic.
void TLista::DeleteRows(const std::vector<int32_t> &Rows)
{
    std::vector<char> doomed(cells_.size(), 0); // by storage row
    int32_t count = 0;
    for (int32_t p : Rows) {
        // A position outside the list, or one already counted, is passed over.
        if (p < 1 || p > rowCount_ || doomed[rowOrder_[p - 1]])
            continue;
        doomed[rowOrder_[p - 1]] = 1;
        ++count;
    }
    if (count == 0)
        return;
    UpdateScope scope(*this);
    // The check on range lets cursors with StorageRow -1 pass through it.
    auto gone = [&](int32_t r) { return r >= 0 && r < static_cast<int32_t>(doomed.size()) && doomed[r]; };

    for (int k = 0; k < 3; ++k)
        if (gone(cursors_[k]->StorageRow)) {
            cursors_[k]->StorageRow = -1;
            cursors_[k]->Active = false;
        }
    // The marks that stay close up behind cursor 2 in their order; with none left the
    // first mark cursor stays as the inactive cursor 3.
    if (cursors_[3]->Active) {
        std::vector<std::unique_ptr<TCursorX>> kept;
        for (size_t i = 3; i < cursors_.size(); ++i)
            if (!gone(cursors_[i]->StorageRow))
                kept.push_back(std::move(cursors_[i]));
        if (kept.empty()) {
            cursors_.resize(4);
            cursors_[3]->StorageRow = -1;
            cursors_[3]->Active = false;
        } else {
            cursors_.resize(3);
            for (auto &c : kept) {
                if (c->StorageRow >= 0)
                    rowMarks_[c->StorageRow][3] = CursorCount();
                cursors_.push_back(std::move(c));
            }
        }
    }

    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!columns_[c])
            continue;
        auto &ord = columns_[c]->SortedOrder;
        // remove_if keeps the relative order, so each order stays sorted; only the index needs
        // rebuilding.
        ord.erase(std::remove_if(ord.begin(), ord.end(), gone), ord.end());
        if (bulk_ > 0) {
            if (bulkDirty_.size() < columns_.size())
                bulkDirty_.resize(columns_.size(), false);
            bulkDirty_[c] = true;
        }
    }

    // The rows that stay in their order, then the free storage rows in ascending order.
    std::vector<int32_t> order;
    order.reserve(rowOrder_.size());
    std::copy_if(rowOrder_.begin(), rowOrder_.begin() + rowCount_, std::back_inserter(order),
                 [&](int32_t r) { return !doomed[r]; });
    std::vector<int32_t> freed;
    freed.reserve(static_cast<size_t>(count));
    for (int32_t r = 0; r < RowCapacity(); ++r)
        if (doomed[r]) {
            freed.push_back(r);
            cells_[r] = std::vector<std::string>();
            rowMarks_[r] = {-2, -2, -2, -2};
        }
    // Both inputs are ascending, so the merged free tail is ascending too.
    std::merge(rowOrder_.begin() + rowCount_, rowOrder_.end(), freed.begin(), freed.end(), std::back_inserter(order));
    rowOrder_ = std::move(order);
    rowCount_ -= count;
    ShrinkRowsTail();
    if (bulk_ == 0)
        for (size_t c = 0; c < columns_.size(); ++c)
            if (columns_[c])
                RebuildIndex(*columns_[c], static_cast<int32_t>(c));
    // The top row is clamped to the rows that are left, or set to 0 when none are.
    topRow_ = rowCount_ == 0 ? 0 : std::clamp(topRow_, 1, rowCount_);
    Changed();
}

// Same outcome as deleting every row from the last, without the work per row.
void TLista::ClearRows()
{
    UpdateScope scope(*this);
    for (int k = 0; k < 3; ++k) {
        cursors_[k]->StorageRow = -1;
        cursors_[k]->Active = false;
    }
    // Every mark cursor but the first is dropped, and that one stays as the inactive fourth
    // cursor.
    cursors_.resize(4);
    cursors_[3]->StorageRow = -1;
    cursors_[3]->Active = false;
    // All storage is released, so the capacity drops to zero.
    cells_.clear();
    rowOrder_.clear();
    rowMarks_.clear();
    rowPosition_.clear();
    rowPositionStale_ = true;
    rowCount_ = 0;
    for (auto &col : columns_) {
        if (!col)
            continue;
        col->SortedOrder.clear();
        // With no rows, every bucket points nowhere.
        col->Index.fill(NoRows);
        col->Sorted = false;
    }
    topRow_ = 0;
    Changed();
}

void TLista::Clear()
{
    UpdateScope scope(*this);
    // Clearing the rows first leaves DeleteColumn no cells to empty.
    ClearRows();
    while (columnCount_ > 0)
        DeleteColumn(columnCount_);
    // AddColumn only raises HeaderHeight, so it is reset here.
    HeaderHeight = 0;
}

void TLista::MoveRows(int32_t From, int32_t To)
{
    if (From < 1 || From > rowCount_ || To < 1 || To > rowCount_ || From == To)
        return;
    UpdateScope scope(*this);
    const int32_t r = rowOrder_[From - 1];
    auto b = rowOrder_.begin();
    // Moving down shifts the rows between up: From 2 and To 4 turn [A,B,C,D] into [A,C,D,B].
    // Moving up, From 4 and To 2 give [A,D,B,C].
    if (From < To)
        std::rotate(b + (From - 1), b + From, b + To);
    else
        std::rotate(b + (To - 1), b + (From - 1), b + From);
    rowPositionStale_ = true;
    // Every Sorted flag is dropped without checking.
    for (auto &col : columns_)
        if (col)
            col->Sorted = false;
    // A moved selection is scrolled back into view.
    if (cursors_[0]->Active && cursors_[0]->StorageRow == r)
        ScrollToRow(To);
    Changed();
}

void TLista::SortByColumn(int32_t i)
{
    TColoana *col = GetColumn(i);
    // A numbered column never sorts.
    if (!col || col->Numbered)
        return;
    UpdateScope scope(*this);
    // A second sort on the same column flips the direction. A first sort makes it the only sorted
    // column, ascending.
    if (col->Sorted) {
        col->Ascending = !col->Ascending;
    } else {
        for (auto &other : columns_)
            if (other)
                other->Sorted = false;
        col->Sorted = true;
        col->Ascending = true;
    }
    const auto &ord = col->SortedOrder;
    // The display order becomes the column's order, reversed for descending, which also reverses
    // rows with equal texts. It is copied only when the order lists exactly rowCount_ rows.
    if (static_cast<int32_t>(ord.size()) == rowCount_) {
        if (col->Ascending)
            std::copy(ord.begin(), ord.end(), rowOrder_.begin());
        else
            std::copy(ord.rbegin(), ord.rend(), rowOrder_.begin());
    }
    rowPositionStale_ = true;
    // Re-clamps the top row after the reorder.
    SetTopRow(topRow_);
    Changed();
}

// ---- cursors

void TLista::SetCursor(int32_t Kind, int32_t Row)
{
    const int32_t r = StorageRow(Row);
    // Refused when the row already carries this kind, which for kind 3 means it is already marked.
    if (r < 0 || Kind < 0 || Kind > 3 || rowMarks_[r][Kind] >= 0)
        return;
    UpdateScope scope(*this);
    if (Kind < 3) {
        TCursorX &c = *cursors_[Kind];
        // The cursor's old row drops its entry before the cursor moves.
        if (c.Active && c.StorageRow >= 0 && c.StorageRow < RowCapacity())
            rowMarks_[c.StorageRow][Kind] = -1;
        c.StorageRow = r;
        c.Active = true;
        rowMarks_[r][Kind] = Kind;
        if (Kind == 0)
            ScrollToRow(Row);
    } else {
        // The first mark uses the inactive cursor 3. Each later mark gets a new cursor copying
        // cursor 3's colour, bar, text colour and style.
        int32_t idx = 3;
        if (cursors_[3]->Active) {
            const TCursorX &model = *cursors_[3];
            auto c = std::make_unique<TCursorX>(this, 3);
            c->color_ = model.color_;
            c->bar_ = model.bar_;
            c->textColor_ = model.textColor_;
            c->Style = model.Style;
            WireCursor(*c);
            cursors_.push_back(std::move(c));
            idx = CursorCount() - 1;
        }
        cursors_[idx]->StorageRow = r;
        cursors_[idx]->Active = true;
        rowMarks_[r][3] = idx;
    }
    Changed();
}

void TLista::ClearCursor(int32_t Kind, int32_t Row)
{
    // Kinds 0..2 ignore Row and clear the cursor wherever it is, notifying even when it was
    // already inactive.
    if (Kind >= 0 && Kind < 3) {
        TCursorX &c = *cursors_[Kind];
        if (c.StorageRow >= 0 && c.StorageRow < RowCapacity())
            rowMarks_[c.StorageRow][Kind] = -1;
        c.StorageRow = -1;
        c.Active = false;
        Changed();
        return;
    }
    const int32_t r = StorageRow(Row);
    if (Kind != 3 || r < 0 || rowMarks_[r][3] < 0)
        return;
    const int32_t idx = rowMarks_[r][3];
    rowMarks_[r][3] = -1;
    // With only one mark, the cursor is kept as the inactive fourth cursor instead of being
    // erased.
    if (CursorCount() <= 4 || idx >= CursorCount()) {
        cursors_[3]->StorageRow = -1;
        cursors_[3]->Active = false;
    } else {
        cursors_.erase(cursors_.begin() + idx);
        // Erasing shifts the later mark cursors down, and their rows are renumbered to match.
        for (int32_t j = idx; j < CursorCount(); ++j)
            if (cursors_[j]->StorageRow >= 0)
                rowMarks_[cursors_[j]->StorageRow][3] = j;
    }
    Changed();
}

int32_t TLista::GetRowCursor(int32_t Row, int32_t Kind) const
{
    const int32_t r = StorageRow(Row);
    if (r < 0 || Kind < 0)
        return -1;
    // A kind above 3 reads the mark entry. For kinds 0..2 the value equals the kind, and for 3 it
    // is the mark cursor's number.
    const int32_t v = rowMarks_[r][std::min(Kind, 3)];
    return v >= 0 ? v : -1;
}

void TLista::SetRowMark(int32_t Row, int32_t Kind, int32_t Index)
{
    const int32_t r = StorageRow(Row);
    if (r < 0 || Kind < 0)
        return;
    // This writes the entry as given and touches no cursor; CheckInvariants reports entries that
    // disagree with the cursors.
    rowMarks_[r][std::min(Kind, 3)] = Index;
}

int32_t TLista::MarkCount() const
{
    // For example, six cursors with cursor 3 active give 3 marks, and four cursors with cursor 3
    // inactive give 0.
    return CursorCount() - 3 - (cursors_[3]->Active ? 0 : 1);
}

std::vector<int32_t> TLista::MarkedRows() const
{
    std::vector<int32_t> rows;
    if (!cursors_[3]->Active)
        return rows;
    rows.reserve(cursors_.size() - 3);
    for (size_t i = 3; i < cursors_.size(); ++i) {
        const int32_t p = cursors_[i]->GetRow();
        if (p >= 1)
            rows.push_back(p);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Same outcome as clearing each mark with ClearCursor, without closing the gap in the
// cursor array once per mark.
void TLista::ClearMarks()
{
    // With nothing marked there is no notification.
    if (!cursors_[3]->Active)
        return;
    UpdateScope scope(*this);
    for (size_t i = 3; i < cursors_.size(); ++i) {
        const int32_t r = cursors_[i]->StorageRow;
        if (r >= 0 && r < RowCapacity())
            rowMarks_[r][3] = -1;
    }
    cursors_.resize(4);
    cursors_[3]->StorageRow = -1;
    cursors_[3]->Active = false;
    Changed();
}

// After a load: cursors 0..2 keep their kinds, marks are the active cursors from 3 on,
// one per row, with no gap.
void TLista::NormaliseCursors()
{
    // Every entry is rebuilt from the cursors.
    for (auto &m : rowMarks_)
        m = {-1, -1, -1, -1};
    for (int k = 0; k < 3; ++k) {
        TCursorX &c = *cursors_[k];
        c.Kind = k;
        // A single cursor is kept only when active and on a storage row below rowCount_; otherwise
        // it is reset.
        if (c.Active && c.StorageRow >= 0 && c.StorageRow < rowCount_)
            rowMarks_[c.StorageRow][k] = k;
        else {
            c.Active = false;
            c.StorageRow = -1;
        }
    }
    std::vector<std::unique_ptr<TCursorX>> marks;
    std::unique_ptr<TCursorX> spare;
    for (size_t i = 3; i < cursors_.size(); ++i) {
        auto &c = cursors_[i];
        c->Kind = 3;
        const int32_t r = c->StorageRow;
        // A second mark on the same row, or an inactive or out-of-range one, is dropped. The first
        // one dropped becomes the spare.
        if (c->Active && r >= 0 && r < rowCount_ && rowMarks_[r][3] < 0) {
            rowMarks_[r][3] = static_cast<int32_t>(3 + marks.size());
            marks.push_back(std::move(c));
        } else if (!spare) {
            spare = std::move(c);
        }
    }
    cursors_.resize(3);
    if (marks.empty()) {
        if (!spare)
            spare = std::make_unique<TCursorX>(this, 3);
        spare->Active = false;
        spare->StorageRow = -1;
        // The spare may be new, so it is wired here.
        WireCursor(*spare);
        cursors_.push_back(std::move(spare));
    } else {
        for (auto &m : marks)
            cursors_.push_back(std::move(m));
    }
}

// ---- view

bool TLista::FitsWidth(int32_t w) const
{
    if (columnCount_ == 0)
        return true;
    // Counts 2 for the frame, the scroll bar, and each visible column's minimum plus one for its
    // line. For example, bar 16 and minimums 40 and 60 need 120, so 120 fits and 119 does not.
    int64_t need = 2 + ScrollBarWidth;
    for (int32_t d = 1; d <= columnCount_; ++d) {
        const TColoana *c = GetColumn(d);
        if (c->Visible)
            need += c->MinWidth + 1;
    }
    return need <= w;
}

void TLista::SetTopRow(int32_t i)
{
    if (rowCount_ == 0) {
        topRow_ = 0;
        return;
    }
    // When every row fits on a page, only 1 is accepted and other values are ignored, not clamped.
    const bool allFit = PageRows > 0 && PageRows >= rowCount_;
    if (allFit && i != 1)
        return;
    // The last top row leaves a full page: 50 rows with 20 a page give 31, so SetTopRow(40) sets
    // 31. With PageRows 0 the last top row is the row count.
    const int32_t last = std::max(1, rowCount_ - std::max(0, PageRows) + 1);
    const int32_t v = std::clamp(i, 1, last);
    if (v != topRow_) {
        topRow_ = v;
        Changed();
    }
}

void TLista::ScrollToRow(int32_t Row)
{
    if (Row < 1 || Row > rowCount_)
        return;
    // A row above the page becomes the top row. A row below it becomes the bottom row: top 10,
    // page 20, row 35 gives top 16.
    if (Row < topRow_ || topRow_ < 1)
        SetTopRow(Row);
    else if (PageRows > 0 && Row >= topRow_ + PageRows)
        SetTopRow(Row - PageRows + 1);
}

// Makes the visible columns fill S = width - 2 - scroll bar - (visible columns) exactly:
// the difference is shared out in proportion to the widths among the columns that are
// free to change (right of FixedThrough), a column stopping at its minimum or at its
// shown width (its largest); the sharing repeats until nothing is left over.
void TLista::LayoutColumns(int32_t FixedThrough)
{
    // SetWidth's callback calls back in here; the guard stops the nesting, and SetLayoutWidth
    // sends no notification.
    if (layoutBusy_)
        return;
    layoutBusy_ = true;
    std::vector<TColoana *> vis;
    std::vector<int32_t> disp;
    for (int32_t d = 1; d <= columnCount_; ++d) {
        TColoana *c = GetColumn(d);
        if (c->Visible) {
            vis.push_back(c);
            disp.push_back(d);
        }
    }
    visibleColumns_ = static_cast<int32_t>(vis.size());
    const int64_t n = static_cast<int64_t>(vis.size());
    if (n > 0) {
        // For example, width 400, bar 16 and 3 visible columns give S=379; each column leaves one
        // pixel for its line.
        const int64_t S = static_cast<int64_t>(AreaWidth) - 2 - ScrollBarWidth - n;
        int64_t sumMin = 0;
        for (auto *c : vis)
            sumMin += std::max(0, c->MinWidth);
        const int64_t room = std::max<int64_t>(0, S - sumMin);
        std::vector<int64_t> w(n), lo(n), hi(n);
        for (int64_t i = 0; i < n; ++i) {
            lo[i] = std::max(0, vis[i]->MinWidth);
            const int64_t shown = vis[i]->ShownWidth() > 0 ? vis[i]->ShownWidth() : INT32_MAX;
            // A column's largest width is its shown width or its minimum plus the room over all
            // minimums, and never below its minimum.
            hi[i] = std::max(lo[i], std::min<int64_t>(shown, lo[i] + room));
            w[i] = std::clamp<int64_t>(vis[i]->Width(), lo[i], hi[i]);
        }
        if (n == 1) {
            // A single visible column takes all of S, whatever its bounds.
            w[0] = std::max<int64_t>(S, 0);
        } else {
            std::vector<bool> free(n);
            for (int64_t i = 0; i < n; ++i)
                free[i] = disp[i] > FixedThrough;
            // The passes are bounded, because each pass that does not finish fixes at least one
            // column at a bound.
            for (int pass = 0; pass <= n + 1; ++pass) {
                int64_t sum = 0;
                for (auto v : w)
                    sum += v;
                const int64_t diff = S - sum;
                if (diff == 0)
                    break;
                int64_t total = 0, count = 0;
                for (int64_t i = 0; i < n; ++i)
                    if (free[i]) {
                        total += w[i];
                        ++count;
                    }
                if (count == 0)
                    break;
                double carry = 0;
                int64_t given = 0, lastFree = -1;
                bool hit = false;
                for (int64_t i = 0; i < n; ++i) {
                    if (!free[i])
                        continue;
                    lastFree = i;
                    const double share = total > 0 ? double(diff) * double(w[i]) / double(total) : double(diff) / double(count);
                    carry += share;
                    // Rounding the running total makes the shares add up to diff exactly: 10 over
                    // three equal widths gives 3, 4, 3.
                    const int64_t s = static_cast<int64_t>(std::nearbyint(carry)) - given;
                    given += s;
                    int64_t nw = w[i] + s;
                    // A column that reaches a bound is fixed there for the following passes.
                    if (nw <= lo[i]) {
                        nw = lo[i];
                        free[i] = false;
                        hit = true;
                    } else if (nw >= hi[i]) {
                        nw = hi[i];
                        free[i] = false;
                        hit = true;
                    }
                    w[i] = nw;
                }
                // When no column hit a bound, the rounding rest goes to the last free column.
                if (!hit && lastFree >= 0) {
                    int64_t sum2 = 0;
                    for (auto v : w)
                        sum2 += v;
                    w[lastFree] = std::clamp(w[lastFree] + (S - sum2), lo[lastFree], hi[lastFree]);
                }
            }
        }
        // Widths 100 and 50 give spans 1..101 and 102..152.
        int64_t x = 1;
        for (int64_t i = 0; i < n; ++i) {
            vis[i]->SetLayoutWidth(static_cast<int32_t>(w[i]));
            vis[i]->LeftX = static_cast<int32_t>(x);
            vis[i]->RightX = static_cast<int32_t>(x + w[i]);
            x = vis[i]->RightX + 1;
        }
    }
    layoutBusy_ = false;
}

// ---- checks

std::string TLista::CheckInvariants() const
{
    if (static_cast<int32_t>(rowOrder_.size()) != RowCapacity() || rowMarks_.size() != cells_.size())
        return "row arrays differ in length";
    if (rowCount_ < 0 || rowCount_ > RowCapacity())
        return "row count out of range";
    {
        std::vector<bool> seen(cells_.size(), false);
        for (int32_t r : rowOrder_) {
            if (r < 0 || r >= RowCapacity() || seen[r])
                return "row order is not a permutation";
            seen[r] = true;
        }
        // The free tail must be ascending: AddRow takes its first entry, and ShrinkRowsTail drops
        // from its end.
        if (!std::is_sorted(rowOrder_.begin() + rowCount_, rowOrder_.end()))
            return "free rows out of order";
    }
    if (static_cast<int32_t>(columnOrder_.size()) != static_cast<int32_t>(columns_.size()))
        return "column arrays differ";
    for (int32_t d = 1; d <= columnCount_; ++d) {
        const int32_t c = columnOrder_[d - 1];
        if (c < 0 || c >= static_cast<int32_t>(columns_.size()) || !columns_[c])
            return "column order names a free column";
        // During a bulk section the sorted orders are out of date, so they are not checked.
        if (bulk_ == 0 && !SortedOrderValid(*columns_[c], c))
            return "sorted order of column " + std::to_string(d) + " is inconsistent";
    }
    // Every live row must be as wide as columns_.
    for (int32_t p = 1; p <= rowCount_; ++p)
        if (cells_[StorageRow(p)].size() != columns_.size())
            return "row without its cells";
    if (CursorCount() < 4)
        return "fewer than four cursors";
    for (int k = 0; k < 3; ++k) {
        const TCursorX &c = *cursors_[k];
        // An active single cursor must sit on a live row whose entry names its kind.
        if (c.Active && (c.GetRow() < 1 || GetRowCursor(c.GetRow(), k) != k))
            return "cursor " + std::to_string(k) + " and its row disagree";
    }
    int32_t marks = 0;
    for (int32_t p = 1; p <= rowCount_; ++p) {
        const int32_t idx = GetRowCursor(p, 3);
        if (idx < 0)
            continue;
        ++marks;
        // Each mark must name an active mark cursor that stands on that same row.
        if (idx < 3 || idx >= CursorCount() || !cursors_[idx]->Active || cursors_[idx]->GetRow() != p)
            return "mark of row " + std::to_string(p) + " is wrong";
    }
    if (marks != MarkCount())
        return "mark count " + std::to_string(MarkCount()) + " but " + std::to_string(marks) + " marked rows";
    // An empty list may have top row 0 or 1; otherwise the top row must lie within 1..rowCount_.
    if (rowCount_ == 0 ? topRow_ != 0 && topRow_ != 1 : topRow_ < 1 || topRow_ > rowCount_)
        return "top row out of range";
    return {};
}
