// The texts of a whole start: the question after the start picture, a language chosen
// (and a start in it), the window captions, the settings dialog and the about box as
// drawn (screenshots under the build folder, "screens/"), and the settings that follow
// their device or are written for other programs.
#include "app/AboutUnit.h"
#include "app/ChooseFolder.h"
#include "app/LOCK_.h"
#include "app/MainFormLists.h"
#include "app/MainFormListsPart.h"
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/config.h"
#include "common/ZQReg.h"
#include "platform/SingleInstance.h"
#include "skin/QORskins.h"
#include "skin/QORActions.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TinySkin.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <cmath>
#include <sstream>
#include <sys/stat.h>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// A user and an installed program of their own, made fresh for each start.
class TextsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication &app = TestApplication();
        (void)app;
        QApplication::setQuitOnLastWindowClosed(false);
        InstallProgramCopy(program);
        SetMessageSink([this](TMessageKind kind, const std::string &text, bool question) {
            messages.push_back(text);
            kinds.push_back(kind);
            return question ? answer : true;
        });
    }
    void TearDown() override
    {
        EndZorvex();
        SetMessageSink(nullptr);
    }
    bool Start()
    {
        TStartOptions o;
        o.ProgramFolder = program.string();
        return StartZorvex(o);
    }
    // Shuts the program down as the user does (the exit question answered OK).
    void Quit()
    {
        answer = true;
        MainForm->close();
        EndZorvex();
    }
    int Said(const std::string &text) const { return int(std::count(messages.begin(), messages.end(), text)); }
    void PreSet(const std::function<void(TRegZQ &)> &use)
    {
        TRegZQ r;
        r.SetRootKeyNumber(2);
        r.SetPath(SettingsKey);
        use(r);
    }
    // Runs the event loop (the display tick with it) until Done or the time is up.
    static bool RunUntil(const std::function<bool()> &Done, int Ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (!Done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Done();
    }
    // A second language: our English file with every text marked by a leading "~".
    void WriteMarkedLanguage()
    {
        const std::vector<uint8_t> bytes = readFile(program / "languages" / "english.xml");
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string marked, line;
        while (std::getline(in, line)) {
            if (const size_t at = line.find("language=\"english\""); at != std::string::npos)
                line.replace(at, 18, "language=\"marked\"");
            if (const size_t at = line.find("value=\""); at != std::string::npos)
                line.insert(at + 7, "~");
            marked += line + "\n";
        }
        writeFile(program / "languages" / "marked.xml", marked);
    }
    static int LanguageNamed(const std::string &name)
    {
        for (int i = 0; i < LanguageCount; ++i)
            if (Languages[i].Name == name)
                return i;
        return -1;
    }
    static fs::path Screens()
    {
        const fs::path p = fs::path(ZORVEX_BIN_DIR).parent_path() / "screens";
        fs::create_directories(p);
        return p;
    }

    TempDir dir;
    fs::path program = dir / "program";
    TestUserFolders user{dir};
    std::vector<std::string> messages;
    std::vector<TMessageKind> kinds;
    bool answer = true;
};

std::string TextOf(const char *keyword)
{
    const int t = FindTextAction(keyword);
    return t >= 0 && TextActions[t] ? TextActions[t]->GetText() : std::string("<no ") + keyword + ">";
}

QLineEdit *SearchBoxOf(QWidget *window)
{
    const auto boxes = window->findChildren<QLineEdit *>();
    return boxes.size() == 1 ? boxes.front() : nullptr;
}

// The question comes once the start picture has faded, asked as information; OK opens the
// add-folder dialog, Cancel does not; a list with songs is not asked about.
TEST_F(TextsFixture, AnEmptyListIsOfferedAFolderOnceTheStartPictureHasFaded)
{
    const fs::path song = dir / "home" / "tone.wav";
    writeWav(song, std::vector<int16_t>(4410 * 2, 1000), 2, 44100);
    struct Case {
        const char *name;
        bool withSong;
        bool ok;
        int asked;
        bool dialogOpen;
    } cases[] = {{"empty list, OK", false, true, 1, true},
                 {"empty list, Cancel", false, false, 1, false},
                 {"a list with a song", true, true, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        kinds.clear();
        answer = c.ok;
        ASSERT_TRUE(Start());
        ASSERT_TRUE(AboutForm->Fading()) << "the start picture fades after the start";
        if (c.withSong) {
            MainFormListsPart()->Lists().AddSong(song.string(), false, MainFormListsPart()->ListControl().CurrentList());
            ASSERT_EQ(MainFormListsPart()->ListControl().GetList(0)->RowCount(), 1);
        } else {
            ASSERT_EQ(MainFormListsPart()->ListControl().GetList(0)->RowCount(), 0);
        }
        EXPECT_EQ(Said(UIString("main_addsongsquestion")), 0) << "asked before the fade ended";
        ASSERT_TRUE(RunUntil([] { return AboutForm->FadeFinished(); }));
        RunUntil([] { return false; }, 300); // a few more ticks: asked once only
        EXPECT_EQ(Said(UIString("main_addsongsquestion")), c.asked);
        if (c.asked) {
            EXPECT_EQ(kinds[size_t(std::find(messages.begin(), messages.end(), UIString("main_addsongsquestion")) -
                                   messages.begin())],
                      mkInformation);
        }
        EXPECT_EQ(AddDirForm->isVisible(), c.dialogOpen);
        EXPECT_EQ(MainForm->isEnabled(), !c.dialogOpen);
        if (AddDirForm->isVisible())
            AddDirForm->hide();
        Quit();
    }
}

// Choosing a language re-words the texts that show a language's word: the empty decks'
// names, the cut-off texts of filters that are off, the search box, the column captions
// of every list; a filter that is on keeps its frequency. A start in that language shows
// them in it from the first.
TEST_F(TextsFixture, ALanguageRewordsTheDecksFiltersSearchBoxAndColumnCaptions)
{
    WriteMarkedLanguage();
    ASSERT_TRUE(Start());
    const int marked = LanguageNamed("marked");
    ASSERT_GE(marked, 0);
    EXPECT_EQ(TextOf("decka_songname"), UIString("main_deckempty"));
    const int filterB = FindSliderAction("deckb_cutoff_filter");
    ASSERT_GE(filterB, 0);
    SliderActions[filterB]->SetPosition(-1); // deck B's filter on: a frequency, no word
    QCoreApplication::processEvents();
    const std::string frequency = TextOf("deckb_cutoff");
    ASSERT_NE(frequency, UIString("main_filteroff"));

    const auto expectMarked = [&](bool filterOn) {
        EXPECT_EQ(TextOf("decka_songname"), "~DECK EMPTY");
        EXPECT_EQ(TextOf("deckb_songname"), "~DECK EMPTY");
        EXPECT_EQ(TextOf("decka_cutoff"), "~FILTER OFF");
        EXPECT_EQ(TextOf("deckb_cutoff"), filterOn ? frequency : "~FILTER OFF");
        QLineEdit *search = SearchBoxOf(MainForm);
        ASSERT_NE(search, nullptr);
        if (!MainFormListsPart()->Lists().SearchTyping()) {
            EXPECT_EQ(search->text().toStdString(),
                      "~" + std::string(EnglishUIStrings[LanguageKeyIndex("main_pressspace")]));
        }
        EXPECT_EQ(search->toolTip().toStdString(), UIString("ls_search"));
        EXPECT_EQ(search->placeholderText().toStdString(), UIString("ls_search"));
        TListeZQ &lists = MainFormListsPart()->ListControl();
        ASSERT_GE(lists.ListCount(), 4);
        for (int i = 1; i <= lists.ListCount(); ++i) {
            const TLista &l = *lists.GetList(i);
            SCOPED_TRACE("list " + std::to_string(i));
            for (const auto &[column, key] : std::vector<std::pair<int, const char *>>{
                     {ColBpm, "tag_bpm"}, {ColGenre, "tag_genre"}, {ColComment, "tag_comment"},
                     {ColAlbum, "tag_album"}, {ColPath, "tag_filename"}})
                EXPECT_EQ(l.GetColumn(column)->Caption, UIString(key));
            const std::string name = l.GetColumn(ColName)->Caption;
            EXPECT_EQ(name.rfind("~Artist - ~Title", 0), 0u) << name;
            if (i == lists.CurrentList()) {
                EXPECT_NE(name.find("~EMPTY"), std::string::npos) << name;
            }
        }
    };
    MainFormListsPart()->EndSearch(); // the prompt shows only while nobody types
    Configuration->SetLanguageIndex(marked);
    QCoreApplication::processEvents();
    expectMarked(true);

    // Back to English and again to the marked language: the words follow each time.
    Configuration->SetLanguageIndex(LanguageNamed("english"));
    QCoreApplication::processEvents();
    EXPECT_EQ(TextOf("decka_songname"), "DECK EMPTY");
    EXPECT_EQ(TextOf("decka_cutoff"), "FILTER OFF");
    Configuration->SetLanguageIndex(marked);
    QCoreApplication::processEvents();
    expectMarked(true);
    Configuration->findChild<QPushButton *>("OK")->click(); // what the next start comes up in
    Quit();

    // The next start comes up in the marked language, captions and search box included.
    ASSERT_TRUE(Start());
    ASSERT_EQ(Configuration->LanguageIndex(), marked);
    expectMarked(false);
}

// The settings dialog's group boxes carry the language's captions, and no window gets a
// caption of the application's added to its own.
TEST_F(TextsFixture, WindowAndGroupCaptionsAreTheLanguagesAlone)
{
    WriteMarkedLanguage();
    ASSERT_TRUE(Start());
    // Qt adds " — <display name>" to every caption on X11 once a display name is set;
    // without one it adds nothing.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    const std::pair<QWidget *, const char *> windows[] = {
        {Configuration, "Configuration"}, {AboutForm, "about"}, {LockForm, "Lock"}, {AddDirForm, "Add a folder"},
        {MainForm, "Zorvex"}};
    for (const auto &[window, caption] : windows)
        EXPECT_EQ(window->windowTitle().toStdString(), caption);

    const std::pair<const char *, const char *> groups[] = {{"GeneralGroupBox", "config_generalgroup"},
                                                            {"AOStep1_GroupBox", "config_audiooutputstep1group"},
                                                            {"AOStep2_GroupBox", "config_audiooutputstep2group"},
                                                            {"MSStep1_GroupBox", "config_midishortcutsgroup1"},
                                                            {"MSStep2_GroupBox", "config_midishortcutsgroup2"}};
    for (const int language : {LanguageNamed("english"), LanguageNamed("marked")}) {
        Configuration->SetLanguageIndex(language);
        for (const auto &[name, key] : groups) {
            auto *box = Configuration->findChild<QGroupBox *>(name);
            ASSERT_NE(box, nullptr) << name;
            EXPECT_FALSE(UIString(key).empty());
            EXPECT_EQ(box->title().toStdString(), UIString(key)) << name;
        }
    }
    EXPECT_EQ(Configuration->windowTitle().toStdString(), "~Configuration");
}

// Each visible text of a page has the room it needs inside the fixed dialog.
void ExpectEveryTextFits(QWidget *Dialog, QWidget *Page, const std::string &PageName)
{
    const QRect inside = Dialog->rect();
    for (QWidget *w : Page->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(Dialog) || w->inherits("QTreeWidget") || w->parentWidget()->inherits("QTreeWidget") ||
            w->parentWidget()->inherits("QAbstractScrollArea") || w->inherits("QScrollBar"))
            continue;
        const QRect r(w->mapTo(Dialog, QPoint(0, 0)), w->size());
        const std::string what = PageName + ": " + w->metaObject()->className() + " \"" +
                                 w->property("text").toString().toStdString() + "\"";
        EXPECT_TRUE(inside.contains(r)) << what << " lies outside the dialog";
        int needed = 0;
        if (auto *l = qobject_cast<QLabel *>(w)) {
            if (l->wordWrap() || l->text().isEmpty())
                continue;
            needed = l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin();
        } else if (auto *b = qobject_cast<QPushButton *>(w)) {
            needed = b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) + 8; // the frame
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            needed = b->sizeHint().width();
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            needed = g->fontMetrics().horizontalAdvance(g->title());
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            // A name list cuts a long entry in the middle on purpose: what it draws must fit.
            auto *names = dynamic_cast<TNameList *>(c);
            needed = c->fontMetrics().horizontalAdvance(names ? names->ShownText() : c->currentText()) + 24; // the arrow's room
        } else {
            continue;
        }
        EXPECT_LE(needed, w->width()) << what << " is cut";
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << what << " is squeezed";
    }
}

// The settings dialog as shown: every page (and the audio page's longest states) with
// nothing cut, every tab caption whole without scroll arrows. The pages are saved as
// pictures "<Shots>_pageN.png" to look at.
void ExpectTheSettingsDialogWhole(const std::string &Shots, const fs::path &Folder)
{
    const auto save = [&](const std::string &name) {
        Configuration->grab().save(QString::fromStdString((Folder / (Shots + "_" + name + ".png")).string()));
    };
    Configuration->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Configuration->size(), QSize(346, 425));
    auto *pages = Configuration->findChild<QTabWidget *>();
    ASSERT_NE(pages, nullptr);
    QTabBar *tabs = pages->tabBar();
    for (QToolButton *scroll : tabs->findChildren<QToolButton *>())
        EXPECT_FALSE(scroll->isVisible()) << "the tab bar scrolls: a caption does not fit";
    for (int i = 0; i < pages->count(); ++i) {
        const QString caption = pages->tabText(i);
        EXPECT_LE(tabs->tabRect(i).right(), tabs->width()) << caption.toStdString();
        const QSize needed = tabs->fontMetrics().size(Qt::TextShowMnemonic, caption);
        EXPECT_GE(tabs->tabRect(i).width(), needed.width()) << caption.toStdString();
        EXPECT_GE(tabs->tabRect(i).height(), needed.height()) << caption.toStdString();
        pages->setCurrentIndex(i);
        QCoreApplication::processEvents();
        ExpectEveryTextFits(Configuration, pages->widget(i), caption.toStdString());
        save("page" + std::to_string(i + 1));
    }
    // The audio page's longest states: split mode with its explanation, and an ASIO driver.
    pages->setCurrentIndex(1);
    auto *split = Configuration->findChild<QCheckBox *>("SplitMode");
    ASSERT_NE(split, nullptr);
    split->click();
    QCoreApplication::processEvents();
    ExpectEveryTextFits(Configuration, pages->widget(1), "Audio Output, split mode");
    save("page2_split");
    auto *interfaces = Configuration->findChild<QComboBox *>("audio_interface_select");
    ASSERT_NE(interfaces, nullptr);
    if (interfaces->count() > 1) {
        interfaces->setCurrentIndex(interfaces->count() - 1);
        QCoreApplication::processEvents();
        ExpectEveryTextFits(Configuration, pages->widget(1), "Audio Output, ASIO");
        save("page2_asio");
    }
    pages->setCurrentIndex(0);
    Configuration->hide();
}

// Our English texts fit the fixed 346 x 425 dialog: nothing cut on any page, every tab
// caption shown in full.
TEST_F(TextsFixture, TheSettingsDialogShowsEveryEnglishTextWhole)
{
    ASSERT_TRUE(Start());
    auto *skins = Configuration->findChild<QComboBox *>("sel_skin");
    ASSERT_NE(skins, nullptr);
    ASSERT_EQ(skins->currentText().toStdString(), DefaultSkinName) << "the longest name we ship";
    ExpectTheSettingsDialogWhole("settings", Screens());
}

// A language whose texts run 30 % longer than ours (every word a third longer) still
// fits the dialog; a skin name longer than its list is cut in the middle, so its start
// and its size stay readable, and the whole name is the list's tool tip.
TEST_F(TextsFixture, TheSettingsDialogFitsALanguageThirtyPercentLonger)
{
    const std::vector<uint8_t> bytes = readFile(program / "languages" / "english.xml");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string longer, line;
    while (std::getline(in, line)) {
        if (const size_t at = line.find("language=\"english\""); at != std::string::npos)
            line.replace(at, 18, "language=\"longer\"");
        if (const size_t at = line.find("value=\""); at != std::string::npos) {
            const size_t end = line.find('"', at + 7);
            std::string value, word;
            const auto flush = [&] {
                value += word + word.substr(0, (word.size() * 3 + 9) / 10);
                word.clear();
            };
            for (size_t i = at + 7; i < end; ++i) {
                const char ch = line[i];
                if (ch == '&') { // an entity ("&amp;") stays as it is
                    flush();
                    const size_t semicolon = line.find(';', i);
                    value += line.substr(i, semicolon + 1 - i);
                    i = semicolon;
                } else if (std::isalpha(static_cast<unsigned char>(ch)) && line[i - 1] != '\\') {
                    word += ch;
                } else {
                    flush();
                    value += ch;
                }
            }
            flush();
            line = line.substr(0, at + 7) + value + line.substr(end);
        }
        longer += line + "\n";
    }
    writeFile(program / "languages" / "longer.xml", longer);
    const std::string longName = "Zorvex green for the very large club screens";
    WriteTinySkin(program / "skins" / "long", longName);
    PreSet([](TRegZQ &r) { r.WriteString("LangFileName", "longer.xml"); });
    ASSERT_TRUE(Start());
    ASSERT_EQ(Languages[Configuration->LanguageIndex()].Name, "longer");
    ASSERT_EQ(UIString("config_generalsettingstab"), "GeneralGen SettingsSet");

    auto *skins = Configuration->findChild<TNameList *>("sel_skin");
    ASSERT_NE(skins, nullptr);
    const std::string full = longName + " (800x600) - [multi-language]";
    skins->setCurrentIndex(skins->findText(QString::fromStdString(full)));
    ASSERT_EQ(skins->currentText().toStdString(), full);
    ExpectTheSettingsDialogWhole("settings_longer", Screens());
    Configuration->show();
    QCoreApplication::processEvents();
    const std::string shown = skins->ShownText().toStdString();
    EXPECT_LT(shown.size(), full.size()) << "the whole name cannot fit: " << shown;
    EXPECT_EQ(shown.rfind("Zorvex green", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 16), "[multi-language]") << shown;
    EXPECT_EQ(skins->toolTip().toStdString(), full);
    Configuration->grab().save(QString::fromStdString((Screens() / "settings_longer_skin.png").string()));
    Configuration->hide();
}

// WCAG contrast of two colours.
double Contrast(QColor a, QColor b)
{
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The about box: its labels where the box places them (the two web labels side by side,
// apart), each readable on the picture behind it.
TEST_F(TextsFixture, TheAboutBoxLabelsSitInPlaceAndReadOnThePicture)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunUntil([] { return AboutForm->FadeFinished(); }));
    AddDirForm->hide();
    AboutForm->ShowAsAboutBox();
    QCoreApplication::processEvents();
    const QImage shot = AboutForm->grab().toImage();
    shot.save(QString::fromStdString((Screens() / "about_box.png").string()));
    // The picture alone, to read the colour behind each label.
    std::map<QString, QLabel *> byText;
    for (QLabel *l : AboutForm->findChildren<QLabel *>())
        byText[l->text()] = l;
    for (QLabel *l : AboutForm->findChildren<QLabel *>())
        l->hide();
    const QImage picture = AboutForm->grab().toImage();
    for (QLabel *l : AboutForm->findChildren<QLabel *>())
        l->show();

    QLabel *maker = byText[TAboutForm::ShownAddress(TAboutForm::MakerAddress) + "   |"];
    QLabel *product = byText[TAboutForm::ShownAddress(TAboutForm::ProductAddress)];
    QLabel *mail = byText["support@zorvex.example.org"];
    QLabel *version = byText[QString::fromStdString("Zorvex 5.6  [" + UIString("month3") + " 2007]")];
    for (QLabel *l : {maker, product, mail, version})
        ASSERT_NE(l, nullptr);
    EXPECT_EQ(version->pos(), QPoint(8, 168));
    EXPECT_EQ(mail->pos(), QPoint(8, 194));
    EXPECT_EQ(maker->pos(), QPoint(8, 207));
    EXPECT_EQ(product->pos(), QPoint(84, 207));
    EXPECT_LE(maker->geometry().right(), product->geometry().left()) << "the web labels overlap";
    const QColor ink = maker->palette().color(QPalette::WindowText);
    for (QLabel *l : {maker, product, mail, version}) {
        EXPECT_TRUE(AboutForm->rect().contains(l->geometry())) << l->text().toStdString();
        EXPECT_EQ(l->palette().color(QPalette::WindowText), ink);
        double worst = 100;
        const QRect r = l->geometry();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                worst = std::min(worst, Contrast(ink, QColor(picture.pixel(x, y))));
        EXPECT_GE(worst, 4.5) << l->text().toStdString();
    }
    AboutForm->intro_imgClick();
}

// "CutoffFilterMode" is among the values written; the outputs are kept with their
// devices' names.
TEST_F(TextsFixture, SaveConfigurationWritesTheFilterModeAndTheOutputNames)
{
    ASSERT_TRUE(Start());
    ASSERT_GE(Configuration->AudioPage().O1, 1);
    const std::string first = Configuration->AudioPage().OutputEntries[size_t(Configuration->AudioPage().O1)];
    MainForm->SaveConfiguration();
    PreSet([&](TRegZQ &r) {
        EXPECT_EQ(r.ReadInteger("CutoffFilterMode", -1), 0);
        std::string name;
        r.ReadString("AudioOutput1Name", "<missing>", name);
        EXPECT_EQ(name, first);
        r.ReadString("AudioOutput2Name", "<missing>", name);
        EXPECT_EQ(name, Configuration->AudioPage().OutputName(Configuration->AudioPage().O2));
    });
}

// An output follows its device by name when the device's place in the list changed;
// a device that is gone is said and the default taken for the run, while the settings
// keep naming it; older settings without a name keep the place.
TEST_F(TextsFixture, AnOutputFollowsItsDeviceByName)
{
    ASSERT_TRUE(Start());
    const std::vector<std::string> entries = Configuration->AudioPage().OutputEntries;
    ASSERT_GE(entries.size(), 2u) << "the Null output is always there";
    const std::string device = entries[1];
    Quit();

    struct Case {
        const char *name;
        int index;
        const char *stored; // nullptr: no name (older settings)
        int expected;
        bool said;
        const char *kept; // the name the exit stores; nullptr: the one in use
    } cases[] = {{"the place moved past the list", int(entries.size()) + 2, device.c_str(), 1, false, nullptr},
                 {"the device is gone", 1, "USB Audio CODEC", 1, true, "USB Audio CODEC"},
                 {"older settings, the place stands", 1, nullptr, 1, false, nullptr},
                 {"older settings, a place past the list", int(entries.size()) + 2, nullptr, 0, false, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        fs::remove_all(dir / "home/.config");
        PreSet([&](TRegZQ &r) {
            r.WriteInteger("AudioOutput1", c.index);
            if (c.stored)
                r.WriteString("AudioOutput1Name", c.stored);
        });
        ASSERT_TRUE(Start());
        EXPECT_EQ(Configuration->AudioPage().O1, c.expected);
        const bool said = std::any_of(messages.begin(), messages.end(), [&](const std::string &m) {
            return m.find(c.stored ? c.stored : "\x01") != std::string::npos;
        });
        EXPECT_EQ(said, c.said);
        Quit();
        PreSet([&](TRegZQ &r) {
            std::string name;
            r.ReadString("AudioOutput1Name", "<missing>", name);
            EXPECT_EQ(name, c.kept ? c.kept : c.expected > 0 ? device : std::string());
        });
    }
}

// A skin editor writes "SkinTest" to the settings file and then asks: the request loads
// what the file names now, and the exit keeps it there (the program never changed it).
TEST_F(TextsFixture, TheTestSkinRequestReadsWhatTheOtherProgramJustWrote)
{
    WriteTinySkin(dir / "trial", "Trial");
    ASSERT_TRUE(Start());
    const fs::path hive = dir / "home/.config/zorvex/HKEY_CURRENT_USER.hive";
    UnloadSkin();
    fs::create_directories(hive.parent_path());
    writeFile(hive, "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ns:SkinTest=" + (dir / "trial").string() +
                        "\ni:SkinNumber=0\n");
    ASSERT_TRUE(SendInstanceRequest("zorvxmutex", {SkinTestMessage, SkinTestWParam, SkinTestLParam}));
    EXPECT_TRUE(RunUntil([] { return SkinLoaded(); }, 3000)) << "the skin the file names was not loaded";
    Quit();
    PreSet([&](TRegZQ &r) {
        std::string test;
        r.ReadString("SkinTest", "<missing>", test);
        EXPECT_EQ(test, (dir / "trial").string());
        EXPECT_EQ(r.ReadInteger("MajorVersion", -1), 5) << "the program's own values are written too";
    });
}

// The settings dialog left without OK, after Defaults and a skin and a language chosen,
// sets every page back to what is in use, on the window and in the exit's settings file:
// Escape and the window's close button alike.
TEST_F(TextsFixture, LeavingTheSettingsWithoutOkKeepsTheUsersChoices)
{
    WriteMarkedLanguage();
    WriteTinySkin(program / "skins" / "a_tiny", "Tiny");
    const std::map<std::string, bool> checks = {{"KeyTempoLock", false}, {"ShowHints", false},
                                                {"DisplayStdWave", false}, {"AutoBeatMatch", false},
                                                {"ResetDeckAfterLoad", false}, {"AutoSelectCue", false},
                                                {"CrossFaderCutMode", true}};
    const std::map<std::string, int> numbers = {
        {"PitchRange", 1}, {"BendRange", 5}, {"CrossFaderCurve", 100}, {"AudioBufferSize", 2}, {"AudioBuffers", 4}};
    const struct {
        const char *name;
        std::function<void()> leave;
    } ways[] = {{"Escape", [] { QTest::keyClick(Configuration, Qt::Key_Escape); }},
                {"the close button", [] { Configuration->close(); }}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        fs::remove_all(dir / "home/.config");
        PreSet([&](TRegZQ &r) {
            for (const auto &[value, on] : checks)
                r.WriteBool(value, on);
            for (const auto &[value, n] : numbers)
                r.WriteInteger(value, n);
        });
        ASSERT_TRUE(Start());
        const int skin = Configuration->SkinIndex(), language = Configuration->LanguageIndex();
        ASSERT_EQ(Languages[language].Name, "english");
        auto *skins = Configuration->findChild<QComboBox *>("sel_skin");
        auto *languages = Configuration->findChild<QComboBox *>("sel_language");
        auto *defaults = Configuration->findChild<QPushButton *>("SET_DEFAULTS");
        ASSERT_TRUE(skins && languages && defaults);

        MainForm->Setup1Click();
        defaults->click();
        skins->setCurrentIndex(skin == 0 ? 1 : 0);
        languages->setCurrentIndex(LanguageNamed("marked"));
        ASSERT_EQ(BendAmount, 200) << "Defaults did not act: the test shows nothing";
        ASSERT_NE(UIString("main_confirmexit"), "Quit Zorvex?");
        way.leave();
        EXPECT_FALSE(Configuration->isVisible());
        EXPECT_EQ(BendAmount, 500);
        EXPECT_EQ(CrossFaderCurveValue, 100);
        EXPECT_TRUE(CrossFaderCutModeOn);
        EXPECT_EQ(Configuration->SkinIndex(), skin);
        EXPECT_EQ(SkinList()[size_t(skin)].Name, DefaultSkinName);
        EXPECT_EQ(UIString("main_confirmexit"), "Quit Zorvex?") << "the language chosen stayed";
        Quit();

        PreSet([&](TRegZQ &r) {
            for (const auto &[value, on] : checks)
                EXPECT_EQ(r.ReadBool(value, !on), on) << value;
            for (const auto &[value, n] : numbers)
                EXPECT_EQ(r.ReadInteger(value, -1), n) << value;
            // Nothing was stored before: the default skin and English stay the choice.
            EXPECT_EQ(r.ReadInteger("SkinNumber", -9), -1);
            EXPECT_EQ(r.ReadInteger("LangNumber", -9), -1);
        });
    }
}

// The chosen skin and language are kept by their files: files added that sort before
// them change nothing at the next start; a chosen file that is gone gives way to the
// default skin and English.
TEST_F(TextsFixture, TheChosenSkinAndLanguageStayWhenFilesAreAdded)
{
    WriteMarkedLanguage();
    WriteTinySkin(program / "skins" / "m_tiny", "Tiny");
    ASSERT_TRUE(Start());
    Configuration->SetLanguageIndex(LanguageNamed("marked"));
    Configuration->SetSkinIndex(0);
    ASSERT_EQ(SkinList()[0].Name, "Tiny (800x600) - [multi-language]");
    Configuration->findChild<QPushButton *>("OK")->click();
    Quit();

    const std::vector<uint8_t> english = readFile(program / "languages" / "english.xml");
    std::string deutsch(english.begin(), english.end());
    deutsch.replace(deutsch.find("language=\"english\""), 18, "language=\"deutsch\"");
    writeFile(program / "languages" / "deutsch.xml", deutsch);
    WriteTinySkin(program / "skins" / "a_first", "First");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Languages[Configuration->LanguageIndex()].Name, "marked");
    EXPECT_EQ(UIString("main_confirmexit"), "~Quit Zorvex?") << "the labels are not the user's language";
    EXPECT_EQ(SkinList()[size_t(Configuration->SkinIndex())].Name, "Tiny (800x600) - [multi-language]");
    Quit();

    // Gone for one run: the default skin and English stand in for that run only, and the
    // choice comes back with the files.
    fs::rename(program / "languages" / "marked.xml", dir / "marked.xml");
    fs::rename(program / "skins" / "m_tiny.xml", dir / "m_tiny.xml");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Languages[Configuration->LanguageIndex()].Name, "english");
    EXPECT_EQ(SkinList()[size_t(Configuration->SkinIndex())].Name, DefaultSkinName);
    Quit();
    fs::rename(dir / "marked.xml", program / "languages" / "marked.xml");
    fs::rename(dir / "m_tiny.xml", program / "skins" / "m_tiny.xml");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Languages[Configuration->LanguageIndex()].Name, "marked");
    EXPECT_EQ(SkinList()[size_t(Configuration->SkinIndex())].Name, "Tiny (800x600) - [multi-language]");
}

// A skin wider than this screen (the offscreen one is 800 pixels wide) is told and the
// default skin shows for this run; the stored choice stays for a larger screen, until
// the user presses OK on another.
TEST_F(TextsFixture, ASkinTooWideForThisScreenStaysTheChoice)
{
    ASSERT_TRUE(fs::exists(program / "skins/zorvex_green_1280x960.xml")) << "the large skin is not installed";
    PreSet([&](TRegZQ &r) {
        r.WriteInteger("SkinNumber", 1); // the name decides
        r.WriteString("SkinFileName", "zorvex_green_1280x960.xml");
    });
    for (int run = 0; run < 2; ++run) {
        messages.clear();
        ASSERT_TRUE(Start());
        EXPECT_EQ(SkinList()[size_t(Configuration->SkinIndex())].Name, DefaultSkinName);
        EXPECT_EQ(Said("This skin requires a higher screen resolution !"), 1) << "run " << run;
        Quit();
        PreSet([&](TRegZQ &r) {
            std::string file;
            r.ReadString("SkinFileName", "", file);
            EXPECT_EQ(file, "zorvex_green_1280x960.xml") << "run " << run << ": the fallback was stored";
        });
    }
    ASSERT_TRUE(Start());
    const std::string shown = Configuration->SkinFileName();
    MainForm->Setup1Click();
    Configuration->findChild<QPushButton *>("OK")->click();
    Quit();
    PreSet([&](TRegZQ &r) {
        std::string file;
        r.ReadString("SkinFileName", "", file);
        EXPECT_EQ(file, shown) << "OK stores the skin shown";
    });
}

// A documents folder the user set that cannot be used: the start says where the data
// folder is instead, once for that setting.
TEST_F(TextsFixture, AnUnusableDocumentsFolderIsToldOnce)
{
    writeFile(dir / "home/plain-file", "not a folder");
    const struct {
        const char *name;
        std::string setting;
        const char *why;
    } cases[] = {{"under a file", (dir / "home/plain-file/Documents").string(), "a part of its path is a file"},
                 {"missing", (dir / "gone/Documents").string(), "there is no such folder"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv docs("XDG_DOCUMENTS_DIR", c.setting);
        for (int run = 0; run < 2; ++run) {
            messages.clear();
            ASSERT_TRUE(Start());
            const std::string data = (dir / "home/Zorvex Data").string();
            int told = 0;
            for (const auto &m : messages)
                if (m.find("\"" + c.setting + "\"") != std::string::npos) {
                    ++told;
                    EXPECT_NE(m.find(c.why), std::string::npos) << m;
                    EXPECT_NE(m.find("\"" + data + "\""), std::string::npos) << m;
                }
            EXPECT_EQ(told, run == 0 ? 1 : 0) << "run " << run;
            Quit();
        }
    }
}

} // namespace
