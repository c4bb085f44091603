// The browser tree: "Global Browser" with the "Database", the "Lists" ("History" and
// the user's lists) and the "Explorer" (desktop, documents, the mounted disks and the
// CD drives), drawn from the skin with two scroll bars. It expands folders on demand
// and reports clicks, releases and dropped list rows to the main window, which does the
// work. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "skin/SkinHost.h"

class TListeZQ;

// Node types.
enum : int32_t {
    NodeRoot = 0,
    NodeMore = 1, // the last line of a folder whose list was cut: "(N more folders not shown)"
    NodeExplorer = 10,
    NodeDrive = 100,
    NodeCdDrive = 101, // also a drive without a root folder
    NodeFolder = 110,  // without subfolders
    NodeFolderTree = 120,
    NodeDatabase = 200,
    NodeLists = 205,
    NodeList = 210,
};

struct TBrowserLine {
    std::string Caption;
    std::string Path;
    int32_t Type = 0;
    bool Expanded = false;
    bool Filled = false;
    int32_t CaptionWidth = 0, CaptionHeight = 0;
    int32_t ListIndex = -1; // 1 Database, 2 History, a user list's number, 4 for disk nodes
};

struct TTreeNode {
    int32_t Id = 0;
    TBrowserLine Line;
    TTreeNode *Parent = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> Children;
};

// Nodes with ids that count up from 0 and are never reused.
class CQORTree {
public:
    // The first node becomes the root whatever the parent; after that an unknown parent
    // (or -1) is refused with -1.
    int32_t AddNode(const TBrowserLine &Line, int32_t ParentId);
    void Delete(int32_t Id);
    void DeleteChildren(int32_t Id);
    bool SetRecord(int32_t Id, const TBrowserLine &Line);
    // Visits the node and then its children in order, with the depth from the start.
    void Walk(int32_t StartId, const std::function<void(const TTreeNode &, int32_t Depth)> &Visit) const;
    TTreeNode *FindNode(int32_t Id) const;
    TTreeNode *Root() const { return root_.get(); }

private:
    void Forget(TTreeNode &n);
    int32_t nextId_ = 0;
    std::unique_ptr<TTreeNode> root_;
    std::unordered_map<int32_t, TTreeNode *> byId_;
};

// The arithmetic of one scroll bar: a slider of SliderLength in a track, over a content
// of Total units of which Page are visible from First.
class CQORScroller {
public:
    void SetPage(int32_t v) { page_ = v; }
    void SetTrack(int32_t Track, int32_t MinSlider)
    {
        track_ = Track;
        minSlider_ = MinSlider;
    }
    void SetTotal(int32_t v) { total_ = v; }
    void SetFirst(int32_t v)
    {
        first_ = v;
        sliderLeads_ = false;
    }
    void SetSliderPos(int32_t v)
    {
        slider_ = v;
        sliderLeads_ = true;
    }
    int32_t GetFirst() const { return first_; }
    int32_t GetSliderPos() const { return slider_; }
    int32_t GetSliderLength() const { return sliderLength_; }
    void Compute();

private:
    bool sliderLeads_ = true;
    int32_t page_ = 100, minSlider_ = 10, track_ = 100, sliderLength_ = 10, slider_ = 0, total_ = 100, first_ = 0;
};

class TSKINTreeNode : public QWidget, public ISkinBrowserTree {
    Q_OBJECT
public:
    // The tree as the skin's "listsview" element makes it, on the window.
    static std::unique_ptr<TSKINTreeNode> Create(QWidget *Parent, TListeZQ *Lists, const TBrowserTreeSkin &Skin,
                                                 const QImage &SkinBitmap);
    void SetOnStartChange(std::function<void()> Handler) override { OnStartChange = std::move(Handler); }
    void SetOnEndChange(std::function<void()> Handler) override { OnEndChange = std::move(Handler); }
    void SetOnDrop(std::function<void()> Handler) override { OnDrop = std::move(Handler); }

    // Which of the main window's menus a node opens on a right click.
    enum TNodeMenu { MenuNone, MenuOthers, MenuExplorer, MenuDatabase, MenuPlaylist };
    // A folder shows at most this many of its sub-folders (in name order), then one
    // line saying how many more it holds: every row is walked at each repaint.
    static constexpr int MaxFolderRows = 10000;

    // Lists gives the song lists whose names and node ids the tree shows and keeps.
    TSKINTreeNode(QWidget *Parent, TListeZQ *Lists);
    ~TSKINTreeNode() override;

    // The look from the skin's "listsview" element.
    struct TColors {
        QRgb Text = 0xFFD0D0D0, Lines = 0xFF606060, SelectedText = 0xFFFFFFFF, Cursor = 0xFF405070,
             CursorFocused = 0xFF506080, TextFocused = 0xFFFFFFC0, Slider = 0xFF707070, SliderBorder = 0xFFA0A0A0;
    };
    void SetColors(const TColors &c) { colors_ = c; Repaint(); }
    // The skin bitmap with the up and over faces and the icon strip; a null image draws
    // plain faces and icons.
    void SetSkin(const QImage &Skin, QPoint UpFace, QPoint OverFace, QPoint IconStrip);

    std::function<void()> OnStartChange, OnEndChange, OnRightDown, OnRightUp, OnDrop;
    // The node's menu is wanted at a global screen point.
    std::function<void(TNodeMenu, QPoint)> OnNodePopup;

    void Fill();
    void FillExplorer();
    void ToggleExpand(int32_t Id = -1);
    static bool HasSubfolders(const std::string &Path);
    int32_t IndexOfId(int32_t Id) const;
    bool GetNode(int32_t Row, TBrowserLine &Out) const;
    int32_t GetNodeId(int32_t Row) const;
    int32_t AddList(const std::string &Name, int32_t ListIndex);
    void DeleteList(int32_t Id = -1);
    void RenameList(const std::string &Name, int32_t Id = -1);
    void MouseWheel(int32_t Delta);
    void ShowNodePopup(QPoint Global);
    static TNodeMenu MenuForType(int32_t Type);

    int32_t SelectedRow() const { return selected_; }
    void SetSelectedRow(int32_t Row);
    int32_t HoverRow() const { return hover_; }
    int32_t DropRow() const { return dropRow_; }
    int32_t RowCount() const { return static_cast<int32_t>(lines_.size()); }
    int32_t FirstVisiblePixel() const { return vScroll_.GetFirst(); }
    int32_t RowAt(int32_t Y) const;
    // Would a drop of list rows at y be taken? Sets the drop row when it would.
    bool DragOverAt(int32_t Y);
    const CQORTree &Tree() const { return tree_; }
    int32_t DatabaseId() const { return databaseId_; }
    int32_t HistoryId() const { return historyId_; }
    int32_t ExplorerId() const { return explorerId_; }
    int32_t ListsId() const { return listsId_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dragMoveEvent(QDragMoveEvent *) override;
    void dragLeaveEvent(QDragLeaveEvent *) override;
    void dropEvent(QDropEvent *) override;

private:
    struct Line {
        int32_t Id;
        int32_t Depth;
        TBrowserLine Record;
    };
    void Rebuild();
    // Brings the vertical scroller's first pixel in range of the rows at once, not at the
    // next paint: a click that comes before that paint (a busy program reads a wheel
    // notch and a click together) must find its row where the paint will show it.
    void SettleVertical();
    // The hover row follows the pointer at Pt (none outside the rows).
    void HoverAt(QPoint Pt);
    // Measures the captions of the rows in the widget's font, if not done since the
    // last Rebuild: only a paint needs them, and a tree is rebuilt several times
    // (made, filled, skinned, shown) before its first paint.
    void MeasureCaptions();
    void Repaint();
    void SetupScrollers();
    void DrawIcon(QPainter &p, int x, int y, bool Expanded, int32_t Type);
    int32_t IdOrSelected(int32_t Id) const;

    TListeZQ *lists_;
    CQORTree tree_;
    TColors colors_;
    QImage skin_;
    QPoint upFace_, overFace_, iconStrip_;
    QImage picture_;
    CQORScroller hScroll_, vScroll_;
    std::vector<Line> lines_;   // the visible rows, in order
    bool measured_ = false;     // the rows' caption sizes are those of the current rows
    int32_t rootId_ = -1, databaseId_ = -1, explorerId_ = -1, historyId_ = -1, listsId_ = -1;
    int32_t selected_ = -1, hover_ = -1, dropRow_ = -1;
    bool leftDown_ = false, rightDown_ = false, hoverFlag_ = false;
    // Wheel steps not yet worth a notch (a touchpad sends many small ones).
    int wheelRest_ = 0;
    bool hDrag_ = false, vDrag_ = false, rowPress_ = false;
    QPoint dragStart_;
    int32_t savedH_ = 0, savedV_ = 0;
};
