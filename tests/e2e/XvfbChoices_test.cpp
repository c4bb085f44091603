// The user's choices outlive a fallback, on a real desktop (Xvfb with openbox): a start
// on a screen too small for the chosen skin shows the default skin for that run and
// says why, and the next start on a screen large enough comes up in the chosen skin.
// Screenshots: e2e/choices_*.png in the build folder.
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(XvfbChoices, AScreenTooSmallForOneRunKeepsTheChosenSkin)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    const fs::path artefacts = Artefacts();
    TempDir dir;
    const std::string chosen = "s:SkinFileName=zorvex_green_1280x960.xml\n";
    {
        XvfbDesktop desktop(dir.path()); // 1024x768
        ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        fs::create_directories(desktop.SettingsFile().parent_path());
        writeFile(desktop.SettingsFile(),
                  "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ni:SkinNumber=1\n" + chosen);
        const fs::path log = artefacts / "choices_small.log";
        Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        // The box that says the skin needs a larger screen is answered on the way.
        const std::string main = WaitForWindow("800x600", true, 90s);
        ASSERT_FALSE(main.empty()) << "no 800x600 window; see " << log;
        AnswerAddSongsQuestion(main, "Escape");
        desktop.Screenshot(artefacts / "choices_small_screen.png");
        EXPECT_EQ(QuitWithAltF4(zorvex, main, 10s), 0) << "see " << log;
        const std::string settings = Text(desktop.SettingsFile());
        EXPECT_NE(settings.find(chosen), std::string::npos) << "the fallback was stored:\n" << settings;
    }
    {
        XvfbDesktop desktop(dir.path(), 90, "1280x1024x24");
        ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        const fs::path log = artefacts / "choices_large.log";
        Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        const std::string main = WaitForWindow("1280x960", true, 90s);
        ASSERT_FALSE(main.empty()) << "the chosen skin did not come back on the larger screen; see " << log;
        AnswerAddSongsQuestion(main, "Escape");
        desktop.Screenshot(artefacts / "choices_large_screen.png");
        EXPECT_EQ(QuitWithAltF4(zorvex, main, 10s), 0) << "see " << log;
    }
}
