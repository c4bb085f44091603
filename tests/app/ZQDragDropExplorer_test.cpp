// Files dropped from the desktop: onto a deck's drop area, elsewhere into the list,
// and only local files.
#include "app/ZQDragDropExplorer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <filesystem>

#include "app/MainFormLists.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {


// The window, list, list operations and drop target of one test, with hooks that record deck loads
// instead of playing them. Members are built in declaration order: the list and the drop target
// take the window, and the operations take the list, so the window must come before them.
struct DropWorld {
    zorvex::test::TempDir dir;
    QWidget window;
    TListeZQ list{&window};
    TMainFormLists ops{list, (dir / "data").string(), (dir / "program").string()};
    TDragDropExplorerZQ drops{&window};
    // Each LoadInDeck call adds (deck, file); a load by row with an empty file is kept as "row N",
    // which is what the last test expects.
    std::vector<std::pair<int, std::string>> loads;
    DropWorld()
    {
        SetupDefaultList(*list.GetList(1));
        window.resize(400, 300);
        window.show();
        // Deck A's area at (10,10) 100x50, deck B's at (200,10) 100x50.
        ops.Hooks.DropArea = [](int deck, int32_t &l, int32_t &t, int32_t &w, int32_t &h) {
            // Deck 0 gets left 10 and any other deck left 200; every area is 100 wide and 50 high,
            // and the hook always reports an area.
            l = deck == 0 ? 10 : 200;
            t = 10;
            w = 100;
            h = 50;
            return true;
        };
        ops.Hooks.LoadInDeck = [this](int deck, int32_t row, const std::string &file) {
            loads.emplace_back(deck, file.empty() ? "row " + std::to_string(row) : file);
        };
        // The drop target only passes the names and the drop point on; the list operations choose
        // between a deck and the list.
        drops.OnDropExplorer = [this](int32_t, const std::vector<std::string> &names, QPoint at) {
            ops.DropExplorerDropExplorer(names, at.x(), at.y());
        };
        drops.OnRowsDropped = [this](QPoint at) { ops.RowsDroppedAt(at.x(), at.y()); };
    }
    // Writes a one-byte file under the temporary folder, making its parent folders first, and
    // returns its full path; only its existence and extension matter.
    std::string File(const std::string &name)
    {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        zorvex::test::writeFile(p, std::string("x"));
        return p.string();
    }
    // A drag-enter and then a drop with the same mime data, sent to the window in the order a
    // desktop drag sends them.
    void Drop(const std::vector<QUrl> &urls, QPoint at)
    {
        QMimeData mime;
        mime.setUrls(QList<QUrl>(urls.begin(), urls.end()));
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent e(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &e);
    }
    static QUrl Local(const std::string &p) { return QUrl::fromLocalFile(QString::fromStdString(p)); }
};

// (20,20) lies inside deck A's area (x 10 to 110, y 10 to 60), so only a, the first playable file,
// loads in deck 0 and b is not queued. (250,30) lies inside deck B's area, but a text file is not
// playable: no load, and no row is added either.
TEST(Drops, OntoADeckTheFirstPlayableFileLoadsAndNothingElseHappens)
{
    zorvex::test::TestApplication();
    DropWorld w;
    const std::string a = w.File("a.mp3"), b = w.File("b.mp3"), text = w.File("notes.txt");
    w.Drop({DropWorld::Local(a), DropWorld::Local(b)}, QPoint(20, 20));
    ASSERT_EQ(w.loads.size(), 1u);
    EXPECT_EQ(w.loads[0], std::make_pair(0, a));
    w.Drop({DropWorld::Local(text)}, QPoint(250, 30));
    EXPECT_EQ(w.loads.size(), 1u);
    EXPECT_EQ(w.list.GetList(1)->RowCount(), 0);
}

TEST(Drops, ElsewhereSongsPlaylistsAndFoldersGoIntoTheCurrentList)
{
    zorvex::test::TestApplication();
    DropWorld w;
    const std::string song = w.File("one.mp3");
    w.File("folder/two.ogg");
    w.File("folder/deep/three.wav");
    w.File("folder/readme.txt");
    const std::string m3u = (w.dir / "p.m3u").string();
    zorvex::test::writeFile(m3u, w.File("four.mp3") + "\r\n");
    // The right edge of deck A's area (x = left + width) is outside it.
    w.Drop({DropWorld::Local(song), QUrl("https://example.com/x.mp3"), DropWorld::Local((w.dir / "folder").string()),
            DropWorld::Local(m3u)},
           QPoint(110, 20));
    // Adding goes on after the drop returns, so the rows are read only once it has finished,
    // waiting at most 60 seconds. The web URL and readme.txt leave no row.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.ops.Adding(); }, 60000));
    EXPECT_TRUE(w.loads.empty());
    const TLista &l = *w.list.GetList(1);
    std::vector<std::string> names;
    for (int r = 1; r <= l.RowCount(); ++r)
        names.push_back(l.GetCell(r, ColName));
    EXPECT_EQ(names, (std::vector<std::string>{"one.mp3", "three.wav", "two.ogg", "four.mp3"}));
}

TEST(Drops, OnlyLocalFilesAreTakenAndRowsLetGoOverADeckLoadTheSelection)
{
    zorvex::test::TestApplication();
    DropWorld w;
    QMimeData web;
    web.setUrls({QUrl("http://example.com/a.mp3"), QUrl("ftp://host/b.mp3")});
    // Neither URL is a local file, so nothing is taken and the file count stays 0.
    EXPECT_FALSE(w.drops.HandleDropFiles(&web, QPoint(1, 1)));
    EXPECT_EQ(w.drops.FileCount, 0);
    // The arguments read as x, y, left, top, width, height: the left and top edges are inside,
    // while x = 110 (left + width) and y = 60 (top + height) are outside.
    EXPECT_TRUE(IsXYInControl(10, 10, 10, 10, 100, 50));
    EXPECT_FALSE(IsXYInControl(110, 10, 10, 10, 100, 50));
    EXPECT_FALSE(IsXYInControl(10, 60, 10, 10, 100, 50));
    TLista &l = *w.list.GetList(1);
    w.ops.SetSongRow(1, w.File("x.mp3"), false, "", "", "", "x");
    l.SetCursor(0, 1);
    QMimeData rows;
    // A drag of list rows rather than files: dropped at (250,20), inside deck B, it loads the
    // cursor's row 1 in deck 1 with no file name.
    rows.setData(TListeZQ::RowsMimeType, "1");
    QDragEnterEvent enter(QPoint(250, 20), Qt::MoveAction, &rows, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.window, &enter);
    QDropEvent e(QPointF(250, 20), Qt::MoveAction, &rows, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.window, &e);
    ASSERT_EQ(w.loads.size(), 1u);
    EXPECT_EQ(w.loads[0], std::make_pair(1, std::string("row 1")));
}

} // namespace
