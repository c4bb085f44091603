// A kill in the middle of a long add loses at most the last seconds of it: the real
// program on a real desktop (Xvfb with openbox) is given a playlist of many thousand
// lines through its song file dialog, and while the songs still come in, the rows read
// so far reach the list's file; killed with kill -9, the next start shows them.
// Screenshots are kept under the build folder (e2e/longadd_*.png).
#include "app/MainFormLists.h"
#include "skin/ZQLista.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Lines of the playlist, and the size of each song's tag, which is read whole: reading
// them all lasts well beyond the periodic save's two seconds, even in an optimised build
// (about 100 GB read from the page cache).
constexpr int PlaylistLineCount = 100000;
constexpr uint32_t TagBytes = 1u << 20;

// An MP3 file of one ID3v2.3 tag of TagBytes (a title, then padding) and no audio to
// speak of: what the add reads of it is the tag.
void WriteTaggedSong(const fs::path &Path, const std::string &Title)
{
    std::string frame = "TIT2";
    const uint32_t body = uint32_t(Title.size() + 1);
    for (int k = 3; k >= 0; --k)
        frame.push_back(char((body >> (8 * k)) & 0xFF));
    frame += std::string(2, '\0') + '\0' + Title;
    std::string tag = "ID3\x03";
    tag += std::string(2, '\0');
    for (int k = 3; k >= 0; --k)
        tag.push_back(char((TagBytes >> (7 * k)) & 0x7F)); // sync-safe
    tag += frame;
    tag.resize(10 + TagBytes, '\0');
    writeFile(Path, tag + std::string(64, '\0'));
}

// The rows of list 1's file as the program last saved it (0 when there is none yet).
int32_t SavedRows(const fs::path &Data)
{
    TLista l;
    return l.LoadFromFile((Data / "lists" / "list1.lst").string()).Ok ? l.RowCount() : 0;
}

} // namespace

TEST(XvfbLongAdd, AKillDuringALongAddKeepsTheRowsReadSoFar)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    auto desktop = std::make_unique<XvfbDesktop>(dir.path());
    ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();

    // The four starting lists, the Database holding one song (so the start asks nothing).
    const fs::path data = desktop->DataFolder();
    fs::create_directories(data / "lists");
    const char *const names[] = {"Database", "History", "Temporary", "Explorer"};
    std::vector<uint8_t> index(ListRecordBytes * 4);
    const fs::path first = dir / "first.wav";
    writeWav(first, std::vector<int16_t>(4410, 1000), 2, 44100);
    for (int i = 0; i < 4; ++i) {
        EncodeListRecord({names[i], names[i], 0, 0}, index.data() + size_t(i) * ListRecordBytes);
        TLista l;
        SetupDefaultList(l);
        if (i == 0) {
            l.AddRow();
            l.SetCell(1, ColName, "first");
            l.SetCell(1, ColPath, first.string());
        }
        ASSERT_TRUE(l.SaveToFile((data / "lists" / ("list" + std::to_string(i + 1) + ".lst")).string()));
    }
    writeFile(data / "lists" / "lists.ssa", index);
    // The playlist: four songs named again and again.
    std::vector<fs::path> songs;
    for (int i = 0; i < 4; ++i) {
        songs.push_back(dir / ("song" + std::to_string(i) + ".mp3"));
        WriteTaggedSong(songs.back(), "Title " + std::to_string(i));
    }
    const fs::path playlist = dir / "many.m3u";
    {
        std::ofstream out(playlist);
        for (int i = 0; i < PlaylistLineCount; ++i)
            out << songs[size_t(i) % songs.size()].string() << "\n";
    }

    const fs::path log = artefacts / "longadd_run.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    const std::string main = WaitForWindow("800x600", true, 90s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    std::this_thread::sleep_for(1500ms); // the start picture fades

    // "add": the song file dialog, the playlist's name typed into it.
    const QRect add = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "button", "add")
                          .translated(WindowPosition(main));
    Tool({"xdotool", "mousemove", "--sync", std::to_string(add.center().x()), std::to_string(add.center().y())});
    Tool({"xdotool", "click", "1"});
    std::string dialog;
    for (int i = 0; i < 150 && dialog.empty(); ++i) {
        const std::string active = desktop->ActiveWindow();
        if (!active.empty() && active != main)
            dialog = active;
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(dialog.empty()) << "no song file dialog; see " << log;
    Tool({"xdotool", "type", "--delay", "20", playlist.string()});
    Tool({"xdotool", "key", "Return"});
    for (int i = 0; i < 30 && desktop->ActiveWindow() == dialog; ++i) {
        std::this_thread::sleep_for(200ms);
        if (i == 5)
            Tool({"xdotool", "key", "Return"}); // a completion list took the first
    }
    ASSERT_NE(desktop->ActiveWindow(), dialog) << "the song file dialog did not take the playlist";

    // The rows come in and are saved while the add goes on.
    int32_t saved = 0;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end && saved <= 1) {
        std::this_thread::sleep_for(250ms);
        saved = SavedRows(data);
    }
    desktop->Screenshot(artefacts / "longadd_before_kill.png");
    kill(zorvex.Pid(), SIGKILL);
    zorvex.WaitExit(10s);
    ASSERT_GT(saved, 1) << "no row of the add reached the disk within two minutes; see " << log;
    const int32_t kept = SavedRows(data);
    EXPECT_GE(kept, saved);
    EXPECT_LT(kept, 1 + PlaylistLineCount) << "the add had ended before the kill: nothing was shown";

    // The next start shows them.
    TListeZQ control;
    TMainFormLists ops(control, data.string(), ZORVEX_BIN_DIR);
    ops.LoadAllLists();
    ASSERT_GE(control.ListCount(), 1);
    EXPECT_EQ(control.GetList(1)->RowCount(), kept);
    EXPECT_EQ(control.GetList(1)->GetCell(1, ColName), "first");
    EXPECT_EQ(control.GetList(1)->GetCell(2, ColPath), songs[0].string());
    EXPECT_EQ(control.GetList(1)->GetCell(2, ColName), "Title 0");
}
