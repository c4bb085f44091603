// The whole mix through the real program on a real X server, driven only by real X
// input (xdotool): the songs come from the user's list, the deck load buttons put them
// on the decks, deck A plays, the recording starts through its file dialog, the
// auto-DJ's next mix runs with deck B beat-matched by its sync button, and the
// recording stops. The take must be a canonical WAV holding A's tone first and B's at
// A's tempo last. A screenshot taken during the mix is kept under the build folder
// (e2e/zorvex_mix.png) for people to look at.
#include "app/MainFormLists.h"
#include "common/LibXmlParser.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/e2e/MixSongs.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zorvex::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace zorvex::test::e2e;

TEST(XvfbMix, TwoSongsMixedAndRecordedWithTheMouse)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TestApplication();
    const fs::path artefacts = Artefacts();
    const fs::path skin = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";

    TempDir dir;
    const fs::path home = dir / "home", data = home / "Zorvex Data", music = home / "Music";
    fs::create_directories(data / "lists");
    fs::create_directories(music);
    const fs::path songA = music / "a_120.wav", songB = music / "b_126.wav";
    WriteSong(songA, 440.0, 120.0, 60.0);
    WriteSong(songB, 660.0, 126.0, 60.0);

    // The user's list holds the two songs (made as the program makes it).
    {
        for (int i = 1; i <= 4; ++i)
            fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default.lst", data / ("lists/list" + std::to_string(i) + ".lst"));
        fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default_lists.ssa", data / "lists/lists.ssa");
        TListeZQ control;
        TMainFormLists lists(control, data.string(), ZORVEX_BIN_DIR);
        lists.LoadAllLists();
        control.SetCurrentList(1);
        lists.AddSong(songA.string(), false, 1);
        lists.AddSong(songB.string(), false, 1);
        ASSERT_EQ(control.GetList(1)->RowCount(), 2);
        ASSERT_TRUE(lists.SaveAllLists());
    }

    XvfbDesktop desktop(dir.path(), 500);
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    ScopedEnv envMusic("XDG_MUSIC_DIR", music.string());

    const fs::path log = artefacts / "zorvex_mix.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);
    std::string main;
    for (int i = 0; i < 300 && main.empty(); ++i) {
        for (const auto &id : Windows("^Zorvex$"))
            if (Geometry(id, "Geometry:") == "800x600")
                main = id;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    std::this_thread::sleep_for(1500ms); // the start picture fades
    int ox = 0, oy = 0;
    std::sscanf(Geometry(main, "Position:").c_str(), "%d,%d", &ox, &oy);

    auto click = [&](const std::string &action) {
        const QRect r = SkinElement(skin, "button", action);
        ASSERT_FALSE(r.isEmpty()) << action;
        // No --sync: it waits for a motion that never comes when the pointer is there already.
        Tool({"xdotool", "mousemove", std::to_string(ox + r.center().x()), std::to_string(oy + r.center().y())});
        std::this_thread::sleep_for(50ms);
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(150ms);
    };

    // The songs onto the decks, the mixing time down to 3.0 s.
    click("decka_load");
    click("deckb_load");
    for (int i = 0; i < 14; ++i)
        click("autodj_less");
    std::this_thread::sleep_for(3000ms); // loading and the first tempo analysis
    click("decka_play_pause");
    std::this_thread::sleep_for(500ms);

    // The recording, through its save dialog.
    const fs::path take = music / "take.wav";
    click("recording");
    std::string dialog;
    for (int i = 0; i < 50 && dialog.empty(); ++i) {
        const auto found = Windows("Save RECORDING");
        if (!found.empty())
            dialog = found.front();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(dialog.empty()) << "no save dialog; see " << log;
    Tool({"xdotool", "windowfocus", "--sync", dialog});
    Tool({"xdotool", "key", "ctrl+a"});
    Tool({"xdotool", "type", "--delay", "10", take.string()});
    Tool({"xdotool", "key", "Return"});
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms); // A alone

    // The mix toward B, B beat-matched to A.
    click("autodj_next");
    click("deckb_sync");
    std::this_thread::sleep_for(1500ms);
    const fs::path shot = artefacts / "zorvex_mix.png";
    EXPECT_FALSE(desktop.Screenshot(shot).isNull());
    std::this_thread::sleep_for(5000ms); // the rest of the crossfade, then B alone
    click("recording");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::this_thread::sleep_for(500ms);

    // Close: Alt+F4 and OK in the exit question.
    EXPECT_EQ(CloseWithAltF4(zorvex, main), 0) << "see " << log;

    // The take.
    ASSERT_TRUE(fs::exists(take)) << "see " << log;
    const std::vector<uint8_t> wav = readFile(take);
    ASSERT_GT(wav.size(), 44u + 176400u);
    auto le32 = [&](size_t at) {
        return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 |
               uint32_t(wav[at + 3]) << 24;
    };
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le32(40), wav.size() - 44);
    const double recorded = (wav.size() - 44) / 176400.0;
    EXPECT_NEAR(recorded, seconds, 1.0);
    const auto *pcm = reinterpret_cast<const int16_t *>(wav.data() + 44);
    const int frames = int((wav.size() - 44) / 4);
    const int second = 44100;
    EXPECT_GT(ToneDb(pcm, second, 440.0), -40) << "A's tone missing at the start";
    EXPECT_LT(ToneDb(pcm, second, 660.0), -40) << "B heard at the start";
    const int16_t *last = pcm + 2 * size_t(frames - second);
    EXPECT_GT(ToneDb(last, second, 660.0), -40) << "B's tone missing at the end";
    EXPECT_LT(ToneDb(last, second, 440.0), -40) << "A heard at the end";
    // B at A's tempo at the end: the loudness repeats every half second.
    {
        std::vector<double> env;
        for (int i = frames - 2 * second; i + 441 <= frames; i += 441) {
            double e = 0;
            for (int j = 0; j < 441; ++j)
                e += std::abs(double(pcm[2 * size_t(i + j)]));
            env.push_back(e);
        }
        double mean = 0;
        for (double e : env)
            mean += e / env.size();
        int best = 0;
        double bestScore = -1e300;
        for (int lag = 40; lag <= 60; ++lag) {
            double score = 0;
            for (size_t i = 0; i + lag < env.size(); ++i)
                score += (env[i] - mean) * (env[i + lag] - mean);
            score /= double(env.size() - lag);
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        EXPECT_NEAR(best, 50, 1) << "beat period " << best * 10 << " ms";
    }
}
