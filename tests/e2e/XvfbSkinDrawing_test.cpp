// The real program on a desktop with a window manager (Xvfb and openbox), both skins,
// in the window of the skin's size and maximised (the skin in the middle of the screen):
// the pop-up menus open at their buttons, a menu that closes leaves every control of
// the skin drawn, and accented capitals of a language file and of a folder keep their
// marks. Screenshots are kept under the build folder (e2e/skin_*.png).
#include "common/LibXmlParser.h"
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One of our skins: its index in the sorted skin list, its size, and a screen larger
// than it so that maximising has room to centre it.
struct SkinCase {
    const char *name;
    int index;
    QSize skin;
    QSize screen;
    fs::path Xml() const
    {
        return fs::path(ZORVEX_BIN_DIR) / (index == 0 ? "skins/zorvex_green.xml" : "skins/zorvex_green_1280x960.xml");
    }
};
const SkinCase kSkins[] = {{"800x600", 0, {800, 600}, {1024, 768}}, {"1280x960", 1, {1280, 960}, {1600, 1200}}};

// The value of an attribute of the first element of that kind bound to Action.
std::string SkinAttribute(const fs::path &xml, const std::string &kind, const std::string &action,
                          const std::string &attribute)
{
    TXmlParser parser;
    if (!parser.LoadFromFile(xml.string()))
        return {};
    parser.StartScan();
    while (parser.Scan())
        if ((parser.PartType() == ptEmptyTag || parser.PartType() == ptStartTag) && parser.PartName() == kind &&
            parser.Attributes().Value("action") == action)
            return parser.Attributes().Value(attribute);
    return {};
}

// The first row of Rect holding a pixel of exactly that colour (the skins draw their
// texts without smoothing); -1 when none does.
int InkTop(const QImage &picture, const QRect &rect, const QColor &colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (QColor(picture.pixel(x, y)) == colour)
                return y;
    return -1;
}

// One run of the program on its own desktop, from a program folder of its own (so that
// a test may add languages), with a settings file written beforehand.
class SkinDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_DESKTOP();
        TestApplication();
    }
    void TearDown() override
    {
        if (zorvex)
            Stop();
    }

    void InstallProgram()
    {
        program = dir / "program";
        InstallProgramCopy(program);
        std::error_code ec;
        fs::create_hard_link(fs::path(ZORVEX_BIN_DIR) / "zorvex", program / "zorvex", ec);
        if (ec)
            fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "zorvex", program / "zorvex");
    }

    // Starts zorvex on a screen of that size with these settings, declines the question
    // about adding songs, and waits until the start picture has gone.
    void Start(const std::string &name, const SkinCase &skin, const std::string &settings)
    {
        run = dir / name;
        desktop = std::make_unique<XvfbDesktop>(run, 640,
                                                std::to_string(skin.screen.width()) + "x" +
                                                    std::to_string(skin.screen.height()) + "x24");
        ASSERT_TRUE(desktop->Ready()) << "Xvfb or openbox did not start; see " << run;
        fs::create_directories(desktop->SettingsFile().parent_path());
        writeFile(desktop->SettingsFile(),
                  "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ni:SkinNumber=" + std::to_string(skin.index) + "\n" +
                      settings);
        log = Artefacts() / ("skin_" + name + ".log");
        zorvex = std::make_unique<Process>(std::vector<std::string>{(program / "zorvex").string()}, log);
        ASSERT_GT(zorvex->Pid(), 0);
        const std::string size = std::to_string(skin.skin.width()) + "x" + std::to_string(skin.skin.height());
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (main.empty() && std::chrono::steady_clock::now() < end) {
            for (const auto &id : ZorvexWindows())
                if (Geometry(id, "Geometry:") == size)
                    main = id;
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_FALSE(main.empty()) << "no main window; see " << log;
        // The start picture fades, then an empty song list asks whether to add songs:
        // declined. Done once no other window of the program is left.
        bool asked = false;
        const auto end2 = std::chrono::steady_clock::now() + 60s;
        for (int quiet = 0; quiet < 10 && std::chrono::steady_clock::now() < end2;) {
            const std::vector<std::string> others = Others();
            quiet = others.empty() && asked ? quiet + 1 : 0;
            for (const auto &id : ZorvexWindows())
                if (id != main && Windows("^about$").empty()) {
                    Tool({"xdotool", "windowactivate", "--sync", id});
                    Tool({"xdotool", "key", "Escape"});
                    asked = true;
                }
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(Others().empty()) << "a window of the program stayed over the main window; see " << log;
        origin = WindowPosition(main);
        std::this_thread::sleep_for(300ms);
    }

    void Stop()
    {
        EXPECT_EQ(QuitWithAltF4(*zorvex, main, 10000ms), 0) << "see " << log;
        zorvex.reset();
        desktop.reset();
        main.clear();
    }

    // Maximise and its question answered with OK: the window covers the screen and the
    // skin lies in its middle.
    void Maximise(const SkinCase &skin)
    {
        ClickAt(Element(skin, "button", "maximize").center());
        std::string box;
        for (int i = 0; i < 100 && box.empty(); ++i) {
            for (const auto &id : ZorvexWindows())
                if (id != main)
                    box = id;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(box.empty()) << "no question for maximise";
        Tool({"xdotool", "windowactivate", "--sync", box});
        Tool({"xdotool", "key", "Return"});
        const std::string full = std::to_string(skin.screen.width()) + "x" + std::to_string(skin.screen.height());
        for (int i = 0; i < 100 && Geometry(main, "Geometry:") != full; ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(Geometry(main, "Geometry:"), full);
        std::this_thread::sleep_for(500ms);
        origin = WindowPosition(main) + QPoint((skin.screen.width() - skin.skin.width()) / 2,
                                               (skin.screen.height() - skin.skin.height()) / 2);
    }

    // The 1280x960 edition is the 800x600 design, its lengths scaled by the loader.
    QRect Element(const SkinCase &skin, const std::string &kind, const std::string &action) const
    {
        const QRect r = SkinElement(skin.Xml(), kind, action);
        const double k = skin.skin.width() / 800.0;
        const auto scaled = [k](int v) { return int(std::lround(v * k)); };
        return QRect(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
    }
    void MoveTo(QPoint skinPoint)
    {
        const QPoint p = origin + skinPoint;
        Tool({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
        std::this_thread::sleep_for(150ms);
    }
    void ClickAt(QPoint skinPoint)
    {
        MoveTo(skinPoint);
        Tool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(300ms);
    }
    QImage Shot(const std::string &name) { return desktop->Screenshot(Artefacts() / ("skin_" + name + ".png")); }

    // The visible windows of the program (menus included) other than the main window.
    std::vector<std::string> Others() const
    {
        std::vector<std::string> ids;
        for (auto &l : Lines(Tool({"xdotool", "search", "--onlyvisible", "--class", "."})))
            if (l.find_first_not_of("0123456789") == std::string::npos && l != main)
                ids.push_back(std::move(l));
        return ids;
    }
    std::string WaitPopup()
    {
        for (int i = 0; i < 50; ++i) {
            if (auto ids = Others(); !ids.empty())
                return ids.front();
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    bool WaitNoPopup()
    {
        for (int i = 0; i < 50; ++i) {
            if (Others().empty())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    TempDir dir;
    fs::path program = ZORVEX_BIN_DIR;
    fs::path run, log;
    std::unique_ptr<XvfbDesktop> desktop;
    std::unique_ptr<Process> zorvex;
    std::string main;
    QPoint origin;
};

// Both skins, both modes: the main menu and an effect slot's plug-in menu open at their
// button's top-left corner on the screen, and once a menu has closed every control is
// drawn as before it opened: deck B, the window buttons, the bottom bar.
TEST_F(SkinDesktop, MenusOpenAtTheirButtonsAndEveryControlIsDrawnAfterThemInBothModes)
{
    InstallProgram();
    for (const SkinCase &skin : kSkins)
        for (const bool maximised : {false, true}) {
            const std::string name = std::string(skin.name) + (maximised ? "_maximised" : "_normal");
            SCOPED_TRACE(name);
            ASSERT_NO_FATAL_FAILURE(Start(name, skin, ""));
            if (maximised) {
                ASSERT_NO_FATAL_FAILURE(Maximise(skin));
            }
            const std::vector<QRect> drawn = {
                Element(skin, "button", "deckb_play_pause"), Element(skin, "button", "deckb_cue"),
                Element(skin, "button", "minimize"),         Element(skin, "button", "close"),
                Element(skin, "button", "random"),           Element(skin, "button", "autodj"),
                Element(skin, "textarea", "record_time")};
            for (const char *button : {"menu", "deckb_fx_load1"}) {
                SCOPED_TRACE(button);
                const QRect at = Element(skin, "button", button);
                ASSERT_FALSE(at.isEmpty());
                MoveTo(at.center());
                const QImage before = Shot(name + "_before_" + button);
                Tool({"xdotool", "click", "1"});
                const std::string menu = WaitPopup();
                ASSERT_FALSE(menu.empty()) << "no menu; see " << log;
                Shot(name + "_" + button);
                EXPECT_EQ(WindowPosition(menu), origin + at.topLeft()) << "the menu is not at its button";
                Tool({"xdotool", "key", "Escape"});
                ASSERT_TRUE(WaitNoPopup());
                std::this_thread::sleep_for(500ms);
                const QImage after = Shot(name + "_after_" + button);
                ASSERT_FALSE(before.isNull() || after.isNull());
                for (const QRect &r : drawn) {
                    ASSERT_FALSE(r.isEmpty());
                    EXPECT_EQ(DifferingPixels(before, after, r.translated(origin)), 0)
                        << "the control at " << r.x() << "," << r.y() << " is not drawn as before the menu";
                }
            }
            Stop();
        }
}

// Labels, buttons' texts and the browser tree keep the marks of accented capitals: a
// language file in ISO-8859-15 and a folder with accented letters, against the same
// words without accents. The marks rise above the plain letters' tops.
TEST_F(SkinDesktop, AccentedCapitalsKeepTheirMarks)
{
    InstallProgram();
    // Sorted after "english.xml": indices 1 and 2.
    const std::string head = "<languagestrings targetversion=\"5\" language=\"";
    writeFile(program / "languages/x_accents.xml",
              "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n" + head + "accents\">\n"
              "<label action=\"ba_menu\" value=\"M\xC9N\xDC\"/>\n"
              "<label action=\"ba_random\" value=\"R\xC2ND\xD1M\"/>\n"
              "<label action=\"ta_lists_browser\" value=\"\xC9\xD1\xDC\xC2\"/>\n"
              "</languagestrings>\n");
    writeFile(program / "languages/x_plain.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head + "plain\">\n"
              "<label action=\"ba_menu\" value=\"MENU\"/>\n"
              "<label action=\"ba_random\" value=\"RANDNM\"/>\n"
              "<label action=\"ta_lists_browser\" value=\"ENUA\"/>\n"
              "</languagestrings>\n");
    const SkinCase &skin = kSkins[0];
    const fs::path xml = skin.Xml();
    const QRect tree = SkinElement(xml, "listsview", "");
    ASSERT_FALSE(tree.isEmpty());
    // Row 5 of the tree is the desktop folder (after Global Browser, Database, Lists,
    // History and Explorer); a press opens it, and its one folder is row 6.
    const int rowPitch = 18, topMargin = 5;
    const QRect folderRow(tree.x() + 20, tree.y() + topMargin + 6 * rowPitch, tree.width() - 40, rowPitch);
    struct Text {
        const char *what;
        QRect rect;
        QColor colour;
    };
    const auto colour = [&](const char *kind, const char *action, const char *attribute) {
        return QColor(QString::fromStdString(SkinAttribute(xml, kind, action, attribute)));
    };
    const std::vector<Text> texts = {
        {"a button's label", SkinElement(xml, "button", "menu"), colour("button", "menu", "fontcolor")},
        {"a button's label", SkinElement(xml, "button", "random"), colour("button", "random", "fontcolor")},
        {"a label", SkinElement(xml, "textarea", "ta_lists_browser"),
         colour("textarea", "ta_lists_browser", "fontcolor")},
        {"a folder in the browser tree", folderRow, colour("listsview", "", "textcolor")}};

    std::map<bool, QImage> shots;
    for (const bool accented : {false, true}) {
        const std::string name = accented ? "accents" : "plain";
        // A fresh home each time, with its one desktop folder.
        const fs::path desk = dir / name / "home/Desktop" / (accented ? "\xC3\x89lectro \xC3\x9C" "ber" : "Electro Uber");
        fs::create_directories(desk);
        ASSERT_NO_FATAL_FAILURE(Start(name, skin, "i:LangNumber=" + std::string(accented ? "1" : "2") + "\n"));
        ClickAt(QPoint(tree.x() + 40, tree.y() + topMargin + 5 * rowPitch + rowPitch / 2));
        // The pointer away from every text before the picture.
        MoveTo(QPoint(tree.x() + tree.width() / 2, tree.bottom() - 30));
        std::this_thread::sleep_for(500ms);
        // The skin's own picture, wherever the window lay.
        shots[accented] = Shot(name).copy(QRect(origin, skin.skin));
        Stop();
    }
    ASSERT_FALSE(shots[false].isNull() || shots[true].isNull());
    for (const Text &t : texts) {
        ASSERT_FALSE(t.rect.isEmpty()) << t.what;
        const int plain = InkTop(shots[false], t.rect, t.colour), marked = InkTop(shots[true], t.rect, t.colour);
        ASSERT_GE(plain, 0) << t.what << ": no text drawn";
        EXPECT_LT(marked, plain) << t.what << " at " << t.rect.x() << "," << t.rect.y()
                                 << ": no mark above the accented capitals";
        EXPECT_GT(DifferingPixels(shots[false], shots[true],
                                  QRect(t.rect.left(), t.rect.top(), t.rect.width(), plain - t.rect.top())),
                  0)
            << t.what << ": the pictures do not differ above the letters";
    }
}

} // namespace
