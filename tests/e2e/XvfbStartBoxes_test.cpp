// The boxes and dialogs of the start, on a desktop with a window manager (Xvfb and
// openbox), driven by real X input: a language file that was chosen at the last run and
// is damaged now brings its warning during the start. The warning (and a locked start's
// lock dialog) comes up in front of the start picture, which stays on top of the main
// window while it fades; once the warning is answered the start goes on: the clock runs
// and the picture fades away. Screenshots are kept under the build folder
// (e2e/start_boxes_*.png).
#include "tests/e2e/XvfbSupport.h"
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

const fs::path SkinXml = fs::path(ZORVEX_BIN_DIR) / "skins/zorvex_green.xml";

class StartBoxes : public ::testing::Test, protected ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_DESKTOP();
        // A program folder of our own, with a second language: our English file cut in
        // the middle of an element, as a write that stopped short leaves it. It sorts
        // after "english.xml", so it is language 1.
        program = dir / "program";
        InstallProgramCopy(program);
        std::error_code ec;
        fs::create_hard_link(fs::path(ZORVEX_BIN_DIR) / "zorvex", program / "zorvex", ec);
        if (ec)
            fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "zorvex", program / "zorvex");
        const auto english = readFile(program / "languages/english.xml");
        const std::string text(english.begin(), english.end());
        const size_t element = text.find("<hint ", text.size() / 2);
        ASSERT_NE(element, std::string::npos);
        writeFile(program / "languages/x_damaged.xml", text.substr(0, element + 20));

        desktop = std::make_unique<XvfbDesktop>(dir.path(), 760);
        ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << dir.path();
        music = std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", (dir / "home/Music").string());
        fs::create_directories(dir / "home/Music");
    }

    // Starts the program with the damaged language chosen (or Language), these settings
    // besides, and waits for its main window without answering anything.
    void Start(const std::string &name, const std::string &settings,
               const std::string &language = "i:LangNumber=1\ns:LangFileName=x_damaged.xml\n")
    {
        fs::create_directories(desktop->SettingsFile().parent_path());
        writeFile(desktop->SettingsFile(), "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\n" + language + settings);
        log = Artefacts() / ("start_boxes_" + name + ".log");
        zorvex = std::make_unique<Process>(std::vector<std::string>{(program / "zorvex").string()}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        main = WaitForWindow("800x600", false, 90s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        origin = WindowPosition(main);
    }
    // The first "Zorvex" window besides the main one, waited for; empty when none came.
    std::string WaitForBox(std::chrono::milliseconds timeout = 30000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto &id : ZorvexWindows())
                if (id != main)
                    return id;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    // Upper lies above Lower in the window manager's stacking order.
    ::testing::AssertionResult Above(const std::string &upper, const std::string &lower) const
    {
        const auto s = desktop->Stacking();
        const auto u = std::find(s.begin(), s.end(), upper), l = std::find(s.begin(), s.end(), lower);
        if (u == s.end() || l == s.end())
            return ::testing::AssertionFailure() << upper << " or " << lower << " is not stacked";
        if (u < l)
            return ::testing::AssertionFailure() << upper << " is under " << lower;
        return ::testing::AssertionSuccess();
    }
    QImage Shot(const std::string &name)
    {
        return desktop->Screenshot(Artefacts() / ("start_boxes_" + name + ".png"));
    }
    // The clock at the top of the window changes within a few seconds: the display tick runs.
    bool ClockRuns(const std::string &name)
    {
        const QRect clock = SkinElement(SkinXml, "textarea", "time").translated(origin);
        const QImage first = Shot(name + "_clock1");
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(100ms);
            if (i % 10 == 9 && DifferingPixels(first, Shot(name + "_clock2"), clock) > 0)
                return true;
        }
        return false;
    }

    fs::path program;
};

// A plain start and a locked one: the warning, and the lock dialog, are above the start
// picture; answering the warning lets the start go on.
TEST_F(StartBoxes, TheStartsWarningIsInFrontOfTheStartPictureAndTheStartGoesOn)
{
    struct Case {
        const char *what;
        const char *settings;
        bool locked;
    };
    const Case cases[] = {
        {"plain", "", false},
        {"locked", "i:Locked=1\ns:LockPassword=open\n", true},
    };
    // The MENU button of a start in English: a damaged language shows the same words
    // once its warning is answered (every text it did not give is the built-in English).
    const QRect menu = SkinElement(SkinXml, "button", "menu");
    ASSERT_FALSE(menu.isEmpty());
    QImage english;
    {
        ASSERT_NO_FATAL_FAILURE(Start("english", "", "i:LangNumber=0\ns:LangFileName=english.xml\n"));
        ASSERT_TRUE(StartPictureGone(30000ms)) << "see " << log;
        AnswerAddSongsQuestion(main, "Escape", 15000ms);
        std::this_thread::sleep_for(500ms);
        english = Shot("english_after");
        EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms), 0) << "see " << log;
        zorvex.reset();
        fs::remove_all(desktop->DataFolder());
    }
    const QRect englishMenu = menu.translated(origin);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(c.what, c.settings));
        const std::string picture = WaitWindow("^about$", 30000ms);
        ASSERT_FALSE(picture.empty()) << "no start picture; see " << log;
        std::string box = WaitForBox();
        ASSERT_FALSE(box.empty()) << "no warning about the damaged language file; see " << log;
        const std::string lock = c.locked ? WaitWindow("^Lock$") : std::string();
        if (c.locked) {
            ASSERT_FALSE(lock.empty()) << "no lock dialog; see " << log;
        }
        std::this_thread::sleep_for(1000ms); // the window manager has placed them all
        Shot(std::string(c.what) + "_warning");
        EXPECT_FALSE(Windows("^about$").empty()) << "the start picture went before the warning was answered";
        EXPECT_TRUE(Above(box, picture)) << "the warning is under the start picture";
        if (c.locked) {
            EXPECT_TRUE(Above(lock, picture)) << "the lock dialog is under the start picture";
        }
        // A click on the picture (the window manager raises what is clicked) leaves the
        // warning in front of it.
        const QPoint corner = WindowPosition(picture);
        PointAt(corner + QPoint(10, 10));
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(Above(box, picture)) << "a click on the start picture put it over the warning";
        if (c.locked) {
            EXPECT_TRUE(Above(lock, picture)) << "a click on the start picture put it over the lock dialog";
        }

        // Answered with a click on its OK button (at its lower right), as the user does:
        // the start goes on.
        PointAt(ClientRect(box).bottomRight() - QPoint(52, 23));
        Tool({"xdotool", "click", "1"});
        EXPECT_TRUE(WaitGone(box)) << "the warning did not take its answer";
        EXPECT_TRUE(StartPictureGone(15000ms)) << "the start picture did not fade after the warning; see " << log;
        EXPECT_TRUE(ClockRuns(c.what)) << "the clock stands still after the warning";
        const QImage after = Shot(std::string(c.what) + "_after");
        EXPECT_EQ(DifferingPixels(english.copy(englishMenu), after.copy(menu.translated(origin)),
                                  QRect(QPoint(0, 0), menu.size())),
                  0)
            << "the MENU button does not read as in English";
        if (c.locked) {
            // The lock dialog, now the main window's, stays in front of it after a click.
            EXPECT_FALSE(WaitGone(lock, 300ms)) << "the lock dialog went with the start picture";
            PointAt(origin + QPoint(480, 450));
            Tool({"xdotool", "click", "1"});
            std::this_thread::sleep_for(500ms);
            EXPECT_TRUE(Above(lock, main)) << "a click on the main window put it over the lock dialog";
            Tool({"xdotool", "windowactivate", "--sync", lock});
            Tool({"xdotool", "type", "--delay", "30", "open"});
            PressKeys({"Return"});
            EXPECT_TRUE(WaitGone(lock)) << "the password did not unlock; see " << log;
        }
        // The first start's question about adding songs, then the end.
        AnswerAddSongsQuestion(main, "Escape", 15000ms);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms), 0) << "see " << log;
        zorvex.reset();
        fs::remove_all(desktop->DataFolder());
    }
}

} // namespace
