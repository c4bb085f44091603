// What the DJ meets around the sound outputs, with the real program on a desktop of its
// own (Xvfb and openbox), real X input and a JACK server of the test's own:
// - the server killed under the master: the notice leaves the main window its keys (the
//   crossfader moves under them while it shows) and goes by itself once the sound is
//   back; a dead server's device opened from the settings is told in one message;
// - OK in the settings with nothing changed while a song plays: our JACK ports stay, with
//   the connection another program made to them, and what reaches that program has no gap.
// Screenshots and logs are kept under the build folder (e2e/sound_notice_*).
#include "tests/e2e/MixSongs.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestJackServer.h"
#include "tests/support/TestSupport.h"

#include "app/MainFormLists.h"
#include "skin/ZQLista.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path SkinXml = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every "Zorvex" window but the main one (message boxes and notices).
std::vector<std::string> Boxes(const std::string &main)
{
    std::vector<std::string> boxes;
    for (const auto &id : ZorvexWindows())
        if (id != main)
            boxes.push_back(id);
    return boxes;
}

class SoundDesktop : public ::testing::Test, protected ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_DESKTOP();
        if (!haveTool("jackd"))
            GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(server.start(44100, 256));
        // The test's own widgets (the list control that makes the song list) stay off
        // screen; the desktop then gives the program its display.
        TestApplication();
        desktop = std::make_unique<XvfbDesktop>(dir.path(), 300);
        ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        music = std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", (dir / "home/Music").string());
        fs::create_directories(dir / "home/Music");
    }
    void TearDown() override
    {
        if (zorvex)
            zorvex->Stop();
    }

    // The user's list holds one song, a steady tone (made as the program makes lists).
    void OneSongList()
    {
        const fs::path data = dir / "home/Zorvex Data", song = dir / "home/Music/tone.wav";
        fs::create_directories(data / "lists");
        WriteSong(song, 440.0, 120.0, 60.0);
        for (int i = 1; i <= 4; ++i)
            fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default.lst",
                          data / ("lists/list" + std::to_string(i) + ".lst"));
        fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "lists/default_lists.ssa", data / "lists/lists.ssa");
        TListeZQ control;
        TMainFormLists lists(control, data.string(), ZORVEX_BIN_DIR);
        lists.LoadAllLists();
        control.SetCurrentList(1);
        lists.AddSong(song.string(), false, 1);
        ASSERT_TRUE(lists.SaveAllLists());
    }

    // The master on PortAudio's JACK device (the first device while a server runs), no
    // headphones; waits until our ports are on the server.
    void Start(const std::string &name, bool emptyList)
    {
        fs::create_directories(desktop->SettingsFile().parent_path());
        writeFile(desktop->SettingsFile(), "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\n"
                                           "i:AudioInterface=0\ni:AudioOutput1=1\ni:AudioOutput2=0\n");
        log = Artefacts() / ("sound_notice_" + name + ".log");
        zorvex = std::make_unique<Process>(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        main = WaitForWindow("800x600", false, 90s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        origin = WindowPosition(main);
        StartPictureGone(15s);
        if (emptyList) {
            ASSERT_FALSE(AnswerAddSongsQuestion(main, "Escape", 15000ms).empty()) << "no add-songs question";
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(eventually(30, [] { return ZorvexJackPorts() >= 2; })) << "not playing on JACK; see " << log;
        Tool({"xdotool", "windowactivate", "--sync", main});
        std::this_thread::sleep_for(300ms);
    }

    // The settings dialog from the main menu; answers its window.
    std::string OpenSettings()
    {
        Click("menu");
        std::this_thread::sleep_for(300ms);
        PressKeys({"Down", "Down", "Return"});
        return WaitWindow("^Configuration$", 10000ms);
    }
    QImage Shot(const std::string &name)
    {
        return desktop->Screenshot(Artefacts() / ("sound_notice_" + name + ".png"));
    }

    // Keys typed as the user types them (to whatever window has the keyboard) move the
    // crossfader.
    bool CrossfaderMovesUnderKeys(const std::string &name, const std::string &key)
    {
        const QRect fader = SkinElement(SkinXml, "slider", "crossfader").translated(origin);
        const QImage before = Shot(name + "_before");
        PressKeys({key, key, key, key, key, key});
        const QImage after = Shot(name);
        return !before.isNull() && !after.isNull() && DifferingPixels(before, after, fader) > 0;
    }

    TestJackServer server;
};

TEST_F(SoundDesktop, AKilledServerIsToldInANoticeThatLeavesTheKeysAndGoesWhenTheSoundIsBack)
{
    ASSERT_NO_FATAL_FAILURE(Start("killed", true));

    server.crash();
    ASSERT_TRUE(eventually(20, [&] { return !Boxes(main).empty(); })) << "nothing told; see " << log;
    std::this_thread::sleep_for(1000ms); // a second output's word, when one comes, joins it
    const std::vector<std::string> boxes = Boxes(main);
    ASSERT_EQ(boxes.size(), 1u) << "one notice for one going; see " << log;
    const std::string notice = boxes.front();
    EXPECT_NE(Text(log).find("has gone away"), std::string::npos) << log;
    EXPECT_EQ(desktop->ActiveWindow(), main) << "the notice took the keyboard";
    // Off the mixer (it opens over the middle of the window), so the crossfader shows.
    Tool({"xdotool", "windowmove", notice, "0", "560"});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(CrossfaderMovesUnderKeys("killed_keys", "Left")) << "the crossfader did not answer its keys";
    EXPECT_TRUE(CrossfaderMovesUnderKeys("killed_keys_back", "Right")) << "the crossfader did not answer its keys";
    {
        // And its clicks: the mixing time goes down from 10.0.
        const QRect time = SkinElement(SkinXml, "textarea", "auto_dj_time").translated(origin);
        const QImage before = Shot("killed_click_before");
        Click("autodj_less");
        std::this_thread::sleep_for(300ms);
        const QImage after = Shot("killed_click");
        EXPECT_TRUE(!before.isNull() && !after.isNull() && DifferingPixels(before, after, time) > 0)
            << "the window did not take the click";
    }

    ASSERT_TRUE(server.start(44100, 256));
    EXPECT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; })) << "no sound after the server came back";
    EXPECT_TRUE(WaitGone(notice, 20000ms)) << "the notice stays after the sound came back; see " << log;
    Shot("back");

    // OK in the settings opens the master on the server's device again while the server
    // is dead: one message says so, none calls it fatal.
    server.crash();
    ASSERT_TRUE(eventually(20, [&] { return !Boxes(main).empty(); })) << "nothing told; see " << log;
    const std::string settings = OpenSettings();
    ASSERT_FALSE(settings.empty()) << "no settings dialog; see " << log;
    Tool({"xdotool", "windowfocus", "--sync", settings});
    PressKeys({"Return"});
    EXPECT_TRUE(WaitGone(settings, 10000ms)) << "OK did not close the settings";
    std::this_thread::sleep_for(2000ms);
    Shot("dead_device");
    EXPECT_EQ(Boxes(main).size(), 1u) << "one message for a device that does not answer; see " << log;
    const std::string text = Text(log);
    EXPECT_NE(text.find("does not answer now"), std::string::npos) << log;
    EXPECT_EQ(Count(text, "FATAL ERROR"), 0u) << log;
    EXPECT_EQ(Count(text, "No sound driver is available"), 0u) << log;

    ASSERT_TRUE(server.start(44100, 256));
    EXPECT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; })) << "no sound after the server came back";
    EXPECT_TRUE(eventually(20, [&] { return Boxes(main).empty(); })) << "the message stays with the sound back";
    EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms), 0) << "see " << log;
}

TEST_F(SoundDesktop, OkWithNothingChangedKeepsThePortsTheirConnectionsAndTheSound)
{
    ASSERT_NO_FATAL_FAILURE(OneSongList());
    ASSERT_NO_FATAL_FAILURE(Start("ok_unchanged", false));
    Click("decka_load");
    std::this_thread::sleep_for(2000ms); // loading
    Click("decka_play_pause");

    // Another program listens to the master.
    TestJackRecorder recorder(size_t(44100) * 20);
    ASSERT_TRUE(recorder.ConnectFrom("^Zorvex[^:]*:out_1$", 0));
    ASSERT_TRUE(recorder.ConnectFrom("^Zorvex[^:]*:out_2$", 1));
    const auto tone = [&] {
        const int64_t n = recorder.Count();
        if (n < 4410)
            return false;
        double sum = 0;
        for (int64_t i = n - 4410; i < n; ++i)
            sum += std::abs(recorder.Samples(0)[size_t(i)]);
        return sum / 4410 > 0.05;
    };
    ASSERT_TRUE(eventually(20, tone)) << "the song is not heard; see " << log;
    const int64_t heardFrom = recorder.Count();

    const std::string settings = OpenSettings();
    ASSERT_FALSE(settings.empty()) << "no settings dialog; see " << log;
    Tool({"xdotool", "windowfocus", "--sync", settings});
    PressKeys({"Return"});
    EXPECT_TRUE(WaitGone(settings, 10000ms)) << "OK did not close the settings";
    ASSERT_TRUE(eventually(20, [&] { return recorder.Count() > heardFrom + 44100 * 3; }));
    Shot("ok_unchanged");

    // Our master port still feeds the recorder's.
    bool connected = false;
    const std::string listener = std::string(jack_get_client_name(recorder.Client())) + ":";
    if (const char **ports = jack_get_ports(recorder.Client(), "^Zorvex[^:]*:out_1$", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput)) {
        if (const char **to = jack_port_get_all_connections(recorder.Client(),
                                                            jack_port_by_name(recorder.Client(), ports[0]))) {
            for (int i = 0; to[i]; ++i)
                connected = connected || std::string(to[i]).rfind(listener, 0) == 0;
            jack_free(to);
        }
        jack_free(ports);
    }
    EXPECT_TRUE(connected) << "the connection another program made to our port is gone";
    // No stretch of silence in what came while OK was pressed: the song plays on.
    const std::vector<float> &left = recorder.Samples(0);
    const int64_t end = recorder.Count();
    int64_t run = 0, longest = 0, at = 0;
    for (int64_t i = heardFrom; i < end; ++i) {
        run = std::abs(left[size_t(i)]) < 1e-4f ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            at = i;
        }
    }
    EXPECT_LT(longest, 64) << "a gap of " << longest << " frames ending " << (at - heardFrom) / 44.1
                           << " ms after the song was heard";
    EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms), 0) << "see " << log;
}

} // namespace
