// The real program on a JACK server of the test's own that is killed under it, through
// each way to JACK: PortAudio's JACK device (the first master when a server runs) and the
// "ASIO: JACK" driver. The program tells the user, plays again (its JACK ports are back)
// when the server is started again, and Exit after a second kill ends it within seconds.
// Screenshots and logs are kept under the build folder (e2e/lost_device_*).
#include "app/MainFormLists.h"
#include "skin/ZQLista.h"
#include "tests/e2e/MixSongs.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestJackServer.h"
#include "tests/support/TestSupport.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sets the values (their whole lines after the type prefix) in the settings hive.
void SetSettings(const fs::path &hive, const std::vector<std::pair<std::string, std::string>> &values)
{
    const auto bytes = readFile(hive);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string out, line;
    while (std::getline(in, line)) {
        for (const auto &[name, value] : values)
            if (line.find(":" + name + "=") != std::string::npos && line.find(":" + name + "=") < 3)
                line = line.substr(0, line.find('=') + 1) + value;
        out += line + "\n";
    }
    writeFile(hive, out);
}

// A value's text in the settings hive ("" when it has none).
std::string SettingValue(const fs::path &hive, const std::string &name)
{
    const auto bytes = readFile(hive);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(":" + name + "=");
        if (at != std::string::npos && at < 3)
            return line.substr(line.find('=') + 1);
    }
    return {};
}

// OK to every message box first (a modal box holds the main window's keys), then
// Alt+F4 and OK to its question: the exit code, or -1 when it did not end in time.
int ExitWithin(Process &zorvex, const std::string &main, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (zorvex.Running() && std::chrono::steady_clock::now() < deadline) {
        bool boxes = false;
        for (const auto &id : ZorvexWindows())
            if (id != main) {
                boxes = true;
                Tool({"xdotool", "windowfocus", "--sync", id});
                Tool({"xdotool", "key", "Return"});
            }
        if (!boxes) {
            Tool({"xdotool", "windowfocus", "--sync", main});
            Tool({"xdotool", "key", "alt+F4"});
        }
        std::this_thread::sleep_for(300ms);
    }
    return zorvex.Running() ? -1 : zorvex.WaitExit(1000ms);
}

TEST(XvfbLostDevice, AKilledJackServerIsToldComesBackAndNeverHangsExitOnEitherPath)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    const fs::path artefacts = Artefacts();
    TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TempDir dir;
    XvfbDesktop desktop(dir.path());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();

    // The first start plays on PortAudio's JACK device; the second on "ASIO: JACK" (the
    // interfaces: DirectSound, then the drivers in the order the build registers them).
    for (const std::string path : {"directsound", "asio"}) {
        SCOPED_TRACE(path);
        if (path == "asio")
            SetSettings(desktop.SettingsFile(), {{"AudioInterface", "2"},
                                                 {"AudioOutput1", "1"},
                                                 {"AudioOutput1Name", ""},
                                                 {"AudioOutput2", "0"},
                                                 {"AudioOutput2Name", ""}});
        const fs::path log = artefacts / ("lost_device_" + path + ".log");
        Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        const std::string main = WaitForWindow("800x600", true, 60s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        // Every start on an empty list asks to add songs, once the start picture is gone.
        std::this_thread::sleep_for(1500ms);
        AnswerAddSongsQuestion(main, "Escape");
        ASSERT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; })) << "not playing on JACK; see " << log;

        server.crash();
        const bool told = eventually(20, [&] {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("has gone away") != std::string::npos;
        });
        EXPECT_TRUE(told) << "the user was not told; see " << log;
        Tool({"import", "-display", desktop.Display(), "-window", "root",
              (artefacts / ("lost_device_" + path + ".png")).string()});
        ASSERT_TRUE(server.start(44100, 256));
        EXPECT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; }))
            << "the output did not come back with the server; see " << log;

        server.crash();
        std::this_thread::sleep_for(1000ms);
        EXPECT_EQ(ExitWithin(zorvex, main, 20000ms), 0) << "Exit hangs after the server died; see " << log;
        zorvex.Stop();
        ASSERT_TRUE(server.start(44100, 256));
    }
}

// Puts the song on the user's first list (made by an earlier run).
void ListSong(const fs::path &data, const fs::path &song)
{
    TListeZQ control;
    TMainFormLists lists(control, data.string(), ZORVEX_BIN_DIR);
    lists.LoadAllLists();
    control.SetCurrentList(1);
    lists.AddSong(song.string(), false, 1);
    lists.SaveAllLists();
}

// The loudest sample our master output played to a recorder in a second or so.
float LoudestOnOurPorts()
{
    const int64_t frames = 172 * 256;
    TestJackRecorder rec(frames);
    if (!rec.ConnectFrom("^Zorvex[^:]*:out_1$", 0) || !rec.ConnectFrom("^Zorvex[^:]*:out_2$", 1))
        return -1;
    eventually(20, [&] { return rec.Count() >= frames; });
    float loudest = 0;
    for (int c = 0; c < 2; ++c)
        for (float v : rec.Samples(c))
            loudest = std::max(loudest, std::fabs(v));
    return loudest;
}

// JACK chosen, through PortAudio's JACK device and then through "ASIO: JACK", and the
// program started before the server, as a desktop often starts them: the start says the
// device is not there and plays the fallback; Exit leaves the settings naming JACK; a
// start without the server plays on JACK within seconds once the server comes, and a
// song played on deck A reaches our ports.
TEST(XvfbLostDevice, AJackChoiceIsKeptWhileTheServerIsAwayAndTakenWhenItComes)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    const fs::path artefacts = Artefacts();
    TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TestApplication();
    TempDir dir;
    XvfbDesktop desktop(dir.path());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    const fs::path skin = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";
    const fs::path song = dir.path() / "home/tone.wav";
    WriteSong(song, 440.0, 120.0, 30.0);
    bool songListed = false;
    const auto answerAddSongs = [&](const std::string &main) {
        if (!songListed)
            AnswerAddSongsQuestion(main, "Escape");
    };

    // "asio_by_place": settings of an earlier version, which knew the interface by its
    // place in the list only.
    for (const std::string path : {"directsound", "asio", "asio_by_place"}) {
        SCOPED_TRACE(path);
        const bool asio = path != "directsound";
        const auto run = [&](const std::string &name) {
            return std::make_unique<Process>(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"},
                                             artefacts / ("jack_later_" + path + "_" + name + ".log"));
        };
        // The server runs: JACK is chosen (PortAudio's JACK device is the first master;
        // "ASIO: JACK" is the second driver) and stored at Exit.
        if (asio)
            SetSettings(desktop.SettingsFile(), {{"AudioInterface", "2"},
                                                 {"AudioInterfaceName", ""},
                                                 {"AudioOutput1", "1"},
                                                 {"AudioOutput1Name", ""},
                                                 {"AudioOutput2", "0"},
                                                 {"AudioOutput2Name", ""}});
        {
            auto zorvex = run("chosen");
            const std::string main = WaitForWindow("800x600", true, 60s);
            ASSERT_FALSE(main.empty()) << "no main window";
            std::this_thread::sleep_for(1500ms);
            answerAddSongs(main);
            ASSERT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; })) << "not playing on JACK";
            ASSERT_EQ(ExitWithin(*zorvex, main, 20000ms), 0);
        }
        const std::string value = asio ? "AudioInterfaceName" : "AudioOutput1Name";
        const std::string chosen = SettingValue(desktop.SettingsFile(), value);
        ASSERT_NE(chosen.find("JACK"), std::string::npos) << value << " is \"" << chosen << "\"";
        const std::string interface = SettingValue(desktop.SettingsFile(), "AudioInterface");
        if (path == "asio_by_place")
            SetSettings(desktop.SettingsFile(), {{"AudioInterfaceName", ""}});
        const std::string stored = SettingValue(desktop.SettingsFile(), value);

        // Without the server (ended; the program knows it by its name, as a desktop's
        // settings name it): the fallback plays, and Exit keeps the choice.
        server.crash();
        {
            auto zorvex = run("away");
            const std::string main = WaitForWindow("800x600", true, 60s);
            ASSERT_FALSE(main.empty()) << "no main window";
            std::this_thread::sleep_for(1500ms);
            answerAddSongs(main);
            ASSERT_EQ(ExitWithin(*zorvex, main, 20000ms), 0);
        }
        EXPECT_EQ(SettingValue(desktop.SettingsFile(), value), stored) << "the fallback was stored at Exit";
        if (!songListed) {
            ListSong(dir.path() / "home/Zorvex Data", song);
            songListed = true;
        }
        EXPECT_EQ(SettingValue(desktop.SettingsFile(), "AudioInterface"), interface);

        // Started without the server, which comes later: the program plays on it.
        {
            auto zorvex = run("later");
            const std::string main = WaitForWindow("800x600", true, 60s);
            ASSERT_FALSE(main.empty()) << "no main window";
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(server.start(44100, 256));
            EXPECT_TRUE(eventually(20, [] { return ZorvexJackPorts() >= 2; }))
                << "the chosen JACK output was not opened once the server came";
            const QPoint origin = WindowPosition(main);
            const auto click = [&](const std::string &action) {
                const QRect r = SkinElement(skin, "button", action);
                ASSERT_FALSE(r.isEmpty()) << action;
                PointAt(origin + r.center());
                std::this_thread::sleep_for(50ms);
                Tool({"xdotool", "click", "1"});
                std::this_thread::sleep_for(150ms);
            };
            click("decka_load");
            std::this_thread::sleep_for(2000ms);
            click("decka_play_pause");
            EXPECT_GT(LoudestOnOurPorts(), 0.01f) << "the JACK output plays no sound";
            Tool({"import", "-display", desktop.Display(), "-window", "root",
                  (artefacts / ("jack_later_" + path + ".png")).string()});
            EXPECT_EQ(ExitWithin(*zorvex, main, 20000ms), 0);
        }
        EXPECT_EQ(SettingValue(desktop.SettingsFile(), value), chosen);
    }
}

} // namespace
