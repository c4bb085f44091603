// The song lists: one list of text cells (TLista) with its columns, cursors and styled
// rectangles, the binary ".lst" file it is kept in, and the song-list control
// (TListeZQ) that owns every list and paints the current one.
//
// Rows and columns are display positions counted from 1; the list maps them to storage
// slots through its row and column orders, so that moving or sorting rows never moves
// cells. Every column keeps its own sorted order of the rows at all times (with an
// index of where each first character starts), so that sorting by a column is a copy
// and a changed cell costs one insertion per column, not a sort.
//
// Main thread only: the list is data of the user interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/QORgraphics.h" // TColor: 0x00BBGGRR, as in the skin and the list file

class TLista;

using TNotify = std::function<void()>;

// A font as the list file holds it; the control turns it into a screen font.
struct TListFont {
    std::string Name = "Arial";
    int32_t Size = 10;
    TColor Color = 0;
    bool Bold = true;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TListFont &) const = default;
};

// A rectangle with fill and border colours for three states (1 normal, 2 hovered,
// 3 pressed).
class TDreptunghi {
public:
    TNotify OnChange;
    std::string Name;

    int32_t Left() const { return left_; }
    int32_t Top() const { return top_; }
    int32_t Right() const { return right_; }
    int32_t Bottom() const { return bottom_; }
    int32_t Width() const { return right_ - left_ + 1; }
    int32_t Height() const { return bottom_ - top_ + 1; }
    void SetLeft(int32_t v) { left_ = v; Changed(); }
    void SetTop(int32_t v) { top_ = v; Changed(); }
    void SetRight(int32_t v) { right_ = v; Changed(); }
    void SetBottom(int32_t v) { bottom_ = v; Changed(); }
    void SetBounds(int32_t l, int32_t t, int32_t r, int32_t b);

    // State index 1..3; getters answer 0 outside it and setters ignore it.
    TColor GetColor(int i) const { return InRange(i) ? fill_[i - 1] : 0; }
    TColor GetBorderColor(int i) const { return InRange(i) ? border_[i - 1] : 0; }
    bool GetFillOn(int i) const { return InRange(i) && fillOn_[i - 1]; }
    bool GetBorderOn(int i) const { return InRange(i) && borderOn_[i - 1]; }
    void SetColor(int i, TColor c);
    void SetBorderColor(int i, TColor c);
    void SetFillOn(int i, bool b);
    void SetBorderOn(int i, bool b);

private:
    static bool InRange(int i) { return i >= 1 && i <= 3; }
    void Changed()
    {
        if (OnChange)
            OnChange();
    }
    int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    std::array<TColor, 3> fill_{};
    std::array<TColor, 3> border_{};
    std::array<bool, 3> fillOn_{false, true, true};
    std::array<bool, 3> borderOn_{true, true, true};
};

// A cursor on one row: kind 0 the selection, 1 the next song, 2 a third single cursor,
// 3 a mark (a list has as many mark cursors as marked rows).
class TCursorX {
public:
    explicit TCursorX(TLista *Owner, int32_t Kind);
    // Display position of the row (1-based), -1 when none.
    int32_t GetRow() const;
    // Puts the cursor on the row at that display position (-1 when out of range).
    void SetRow(int32_t Position);
    TColor GetColor() const { return color_; }
    void SetColor(TColor c);
    bool GetBar() const { return bar_; }
    void SetBar(bool b);
    bool GetTextColor() const { return textColor_; }
    void SetTextColor(bool b);

    int32_t StorageRow = -1;
    bool Active = false;
    int32_t Kind = 0;
    TDreptunghi Style;
    TNotify OnChange;

private:
    friend class TLista;
    TLista *owner_;
    TColor color_ = 0x00FFFF;
    bool bar_ = true;
    bool textColor_ = true;
};

enum class TAlignment : uint8_t { Left = 0, Right = 1, Center = 2 };

class TColoana {
public:
    // Storage rows in ascending order of this column's cell text.
    std::vector<int32_t> SortedOrder;
    // Where each first-character bucket starts in SortedOrder; -j points at the next
    // bucket j that holds rows, -300 when none does (bucket 256 holds empty cells).
    std::array<int32_t, 257> Index{};
    bool InColumnMenu = false;
    bool Visible = false;
    bool Numbered = false;
    bool Locked = false;
    int32_t Setting = 0;
    bool Sorted = false;
    bool Ascending = false;
    int32_t ArrowPlace = 0;
    int32_t ArrowTop = 0, ArrowLeft = 0, ArrowRight = 0;
    std::string Caption = "Coloana";
    TListFont Font;
    TAlignment Alignment = TAlignment::Left;
    int32_t HeaderHeight = 0;
    int32_t MinWidth = 0;
    int32_t LeftX = 0, RightX = 0; // span given by the layout
    TDreptunghi Header, Rect2, Rect3;
    TNotify OnChange; // the width changed

    int32_t Width() const { return width_; }
    int32_t ShownWidth() const { return shownWidth_; }
    void SetWidth(int32_t w);
    void SetShownWidth(int32_t w);
    void SetVisible(bool b);
    // Width as the layout sets it, without the caller's bounds.
    void SetLayoutWidth(int32_t w) { width_ = w; }
    void SetRawWidths(int32_t w, int32_t shown)
    {
        width_ = w;
        shownWidth_ = shown;
    }

private:
    int32_t width_ = 100;
    int32_t shownWidth_ = 0;
    bool settingWidth_ = false;
};

// Why a list file was refused.
struct TListLoadResult {
    bool Ok = true;
    std::string Error;       // what was wrong, for the user's message
    bool Repaired = false;   // a sorted order or index was rebuilt from the cells
    // A file damaged after its first rows (not Ok): the list holds the RowsRead whole
    // rows before the damage, of the RowsInFile the file names; -1: nothing was kept.
    int32_t RowsRead = -1;
    int32_t RowsInFile = 0;
};

class TLista {
public:
    static constexpr int RectCount = 12;
    static const char *const RectNames[RectCount];

    TLista();
    ~TLista();
    TLista(const TLista &) = delete;
    TLista &operator=(const TLista &) = delete;

    // Owners are told of changes through these (the control redraws, and counts the
    // begin/end pairs so that a change spanning many rows paints once).
    TNotify OnChange;
    TNotify OnBeginUpdate;
    TNotify OnEndUpdate;

    // Data the main window keeps with each list (the index file "lists.ssa" and the
    // browser tree); not part of the ".lst" file.
    std::string Name;
    std::string SecondText;
    uint8_t Value1 = 0;
    uint8_t Value2 = 0;
    int32_t NodeId = -1;

    // Look and settings, as stored in the list file.
    int32_t AreaWidth = 0, AreaHeight = 0;
    TListFont Font;
    bool VerticalLines = true, HorizontalLines = true, HeaderLines = true;
    TColor VerticalLineColor = 0, HorizontalLineColor = 0;
    bool Ellipsis = true;
    int32_t SpaceBeforeHeader = 0, SpaceAfterHeader = 0;
    int32_t ScrollBarWidth = 0, ScrollBarTopMargin = 0, ScrollBarBottomMargin = 0;
    int32_t ThumbWidth = 0, MinThumbHeight = 0;
    int32_t TenthSetting = 100, EleventhSetting = 0;
    bool Option1 = false; // a header press does not sort
    bool Option2 = false; // column borders cannot be dragged
    int32_t HeaderHeight = 0;
    int32_t PageRows = 0;
    int32_t VisibleRows = 0;
    std::array<TDreptunghi, RectCount> Rects;
    TDreptunghi &Rect(const std::string &name);

    int32_t RowCount() const { return rowCount_; }
    int32_t ColumnCount() const { return columnCount_; }
    int32_t RowCapacity() const { return static_cast<int32_t>(cells_.size()); }
    int32_t GrowthStep() const { return growthStep_; }
    void SetGrowthStep(int32_t n) { growthStep_ = n >= 1 ? n : 1; }
    int32_t LineSpacing() const { return lineSpacing_; }
    void SetSkinValue(int32_t n)
    {
        if (n >= 0)
            lineSpacing_ = n;
    }

    std::string GetCell(int32_t Row, int32_t Col) const;
    // A hint that the cell is read soon (scans over many rows).
    void PrefetchCell(int32_t Row, int32_t Col) const
    {
        const int32_t r = StorageRow(Row), c = StorageColumn(Col);
        if (r >= 0 && c >= 0)
            __builtin_prefetch(cells_[r][c].data());
    }
    const std::string &CellRef(int32_t Row, int32_t Col) const;
    void SetCell(int32_t Row, int32_t Col, const std::string &Text);
    TColoana *GetColumn(int32_t i) const;
    void AddColumn();
    void DeleteColumn(int32_t i);
    void AddRow();
    void DeleteRow(int32_t i);
    // Deletes the rows at these display positions (in any order; repeats and positions
    // outside the list are passed over) as DeleteRow on each from the last would, in one
    // pass over the list.
    void DeleteRows(const std::vector<int32_t> &Rows);
    void ClearRows();
    void Clear();
    void MoveRows(int32_t From, int32_t To);
    void SortByColumn(int32_t i);

    void SetCursor(int32_t Kind, int32_t Row);
    void ClearCursor(int32_t Kind, int32_t Row);
    int32_t GetRowCursor(int32_t Row, int32_t Kind) const;
    void SetRowMark(int32_t Row, int32_t Kind, int32_t Index);
    bool IsRowMarked(int32_t Row) const { return GetRowCursor(Row, 3) >= 0; }
    int32_t MarkCount() const;
    // Display positions of the marked rows, ascending.
    std::vector<int32_t> MarkedRows() const;
    // Removes every mark (as ClearCursor on each marked row).
    void ClearMarks();
    int32_t CursorCount() const { return static_cast<int32_t>(cursors_.size()); }
    TCursorX *Cursor(int32_t i) const
    {
        return i >= 0 && i < CursorCount() ? cursors_[i].get() : nullptr;
    }
    // Display position of the selection (cursor 0), -1 when none.
    int32_t SelectedRow() const;

    bool FitsWidth(int32_t w) const;
    int32_t TopRow() const { return topRow_; }
    void SetTopRow(int32_t i);
    // Scrolls the least so that the row is on the page.
    void ScrollToRow(int32_t Row);
    void LayoutColumns(int32_t ResizingColumn = 0);
    int32_t VisibleColumnCount() const { return visibleColumns_; }
    // Display column of the i-th visible column (1-based), 0 when none.
    int32_t VisibleColumn(int32_t i) const;

    // Storage translation.
    int32_t StorageRow(int32_t Position) const;
    int32_t DisplayPosition(int32_t Storage) const;
    int32_t StorageColumn(int32_t Col) const;

    // Many rows at once: cells set between BeginBulk and EndBulk are placed in the
    // columns' sorted orders by one sort at the end instead of one insertion each.
    void BeginBulk();
    void EndBulk();

    // The ".lst" image. Loading never reads past the data; a refused image leaves an
    // empty list and says why.
    std::vector<uint8_t> SaveToStream();
    TListLoadResult LoadFromStream(const uint8_t *Data, size_t Size);
    bool SaveToFile(const std::string &Path);
    TListLoadResult LoadFromFile(const std::string &Path);

    // Checks every invariant (orders are permutations, sorted orders sorted, indexes
    // match, cursors and marks agree); empty when all hold. For tests and fuzzing.
    std::string CheckInvariants() const;

    // Sort key helpers.
    static int Bucket(const std::string &Text);
    static int CompareText(const std::string &A, const std::string &B);

private:
    friend class TCursorX;
    struct UpdateScope {
        explicit UpdateScope(TLista &l) : list(l) { list.BeginUpdate(); }
        ~UpdateScope() { list.EndUpdate(); }
        TLista &list;
    };
    void BeginUpdate()
    {
        if (OnBeginUpdate)
            OnBeginUpdate();
    }
    void EndUpdate()
    {
        if (OnEndUpdate)
            OnEndUpdate();
    }
    void Changed()
    {
        if (OnChange)
            OnChange();
    }
    void WireRect(TDreptunghi &r);
    void WireCursor(TCursorX &c);
    void InitColumn(TColoana &col, int32_t storageCol);
    void GrowRows();
    void ShrinkRowsTail();
    void MoveCellInOrder(int32_t storageRow, int32_t storageCol, const std::string &oldText);
    void RebuildIndex(TColoana &col, int32_t storageCol);
    void RebuildSortedOrder(TColoana &col, int32_t storageCol);
    bool SortedOrderValid(const TColoana &col, int32_t storageCol) const;
    void CheckSortedFlag(TColoana &col);
    void RebuildRowPosition() const;
    void NormaliseCursors();
    std::vector<uint8_t> SaveImage() const;
    bool LoadImage(const uint8_t *Data, size_t Size, TListLoadResult &Result);

    int32_t rowCount_ = 0;
    int32_t growthStep_ = 1;
    std::vector<std::vector<std::string>> cells_; // [storage row][storage column]
    std::vector<int32_t> rowOrder_;              // display - 1 -> storage; free tail ascending
    mutable std::vector<int32_t> rowPosition_;   // storage -> display - 1
    mutable bool rowPositionStale_ = true;
    std::vector<std::array<int32_t, 4>> rowMarks_; // [storage row][kind]
    int32_t columnCount_ = 0;
    std::vector<int32_t> columnOrder_;
    std::vector<std::unique_ptr<TColoana>> columns_; // by storage column, null when free
    std::vector<std::unique_ptr<TCursorX>> cursors_;
    int32_t topRow_ = 0;
    int32_t lineSpacing_ = 0;
    int32_t visibleColumns_ = 0;
    bool layoutBusy_ = false;
    int bulk_ = 0;
    std::vector<bool> bulkDirty_; // by storage column
};

// Cuts a text to a pixel width as the list draws it: characters go from the end until
// the rest fits; with Ellipsis the last kept character becomes "…"; a text that does
// not fit in one character becomes empty. Measure answers the width of a UTF-8 text.
std::string FitText(const std::string &Text, int32_t MaxWidth, bool Ellipsis,
                    const std::function<int32_t(const std::string &)> &Measure);

// ---------------------------------------------------------------- the control

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "skin/SkinHost.h"

class QMenu;

// One of the control's four skin images.
struct TImagine {
    bool Transparent = false;
    TColor TransparentColor = 0xFFFFFF;
    bool Loaded = false;
    QImage Bitmap;
    QRect Part;   // what is shown of Bitmap: all of it, or the list's place in a shared skin bitmap
    std::string Name;
};

// The song-list control: owns every list, paints the current one into an off-screen
// picture and copies it to the screen, and handles the mouse on it. Lists are numbered
// from 1; the control gives none of them a meaning.
class TListeZQ : public QWidget, public ISkinSongList {
    Q_OBJECT
public:
    // The drag of list rows inside the program carries this type.
    static constexpr const char *RowsMimeType = "application/x-zorvex-list-rows";
    enum { ImageFundal = 1, ImageButonColoane = 2, ImageSageataSus = 3, ImageSageataJos = 4 };

    explicit TListeZQ(QWidget *Parent = nullptr);
    ~TListeZQ() override;

    int32_t MultiplicatorTact = 5;
    std::function<void()> OnLeftClick;
    std::function<void()> OnRightClick;
    // The caller's context menu for the selected row: row, visible line, y, x.
    std::function<void(int32_t Row, int32_t Line, int32_t Y, int32_t X)> OnPopupClickDreaptaOn;
    // The language's text for a key of the column menu ("main_lockcolumnsorting",
    // "main_lockcolumnsize"), asked each time the menu opens; empty: English.
    std::function<std::string(const std::string &Key)> UIText;

    int ListCount() const override { return static_cast<int>(lists_.size()); }
    int32_t CurrentList() const { return current_; }
    // List i, or the current list for any i outside 1..count.
    TLista *GetList(int32_t i) const;
    void SetCurrentList(int32_t i);
    // Appends a list sized to the control with the control font; answers its number.
    int32_t AddList();
    void DeleteList(int32_t i);
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    int32_t UpdateCount() const { return updateCount_; }
    void Redraw() override;
    void SetImage(int Image, const QImage &Skin, const QRect &Source, bool Transparent, TColor TransparentColor);

    // What the skin loader sets.
    void SetBounds(const QRect &Rect) override { setGeometry(Rect); }
    void SetVisible(bool Visible) override { setVisible(Visible); }
    // The background image from the control's own place in the skin bitmap.
    void SetImage(const QImage &SkinBitmap, const QRect &Source) override;
    void SetListFont(const TSkinFont &Font) override;
    // The skin's colours and spacings on list i (cursors, grid, scroll bar, headers).
    void ApplyListStyle(int ListIndex, const TListStyle &Style) override;
    void SetControlFont(const TListFont &Font) { font_ = Font; }
    const TListFont &ControlFont() const { return font_; }
    void Tick();
    void ShowPopupForSelection(bool Show);
    void PopupAtCursor();
    void SetColumnMenu(bool On);
    bool ColumnMenuOn() const { return columnMenu_; }

    // The drop of dragged rows with the gap above display position P (row count + 1 for
    // the end): moves the selection or the marked rows there.
    void DropRowsAt(int32_t P);
    // The gap nearest to a point of the control: the display position of the row just
    // below it.
    int32_t DropGapAt(int32_t Y) const;
    // Display position of the row at y, -1 for none (from the last paint).
    int32_t RowAt(int32_t Y) const;
    // Hit rectangles of the last paint, for tests and the skin preview.
    QRect ButtonRect(int i) const { return buttons_[i].rect; }
    QRect HeaderRect(int i) const { return i >= 0 && i < static_cast<int>(headers_.size()) ? headers_[i].rect : QRect(); }
    // The list as it is painted (drawn now when it is out of date).
    const QImage &Picture();
    QFont ScreenFont(const TListFont &f) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dragMoveEvent(QDragMoveEvent *) override;
    void dragLeaveEvent(QDragLeaveEvent *) override;
    void dropEvent(QDropEvent *) override;

private:
    struct Hit {
        QRect rect;
        int state = 0;
    };
    enum Held { HeldNone, HeldThumb, HeldDown, HeldUp, HeldPageUp, HeldPageDown, HeldBorder };
    void WireList(TLista &l);
    void PaintList(bool draw = true);
    void PressButton(int i, bool repeat);
    void StepHeld();
    bool HandlePress(const QPoint &p, bool right, Qt::KeyboardModifiers mods);
    void OpenColumnMenu(const QPoint &at);
    void StartRowDrag();
    bool UpdateHover(const QPoint &p);
    // Takes the control's size as the lists' area when every list's visible columns fit
    // its width; otherwise everything keeps the area it had.
    void TakeSize();

    std::vector<std::unique_ptr<TLista>> lists_;
    int32_t current_ = 1;
    TListFont font_;
    std::array<TImagine, 5> images_;
    // The size the lists are laid out and drawn at: the control's size, except after a
    // resize that the lists' columns refused (then the size before it).
    QSize area_{630, 240};
    QImage picture_;
    bool columnMenu_ = false;
    QPoint menuPoint_;
    QMenu *menu_ = nullptr;
    std::array<Hit, 6> buttons_;
    std::vector<Hit> headers_;
    std::vector<int32_t> headerColumns_; // display column of each header hit
    std::vector<Hit> rows_;
    int32_t rowHeight_ = 16;
    int32_t firstRowY_ = 0;
    Held held_ = HeldNone;
    QRect heldRect_;
    int32_t tickCount_ = 0, interval_ = 5;
    int32_t borderColumn_ = 0, borderLastX_ = 0;
    int32_t thumbGrab_ = 0, thumbTopAtGrab_ = 0;
    double scrollFactor_ = 0;
    int32_t updateCount_ = 0;
    bool dirty_ = true; // the picture is older than the list
    int32_t ticksSinceMove_ = 3;
    // Wheel steps not yet worth a row (a touchpad sends many small ones).
    int wheelRest_ = 0;
    bool inMove_ = false;
    bool dragHover_ = false;
    QPoint dragPoint_;
    int32_t dragScroll_ = 0; // -1 up, 1 down while dragging near an edge
    QPoint pressPoint_;
    QPoint lastMouse_;
    bool mayDrag_ = false;
    bool splitCursor_ = false;
};
