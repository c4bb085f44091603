// The browser tree of the real program under Xvfb and openbox, driven with real X input.
// A desktop of 1,500 artist folders opened and closed again leaves "My Documents" below
// it, and a click on it shows its songs. And a long tree (a desktop of 40 artist folders, opened) scrolled to its end with the wheel,
// then one more notch and a click on a row that the program reads together (as when it
// is busy). The row selected (drawn in the cursor colour) must be the one under the
// pointer, and while the pointer rests after a wheel notch the highlight is on the row
// under it. Screenshots are kept under the build
// folder (e2e/browser_tree_*.png).
#include "skin/ZQLista.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The rows of Area (screen pixels) that hold at least a caption's worth of Colour: the
// first and last such row, relative to Area's top; {-1, -1} when none.
std::pair<int, int> ColourBand(const QImage &screen, const QRect &area, QRgb colour)
{
    int first = -1, last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int n = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            n += (screen.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        if (n >= 8) {
            if (first < 0)
                first = y - area.top();
            last = y - area.top();
        }
    }
    return {first, last};
}

// The screen once Area has stopped changing (two pictures in a row alike), waited for.
QImage SettledScreen(const XvfbDesktop &desktop, const fs::path &file, const QRect &area)
{
    QImage last = desktop.Screenshot(file);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(150ms);
        QImage now = desktop.Screenshot(file);
        if (!now.isNull() && !last.isNull() && DifferingPixels(now, last, area) == 0)
            return now;
        last = std::move(now);
    }
    return last;
}

QRgb SkinColour(const fs::path &xml, const char *attribute)
{
    TXmlParser parser;
    if (!parser.LoadFromFile(xml.string()))
        return 0;
    parser.StartScan();
    while (parser.Scan())
        if (parser.PartName() == "listsview") {
            unsigned rgb = 0;
            std::sscanf(parser.Attributes().Value(attribute).c_str(), "#%x", &rgb);
            return rgb;
        }
    return 0;
}

TEST(XvfbBrowserTree, AClickAfterTheWheelSelectsTheRowUnderThePointer)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    XvfbDesktop desktop(dir.path(), 720);
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    for (int i = 0; i < 40; ++i)
        fs::create_directories(desktop.Home() / "Desktop" / ("Artist " + std::to_string(10 + i)));

    const fs::path skin = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";
    const QRect tree = SkinElement(skin, "listsview", "");
    ASSERT_FALSE(tree.isEmpty()) << "the default skin has no browser tree";
    const QRgb cursor = SkinColour(skin, "cursorcolor"), hover = SkinColour(skin, "cursorfocusedcolor");
    const fs::path log = artefacts / "browser_tree.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);
    const std::string main = WaitForWindow("800x600", true, 60s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    EXPECT_FALSE(AnswerAddSongsQuestion(main, "Escape", 20000ms).empty());
    std::this_thread::sleep_for(500ms);

    // The rows on the screen: the tree without its scroll bars.
    const QPoint origin = WindowPosition(main) + tree.topLeft();
    const QRect rows(origin + QPoint(0, 5), QSize(tree.width() - 15, tree.height() - 21));
    const auto rowCentre = [&](int row) { return origin + QPoint(60, 18 * row + 5 + 8); };
    // Out of the rows (the box above the vertical bar): no row is hovered.
    const QPoint aside = origin + QPoint(tree.width() - 7, 7);

    // "Desktop" (row 5) opened with a click.
    PointAt(rowCentre(5));
    Tool({"xdotool", "click", "1"});
    PointAt(aside);
    QImage screen = SettledScreen(desktop, artefacts / "browser_tree_open.png", rows);
    ASSERT_EQ(ColourBand(screen, rows, cursor).first / 18, 5) << "Desktop not selected; see browser_tree_open.png";

    // To the end of the tree, the pointer resting on a row between the notches: the
    // highlight follows the rows under it.
    const QPoint at = rowCentre(6);
    PointAt(at);
    Tool({"xdotool", "click", "--repeat", "30", "--delay", "40", "5"});
    screen = SettledScreen(desktop, artefacts / "browser_tree_scrolled.png", rows);
    const auto hovered = ColourBand(screen, rows, hover);
    EXPECT_TRUE(hovered.first >= 0 && hovered.first - 2 <= at.y() - rows.top() && at.y() - rows.top() <= hovered.second + 2)
        << "hover band " << hovered.first << ".." << hovered.second << ", pointer at " << at.y() - rows.top()
        << "; see browser_tree_scrolled.png";

    // One more notch past the end and a click, read by the program together, as when it
    // was busy (here: stopped) while they came: the row under the pointer.
    kill(zorvex.Pid(), SIGSTOP);
    Tool({"xdotool", "click", "5", "click", "1"});
    kill(zorvex.Pid(), SIGCONT);
    PointAt(aside);
    screen = SettledScreen(desktop, artefacts / "browser_tree_clicked.png", rows);
    const auto selected = ColourBand(screen, rows, cursor);
    EXPECT_TRUE(selected.first >= 0 && selected.first - 2 <= at.y() - rows.top() &&
                at.y() - rows.top() <= selected.second + 2)
        << "selected band " << selected.first << ".." << selected.second << ", pointer at " << at.y() - rows.top()
        << "; see browser_tree_clicked.png";
    EXPECT_EQ(CloseWithAltF4(zorvex, main), 0) << "see " << log;
}

TEST(XvfbBrowserTree, AFolderOfManyFoldersOpenedAndClosedLeavesTheFoldersBelowIt)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    XvfbDesktop desktop(dir.path(), 740);
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    for (int i = 0; i < 1500; ++i)
        fs::create_directories(desktop.Home() / "Desktop" / ("Artist " + std::to_string(1000 + i)));
    const fs::path song = desktop.Home() / "Documents" / "Only Document.mp3";
    fs::create_directories(song.parent_path());
    writeFile(song, std::vector<uint8_t>(4096, 0));

    const fs::path skin = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";
    const QRect tree = SkinElement(skin, "listsview", "");
    ASSERT_FALSE(tree.isEmpty()) << "the default skin has no browser tree";
    const fs::path log = artefacts / "browser_tree_many.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);
    const std::string main = WaitForWindow("800x600", true, 60s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    EXPECT_FALSE(AnswerAddSongsQuestion(main, "Escape", 20000ms).empty());
    std::this_thread::sleep_for(500ms);

    const QPoint origin = WindowPosition(main) + tree.topLeft();
    const QRect rows(origin + QPoint(0, 5), QSize(tree.width() - 15, tree.height() - 21));
    const auto rowCentre = [&](int row) { return origin + QPoint(60, 18 * row + 5 + 8); };
    // "Desktop" (row 5) opened and closed again, each click read and painted.
    for (const char *step : {"open", "closed"}) {
        PointAt(rowCentre(5));
        Tool({"xdotool", "click", "1"});
        SettledScreen(desktop, artefacts / ("browser_tree_many_" + std::string(step) + ".png"), rows);
    }
    // Row 6 is "My Documents" again: a click shows its song in the list.
    PointAt(rowCentre(6));
    Tool({"xdotool", "click", "1"});
    // The list reaches its file (the periodic save); the data folder is in the documents
    // folder, now that there is one.
    const fs::path list = song.parent_path() / "Zorvex Data/lists/list4.lst";
    TLista saved;
    for (int i = 0; i < 150 && !(saved.LoadFromFile(list.string()).Ok && saved.RowCount() == 1); ++i)
        std::this_thread::sleep_for(200ms);
    SettledScreen(desktop, artefacts / "browser_tree_many_documents.png", rows);
    ASSERT_EQ(saved.RowCount(), 1) << "see browser_tree_many_*.png and " << log;
    EXPECT_EQ(saved.GetCell(1, 7), song.string());
    EXPECT_EQ(CloseWithAltF4(zorvex, main), 0) << "see " << log;
}

} // namespace
