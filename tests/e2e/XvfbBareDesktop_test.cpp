// The real program on an X server without a window manager (Xvfb alone), as on a kiosk
// or a bare session, driven by real X input: the add-folder dialog stays up and in
// front when the main window is clicked, the keyboard comes back to the main window
// when a dialog closes (Space starts a search, the shortcuts answer), and maximise
// covers the screen there as it does under a window manager (openbox). Screenshots are
// kept under the build folder (e2e/bare_*.png).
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

class BareDesktop : public ::testing::Test, protected ProgramOnDesktop {
protected:
    void SetUp() override { ZORVEX_SKIP_WITHOUT_DESKTOP(); }

    // Starts the program on a desktop of its own, waits until the start picture has
    // faded and declines the first start's question about adding songs. Windows get the
    // keyboard by X's input focus, which works with and without a window manager.
    void Start(const std::string &name, WindowManager manager)
    {
        music.reset();
        desktop.reset(); // the desktop before gives its environment back first
        desktop = std::make_unique<XvfbDesktop>(dir / name, 780, "1024x768x24", manager);
        ASSERT_TRUE(desktop->Ready()) << "Xvfb did not start; see " << dir.path();
        music = std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", (dir / name / "home/Music").string());
        fs::create_directories(dir / name / "home/Music");
        log = Artefacts() / ("bare_" + name + ".log");
        zorvex = std::make_unique<Process>(std::vector<std::string>{std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        main = WaitForWindow("800x600", false, 90s);
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        origin = WindowPosition(main);
        ASSERT_TRUE(StartPictureGone(15s)) << "the start picture never went away";
        ASSERT_FALSE(AnswerAddSongsQuestion(main, "Escape", 15000ms).empty()) << "no add-songs question";
        std::this_thread::sleep_for(500ms);
    }
    void Stop()
    {
        EXPECT_EQ(QuitWithAltF4(*zorvex, main, 15000ms, "windowfocus"), 0) << "see " << log;
        zorvex.reset();
    }

    QImage Shot(const std::string &name) { return desktop->Screenshot(Artefacts() / ("bare_" + name + ".png")); }
    // What the keys typed now change in the window's picture, within the skin element.
    bool KeysChange(const std::string &name, const QRect &skinRect, std::initializer_list<std::string> keys)
    {
        const QImage before = Shot(name + "_before");
        PressKeys(keys);
        std::this_thread::sleep_for(300ms);
        const QImage after = Shot(name);
        return !before.isNull() && !after.isNull() && DifferingPixels(before, after, skinRect.translated(origin)) > 0;
    }
    // The window that holds the keyboard, waited for a little (it moves after a close).
    bool KeyboardGoesTo(const std::string &id)
    {
        for (int i = 0; i < 30 && desktop->FocusWindow() != id; ++i)
            std::this_thread::sleep_for(100ms);
        return desktop->FocusWindow() == id;
    }
    bool OnTop(const std::string &id) const
    {
        const auto s = desktop->MappedStacking();
        return !s.empty() && s.back() == id;
    }
};

// The add-folder dialog holds against a click on the main window; closed, it hands the
// keyboard back, so Space starts a search. The settings, left with Escape, do the same.
TEST_F(BareDesktop, DialogsStayUpAndHandTheKeyboardBackWithoutAWindowManager)
{
    ASSERT_NO_FATAL_FAILURE(Start("dialogs", WindowManager::None));
    Click("add_dir");
    const std::string folder = WaitWindow("^Add a folder$");
    ASSERT_FALSE(folder.empty()) << "no add-folder dialog; see " << log;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(KeyboardGoesTo(folder)) << "the add-folder dialog opened without the keyboard";
    // A click on the song list, beside the dialog.
    const QRect covered = ClientRect(folder).translated(-origin);
    QPoint free;
    for (const QPoint p : {QPoint(720, 500), QPoint(480, 560), QPoint(200, 500), QPoint(780, 300)})
        if (!covered.contains(p)) {
            free = p;
            break;
        }
    ASSERT_FALSE(free.isNull());
    ClickAt(free);
    std::this_thread::sleep_for(700ms);
    Shot("add_folder_after_click");
    EXPECT_FALSE(WaitGone(folder, 300ms)) << "a click on the main window closed the add-folder dialog";
    EXPECT_TRUE(OnTop(folder)) << "the add-folder dialog is not in front after a click on the main window";
    EXPECT_TRUE(KeyboardGoesTo(folder)) << "the keyboard left the add-folder dialog; it is at "
                                        << desktop->FocusWindow();
    // Escape, to the window that holds the keyboard: the dialog goes, the keyboard is the
    // window's again, and Space starts a search that takes the typing.
    PressKeys({"Escape"});
    ASSERT_TRUE(WaitGone(folder)) << "the add-folder dialog did not take its Escape";
    EXPECT_TRUE(KeyboardGoesTo(main)) << "the keyboard went to " << desktop->FocusWindow()
                                      << ", not the main window, when the dialog closed";
    const QRect search = SkinElement(SkinXml, "search", "");
    ASSERT_FALSE(search.isEmpty());
    EXPECT_TRUE(KeysChange("search", search, {"space", "z", "z"})) << "Space did not start a search";
    PressKeys({"Escape"});

    // The settings, left with Escape: the keyboard back to the window, whose shortcuts
    // (the crossfader's keys) answer.
    Click("menu");
    PressKeys({"Down", "Down", "Return"});
    const std::string settings = WaitWindow("^Configuration$");
    ASSERT_FALSE(settings.empty()) << "no settings dialog; see " << log;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(KeyboardGoesTo(settings));
    PressKeys({"Escape"});
    ASSERT_TRUE(WaitGone(settings)) << "the settings did not take their Escape";
    EXPECT_TRUE(KeyboardGoesTo(main)) << "the keyboard went to " << desktop->FocusWindow()
                                      << ", not the main window, when the settings closed";
    const QRect fader = SkinElement(SkinXml, "slider", "crossfader");
    EXPECT_TRUE(KeysChange("after_settings", fader, {"Left", "Left", "Left", "Left"}))
        << "the crossfader's keys do nothing after the settings";
    Stop();
}

// Maximise answered OK covers the screen, the skin in the middle; the next press
// returns to the skin's size. With and without a window manager.
TEST_F(BareDesktop, MaximiseCoversTheScreenWithOrWithoutAWindowManager)
{
    struct Case {
        const char *what;
        WindowManager manager;
    };
    for (const Case &c : {Case{"openbox", WindowManager::Openbox}, Case{"bare", WindowManager::None}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(std::string("maximise_") + c.what, c.manager));
        Click("maximize");
        std::string box;
        for (int i = 0; i < 100 && box.empty(); ++i) {
            for (const auto &id : ZorvexWindows())
                if (id != main)
                    box = id;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(box.empty()) << "no question before the maximise; see " << log;
        Tool({"xdotool", "windowfocus", "--sync", box});
        PressKeys({"Return"});
        for (int i = 0; i < 50 && ClientRect(main) != QRect(0, 0, 1024, 768); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(ClientRect(main), QRect(0, 0, 1024, 768)) << "the window does not cover the screen";
        const QImage full = Shot(std::string("maximised_") + c.what);
        ASSERT_FALSE(full.isNull());
        EXPECT_EQ(QColor(full.pixel(5, 5)), QColor(Qt::black)) << "outside the skin is not the window's black";
        origin = QPoint((1024 - 800) / 2, (768 - 600) / 2);
        const QRect play = SkinElement(SkinXml, "button", "decka_play_pause").translated(origin);
        EXPECT_NE(QColor(full.pixel(play.center())), QColor(Qt::black)) << "the skin is not in the middle";
        Click("maximize");
        for (int i = 0; i < 50 && ClientRect(main).size() != QSize(800, 600); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(ClientRect(main).size(), QSize(800, 600)) << "the second press did not return";
        origin = WindowPosition(main);
        Shot(std::string("restored_") + c.what);
        Stop();
    }
}

} // namespace
