// The real program on a real X server: zorvex starts under Xvfb in temporary home,
// settings and runtime folders (no sound device here, so it plays into the Null
// output), its window appears with its skin, a real click on the deck-A play button
// shows the button pressed, and Alt+F4 with the exit question answered closes it and
// writes the settings. xdotool sends real X input; screenshots of the running program
// are kept under the build folder (e2e/*.png) for people to look at.
//
// The program runs from the built program folder with its default skin; the test reads
// the place of deck A's play button from the skin file.
#include "common/LibXmlParser.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zorvex::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace zorvex::test::e2e;

namespace {

TEST(XvfbStart, TheRealProgramStartsShowsItsWindowAndSavesOnExit)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    const fs::path artefacts = Artefacts();

    TempDir dir;
    XvfbDesktop desktop(dir.path());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    const std::string display = desktop.Display();

    const QRect play = SkinElement(fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml", "button", "decka_play_pause");
    ASSERT_FALSE(play.isEmpty()) << "the default skin has no deck A play button";

    const fs::path log = artefacts / "zorvex.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_GT(zorvex.Pid(), 0);

    const std::string main = WaitForWindow("800x600", true, 60s);
    ASSERT_FALSE(main.empty()) << "no main window; see " << log;
    ASSERT_TRUE(zorvex.Running());
    std::this_thread::sleep_for(1500ms); // the start picture fades over the first ticks
    // Then the first start's empty list is offered a folder of songs: OK opens the
    // add-folder dialog, whose caption on X is its own alone (no application name added),
    // and Escape leaves it.
    const std::string question = AnswerAddSongsQuestion(main, "Return");
    EXPECT_FALSE(question.empty()) << "no question about adding songs after the start picture";
    if (!question.empty()) {
        std::string addFolder;
        for (int i = 0; i < 50 && addFolder.empty(); ++i) {
            const auto found = Windows("^Add a folder$");
            if (!found.empty())
                addFolder = found.front();
            else
                std::this_thread::sleep_for(200ms);
        }
        EXPECT_FALSE(addFolder.empty()) << "no add-folder dialog";
        if (!addFolder.empty()) {
            // The shown caption (what xdotool's search matches may be the plain one).
            const auto name = Lines(Tool({"xdotool", "getwindowname", addFolder}));
            EXPECT_EQ(name, std::vector<std::string>{"Add a folder"});
            Tool({"import", "-display", display, "-window", "root", (artefacts / "zorvex_add_folder.png").string()});
            Tool({"xdotool", "windowfocus", "--sync", addFolder});
            Tool({"xdotool", "key", "Escape"});
        }
        std::this_thread::sleep_for(300ms);
    }
    const fs::path shot = artefacts / "zorvex_start.png";
    int rc = -1;
    Tool({"import", "-display", display, "-window", "root", shot.string()}, &rc);
    EXPECT_EQ(rc, 0);
    const QPoint origin = WindowPosition(main);
    const QRect onScreen = play.translated(origin);
    const QImage before(QString::fromStdString(shot.string()));
    ASSERT_FALSE(before.isNull()) << shot;

    // A real press on deck A's play button: its face changes until the release.
    Tool({"xdotool", "mousemove", "--sync", std::to_string(onScreen.center().x()),
          std::to_string(onScreen.center().y())});
    Tool({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    const fs::path pressed = artefacts / "zorvex_play_pressed.png";
    Tool({"import", "-display", display, "-window", "root", pressed.string()}, &rc);
    Tool({"xdotool", "mouseup", "1"});
    const QImage down(QString::fromStdString(pressed.string()));
    ASSERT_FALSE(down.isNull()) << pressed;
    EXPECT_GT(DifferingPixels(before, down, onScreen), onScreen.width() * onScreen.height() / 4)
        << "the play button's face did not change under the click";
    EXPECT_EQ(DifferingPixels(before, down, QRect(origin, QSize(100, 40))), 0) << "the click changed the window";

    // Alt+F4, then OK in the exit question.
    EXPECT_EQ(CloseWithAltF4(zorvex, main), 0) << "see " << log;

    const auto hive = readFile(desktop.SettingsFile());
    const std::string text(hive.begin(), hive.end());
    EXPECT_NE(text.find("MajorVersion"), std::string::npos) << "settings not written at exit:\n" << text;
    EXPECT_NE(text.find("AudioOutput1"), std::string::npos);
    EXPECT_NE(text.find("SkinNumber"), std::string::npos);
    EXPECT_TRUE(fs::exists(desktop.DataFolder() / "lists/list1.lst"));
}

} // namespace
