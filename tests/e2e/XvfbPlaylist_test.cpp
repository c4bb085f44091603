// A playlist written by another program, opened in the real program through its song
// file dialog with real X input (Xvfb and openbox): lines ended by CR alone, a Windows
// path with backslashes and a "./" step, a "file://" URL with an escaped blank and
// blanks around it, and a quoted Latin-1 name reached through "../" bring their three
// songs, in order, under their plain paths, and the line that names no file is counted
// in a box after the import. The screenshot of the filled list is kept under the build
// folder (e2e/playlist_*.png).
#include "skin/ZQLista.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The active window once it is none of Known, waited for; empty when none came.
std::string WaitNewActiveWindow(const XvfbDesktop &desktop, const std::vector<std::string> &known,
                                std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string active = desktop.ActiveWindow();
        if (!active.empty() && std::find(known.begin(), known.end(), active) == known.end())
            return active;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

TEST(XvfbPlaylist, APlaylistOfAnotherProgramBringsItsSongs)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    XvfbDesktop desktop(dir.path(), 700);
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();

    const fs::path music = desktop.Home() / "Music";
    const std::vector<fs::path> songs{music / "Sub" / "one.mp3", music / "two three.mp3",
                                      music / "Caf\xC3\xA9.mp3"};
    for (const fs::path &s : songs) {
        fs::create_directories(s.parent_path());
        writeFile(s, std::vector<uint8_t>(4096, 0));
    }
    const fs::path playlist = music / "mix.m3u";
    writeFile(playlist, "#EXTM3U\r.\\Sub\\one.mp3\r  file://" + music.string() + "/two%20three.mp3 \r\r" +
                            "\"../Music/Caf\xE9.mp3\"\rC:\\Music\\gone.mp3\r");

    const QRect add = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "button", "add");
    ASSERT_FALSE(add.isEmpty()) << "the default skin has no add button";
    const fs::path log = artefacts / "playlist.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);
    const std::string main = WaitForWindow("800x600", true, 60s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    // The first start offers a folder of songs: declined.
    EXPECT_FALSE(AnswerAddSongsQuestion(main, "Escape", 20000ms).empty());
    std::this_thread::sleep_for(500ms);

    // "add", then the playlist's path typed into the file dialog.
    const QPoint at = WindowPosition(main) + add.center();
    Tool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
    std::this_thread::sleep_for(100ms);
    Tool({"xdotool", "click", "1"});
    const std::string dialog = WaitNewActiveWindow(desktop, {main}, 20000ms);
    ASSERT_FALSE(dialog.empty()) << "no file dialog; see " << log;
    std::this_thread::sleep_for(500ms);
    Tool({"xdotool", "type", "--delay", "20", playlist.string()});
    Tool({"xdotool", "key", "Return"});

    // The line that names no file is counted in a box after the songs came.
    const std::string box = WaitNewActiveWindow(desktop, {main, dialog}, 30000ms);
    ASSERT_FALSE(box.empty()) << "no box counting the missing line; see " << log;
    desktop.Screenshot(artefacts / "playlist_box.png");
    Tool({"xdotool", "windowfocus", "--sync", box});
    Tool({"xdotool", "key", "Return"});
    std::this_thread::sleep_for(500ms);
    desktop.Screenshot(artefacts / "playlist_list.png");

    // The list reaches its file (the periodic save), then the program ends.
    const fs::path list = desktop.DataFolder() / "lists/list1.lst";
    TLista saved;
    for (int i = 0; i < 150 && !(saved.LoadFromFile(list.string()).Ok && saved.RowCount() == 3); ++i)
        std::this_thread::sleep_for(200ms);
    ASSERT_EQ(saved.RowCount(), 3) << "see " << log;
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(saved.GetCell(r, 7), songs[size_t(r - 1)].string()) << "row " << r;
    EXPECT_EQ(CloseWithAltF4(zorvex, main), 0) << "see " << log;
}

} // namespace
