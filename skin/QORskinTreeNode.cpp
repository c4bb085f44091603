/*
 * Shows a browser of lists, drives and folders as a tree painted from the skin bitmap, with its
 * own two scroll bars. CQORTree owns the nodes, with each parent owning its children, and keeps an
 * id-to-node map for lookups. CQORScroller takes a content size, a visible page and either a first
 * pixel or a slider position, and works out the other values. TSKINTreeNode edits the tree, and
 * each Repaint rebuilds lines_, the flat list of rows that expanded nodes lead to, before a queued
 * paint draws them into an off-screen image. Selection, hover and drop are row indices into
 * lines_, so each rebuild checks them again.
 */
#include "skin/QORskinTreeNode.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <filesystem>

#include "common/Rounding.h"
#include "skin/QORgraphics.h"
#include "platform/Volumes.h"
#include "skin/ZQLista.h"

namespace fs = std::filesystem;

namespace {
// Layout in pixels.
constexpr int IconSize = 16;
constexpr int RowPitch = 18;
constexpr int Indent = 10;
constexpr int IconGap = 4;
constexpr int LeftMargin = 2;
constexpr int TopMargin = 5;
constexpr int Bar = 15;
// MouseWheel moves the first visible pixel by this, and the next rebuild clamps the result to the
// scroll range.
constexpr int WheelStep = 40; // 16 x 5 / 2: a little more than two rows

// Folder names of a folder, sorted by name; false when it cannot be listed.
bool ListFolders(const std::string &path, std::vector<std::string> &out)
{
    // A folder that cannot be opened gives false and leaves out untouched; an error while stepping
    // ends the loop but keeps the names read so far and still returns true.
    std::error_code ec;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code e2;
        if (it->is_directory(e2))
            out.push_back(it->path().filename().string());
    }
    // Case-insensitive comparison through QString, so "alpha" sorts before "Beta".
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return true;
}

// Horizontal offset of a node's 16-pixel icon in the skin's icon strip; roots, the explorer and
// folders with subfolders have an open and a closed picture, and any other type, such as NodeMore,
// uses column 0.
int IconColumn(int32_t type, bool expanded)
{
    switch (type) {
    case NodeRoot:
    case NodeExplorer:
    case NodeFolderTree: return expanded ? 64 : 48;
    case NodeDrive: return 16;
    case NodeCdDrive: return 112;
    case NodeFolder: return 32;
    case NodeDatabase: return 80;
    case NodeLists: return 128;
    case NodeList: return 96;
    default: return 0;
    }
}
} // namespace

// ---------------------------------------------------------------- CQORTree

int32_t CQORTree::AddNode(const TBrowserLine &Line, int32_t ParentId)
{
    auto n = std::make_unique<TTreeNode>();
    n->Line = Line;
    // An empty tree takes the node as its root and ignores ParentId.
    if (!root_) {
        n->Id = nextId_++;
        byId_[n->Id] = n.get();
        root_ = std::move(n);
        return root_->Id;
    }
    TTreeNode *parent = ParentId < 0 ? nullptr : FindNode(ParentId);
    if (!parent)
        return -1;
    n->Id = nextId_++;
    n->Parent = parent;
    byId_[n->Id] = n.get();
    parent->Children.push_back(std::move(n));
    // The new node was moved into its parent's vector, so its id is read back from the last child
    // rather than from n.
    return parent->Children.back()->Id;
}

void CQORTree::Forget(TTreeNode &n)
{
    // Only removes ids from the map; the nodes themselves are freed when the caller erases their
    // owning pointer.
    for (auto &c : n.Children)
        Forget(*c);
    byId_.erase(n.Id);
}

void CQORTree::Delete(int32_t Id)
{
    TTreeNode *n = FindNode(Id);
    if (!n)
        return;
    // The map entries go first, because once the node is erased from its parent, n and its subtree
    // no longer exist.
    Forget(*n);
    if (n == root_.get()) {
        root_.reset();
        return;
    }
    auto &sib = n->Parent->Children;
    sib.erase(std::find_if(sib.begin(), sib.end(), [n](const auto &p) { return p.get() == n; }));
}

void CQORTree::DeleteChildren(int32_t Id)
{
    TTreeNode *n = FindNode(Id);
    if (!n)
        return;
    // Same order as Delete: the ids leave the map before clear() frees the children.
    for (auto &c : n->Children)
        Forget(*c);
    n->Children.clear();
}

bool CQORTree::SetRecord(int32_t Id, const TBrowserLine &Line)
{
    TTreeNode *n = FindNode(Id);
    if (!n)
        return false;
    n->Line = Line;
    return true;
}

void CQORTree::Walk(int32_t StartId, const std::function<void(const TTreeNode &, int32_t)> &Visit) const
{
    // A negative start means the whole tree from the root.
    const TTreeNode *start = StartId < 0 ? root_.get() : FindNode(StartId);
    if (!start)
        return;
    // A std::function lets the lambda call itself; the start node is depth 0.
    std::function<void(const TTreeNode &, int32_t)> go = [&](const TTreeNode &n, int32_t d) {
        Visit(n, d);
        for (const auto &c : n.Children)
            go(*c, d + 1);
    };
    go(*start, 0);
}

TTreeNode *CQORTree::FindNode(int32_t Id) const
{
    auto it = byId_.find(Id);
    return it == byId_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- CQORScroller

void CQORScroller::Compute()
{
    // The slider is the visible share of the track, never below the minimum or above the whole
    // track: for track 267, page 280 and total 900 it is 267*280/900 = 83.07, so 83. With no
    // content the slider fills the track.
    if (total_ >= 1)
        sliderLength_ = std::min(track_, std::max(RoundHalfEven(double(track_) * page_ / total_), minSlider_));
    else
        sliderLength_ = track_;
    // free is the room the slider moves in (184 above); last is the largest first pixel, total -
    // page + 1 (621 above).
    const int32_t free = track_ - sliderLength_;
    const int32_t last = std::max(0, total_ - page_ + 1);
    // Whichever was set last leads: a dragged slider gives the first pixel, and a set first pixel
    // gives the slider. With slider 90 above, first is 621*90/184 = 303.75, so 304.
    if (sliderLeads_) {
        slider_ = std::clamp(slider_, 0, std::max(0, free));
        first_ = free >= 1 ? RoundHalfEven(double(last) * slider_ / free) : 0;
    } else {
        // A first pixel past either end is pulled back, e.g. after a wheel step above the top or
        // after the total shrank.
        first_ = std::clamp(first_, 0, last);
        if (first_ < 1)
            slider_ = 0;
        else
            slider_ = last < 1 ? 0 : std::clamp(RoundHalfEven(double(free) * first_ / last), 0, std::max(0, free));
    }
}

// ---------------------------------------------------------------- TSKINTreeNode

TSKINTreeNode::TSKINTreeNode(QWidget *Parent, TListeZQ *Lists) : QWidget(Parent), lists_(Lists)
{
    // Mouse tracking delivers moves with no button held, so the hover row follows the pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    setFont(f);
    resize(200, 300);
    // Runs before any skin is set, so the first fill is drawn with plain faces and icons until
    // SetSkin.
    SetupScrollers();
    Fill();
}

TSKINTreeNode::~TSKINTreeNode() = default;

std::unique_ptr<TSKINTreeNode> TSKINTreeNode::Create(QWidget *Parent, TListeZQ *Lists, const TBrowserTreeSkin &Skin,
                                                     const QImage &SkinBitmap)
{
    auto tree = std::make_unique<TSKINTreeNode>(Parent, Lists);
    tree->setGeometry(Skin.Bounds);
    TColors c;
    c.Text = ToQColor(Skin.TextColor).rgb();
    c.Lines = ToQColor(Skin.LinesColor).rgb();
    c.SelectedText = ToQColor(Skin.TextSelectedColor).rgb();
    c.Cursor = ToQColor(Skin.CursorColor).rgb();
    c.CursorFocused = ToQColor(Skin.CursorFocusedColor).rgb();
    c.TextFocused = ToQColor(Skin.TextFocusedColor).rgb();
    c.Slider = ToQColor(Skin.ScrollSliderColor).rgb();
    c.SliderBorder = ToQColor(Skin.ScrollSliderBorderColor).rgb();
    tree->colors_ = c;
    tree->setFont(MakeSkinFont(Skin.Font));
    tree->SetSkin(SkinBitmap, Skin.Up, Skin.Over, Skin.Icons);
    tree->show();
    return tree;
}

void TSKINTreeNode::SetSkin(const QImage &Skin, QPoint UpFace, QPoint OverFace, QPoint IconStrip)
{
    skin_ = Skin;
    upFace_ = UpFace;
    overFace_ = OverFace;
    iconStrip_ = IconStrip;
    Repaint();
}

void TSKINTreeNode::SetupScrollers()
{
    // Page and track follow the widget's size less the room the bars take, so they are set again
    // on every resize; sliders are never shorter than 10 pixels.
    vScroll_.SetPage(height() - 20);
    vScroll_.SetTrack(height() - 33, 10);
    hScroll_.SetPage(width() - 17);
    hScroll_.SetTrack(width() - 17, 10);
}

void TSKINTreeNode::resizeEvent(QResizeEvent *)
{
    SetupScrollers();
    Repaint();
}

TSKINTreeNode::TNodeMenu TSKINTreeNode::MenuForType(int32_t Type)
{
    switch (Type) {
    case NodeRoot:
    case NodeExplorer:
    case NodeLists: return MenuOthers;
    case NodeDrive:
    case NodeCdDrive:
    case NodeFolder:
    case NodeFolderTree: return MenuExplorer;
    case NodeDatabase: return MenuDatabase;
    case NodeList: return MenuPlaylist;
    default: return MenuNone;
    }
}

void TSKINTreeNode::Fill()
{
    // Row indices would point into the old rows, so they are dropped before the tree is replaced.
    selected_ = hover_ = -1;
    // Assigning a fresh tree frees every old node and restarts ids at 0.
    tree_ = CQORTree();
    auto line = [](const char *caption, int32_t type, int32_t index) {
        TBrowserLine l;
        l.Caption = caption;
        l.Type = type;
        l.Expanded = true;
        l.Filled = true;
        l.ListIndex = index;
        return l;
    };
    // The root must come first, since CQORTree makes the first node the root; these fixed nodes
    // start expanded and filled, so expanding them never reads the disk.
    rootId_ = tree_.AddNode(line("Global Browser", NodeRoot, -1), -1);
    databaseId_ = tree_.AddNode(line("Database", NodeDatabase, 1), rootId_);
    listsId_ = tree_.AddNode(line("Lists", NodeLists, -1), rootId_);
    explorerId_ = tree_.AddNode(line("Explorer", NodeExplorer, -1), rootId_);
    historyId_ = tree_.AddNode(line("History", NodeList, 2), listsId_);
    if (lists_) {
        // Lists 1 and 2 are tied to the Database and History nodes; lists 3 and 4 get no node
        // (-1).
        const int32_t ids[] = {databaseId_, historyId_, -1, -1};
        for (int i = 1; i <= std::min(4, lists_->ListCount()); ++i)
            lists_->GetList(i)->NodeId = ids[i - 1];
    }
    FillExplorer();
    // Lists from 5 on become nodes under Lists; AddList clears the selection, so selected_ is set
    // only after this loop.
    if (lists_)
        for (int32_t i = 5; i <= lists_->ListCount(); ++i)
            lists_->GetList(i)->NodeId = AddList(lists_->GetList(i)->Name, i);
    // Row 1 is the Database row, because the root is expanded and Database is its first child.
    selected_ = 1;
    Repaint();
}

void TSKINTreeNode::FillExplorer()
{
    selected_ = hover_ = -1;
    // The drives and folders are read again; DeleteChildren also drops the old ids from the map.
    tree_.DeleteChildren(explorerId_);
    auto add = [&](const std::string &caption, const std::string &path, int32_t type) {
        TBrowserLine l;
        l.Caption = caption;
        l.Path = path;
        l.Type = type;
        // Disk nodes start neither filled nor expanded, so their folders are read on the first
        // expansion.
        l.ListIndex = 4;
        tree_.AddNode(l, explorerId_);
    };
    const std::string desktop = DesktopFolder(), documents = DocumentsFolder();
    add("Desktop", desktop, HasSubfolders(desktop) ? NodeFolderTree : NodeFolder);
    add("My Documents", documents, HasSubfolders(documents) ? NodeFolderTree : NodeFolder);
    for (const TVolume &v : ListVolumes()) {
        std::error_code ec;
        // A volume whose path is not a folder is shown as a CD drive, which ToggleExpand opens
        // even when it cannot be listed.
        const bool hasRoot = fs::is_directory(v.Path, ec);
        add(v.Caption, v.Path, v.IsCdDrive || !hasRoot ? NodeCdDrive : NodeDrive);
    }
    selected_ = 1;
    Repaint();
}

bool TSKINTreeNode::HasSubfolders(const std::string &Path)
{
    // A trailing slash is dropped, except for the root "/" itself.
    std::string p = Path;
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::error_code ec;
    fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;
    // Stops at the first subfolder it finds; any error counts as no subfolders.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::error_code e2;
        if (it->is_directory(e2))
            return true;
    }
    return false;
}

// A negative id stands for the selected row's node, or -1 when no row is selected.
int32_t TSKINTreeNode::IdOrSelected(int32_t Id) const { return Id >= 0 ? Id : GetNodeId(selected_); }

void TSKINTreeNode::ToggleExpand(int32_t Id)
{
    Id = IdOrSelected(Id);
    TTreeNode *n = tree_.FindNode(Id);
    if (!n)
        return;
    TBrowserLine l = n->Line;
    const int32_t t = l.Type;
    // Only nodes that hold folders or lists fold; the root, Database, single lists, plain folders
    // and the "more" line are left as they are.
    if (t != NodeExplorer && t != NodeDrive && t != NodeCdDrive && t != NodeFolderTree && t != NodeLists)
        return;
    if (l.Expanded) {
        l.Expanded = false;
        // A CD drive forgets its folders when closed, so a changed disc is read afresh.
        if (t == NodeCdDrive) {
            tree_.DeleteChildren(Id);
            l.Filled = false; // the next expansion reads the disc again
        }
    } else {
        if (!l.Filled) {
            std::vector<std::string> names;
            // For a CD drive, a failed listing still opens the node, empty and marked filled.
            if (!ListFolders(l.Path, names) && t != NodeCdDrive)
                return; // cannot be listed: stays collapsed
            // E.g. 10250 subfolders give 10000 rows, the first ones in name order, and then the
            // line "(250 more folders not shown)".
            const size_t shown = std::min(names.size(), static_cast<size_t>(MaxFolderRows));
            for (size_t k = 0; k < shown; ++k) {
                const std::string &name = names[k];
                TBrowserLine c;
                c.Caption = name;
                c.Path = l.Path + (l.Path.size() >= 1 && l.Path.back() == '/' ? "" : "/") + name;
                // Each child is probed here so it gets the right type and icon, which costs one
                // directory open per shown subfolder.
                c.Type = HasSubfolders(c.Path) ? NodeFolderTree : NodeFolder;
                c.ListIndex = 4;
                tree_.AddNode(c, Id);
            }
            if (names.size() > shown) {
                TBrowserLine more;
                more.Caption = "(" + std::to_string(names.size() - shown) + " more folders not shown)";
                more.Type = NodeMore;
                tree_.AddNode(more, Id);
            }
            l.Filled = true;
        }
        l.Expanded = true;
    }
    // The edited copy is written back after the AddNode calls, which leave the node itself in
    // place.
    tree_.SetRecord(Id, l);
    Repaint();
}

int32_t TSKINTreeNode::IndexOfId(int32_t Id) const
{
    for (size_t r = 0; r < lines_.size(); ++r)
        if (lines_[r].Id == Id)
            return static_cast<int32_t>(r);
    return -1;
}

bool TSKINTreeNode::GetNode(int32_t Row, TBrowserLine &Out) const
{
    if (Row < 0 || Row >= RowCount())
        return false;
    Out = lines_[Row].Record;
    return true;
}

int32_t TSKINTreeNode::GetNodeId(int32_t Row) const
{
    return Row >= 0 && Row < RowCount() ? lines_[Row].Id : -1;
}

void TSKINTreeNode::SetSelectedRow(int32_t Row)
{
    // An out-of-range row clears the selection.
    selected_ = Row >= 0 && Row < RowCount() ? Row : -1;
    Repaint();
}

int32_t TSKINTreeNode::AddList(const std::string &Name, int32_t ListIndex)
{
    // A list without a name gets no node and -1.
    if (Name.empty())
        return -1;
    TBrowserLine l;
    l.Caption = Name;
    l.Type = NodeList;
    l.Filled = true;
    l.ListIndex = ListIndex;
    const int32_t id = tree_.AddNode(l, listsId_);
    // The Lists node is opened so that the new list is visible at once.
    if (TTreeNode *lists = tree_.FindNode(listsId_); lists && !lists->Line.Expanded) {
        lists->Line.Expanded = true;
    }
    // The rows shift, so selection and hover are cleared rather than left on another node.
    selected_ = hover_ = -1;
    Repaint();
    return id;
}

void TSKINTreeNode::DeleteList(int32_t Id)
{
    Id = IdOrSelected(Id);
    TTreeNode *n = tree_.FindNode(Id);
    // Only list nodes can be deleted, and History is one, since it is also NodeList.
    if (!n || n->Line.Type != NodeList)
        return;
    tree_.Delete(Id);
    hover_ = -1;
    // Rebuilt first so RowCount counts the remaining rows; row 1 is then the first row under the
    // root.
    Rebuild();
    selected_ = RowCount() > 1 ? 1 : -1;
    Repaint();
}

void TSKINTreeNode::RenameList(const std::string &Name, int32_t Id)
{
    Id = IdOrSelected(Id);
    TTreeNode *n = tree_.FindNode(Id);
    if (!n || n->Line.Type != NodeList)
        return;
    // Repaint copies the new caption into the rows and marks them unmeasured, so its width is
    // taken at the next paint.
    n->Line.Caption = Name;
    Repaint();
}

void TSKINTreeNode::MouseWheel(int32_t Delta)
{
    // A positive delta (wheel away from the user) moves up 40 pixels; the rebuild in Repaint
    // clamps the result, so from first pixel 10 a step up ends at 0.
    vScroll_.SetFirst(vScroll_.GetFirst() + (Delta >= 0 ? -WheelStep : WheelStep));
    Repaint();
}

void TSKINTreeNode::ShowNodePopup(QPoint Global)
{
    TBrowserLine l;
    if (!GetNode(selected_, l))
        return;
    // NodeMore and unknown types map to MenuNone, so no menu is asked for.
    const TNodeMenu m = MenuForType(l.Type);
    if (m != MenuNone && OnNodePopup)
        OnNodePopup(m, Global);
}

// ---- rows and painting

void TSKINTreeNode::Rebuild()
{
    // Only what an open path leads to becomes a line: the children of a closed folder
    // take no room, however many were read.
    lines_.clear();
    // The rows hold copies of the records, so caption sizes measured at an earlier paint are gone.
    measured_ = false;
    const std::function<void(const TTreeNode &, int32_t)> add = [&](const TTreeNode &n, int32_t depth) {
        lines_.push_back({n.Id, depth, n.Line});
        if (n.Line.Expanded)
            for (const auto &c : n.Children)
                add(*c, depth + 1);
    };
    if (const TTreeNode *root = tree_.Root())
        add(*root, 0);
    // A row index past the new end is dropped; an index still in range is kept as it is.
    if (selected_ >= RowCount())
        selected_ = -1;
    if (hover_ >= RowCount())
        hover_ = -1;
    SettleVertical();
}

void TSKINTreeNode::SettleVertical()
{
    // The total is 18 pixels per row, e.g. 40 rows give 720.
    vScroll_.SetTotal(RowPitch * RowCount());
    vScroll_.Compute();
}

void TSKINTreeNode::MeasureCaptions()
{
    // The widths feed both the horizontal scroll range and the highlight box.
    if (measured_)
        return;
    measured_ = true;
    const QFontMetrics fm(font());
    for (Line &l : lines_) {
        const QRect r = fm.boundingRect(QString::fromStdString(l.Record.Caption));
        l.Record.CaptionWidth = r.width();
        l.Record.CaptionHeight = fm.height();
    }
}

void TSKINTreeNode::Repaint()
{
    // The rows are rebuilt at once, so clicks and queries see them before the queued paint.
    Rebuild();
    update();
}

int32_t TSKINTreeNode::RowAt(int32_t Y) const
{
    if (lines_.empty())
        return -1;
    // Finds the row under window y, counting the scrolled-off pixels: with first pixel 36, y 50
    // gives (50-5+36)/18 = 4. Points above or below the rows are clamped to the first or last row.
    return std::clamp((Y - TopMargin + vScroll_.GetFirst()) / RowPitch, 0, RowCount() - 1);
}

void TSKINTreeNode::DrawIcon(QPainter &p, int x, int y, bool Expanded, int32_t Type)
{
    const int col = IconColumn(Type, Expanded);
    if (!skin_.isNull()) {
        // The mask is ANDed in, then the icon ORed over it; with a black-and-white mask
        // and an icon black outside its shape these are a multiply and an add.
        p.save();
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        // The mask lies 25 pixels below the icon in the strip.
        p.drawImage(x, y, skin_, iconStrip_.x() + col, iconStrip_.y() + 25, IconSize, IconSize);
        p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        p.drawImage(x, y, skin_, iconStrip_.x() + col, iconStrip_.y(), IconSize, IconSize);
        p.restore();
        return;
    }
    // No skin: small plain shapes by kind.
    p.save();
    // Without a skin each kind gets a simple shape outlined in the lines colour, and folders get a
    // lighter fill when open.
    p.setPen(QColor(colors_.Lines));
    switch (Type) {
    case NodeDatabase:
        p.setBrush(QColor(120, 160, 220));
        p.drawEllipse(x + 2, y + 1, 12, 5);
        p.drawRect(x + 2, y + 4, 12, 9);
        break;
    case NodeList:
    case NodeLists:
        p.setBrush(QColor(220, 220, 220));
        p.drawRect(x + 2, y + 1, 11, 14);
        for (int k = 4; k < 14; k += 3)
            p.drawLine(x + 4, y + k, x + 11, y + k);
        break;
    case NodeDrive:
        p.setBrush(QColor(160, 160, 170));
        p.drawRect(x + 1, y + 5, 14, 7);
        break;
    case NodeCdDrive:
        p.setBrush(QColor(200, 200, 210));
        p.drawEllipse(x + 1, y + 1, 14, 14);
        p.drawEllipse(x + 6, y + 6, 4, 4);
        break;
    default:
        p.setBrush(Expanded ? QColor(240, 210, 110) : QColor(220, 180, 80));
        p.drawRect(x + 1, y + 4, 14, 10);
        p.drawRect(x + 1, y + 2, 6, 2);
        break;
    }
    p.restore();
}

void TSKINTreeNode::paintEvent(QPaintEvent *)
{
    // Sizes come first, because the widest caption sets the horizontal range below.
    MeasureCaptions();
    const int W = width(), H = height();
    // The off-screen image is remade only when the widget's size changed.
    if (picture_.size() != size())
        picture_ = QImage(size(), QImage::Format_RGB32);
    // The over face shows while the pointer is over the widget or the left button is held.
    const bool over = hoverFlag_ || leftDown_;
    if (!skin_.isNull()) {
        QPainter f(&picture_);
        f.drawImage(0, 0, skin_, (over ? overFace_ : upFace_).x(), (over ? overFace_ : upFace_).y(), W, H);
    } else {
        picture_.fill(QColor(24, 28, 36));
    }

    // The widest row in pixels is its caption plus indent, icon, gap and margin; the horizontal
    // bar scrolls over this width.
    int32_t widest = 0;
    for (const Line &l : lines_)
        widest = std::max(widest, l.Record.CaptionWidth + l.Depth * Indent + IconSize + IconGap + LeftMargin);
    hScroll_.SetTotal(widest);
    vScroll_.SetTotal(RowPitch * RowCount());
    hScroll_.Compute();
    vScroll_.Compute();

    QPainter p(&picture_);
    p.setFont(font());
    // Rows are clipped above the horizontal bar and left of the vertical bar, so scrolled rows
    // never cover them.
    const QRect rowArea(QPoint(0, TopMargin), QPoint(W - Bar, H - 16));
    const int firstV = vScroll_.GetFirst(), firstH = hScroll_.GetFirst();
    for (int32_t k = 0; k < RowCount(); ++k) {
        // Rows more than one pitch above the top are skipped, and drawing stops at the first row
        // below the bottom.
        const int y = RowPitch * k + TopMargin - firstV;
        if (y < -RowPitch)
            continue;
        if (y > H)
            break;
        const Line &l = lines_[k];
        const int x = l.Depth * Indent + LeftMargin - firstH;
        p.setClipRect(rowArea);
        DrawIcon(p, x, y, l.Record.Expanded, l.Record.Type);
        const QString caption = QString::fromStdString(l.Record.Caption);
        const QRect textRect(x + IconSize + IconGap, y + (IconSize - l.Record.CaptionHeight) / 2,
                             l.Record.CaptionWidth + 4, l.Record.CaptionHeight);
        QRgb pen = colors_.Text;
        // On the same row, the hover highlight wins over the selection.
        if (k == hover_) {
            p.fillRect(textRect, QColor(colors_.CursorFocused));
            pen = colors_.TextFocused;
        } else if (k == selected_) {
            p.fillRect(textRect, QColor(colors_.Cursor));
            pen = colors_.SelectedText;
        }
        p.setPen(QColor(pen));
        // At its baseline, not in the text's rectangle: a rectangle as high as the font's
        // line would cut the marks over capitals ("É") that rise above it.
        const TTextFit fit = FitTextHeight(caption, font(), RowPitch, TTextVAlign::Center);
        p.setFont(fit.Font);
        // The baseline is measured from one pixel above the icon's top, since (16 - 18) / 2 is -1.
        p.drawText(textRect.x() + 2, y + (IconSize - RowPitch) / 2 + fit.Top + QFontMetrics(fit.Font).ascent(), caption);
    }
    p.setClipping(false);
    p.setPen(QColor(colors_.Lines));
    // The frames of the two bars, and a line at y 15 across the vertical bar.
    p.drawLine(1, H - Bar, W - 1, H - Bar);
    p.drawLine(W - Bar, 1, W - Bar, H - 1);
    p.drawLine(W - Bar, Bar, W - 1, Bar);
    p.setPen(QColor(colors_.SliderBorder));
    p.setBrush(QColor(colors_.Slider));
    // Each slider is drawn at its computed position: the horizontal one from its position + 1, the
    // vertical one 17 pixels below the top.
    p.drawRect(QRect(QPoint(hScroll_.GetSliderPos() + 1, H - 13),
                     QPoint(hScroll_.GetSliderPos() + hScroll_.GetSliderLength(), H - 2)));
    p.drawRect(QRect(QPoint(W - 13, 17 + vScroll_.GetSliderPos()),
                     QPoint(W - 2, 17 + vScroll_.GetSliderPos() + vScroll_.GetSliderLength() - 1)));
    p.end();
    QPainter screen(this);
    screen.drawImage(0, 0, picture_);
}

// ---- mouse

void TSKINTreeNode::mousePressEvent(QMouseEvent *e)
{
    const QPoint pt = e->position().toPoint();
    const bool right = e->button() == Qt::RightButton;
    // Only the left and right buttons count, and a second left press while the left is held is
    // ignored.
    if (!right && e->button() != Qt::LeftButton)
        return;
    if (!right && leftDown_)
        return;
    (right ? rightDown_ : leftDown_) = true;
    rowPress_ = false;
    // The bottom 15 pixels, corner included, start a horizontal drag; the slider position is saved
    // so that a right-button drag can be undone.
    if (pt.y() >= height() - Bar) {
        hDrag_ = true;
        savedH_ = hScroll_.GetSliderPos();
        dragStart_ = pt;
        return;
    }
    // The right 15 pixels, from 16 pixels down, start a vertical drag.
    if (pt.x() >= width() - Bar && pt.y() >= 16) {
        vDrag_ = true;
        savedV_ = vScroll_.GetSliderPos();
        dragStart_ = pt;
        return;
    }
    // Elsewhere the press selects the row under it; because RowAt clamps, a press below the last
    // row selects the last row.
    selected_ = RowAt(pt.y());
    rowPress_ = selected_ >= 0;
    if (!right) {
        // A single left click folds or unfolds the pressed node, and ToggleExpand ignores types
        // that do not fold.
        ToggleExpand(GetNodeId(selected_));
        Repaint();
        if (OnStartChange)
            OnStartChange();
    } else {
        Repaint();
        if (OnRightDown)
            OnRightDown();
        if (OnStartChange)
            OnStartChange();
    }
}

void TSKINTreeNode::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        leftDown_ = false;
        if (!rightDown_)
            hDrag_ = vDrag_ = false;
        Repaint();
        if (OnEndChange)
            OnEndChange();
    } else if (e->button() == Qt::RightButton) {
        rightDown_ = false;
        // With the left button still held, the right release only clears its flag: no callbacks
        // and no popup.
        if (leftDown_)
            return;
        if (hDrag_ || vDrag_) {
            // A drag with the right button only peeks: the view goes back.
            if (hDrag_)
                hScroll_.SetSliderPos(savedH_);
            if (vDrag_)
                vScroll_.SetSliderPos(savedV_);
            hDrag_ = vDrag_ = false;
            Repaint();
        }
        if (OnRightUp)
            OnRightUp();
        if (OnEndChange)
            OnEndChange();
        // The menu opens only if the last press landed on a row and not on a bar.
        if (rowPress_)
            ShowNodePopup(e->globalPosition().toPoint());
    }
}

void TSKINTreeNode::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pt = e->position().toPoint();
    // While dragging, the slider moves by the pointer's travel since the press; the vertical range
    // is settled now and the horizontal one at the paint.
    if (hDrag_ || vDrag_) {
        if (hDrag_)
            hScroll_.SetSliderPos(savedH_ + (pt.x() - dragStart_.x()));
        if (vDrag_) {
            vScroll_.SetSliderPos(savedV_ + (pt.y() - dragStart_.y()));
            SettleVertical();
        }
        hover_ = -1;
        update();
        return;
    }
    HoverAt(pt);
}

void TSKINTreeNode::HoverAt(QPoint Pt)
{
    const QRect rowArea(QPoint(0, TopMargin), QPoint(width() - Bar, height() - 16));
    // Uses the same row area as the paint, so the bars never take the hover.
    const int32_t h = rowArea.contains(Pt) ? RowAt(Pt.y()) : -1;
    if (h != hover_) {
        hover_ = h;
        update();
    }
}

void TSKINTreeNode::enterEvent(QEnterEvent *)
{
    hoverFlag_ = true;
    update();
}

void TSKINTreeNode::leaveEvent(QEvent *)
{
    hoverFlag_ = false;
    hover_ = -1;
    update();
}

void TSKINTreeNode::wheelEvent(QWheelEvent *e)
{
    // One step of the scroll a notch (120); a touchpad's small steps are summed into
    // notches first, or each would scroll the tree as far as a whole notch.
    wheelRest_ += e->angleDelta().y();
    // E.g. a touchpad sending 30 per event moves one step every fourth event; a leftover keeps its
    // sign for the next event.
    while (wheelRest_ >= 120 || wheelRest_ <= -120) {
        const int notch = wheelRest_ > 0 ? 120 : -120;
        wheelRest_ -= notch;
        MouseWheel(notch);
    }
    // The rows moved under a pointer that did not: the highlight goes to the row now
    // under it, as a move would take it there.
    if (!hDrag_ && !vDrag_)
        HoverAt(e->position().toPoint());
}

// ---- dropped list rows

bool TSKINTreeNode::DragOverAt(int32_t Y)
{
    // hover_ marks the target; within 16 pixels of the top or bottom, each call scrolls 5 pixels,
    // so holding a drag there keeps the tree moving.
    hover_ = RowAt(Y);
    if (Y < 16)
        vScroll_.SetFirst(vScroll_.GetFirst() - 5);
    else if (Y > height() - 16)
        vScroll_.SetFirst(vScroll_.GetFirst() + 5);
    SettleVertical();
    TBrowserLine l;
    // Only Database and list rows take list rows; dropRow_ is -1 over any other row.
    const bool ok = GetNode(hover_, l) && (l.Type == NodeDatabase || l.Type == NodeList);
    dropRow_ = ok ? hover_ : -1;
    update();
    return ok;
}

void TSKINTreeNode::dragEnterEvent(QDragEnterEvent *e)
{
    // Only drags carrying list rows are accepted; others get no move or drop events here.
    if (e->mimeData()->hasFormat(TListeZQ::RowsMimeType))
        e->acceptProposedAction();
}

void TSKINTreeNode::dragMoveEvent(QDragMoveEvent *e)
{
    if (e->mimeData()->hasFormat(TListeZQ::RowsMimeType) && DragOverAt(e->position().toPoint().y()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TSKINTreeNode::dragLeaveEvent(QDragLeaveEvent *)
{
    hover_ = -1;
    update();
}

void TSKINTreeNode::dropEvent(QDropEvent *e)
{
    // The target is checked again at the drop point; OnDrop gets no data and reads the target
    // through DropRow(), which stays set.
    if (!e->mimeData()->hasFormat(TListeZQ::RowsMimeType) || !DragOverAt(e->position().toPoint().y()))
        return;
    e->acceptProposedAction();
    if (OnDrop)
        OnDrop();
    hover_ = -1;
    update();
}
