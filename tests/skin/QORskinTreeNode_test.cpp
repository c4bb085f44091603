// The browser tree: node ids, the scroll-bar arithmetic, the starting tree, list nodes,
// expanding folders and CD drives, the wheel, the right-button peek, and a picture.
#include "skin/QORskinTreeNode.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>

#include "platform/CdDevice.h"
#include "platform/Volumes.h"
#include "skin/ZQLista.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {


// A machine with one CD drive whose "device" is a folder of the test.
class FolderCd : public TCdSystem {
public:
    std::string device;
    int opens = 0;
    std::vector<std::string> ListDrives() override { return {device}; }
    int Open(const std::string &) override { return ++opens; }
    void Close(int) override {}
    bool ProbeIoctl(int) override { return true; }
    bool ProbeScsi(int) override { return false; }
    bool SetMediaLock(int, bool) override { return true; }
    bool ReadToc(int, uint8_t *t) override
    {
        // Tracks 1 and 2 audio, track 3 data, then the lead-out.
        std::fill(t, t + CdTocBytes, 0);
        t[1] = 2 + 4 * 8;
        t[2] = 1;
        t[3] = 3;
        const uint8_t controls[] = {0x10, 0x10, 0x14, 0x10};
        const uint8_t numbers[] = {1, 2, 3, 0xAA};
        for (int i = 0; i < 4; ++i) {
            t[4 + 8 * i + 1] = controls[i];
            t[4 + 8 * i + 2] = numbers[i];
        }
        return true;
    }
    bool ReadAudio(int, uint32_t, uint32_t, uint8_t *) override { return false; }
    TScsiOutcome ExecuteScsi(int, const uint8_t *, size_t, TScsiDirection, void *, size_t, uint32_t) override
    {
        return {};
    }
};

std::vector<std::string> Captions(const TSKINTreeNode &t)
{
    std::vector<std::string> out;
    TBrowserLine l;
    for (int32_t r = 0; t.GetNode(r, l); ++r)
        out.push_back(l.Caption);
    return out;
}

TEST(BrowserTree, NodesTakeIdsThatAreNeverReused)
{
    CQORTree t;
    TBrowserLine l;
    EXPECT_EQ(t.AddNode(l, 77), 0); // the first node is the root whatever the parent
    EXPECT_EQ(t.AddNode(l, -1), -1);
    EXPECT_EQ(t.AddNode(l, 5), -1);
    const int32_t a = t.AddNode(l, 0), b = t.AddNode(l, a), c = t.AddNode(l, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    t.Delete(a);
    EXPECT_EQ(t.FindNode(b), nullptr);
    EXPECT_EQ(t.AddNode(l, 0), 4);
    std::vector<std::pair<int32_t, int32_t>> walk;
    t.Walk(-1, [&](const TTreeNode &n, int32_t d) { walk.emplace_back(n.Id, d); });
    EXPECT_EQ(walk, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {3, 1}, {4, 1}}));
    t.Delete(0);
    EXPECT_EQ(t.Root(), nullptr);
}

TEST(BrowserTree, ScrollerArithmetic)
{
    struct Case {
        int32_t page, track, total;
        bool sliderLeads;
        int32_t set;
        int32_t wantLength, wantSlider, wantFirst;
    } cases[] = {
        {100, 100, 400, true, 30, 25, 30, 120},  // last = 301, free = 75: 301 x 30 / 75 = 120.4
        {100, 100, 400, true, 500, 25, 75, 301}, // slider clamped to the free track
        {100, 100, 400, false, 150, 25, 37, 150}, // 75 x 150 / 301 = 37.4
        {100, 100, 400, false, -3, 25, 0, 0},
        {100, 100, 50, true, 10, 100, 0, 0},     // everything fits: the slider fills the track
        {100, 100, 0, false, 5, 100, 0, 5},      // nothing to show
        {100, 100, 100000, true, 0, 10, 0, 0},   // the minimum slider
    };
    for (const auto &c : cases) {
        CQORScroller s;
        s.SetPage(c.page);
        s.SetTrack(c.track, 10);
        s.SetTotal(c.total);
        if (c.sliderLeads)
            s.SetSliderPos(c.set);
        else
            s.SetFirst(c.set);
        s.Compute();
        EXPECT_EQ(s.GetSliderLength(), c.wantLength) << c.total << " set " << c.set;
        EXPECT_EQ(s.GetSliderPos(), c.wantSlider) << c.total << " set " << c.set;
        if (c.total >= 1) {
            EXPECT_EQ(s.GetFirst(), c.wantFirst) << c.total << " set " << c.set;
        }
    }
}

TEST(BrowserTree, StartsWithTheListsThenTheExplorerAndSelectsTheDatabase)
{
    zorvex::test::TestApplication();
    zorvex::test::TempDir dir;
    std::filesystem::create_directories(dir / "Desktop" / "sub");
    zorvex::test::ScopedEnv home("HOME", dir.path().string());
    zorvex::test::ScopedEnv cfg("XDG_CONFIG_HOME", (dir / "cfg").string());
    FolderCd cd;
    cd.device = (dir / "sr9").string();
    std::filesystem::create_directories(dir / "sr9" / "x");
    SetCdSystem(&cd);
    TListeZQ lists;
    for (int i = 2; i <= 5; ++i)
        lists.AddList();
    lists.GetList(5)->Name = "Friday set";
    TSKINTreeNode tree(nullptr, &lists);
    tree.resize(220, 400);
    const auto caps = Captions(tree);
    ASSERT_GE(caps.size(), 10u);
    const std::vector<std::string> head(caps.begin(), caps.begin() + 9);
    EXPECT_EQ(head, (std::vector<std::string>{"Global Browser", "Database", "Lists", "History", "Friday set",
                                              "Explorer", "Desktop", "My Documents", "/"}));
    EXPECT_EQ(caps.back(), cd.device);
    EXPECT_EQ(tree.SelectedRow(), 1);
    EXPECT_EQ(lists.GetList(1)->NodeId, tree.DatabaseId());
    EXPECT_EQ(lists.GetList(2)->NodeId, tree.HistoryId());
    EXPECT_EQ(lists.GetList(3)->NodeId, -1);
    EXPECT_EQ(lists.GetList(5)->NodeId, tree.GetNodeId(4));
    TBrowserLine desk;
    ASSERT_TRUE(tree.GetNode(6, desk));
    EXPECT_EQ(desk.Type, NodeFolderTree);
    EXPECT_EQ(desk.ListIndex, 4);

    // A click on a folder selects and opens it.
    const int y = 18 * 6 + 5 + 4;
    QMouseEvent down(QEvent::MouseButtonPress, QPoint(40, y), QPoint(40, y), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&tree, &down);
    EXPECT_EQ(tree.SelectedRow(), 6);
    EXPECT_EQ(Captions(tree)[7], "sub");

    // The CD drive: collapsing forgets the disc, expanding reads it again.
    const int32_t cdRow = tree.RowCount() - 1;
    const int32_t cdId = tree.GetNodeId(cdRow);
    tree.ToggleExpand(cdId);
    EXPECT_EQ(Captions(tree).back(), "x");
    std::filesystem::create_directories(dir / "sr9" / "y");
    tree.ToggleExpand(cdId);
    tree.ToggleExpand(cdId);
    EXPECT_EQ(Captions(tree).back(), "y");
    EXPECT_EQ(ListCdTracks(cd.device),
              (std::vector<std::string>{cd.device + "/Track01.cda", cd.device + "/Track02.cda"}));

    // List nodes: only list nodes are deleted or renamed, the History included.
    tree.DeleteList(tree.DatabaseId());
    EXPECT_EQ(Captions(tree)[1], "Database");
    tree.RenameList("Saturday", lists.GetList(5)->NodeId);
    EXPECT_EQ(Captions(tree)[4], "Saturday");
    EXPECT_EQ(tree.AddList("", 6), -1);
    tree.DeleteList(tree.HistoryId());
    EXPECT_EQ(Captions(tree)[3], "Saturday");
    EXPECT_EQ(tree.SelectedRow(), 1);

    // The picture, for people to look at.
    tree.SetSelectedRow(3);
    EXPECT_TRUE(zorvex::test::SaveScreenshot(tree.grab().toImage(), "list_browser_tree"));
    SetCdSystem(nullptr);
}

TEST(BrowserTree, WheelScrollsFortyPixelsAndARightDragOfTheBarSpringsBack)
{
    zorvex::test::TestApplication();
    zorvex::test::TempDir dir;
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directories(dir / "Desktop" / ("f" + std::to_string(100 + i)));
    zorvex::test::ScopedEnv home("HOME", dir.path().string());
    TListeZQ lists;
    TSKINTreeNode tree(nullptr, &lists);
    tree.resize(200, 200);
    TBrowserLine l;
    tree.ToggleExpand(tree.GetNodeId(5)); // Desktop
    ASSERT_TRUE(tree.GetNode(5, l));
    ASSERT_EQ(l.Caption, "Desktop");
    tree.grab();
    tree.MouseWheel(-120);
    tree.grab();
    EXPECT_EQ(tree.FirstVisiblePixel(), 40);
    tree.MouseWheel(120);
    tree.grab();
    EXPECT_EQ(tree.FirstVisiblePixel(), 0);

    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, at, tree.mapToGlobal(at), b, held, Qt::NoModifier);
        QApplication::sendEvent(&tree, &e);
        tree.grab();
    };
    send(QEvent::MouseButtonPress, QPoint(193, 30), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, QPoint(193, 90), Qt::NoButton, Qt::RightButton);
    EXPECT_GT(tree.FirstVisiblePixel(), 0);
    send(QEvent::MouseButtonRelease, QPoint(193, 90), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(tree.FirstVisiblePixel(), 0);
    // The same with the left button stays.
    send(QEvent::MouseButtonPress, QPoint(193, 30), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(193, 90), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(193, 90), Qt::LeftButton, Qt::NoButton);
    EXPECT_GT(tree.FirstVisiblePixel(), 0);
}

// 1,500 artist folders on the desktop, and more documents folders than a folder shows:
// the folders below a closed one take no rows, so closing gives the siblings back.
TEST(BrowserTree, AFolderOfManyFoldersOpensAndClosesWithItsSiblingsStillShown)
{
    zorvex::test::TestApplication();
    zorvex::test::TempDir dir;
    for (int i = 0; i < 1500; ++i)
        std::filesystem::create_directories(dir / "Desktop" / ("Artist " + std::to_string(10000 + i)));
    const int documents = TSKINTreeNode::MaxFolderRows + 2;
    for (int i = 0; i < documents; ++i)
        std::filesystem::create_directories(dir / "Documents" / ("d" + std::to_string(100000 + i)));
    zorvex::test::ScopedEnv home("HOME", dir.path().string());
    zorvex::test::ScopedEnv cfg("XDG_CONFIG_HOME", (dir / "cfg").string());
    TListeZQ lists;
    TSKINTreeNode tree(nullptr, &lists);
    tree.resize(200, 300);
    const std::vector<std::string> closed = Captions(tree);
    ASSERT_EQ(closed.size() >= 8 ? closed[6] : "", "My Documents");
    ASSERT_EQ(closed[7], "/");
    const int32_t desktop = tree.GetNodeId(5), myDocuments = tree.GetNodeId(6);

    tree.ToggleExpand(desktop);
    tree.ToggleExpand(desktop);
    EXPECT_EQ(Captions(tree), closed);

    tree.ToggleExpand(desktop);
    std::vector<std::string> caps = Captions(tree);
    ASSERT_EQ(caps.size(), closed.size() + 1500);
    EXPECT_EQ(caps[6], "Artist 10000");
    EXPECT_EQ(caps[1505], "Artist 11499");
    EXPECT_EQ(caps[1506], "My Documents");
    EXPECT_EQ(caps[1507], "/");
    tree.ToggleExpand(desktop);

    // A folder's list that is cut says so in its last line, and the tree goes on below.
    tree.ToggleExpand(myDocuments);
    caps = Captions(tree);
    ASSERT_EQ(caps.size(), closed.size() + TSKINTreeNode::MaxFolderRows + 1);
    const size_t more = 7 + TSKINTreeNode::MaxFolderRows;
    EXPECT_EQ(caps[more - 1], "d" + std::to_string(100000 + TSKINTreeNode::MaxFolderRows - 1));
    EXPECT_EQ(caps[more], "(2 more folders not shown)");
    EXPECT_EQ(caps[more + 1], "/");
    TBrowserLine note;
    ASSERT_TRUE(tree.GetNode(static_cast<int32_t>(more), note));
    EXPECT_EQ(TSKINTreeNode::MenuForType(note.Type), TSKINTreeNode::MenuNone);
    EXPECT_EQ(note.ListIndex, -1);
    tree.ToggleExpand(myDocuments);
    EXPECT_EQ(Captions(tree), closed);

    // Both open: every row is there, and painted.
    tree.ToggleExpand(desktop);
    tree.ToggleExpand(myDocuments);
    EXPECT_EQ(tree.RowCount(), static_cast<int32_t>(closed.size()) + 1500 + TSKINTreeNode::MaxFolderRows + 1);
    tree.grab();
}

// Wheel notches and a click read before the tree is painted again (a busy program reads
// them together): the click selects the row that the paint then shows under the pointer,
// and the highlight is on it, past either end of the scroll as well as inside it.
TEST(BrowserTree, AClickRightAfterTheWheelSelectsTheRowThePaintShowsThere)
{
    zorvex::test::TestApplication();
    zorvex::test::TempDir dir;
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directories(dir / "Desktop" / ("f" + std::to_string(100 + i)));
    zorvex::test::ScopedEnv home("HOME", dir.path().string());
    struct Case {
        const char *what;
        int downFirst; // notches down, painted after each
        int then;      // then notches (down > 0, up < 0) with the click, unpainted
    } cases[] = {
        {"one notch up at the top", 0, -1},
        {"one notch down past the end", 60, 1},
        {"three notches down inside", 2, 3},
        {"two notches up past the top", 1, -3},
    };
    for (const Case &c : cases) {
        TListeZQ lists;
        TSKINTreeNode tree(nullptr, &lists);
        tree.resize(200, 200);
        tree.ToggleExpand(tree.GetNodeId(5)); // Desktop
        tree.grab();
        for (int i = 0; i < c.downFirst; ++i) {
            tree.MouseWheel(-120);
            tree.grab();
        }
        const QPoint at(60, 18 * 4 + 5 + 9);
        for (int i = 0; i < std::abs(c.then); ++i) {
            QWheelEvent wheel(at, tree.mapToGlobal(at), QPoint(), QPoint(0, c.then > 0 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&tree, &wheel);
        }
        QMouseEvent down(QEvent::MouseButtonPress, at, tree.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&tree, &down);
        const int32_t selected = tree.SelectedRow(), hover = tree.HoverRow();
        tree.grab();
        EXPECT_EQ(selected, tree.RowAt(at.y())) << c.what;
        EXPECT_EQ(hover, tree.RowAt(at.y())) << c.what;
    }
}

TEST(BrowserTree, DropsAreTakenOnlyOverTheDatabaseAndListRows)
{
    zorvex::test::TestApplication();
    TListeZQ lists;
    TSKINTreeNode tree(nullptr, &lists);
    tree.resize(200, 400);
    struct Case {
        int row;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(tree.DragOverAt(18 * c.row + 5 + 9), c.ok) << c.row;
        EXPECT_EQ(tree.DropRow(), c.ok ? c.row : -1);
    }
}

} // namespace
