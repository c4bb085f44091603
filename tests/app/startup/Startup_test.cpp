// Whole starts of the program in temporary home, settings and runtime folders, with a
// program folder made of the built files: what start-up makes, refuses and reads back,
// and what shut-down writes. Message boxes are taken by a sink that records them.
#include "app/AboutUnit.h"
#include "app/ChooseFolder.h"
#include "app/EditBPMunit.h"
#include "app/TAGEditor.h"
#include "app/LOCK_.h"
#include "platform/PasswordHash.h"
#include "app/MainFormDeck.h"
#include "app/MainFormLists.h"
#include "app/MainFormListsPart.h"
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/SessionGuard.h"
#include "app/config.h"
#include "app/configShortcuts.h"
#include "common/ZQReg.h"
#include "engine/QORASIOoutput.h"
#include "engine/QORSoundCore.h"
#include "engine/QORDSoutput.h"
#include "engine/QORmixer.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TinySkin.h"
#include "tests/media/tags/FileSizeLimit.h"
#include "skin/QORskins.h"
#include "skin/ZQLista.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORActions.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QHeaderView>
#include <QTreeWidget>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <csignal>
#include <thread>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

QApplication &App()
{
    QApplication &app = TestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// A user and an installed program of their own, made fresh for each start.
class StartFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        home = dir / "home";
        program = dir / "program";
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
    bool Said(const std::string &text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    fs::path Data() const { return home / "Zorvex Data"; }
    // The settings file, opened the way the program opens it: values written before a
    // start, or read after one.
    void PreSet(const std::function<void(TRegZQ &)> &use)
    {
        TRegZQ r;
        r.SetRootKeyNumber(2);
        r.SetPath(SettingsKey);
        use(r);
    }
    void AddSkin(const std::string &base, const std::string &name)
    {
        WriteTinySkin(program / "skins" / base, name);
    }

    TempDir dir;
    fs::path home, program;
    TestUserFolders user{dir};
    std::vector<std::string> messages;
    std::vector<TMessageKind> kinds; // of each message
    bool answer = true;
};

TEST_F(StartFixture, FreshStartMakesTheDataFolderAndFirstRunCopies)
{
    ASSERT_TRUE(Start()) << (messages.empty() ? "" : messages.front());
    for (const char *f : {"lists/list1.lst", "lists/list2.lst", "lists/list3.lst", "lists/list4.lst",
                          "lists/lists.ssa", "shortcuts/lastest_shortcuts.xml"})
        EXPECT_TRUE(fs::exists(Data() / f)) << f;
    EXPECT_FALSE(Said("can NOT find any valid skins !"));
    EXPECT_FALSE(Said("can NOT find any valid languages !"));
    EXPECT_TRUE(SkinLoaded()) << "the default skin loads at the first start";
    ASSERT_GE(Configuration->SkinIndex(), 0);
    EXPECT_EQ(SkinList()[Configuration->SkinIndex()].Name, DefaultSkinName);
    EXPECT_TRUE(AudioRunning.load());
    ASSERT_NE(Configuration, nullptr);
    // The Null output is the only device here: it is output 1, and no output 2.
    EXPECT_EQ(Configuration->AudioPage().O1, 1);
    EXPECT_EQ(Configuration->AudioPage().O2, 0);
    EXPECT_GT(Mixer->SubChunkCount.load(), 0) << "the loaders must be woken every few hundred frames";
    EXPECT_NE(Configuration->LanguageIndex(), -1);
    EXPECT_EQ(UIString("main_confirmexit"), "Quit Zorvex?");
}

// Under umask 000 the data folder, its sub-folders and the files the program writes
// there are the user's alone; a link planted in a list file's place is replaced by the
// list at the save, and what it pointed to is left as it was.
TEST_F(StartFixture, UnderAnOpenUmaskTheDataFolderIsTheUsersAlone)
{
    const auto modeOf = [](const fs::path &p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    const mode_t oldMask = umask(0);
    const bool started = Start();
    umask(oldMask);
    ASSERT_TRUE(started) << (messages.empty() ? "" : messages.front());
    for (const fs::path &f : {Data(), Data() / "lists", Data() / "shortcuts"})
        EXPECT_EQ(modeOf(f), 0700u) << f;
    for (const char *f : {"lists/list1.lst", "lists/lists.ssa", "shortcuts/lastest_shortcuts.xml"})
        EXPECT_EQ(modeOf(Data() / f), 0600u) << f;
    EndZorvex();

    const fs::path victim = dir / "victim.lst";
    fs::copy_file(Data() / "lists/list3.lst", victim);
    const auto victimBytes = readFile(victim);
    fs::remove(Data() / "lists/list3.lst");
    fs::create_symlink(victim, Data() / "lists/list3.lst");
    ASSERT_TRUE(Start());
    EndZorvex();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Data() / "lists/list3.lst")));
    EXPECT_EQ(modeOf(Data() / "lists/list3.lst"), 0600u);
    EXPECT_EQ(readFile(victim), victimBytes);
}

// Something that is not a file in the effects cache's place (a FIFO no one writes to,
// a link to an endless device) holds up neither the start nor its memory: the search
// runs in full and a sound cache replaces it.
TEST_F(StartFixture, AnEffectsCacheThatIsNoFileDoesNotHoldUpTheStart)
{
    const fs::path cache = home / ".cache/zorvex/effects.cache";
    struct TPlanted {
        const char *What;
        std::function<void()> Make;
    } planted[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", cache); }},
    };
    for (const TPlanted &p : planted) {
        SCOPED_TRACE(p.What);
        fs::create_directories(cache.parent_path());
        fs::remove(cache);
        p.Make();
        // Should the search block on the FIFO, a writer that opens and closes it ends the
        // read, so that the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) {
                const int fd = open(cache.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const bool started = Start();
        const bool inTime = std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
        done = true;
        watchdog.join();
        EXPECT_TRUE(started) << (messages.empty() ? "" : messages.front());
        EXPECT_TRUE(inTime) << "the start waited on the effects cache";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
        EndZorvex();
    }
}

TEST_F(StartFixture, ExistingDataIsNotCopiedOver)
{
    fs::create_directories(Data() / "lists");
    fs::create_directories(Data() / "shortcuts");
    writeFile(Data() / "lists/list1.lst", std::string("mine"));
    writeFile(Data() / "shortcuts/lastest_shortcuts.xml", std::string("<shortcuts targetversion=\"5\"/>"));
    ASSERT_TRUE(Start());
    // "mine" is no list file: the lists keep it aside, whole, instead of the copy.
    const fs::path kept = fs::exists(Data() / "lists/list1.lst.damaged") ? Data() / "lists/list1.lst.damaged"
                                                                         : Data() / "lists/list1.lst";
    const auto list = readFile(kept);
    EXPECT_EQ(std::string(list.begin(), list.end()), "mine");
    EXPECT_TRUE(fs::exists(Data() / "lists/list2.lst"));
}

TEST_F(StartFixture, AMissingInstalledFileEndsTheStart)
{
    for (const char *name : {"exclude_vst_plugins.txt", "lists/default.lst", "OpenAsio.dll"}) {
        SCOPED_TRACE(name);
        const fs::path kept = dir / "kept";
        fs::rename(program / name, kept);
        messages.clear();
        EXPECT_FALSE(Start());
        EXPECT_TRUE(Said("Some files are missing ! Please reinstall !!!"));
        EXPECT_TRUE(ClosingFlag);
        EXPECT_EQ(MainForm, nullptr) << "no window before the installation is whole";
        EndZorvex();
        fs::rename(kept, program / name);
    }
}

TEST_F(StartFixture, AnXcoreWithoutItsEntryPointsIsRefusedWithAReason)
{
    fs::remove(program / "xcore.dll");
    fs::create_symlink(fs::path(ZORVEX_BIN_DIR) / "DXplg.dll", program / "xcore.dll");
    EXPECT_FALSE(Start());
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("init_audio_io"), std::string::npos) << messages.back();
    EXPECT_NE(messages.back().find("xcore.dll"), std::string::npos) << messages.back();
}

TEST_F(StartFixture, ASecondCopyIsRefusedAndTheFirstKeepsItsLock)
{
    TSingleInstance first;
    ASSERT_TRUE(first.Acquire("zorvxmutex"));
    EXPECT_FALSE(Start());
    EXPECT_TRUE(Said("Zorvex is already opened !"));
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], mkPlain) << "a plain box, without a warning icon";
    EXPECT_FALSE(fs::exists(Data())) << "the second copy must stop before touching anything";
    // The first still answers requests.
    EXPECT_TRUE(SendInstanceRequest("zorvxmutex", {SkinTestMessage, SkinTestWParam, SkinTestLParam}));
    const auto requests = first.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Message, SkinTestMessage);
    EXPECT_EQ(requests[0].LParam, 963);
}

TEST_F(StartFixture, NoSkinIsSaidAndTheStartGoesOn)
{
    fs::remove_all(program / "skins");
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Said("can NOT find any valid skins !"));
    EXPECT_FALSE(SkinLoaded());
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_TRUE(AudioRunning.load());
}

TEST_F(StartFixture, SkinNumberIsClampedToTheInstalledSkins)
{
    fs::remove_all(program / "skins");
    fs::create_directories(program / "skins");
    AddSkin("a_first", "First");
    AddSkin("b_default", "Zorvex green");
    AddSkin("c_last", "Last");
    const struct {
        int stored;
        int chosen;
    } cases[] = {{99, 2}, {-1, 1}, {-5, 0}, {1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all(home / ".config"); // settings that keep the skin by its place alone
        PreSet([&](TRegZQ &r) { r.WriteInteger("SkinNumber", c.stored); });
        ASSERT_TRUE(Start());
        EXPECT_EQ(Configuration->SkinIndex(), c.chosen);
        EXPECT_FALSE(Said("can NOT find any valid skins !"));
        EndZorvex();
    }
}

TEST_F(StartFixture, DefaultSkinMissingMeansTheFirst)
{
    fs::remove_all(program / "skins");
    fs::create_directories(program / "skins");
    AddSkin("a_first", "First");
    AddSkin("c_last", "Last");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Configuration->SkinIndex(), 0);
}

// A stored skin that cannot be shown says why, once, and the default skin is loaded in
// its place: never a window without controls.
TEST_F(StartFixture, AStoredSkinThatCannotBeShownGivesWayToTheDefault)
{
    fs::remove_all(program / "skins");
    fs::create_directories(program / "skins");
    AddSkin("a_broken", "Broken");
    writeFile(program / "skins" / "a_broken.bmp", std::string("BM"));
    AddSkin("b_default", "Zorvex green");
    AddSkin("c_wide", "Wide");
    const int screenWidth = QGuiApplication::primaryScreen()->size().width();
    const std::vector<uint8_t> bytes = readFile(program / "skins" / "c_wide.xml");
    std::string xml(bytes.begin(), bytes.end());
    const std::string width = "screenwidth=\"800\"";
    xml.replace(xml.find(width), width.size(), "screenwidth=\"" + std::to_string(screenWidth + 1) + "\"");
    writeFile(program / "skins" / "c_wide.xml", xml);
    const struct {
        int stored;
        std::string said;
    } cases[] = {{0, "The skin \"" + (program / "skins" / "a_broken").string() + ".xml\" cannot be loaded; choose another one."},
                 {2, "This skin requires a higher screen resolution !"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        messages.clear();
        fs::remove_all(home / ".config"); // settings that keep the skin by its place alone
        PreSet([&](TRegZQ &r) { r.WriteInteger("SkinNumber", c.stored); });
        ASSERT_TRUE(Start());
        EXPECT_EQ(messages, std::vector<std::string>{c.said});
        ASSERT_TRUE(SkinLoaded());
        EXPECT_EQ(Configuration->SkinIndex(), 1);
        EXPECT_GE(ButtonActions[FindButtonAction("decka_play_pause")]->BoundIndex(), 0);
        EXPECT_EQ(MainForm->grab().toImage().pixelColor(10, 10), TinySkinBackground);
        EndZorvex();
    }
}

// A list made while the program runs takes the skin's list look at once, as the lists
// styled when the skin loaded have it.
TEST_F(StartFixture, ANewListLooksLikeTheOthersAtOnce)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SkinLoaded());
    TMainFormLists &lists = MainFormListsPart()->Lists();
    TListeZQ &control = MainFormListsPart()->ListControl();
    lists.Hooks.InputBox = [](const std::string &, const std::string &, std::string &value) {
        value = "fresh";
        return true;
    };
    const int before = control.ListCount();
    lists.NewList();
    ASSERT_EQ(control.ListCount(), before + 1);
    // What the skin's list style sets, as one row of values.
    auto look = [](TLista &l) {
        return std::vector<uint32_t>{l.Cursor(0)->GetColor(), l.Cursor(1)->GetColor(),
                                     l.Cursor(0)->Style.GetColor(1), l.VerticalLineColor, l.HorizontalLineColor,
                                     l.Rect("CursorSlider").GetColor(1), l.GetColumn(1)->Header.GetColor(1),
                                     uint32_t(l.SpaceBeforeHeader)};
    };
    // Only meaningful where the skin's look is not the default list's own.
    TLista plain;
    ASSERT_TRUE(plain.LoadFromFile((program / "lists" / "default.lst").string()).Ok);
    ASSERT_NE(look(plain), look(*control.GetList(1)));
    EXPECT_EQ(look(*control.GetList(before + 1)), look(*control.GetList(1)));
    EXPECT_EQ(control.GetList(before + 1)->Font.Name, control.GetList(1)->Font.Name);
}

// The play button's lamp: playing starts on a click and stops on a cue (or a sync, auto-DJ,
// the song's end) without one, so the button shows no lit state of its own; after a
// click and a cue it looks as it did before, with the deck stopped.
TEST_F(StartFixture, ThePlayButtonShowsNoLampThatOutlivesPlaying)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SkinLoaded());
    const fs::path song = dir / "music" / "tone.wav";
    fs::create_directories(song.parent_path());
    writeWav(song, std::vector<int16_t>(2 * 44100 * 4, 1000), 2, 44100);
    Mixing().Decks[0]->Load(-1, song.string());
    ASSERT_TRUE(QTest::qWaitFor([] { return DeckA->TransportReady.load(); }, 10000));
    TSKINButton *play = SkinButtons().at(ButtonActions[FindButtonAction("decka_play_pause")]->BoundIndex());
    TSKINButton *cue = SkinButtons().at(ButtonActions[FindButtonAction("decka_cue")]->BoundIndex());
    const QImage idle = play->Picture();
    play->Press();
    play->Release();
    EXPECT_TRUE(DeckA->Playing.load());
    cue->Press();
    cue->Release();
    ASSERT_TRUE(QTest::qWaitFor([] { return !DeckA->Playing.load(); }, 3000));
    EXPECT_EQ(play->Picture(), idle) << "the play button looks lit on a stopped deck";
}

// The search box's prompt is written in the skin's font colour on the skin's back
// colour, as its text is (not the style's grey).
TEST_F(StartFixture, TheSearchBoxPromptTakesTheSkinsColours)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SkinLoaded());
    const auto *box = dynamic_cast<QLineEdit *>(MainFormListsPart()->SearchBox());
    ASSERT_NE(box, nullptr);
    const QPalette &p = box->palette();
    EXPECT_NE(p.color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    EXPECT_EQ(p.color(QPalette::PlaceholderText), p.color(QPalette::Text));
}

// The default skin loads at the first start, binds its controls and is the window's face.
TEST_F(StartFixture, TheDefaultSkinLoadsAndPaintsTheWindow)
{
    fs::remove_all(program / "skins");
    fs::create_directories(program / "skins");
    WriteTinySkin(program / "skins" / "a_other", "Other");
    WriteTinySkin(program / "skins" / "zorvex_green", "Zorvex green");
    ASSERT_TRUE(Start()) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(Configuration->SkinIndex(), 1);
    ASSERT_TRUE(SkinLoaded());
    const int play = FindButtonAction("decka_play_pause");
    EXPECT_GE(ButtonActions[play]->BoundIndex(), 0);
    const QImage face = MainForm->grab().toImage();
    ASSERT_EQ(face.size(), QSize(800, 600));
    EXPECT_EQ(face.pixelColor(10, 10), TinySkinBackground);
    EXPECT_EQ(face.pixelColor(TinySkinPlayButton.center()), TinySkinButtonUp);
}

TEST_F(StartFixture, ALanguageChosenAfterTheStartRedrawsEveryLabelAndHint)
{
    // A second language: the shipped English file with every label and hint marked.
    const std::vector<uint8_t> bytes = readFile(program / "languages" / "english.xml");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string marked, line;
    while (std::getline(in, line)) {
        if (const size_t at = line.find("language=\"english\""); at != std::string::npos)
            line.replace(at, 18, "language=\"marked\"");
        if (line.find("<label ") != std::string::npos || line.find("<hint ") != std::string::npos)
            if (const size_t at = line.find("value=\""); at != std::string::npos)
                line.insert(at + 7, "~");
        marked += line + "\n";
    }
    writeFile(program / "languages" / "marked.xml", marked);
    ASSERT_TRUE(Start()) << (messages.empty() ? "" : messages.front());
    ASSERT_EQ(Configuration->LanguageIndex(), EnglishLanguageIndex());
    int markedIndex = -1;
    for (int i = 0; i < LanguageCount; ++i)
        if (Languages[i].Name == "marked")
            markedIndex = i;
    ASSERT_GE(markedIndex, 0);

    // What the start drew: every button label and label area (the other texts run on).
    auto labelled = [] {
        std::vector<std::pair<std::string, QImage>> shown;
        for (const auto &b : SkinButtons())
            if (b && !b->GetLabel().empty())
                shown.emplace_back(b->GetLabel(), b->Picture().copy());
        for (int t = 23; t < TextActionCount; ++t)
            if (TextActions[t] && TextActions[t]->BoundIndex() >= 0) {
                TSKINTextArea *area = SkinTextAreas()[TextActions[t]->BoundIndex()];
                shown.emplace_back(area->GetText(), area->Picture().copy());
            }
        return shown;
    };
    QCoreApplication::processEvents();
    const QImage englishWindow = MainForm->grab().toImage();
    const auto english = labelled();
    ASSERT_GT(english.size(), 60u);
    for (const auto &b : SkinButtons()) {
        if (b && !b->GetLabel().empty()) {
            EXPECT_EQ(englishWindow.copy(b->geometry()).convertToFormat(QImage::Format_RGB32), b->Picture())
                << b->GetLabel();
        }
    }

    Configuration->SetLanguageIndex(markedIndex);
    QCoreApplication::processEvents();
    int labels = 0, hints = 0;
    for (const auto &a : ButtonActions) {
        if (!a || a->BoundIndex() < 0)
            continue;
        const TSKINButton *b = SkinButtons()[a->BoundIndex()];
        if (!a->GetLabel().empty()) {
            EXPECT_EQ(a->GetLabel().front(), '~') << a->GetLabel();
            EXPECT_EQ(b->GetLabel(), a->GetLabel());
            ++labels;
        }
        if (!b->Hint().empty()) {
            EXPECT_EQ(b->Hint().front(), '~') << b->Hint();
            ++hints;
        }
    }
    for (int t = 23; t < TextActionCount; ++t) {
        if (TextActions[t] && TextActions[t]->BoundIndex() >= 0 && !TextActions[t]->GetText().empty()) {
            EXPECT_EQ(TextActions[t]->GetText().front(), '~') << TextActions[t]->GetText();
            ++labels;
        }
    }
    EXPECT_GT(labels, 60);
    EXPECT_GT(hints, 60);
    EXPECT_NE(MainForm->grab().toImage(), englishWindow);

    // Back to English: every label and text draws exactly as at the start.
    Configuration->SetLanguageIndex(EnglishLanguageIndex());
    QCoreApplication::processEvents();
    const auto again = labelled();
    ASSERT_EQ(again.size(), english.size());
    for (size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(again[i].first, english[i].first);
        EXPECT_EQ(again[i].second, english[i].second) << english[i].first;
    }
}

TEST_F(StartFixture, ALockedProgramStartsBehindTheLockDialog)
{
    PreSet([](TRegZQ &r) {
        r.WriteBool("Locked", true);
        r.WriteString("LockPassword", "secret");
    });
    ASSERT_TRUE(Start());
    ASSERT_NE(LockForm, nullptr);
    EXPECT_TRUE(LockForm->isVisible());
    EXPECT_FALSE(MainForm->isEnabled());
    EXPECT_TRUE(LockForm->Locked());
    EXPECT_TRUE(LockForm->PasswordField()->text().isEmpty()) << "the password is never put into a field";
    EXPECT_TRUE(CheckPassword("secret", LockForm->StoredPassword()));
}

// Only the password leaves the lock: no dialog or question opens over it, and no
// dialog's close (one open before the lock came, whichever way it goes) gives the keys
// back; the add-songs question waits for the unlock.
TEST_F(StartFixture, TheLockHoldsWhateverOpensOrClosesOverIt)
{
    PreSet([](TRegZQ &r) {
        r.WriteBool("Locked", true);
        r.WriteString("LockPassword", "secret");
    });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(LockForm->Locked());
    struct Case {
        const char *what;
        QWidget *dialog;
        std::function<void()> cancel; // the dialog's own way out
    };
    TfileTAG &tags = MainFormListsPart()->TagEditor();
    const Case cases[] = {
        {"add folder", AddDirForm, [] { AddDirForm->CancelClick(); }},
        {"BPM", EditBPMForm, [] { EditBPMForm->CancelClick(); }},
        {"settings", Configuration, [] { static_cast<QDialog *>(Configuration)->reject(); }},
        {"tag editor", &tags, [&tags] { tags.CancelClick(); }},
    };
    for (const Case &c : cases) {
        ShowDialog(c.dialog);
        EXPECT_FALSE(c.dialog->isVisible()) << c.what << " opened over the lock";
        // One that was open already (shown as the main window shows its dialogs) and
        // left by its own Cancel.
        MainForm->WatchDialog(c.dialog);
        c.dialog->show();
        c.cancel();
        EXPECT_FALSE(c.dialog->isVisible()) << c.what;
        EXPECT_FALSE(MainForm->isEnabled()) << "leaving the " << c.what << " dialog enabled the locked window";
    }
    messages.clear();
    EXPECT_FALSE(ConfirmOkCancel("Remove 4 marked songs?")) << "a question over the lock is answered Cancel";
    MainForm->AskToAddSongs();
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty()) << "asked over the lock: " << messages.front();

    LockForm->PasswordField()->setText("secret");
    LockForm->OKClick();
    QCoreApplication::processEvents();
    EXPECT_FALSE(LockForm->Locked());
    // The question, answered OK, opened the add-folder dialog; its Cancel gives the keys back.
    EXPECT_TRUE(AddDirForm->isVisible());
    EXPECT_FALSE(MainForm->isEnabled());
    AddDirForm->CancelClick();
    EXPECT_TRUE(MainForm->isEnabled());
    EXPECT_TRUE(Said(UIString("main_addsongsquestion"))) << "the add-songs question did not come after the unlock";
}

TEST_F(StartFixture, TheSongListsComeUpWithTheWindowAndAreSavedAtExit)
{
    ASSERT_TRUE(Start());
    TMainFormListsPart *part = MainFormListsPart();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->ListControl().ListCount(), 4) << "the starting lists of the first run";
    const fs::path song = dir / "Kick Loop.wav";
    writeWav(song, std::vector<int16_t>(44100 * 2, 1000), 2, 44100);
    part->Lists().AddSong(song.string(), false, 1);
    ASSERT_EQ(part->ListControl().GetList(1)->RowCount(), 1);
    EndZorvex();

    ASSERT_TRUE(Start());
    part = MainFormListsPart();
    ASSERT_NE(part, nullptr);
    TLista *first = part->ListControl().GetList(1);
    ASSERT_EQ(first->RowCount(), 1) << "the row added before the exit";
    EXPECT_EQ(first->GetCell(1, ColPath), song.string());
}

TEST_F(StartFixture, SettingsAreReadInRangeAndWrittenAtExit)
{
    PreSet([](TRegZQ &r) {
        r.WriteInteger("AutoDjMixingTime", 0);
        r.WriteInteger("PitchRange", 9);
        r.WriteInteger("AudioOutput1", 7);
    });
    ASSERT_TRUE(Start());
    EXPECT_EQ(MainForm->AutoDjMixingTime, AutoDjMixingTimeMin) << "0 would divide by zero in the auto-DJ";
    EXPECT_EQ(Configuration->PitchRangePosition(), 4);
    EXPECT_EQ(Configuration->AudioPage().O1, 0) << "a device that is gone is no output";
    EXPECT_TRUE(Said(UIString("config_pleaseselectoutput")));
    Configuration->SetBendRange(4);

    // Cancel keeps the program running; OK closes it and writes everything.
    answer = false;
    MainForm->close();
    EXPECT_FALSE(MainForm->Closed());
    answer = true;
    MainForm->close();
    EXPECT_TRUE(MainForm->Closed());
    EXPECT_TRUE(Said("Quit Zorvex?"));
    EndZorvex();

    PreSet([this](TRegZQ &r) {
        EXPECT_EQ(r.ReadInteger("BendRange", -1), 4);
        EXPECT_EQ(r.ReadInteger("AutoDjMixingTime", -1), 30);
        EXPECT_EQ(r.ReadInteger("MajorVersion", -1), 5);
        EXPECT_EQ(r.ReadInteger("MinorVersion", -1), 6);
        std::string last;
        r.ReadString("LastDirectory", "", last);
        EXPECT_EQ(last, program.string());
    });
    EXPECT_TRUE(fs::exists(home / ".config/zorvex/HKEY_CURRENT_USER.hive"));
}

// A JACK server that hangs (here: stopped) holds PortAudio's device list; the start ends
// with a message after the main window is made, and the shut-down of that start leaves
// the settings as they were: none was read back, the audio choices least of all.
TEST_F(StartFixture, AHungSoundServerEndsTheStartAndLeavesTheSettingsAlone)
{
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    TestJackServer jack;
    ASSERT_TRUE(jack.start());
    PreSet([](TRegZQ &r) {
        r.WriteInteger("AudioOutput1", 2);
        r.WriteInteger("AudioBufferSize", 2);
        r.WriteInteger("PitchRange", 1);
    });
    ASSERT_EQ(::kill(jack.pid(), SIGSTOP), 0);
    TStartOptions o;
    o.ProgramFolder = program.string();
    o.DeviceListWaitMs = 1000;
    const bool started = StartZorvex(o);
    // Going on lets the lists finish, so that the shut-down finds its workers done.
    ::kill(jack.pid(), SIGCONT);
    EXPECT_FALSE(started);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("were not listed within 1 s"), std::string::npos) << messages.back();
    EXPECT_NE(messages.back().find("JACK server: restart it"), std::string::npos) << messages.back();
    EndZorvex();

    PreSet([](TRegZQ &r) {
        r.SetCanCreate(false); // a look only
        EXPECT_EQ(r.ReadInteger("AudioOutput1", -1), 2);
        EXPECT_EQ(r.ReadInteger("AudioBufferSize", -1), 2);
        EXPECT_EQ(r.ReadInteger("PitchRange", -1), 1);
        EXPECT_EQ(r.ReadInteger("MajorVersion", -1), -1) << "nothing was written at exit";
    });
}

// The shortcut page when the settings dialog opens: its list with the header's three
// captions over the widths the start gave the columns, one row a control with the
// bindings the start read.
TEST_F(StartFixture, TheShortcutListOpensWithItsHeader)
{
    ASSERT_TRUE(Start());
    auto *list = Configuration->findChild<QTreeWidget *>("ActionsShortcutsList");
    ASSERT_NE(list, nullptr);
    Configuration->findChild<QTabWidget *>()->setCurrentIndex(2);
    Configuration->show();
    QApplication::processEvents();
    EXPECT_TRUE(list->header()->isVisible());
    const QTreeWidgetItem *captions = list->headerItem();
    EXPECT_EQ(captions->text(0).toStdString(), UIString("config_action"));
    EXPECT_EQ(captions->text(1).toStdString(), UIString("config_midi"));
    EXPECT_EQ(captions->text(2).toStdString(), UIString("config_shortcut"));
    EXPECT_EQ(list->columnWidth(0), 120);
    EXPECT_EQ(list->columnWidth(1), 60);
    EXPECT_GE(list->columnWidth(2), 80) << "the last column takes the rest of the width";
    EXPECT_GT(list->header()->height(), 0);
    ASSERT_EQ(list->topLevelItemCount(), SliderActionCount + ButtonActionCount);
    // The first row sits below the header, not under it.
    EXPECT_GE(list->visualItemRect(list->topLevelItem(0)).top(), 0);
    EXPECT_EQ(list->viewport()->geometry().top(), list->header()->geometry().bottom() + 1);
    // Every row names its control; the crossfader's keys come from the default shortcut file.
    int crossfader = -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        EXPECT_FALSE(list->topLevelItem(r)->text(0).isEmpty()) << "row " << r;
        if (list->topLevelItem(r)->text(0) == "crossfader")
            crossfader = r;
    }
    ASSERT_GE(crossfader, 0);
    EXPECT_EQ(list->topLevelItem(crossfader)->text(1), "-");
    EXPECT_EQ(list->topLevelItem(crossfader)->text(2), "Left, Right");
    // Once open, a change goes straight to its row.
    Configuration->Shortcuts().ResetShortcutRow(crossfader);
    EXPECT_EQ(list->topLevelItem(crossfader)->text(2), "-, -");
    EXPECT_EQ(list->topLevelItemCount(), SliderActionCount + ButtonActionCount);
    Configuration->hide();
    MainForm->setEnabled(true);
}

// The settings dialog changes the running output: a new block size reopens the output
// with it, sets the loaders' wake-up parts to match, and leaves the engine running.
TEST_F(StartFixture, OkRebuildsTheOutputsWithTheNewBlockSize)
{
    ASSERT_TRUE(Start());
    TDSoutput *master = DSMaster.load();
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(master->Initialised()) << "the Null output plays from the start";
    EXPECT_EQ(master->BlockBytesInUse(), 5000u);
    EXPECT_EQ(Mixer->SubChunkCount.load(), 5);

    auto *size = Configuration->findChild<QSlider *>("TrackBar_buffer_size");
    auto *count = Configuration->findChild<QSlider *>("TrackBar_buffers");
    ASSERT_NE(size, nullptr);
    ASSERT_NE(count, nullptr);
    size->setValue(2);
    count->setValue(2);
    EXPECT_EQ(Configuration->findChild<QLabel *>("lat_cap")->text().toStdString(), "[ 23 ms ]");
    Configuration->findChild<QPushButton *>("OK")->click();
    EXPECT_TRUE(master->Initialised());
    EXPECT_EQ(master->BlockBytesInUse(), 2000u);
    EXPECT_EQ(Mixer->SubChunkCount.load(), 2);
    EXPECT_TRUE(AudioRunning.load());
    EXPECT_FALSE(Configuration->isVisible());
}

// The drivers are probed on a worker while the windows are built; the settings dialog
// must still find every usable one, and the mixer and decks made ahead are the ones in use.
TEST_F(StartFixture, TheAsioDriversAndTheDecksMadeAheadAreInPlaceAfterTheStart)
{
    // The two drivers of the installed "OpenAsio.dll", registered for this machine.
    fs::create_directories(dir / "machine");
    RegistrySetMachineFolder((dir / "machine").string());
    struct TRestore {
        ~TRestore() { RegistrySetMachineFolder(""); }
    } restore;
    for (const auto &[name, clsid] : {std::pair{"Dummy", "{5A4F5256-4455-4D59-8000-4153494F0002}"},
                                      std::pair{"JACK", "{5A4F5256-4A41-434B-8000-4153494F0001}"}})
        ASSERT_TRUE(RegistryMergeText(std::string("[HKEY_LOCAL_MACHINE\\software\\asio\\") + name + "]\ns:clsid=" +
                                      clsid + "\n[HKEY_CLASSES_ROOT\\clsid\\" + clsid + "\\InprocServer32]\ns:=" +
                                      (program / "OpenAsio.dll").string() + "\n"));
    ASSERT_TRUE(Start());
    const std::vector<std::string> &interfaces = Configuration->AudioPage().InterfaceEntries;
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "ASIO: Dummy"), interfaces.end())
        << "the dummy driver always probes usable; offered: " << ::testing::PrintToString(interfaces);
    EXPECT_EQ(int(interfaces.size()), 1 + AsioProbeCount);
    ASSERT_NE(DeckA, nullptr);
    ASSERT_NE(DeckB, nullptr);
    EXPECT_TRUE(DeckA->IsDeckA);
    EXPECT_FALSE(DeckB->IsDeckA);
    EXPECT_NE(Mixer, nullptr);
    EndZorvex();
    EXPECT_EQ(AsioProbeCount, 0);
    EXPECT_EQ(AsioOutput.load(), nullptr);
}

// Another process asks the running copy to load a skin under test: only the request's
// own parameters count, and the skin comes from the "SkinTest" setting.
TEST_F(StartFixture, TheTestSkinRequestLoadsTheNamedSkin)
{
    fs::remove_all(program / "skins");
    fs::create_directories(program / "skins");
    WriteTinySkin(program / "skins" / "zorvex_green", "Zorvex green");
    WriteTinySkin(dir / "trial", "Trial");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SkinLoaded());
    Reg->WriteString("SkinTest", (dir / "trial").string());
    const auto pump = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // Wrong parameters: nothing happens (the loaded skin stays the default one).
    UnloadSkin();
    ASSERT_TRUE(SendInstanceRequest("zorvxmutex", {SkinTestMessage, 963, 7878}));
    ASSERT_TRUE(SendInstanceRequest("zorvxmutex", {SkinTestMessage + 1, SkinTestWParam, SkinTestLParam}));
    pump();
    EXPECT_FALSE(SkinLoaded());
    ASSERT_TRUE(SendInstanceRequest("zorvxmutex", {SkinTestMessage, SkinTestWParam, SkinTestLParam}));
    pump();
    EXPECT_TRUE(SkinLoaded());
}

// The start picture fades by a growing step (1, then half as much again each tick, at
// most 8), then becomes the about box: hidden, opaque, its labels shown; a click before
// the end of the fade does nothing.
TEST_F(StartFixture, TheStartPictureFadesThenServesAsTheAboutBox)
{
    ASSERT_TRUE(Start());
    AudioRunning.store(false); // the ticks leave the fade to this test
    ASSERT_NE(AboutForm, nullptr);
    AboutForm->ShowAsStartPicture();
    EXPECT_TRUE(AboutForm->isVisible());
    for (QLabel *l : AboutForm->findChildren<QLabel *>())
        EXPECT_FALSE(l->isVisibleTo(AboutForm)) << "shown over the start picture: " << l->text().toStdString();
    std::vector<int> alphas;
    while (!AboutForm->FadeFinished() && alphas.size() < 100) {
        AboutForm->FadeStep();
        alphas.push_back(AboutForm->Alpha());
    }
    ASSERT_GE(alphas.size(), 6u);
    // Each step is rounded halves to even: 1, 1.5 -> 2, 2.25 -> 2, 3.375 -> 3, 5.06 -> 5, 7.59 -> 8.
    EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 6), (std::vector<int>{254, 252, 250, 247, 242, 234}));
    EXPECT_EQ(alphas[alphas.size() - 2] - alphas[alphas.size() - 3], -8) << "the step stops growing at 8";
    EXPECT_TRUE(AboutForm->FadeFinished());
    EXPECT_FALSE(AboutForm->isVisible());
    EXPECT_EQ(AboutForm->Alpha(), 255);
    // The labels: the version line in the language in use, the addresses.
    std::map<QString, bool> labels;
    for (QLabel *l : AboutForm->findChildren<QLabel *>())
        labels[l->text()] = l->isVisibleTo(AboutForm);
    const QString version = QString::fromStdString("Zorvex 5.6  [" + UIString("month3") + " 2007]");
    EXPECT_EQ(labels, (std::map<QString, bool>{{TAboutForm::ShownAddress(TAboutForm::MakerAddress) + "   |", true},
                                               {"support@zorvex.example.org", true},
                                               {version, true},
                                               {TAboutForm::ShownAddress(TAboutForm::ProductAddress), true}}));

    AboutForm->ShowAsAboutBox();
    EXPECT_FALSE(MainForm->isEnabled());
    AboutForm->intro_imgClick(); // the engine gate is shut: ignored
    EXPECT_TRUE(AboutForm->isVisible());
    AudioRunning.store(true);
    AboutForm->intro_imgClick();
    EXPECT_FALSE(AboutForm->isVisible());
    EXPECT_TRUE(MainForm->isEnabled());
}

// Alt+F4 takes the road of every close request: the question, and Cancel keeps going.
TEST_F(StartFixture, AltF4AsksBeforeClosing)
{
    ASSERT_TRUE(Start());
    answer = false;
    QTest::keyClick(MainForm, Qt::Key_F4, Qt::AltModifier);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(Said("Quit Zorvex?"));
    EXPECT_FALSE(MainForm->Closed());
    EXPECT_TRUE(AudioRunning.load());
}

// Without a documents folder nor a usable home the data folder would land at the
// root: the start refuses instead.
TEST_F(StartFixture, NoHomeFolderEndsTheStart)
{
    ScopedEnv noHome("HOME", "", true);
    ScopedEnv noProfile("USERPROFILE", "", true);
    ScopedEnv noDrive("HOMEDRIVE", "", true);
    EXPECT_FALSE(Start());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("Internal error -- access denied to home dir !", 0), 0u) << messages.back();
    EXPECT_NE(messages.back().find("HOME"), std::string::npos) << messages.back();
    EXPECT_FALSE(fs::exists("/Zorvex Data"));
    // The start's look-ups (devices, plug-ins) read the environment on their own
    // threads until the program ends: end it before the variables are put back.
    EndZorvex();
}

} // namespace

namespace {

std::string FileText(const fs::path &p)
{
    const auto bytes = readFile(p);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// OK in the settings dialog and the lock write the settings file at once: the file on
// the disk (not the store's memory) holds them while the program still runs, so a kill
// right after keeps them.
TEST_F(StartFixture, OkAndTheLockReachTheSettingsFileAtOnce)
{
    ASSERT_TRUE(Start());
    const fs::path hive = home / ".config/zorvex/HKEY_CURRENT_USER.hive";
    Configuration->SetBendRange(5);
    EXPECT_EQ(FileText(hive).find("i:BendRange=5"), std::string::npos) << "not saved before OK";
    Configuration->findChild<QPushButton *>("OK")->click();
    EXPECT_NE(FileText(hive).find("i:BendRange=5"), std::string::npos) << FileText(hive);

    LockForm->Open();
    LockForm->PasswordField()->setText("secret");
    LockForm->RetypeField()->setText("secret");
    LockForm->OKClick();
    ASSERT_TRUE(LockForm->Locked());
    EXPECT_NE(FileText(hive).find("i:Locked=1"), std::string::npos) << FileText(hive);
}

// A changed list is on the disk at the next periodic save, without an exit; the
// History keeps its file of the last exit.
TEST_F(StartFixture, AChangedListReachesTheDiskWithoutAnExit)
{
    ASSERT_TRUE(Start());
    TMainFormListsPart *part = MainFormListsPart();
    ASSERT_NE(part, nullptr);
    PeriodicSave(); // what the start loaded is known from here on
    const fs::path song = dir / "Kick Loop.wav";
    writeWav(song, std::vector<int16_t>(44100 * 2, 1000), 2, 44100);
    part->Lists().AddSong(song.string(), false, 1);
    EXPECT_EQ(FileText(Data() / "lists/list1.lst").find(song.string()), std::string::npos);
    PeriodicSave();
    EXPECT_NE(FileText(Data() / "lists/list1.lst").find(song.string()), std::string::npos);
}

// The temporary copies that a save cut short left in our folders (the settings folder
// and the effects cache's among them) go at the next start; files of other names,
// other users' files and what is not a file stay.
TEST_F(StartFixture, LeftoversOfAnInterruptedSaveGoAtTheNextStart)
{
    ScopedEnv noCacheHome("XDG_CACHE_HOME", "", true);
    const fs::path lists = Data() / "lists", config = home / ".config/zorvex", cache = home / ".cache/zorvex";
    fs::create_directories(lists);
    fs::create_directories(Data() / "shortcuts");
    fs::create_directories(config);
    fs::create_directories(cache);
    const std::vector<fs::path> leftovers = {
        lists / ".lists.ssa.Ab3xZ9",     lists / ".list7.lst.q1w2e3",
        Data() / ".songinfo.ssa.000000", Data() / "shortcuts/.lastest_shortcuts.xml.zzzzzz",
        config / ".HKEY_CURRENT_USER.hive.QwErTy", cache / "effects.cache.aB3dE9",
    };
    std::vector<fs::path> others = {
        lists / ".song.mp3.abcdef",  // not a file of ours
        lists / ".lists.ssa.abc",    // not the writer's pattern
        lists / "lists.ssa.Ab3xZ9",  // not hidden
        cache / "effects.cache.abc",         // not the writer's pattern
        cache / "effects.cache.aB3dE9.bak",  // nor this
        cache / ".effects.cache.aB3dE9",     // nor this
        home / ".cache/effects.cache.aB3dE9", // not in our folder
    };
    // Another user's files of the pattern (only root can make them).
    const std::vector<fs::path> theirs = {config / ".HKEY_CURRENT_USER.hive.ThEiRs", cache / "effects.cache.ThEiRs"};
    for (const auto &f : leftovers)
        writeFile(f, std::string("half a save"));
    for (const auto &f : others)
        writeFile(f, std::string("keep"));
    if (::geteuid() == 0)
        for (const auto &f : theirs) {
            writeFile(f, std::string("keep"));
            ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
            others.push_back(f);
        }
    // Not files: a folder and a link of the pattern.
    fs::create_directory(cache / "effects.cache.F0lDeR");
    writeFile(home / "victim", std::string("keep"));
    fs::create_symlink(home / "victim", cache / "effects.cache.L1nK00");
    ASSERT_TRUE(Start());
    // The plug-in search, which clears the cache's folder, may outlast the start.
    EXPECT_TRUE(eventually(60, [&] { return !fs::exists(cache / "effects.cache.aB3dE9"); }));
    for (const auto &f : leftovers)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto &f : others)
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_directory(cache / "effects.cache.F0lDeR"));
    EXPECT_TRUE(fs::is_symlink(cache / "effects.cache.L1nK00"));
    EXPECT_TRUE(fs::exists(home / "victim"));
}

// Under umask 000 with no settings folder and none above it, no folder a start makes
// (settings, data, effects cache, the program's own sub-folders) is open to others.
TEST_F(StartFixture, UnderAnOpenUmaskNoFolderTheStartMakesIsOpenToOthers)
{
    ScopedEnv noCacheHome("XDG_CACHE_HOME", "", true);
    ScopedEnv deeper("XDG_CONFIG_HOME", (home / ".config/deeper/still").string());
    for (const char *f : {"effects", "tutorial"})
        fs::remove_all(program / f);
    const mode_t oldMask = umask(0);
    const bool started = Start();
    // The effects cache is written by the plug-in search, which may outlast the start.
    const bool cached = eventually(60, [&] { return fs::exists(home / ".cache/zorvex/effects.cache"); });
    EndZorvex();
    umask(oldMask);
    ASSERT_TRUE(started) << (messages.empty() ? "" : messages.front());
    EXPECT_TRUE(cached);
    std::vector<fs::path> made = {program / "effects", program / "tutorial"};
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink())
            made.push_back(it->path());
    for (const fs::path &f : {home / ".config", home / ".config/deeper", home / ".config/deeper/still/zorvex",
                              home / ".cache/zorvex", Data()})
        EXPECT_NE(std::find(made.begin(), made.end(), f), made.end()) << f << " was not made";
    for (const fs::path &f : made) {
        struct stat st {};
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 022, 0u) << f << " is open to others: " << std::oct << (st.st_mode & 07777);
    }
    EXPECT_EQ(fs::status(home / ".config/deeper/still/zorvex/HKEY_CURRENT_USER.hive").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A file problem found while the program runs reaches the user in a box (not only
// stderr), once: here a shortcut file with a damaged line, kept aside at its first
// rewrite (OK in the settings dialog).
TEST_F(StartFixture, AFileProblemReachesTheUserInABoxOnce)
{
    fs::create_directories(Data() / "shortcuts");
    const fs::path file = Data() / "shortcuts/lastest_shortcuts.xml";
    std::string text = FileText(program / "shortcuts/default_shortcuts.xml");
    text.insert(text.find("<shortcut action="), "<shortcut action=\"\x01\" />\r\n");
    writeFile(file, text);
    ASSERT_TRUE(Start());
    for (int i = 0; i < 2; ++i) {
        Configuration->findChild<QPushButton *>("OK")->click();
        QCoreApplication::processEvents();
    }
    const auto told = std::count_if(messages.begin(), messages.end(), [&](const std::string &m) {
        return m.find(file.string() + ".damaged") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "messages: " << messages.size();
    EXPECT_EQ(FileText(file.string() + ".damaged"), text);
}

// A cue point set on a loaded song is in the song-information file at the next
// periodic save, not only when the song is replaced or the program ends.
TEST_F(StartFixture, ACuePointReachesTheDiskWithoutAnExit)
{
    ASSERT_TRUE(Start());
    const fs::path song = dir / "Cue Me.wav";
    writeWav(song, std::vector<int16_t>(44100 * 4, 1000), 2, 44100);
    ASSERT_TRUE(DeckA->LoadFile(song.string()));
    for (int i = 0; i < 100 && !DeckA->SongOpen.load(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(DeckA->SongOpen.load());
    PeriodicSave(); // the new song's first look
    DeckA->CuePoints[2] = 54321;
    PeriodicSave();
    const auto data = readFile(Data() / "songinfo.ssa");
    TSongInfoRecord r;
    ASSERT_TRUE(FindSongInfoRecord(data.data(), data.size(), SongInfoKey(song.string()), r));
    EXPECT_EQ(r.CuePoints[2], 54321);
}

// A data folder that cannot be made ends the start with the given text, the folder and
// the system's reason.
TEST_F(StartFixture, AnUnusableDocumentsFolderIsNamedWithTheReason)
{
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::string reason;
    };
    std::vector<Case> cases = {{"a file in its place", [this] { writeFile(Data(), std::string("x")); }, "Not a directory"}};
    if (::geteuid() != 0) // root writes through a folder's mode
        cases.push_back({"a read-only home folder", [this] { ::chmod(home.c_str(), 0500); }, "Permission denied"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(home);
        c.spoil();
        messages.clear();
        EXPECT_FALSE(Start());
        ::chmod(home.c_str(), 0700);
        fs::remove(Data());
        ASSERT_FALSE(messages.empty());
        const std::string &said = messages.back();
        EXPECT_EQ(said.rfind("Internal error -- access denied to home dir !", 0), 0u) << said;
        EXPECT_NE(said.find("\"" + Data().string() + "\""), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EndZorvex();
    }
}

// An exit whose saves fail says so (the file and why, as during the session) and asks:
// Retry saves once there is room; "Quit anyway" ends without the changes.
TEST_F(StartFixture, AnExitThatCannotSaveSaysWhyAndOffersToTryAgain)
{
    const fs::path settings = home / ".config/zorvex/HKEY_CURRENT_USER.hive";
    const bool root = ::geteuid() == 0; // root writes through a folder's mode: a full disk instead
    const struct {
        const char *what;
        bool retry;
        int bend; // what the settings file holds afterwards
    } cases[] = {{"Retry, once there is room", true, 4}, {"Quit anyway", false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / ".config");
        PreSet([](TRegZQ &r) { r.WriteInteger("BendRange", 3); });
        ASSERT_TRUE(Start());
        Configuration->SetBendRange(4);
        std::optional<ScopedFileSizeLimit> full;
        const auto spoil = [&] {
            if (root)
                full.emplace(0);
            else
                ::chmod(settings.parent_path().c_str(), 0500);
        };
        const auto mend = [&] {
            full.reset();
            ::chmod(settings.parent_path().c_str(), 0700);
        };
        std::vector<std::string> asked;
        SetMessageSink([&](TMessageKind, const std::string &text, bool question) {
            messages.push_back(text);
            if (!question || text == UIString("main_confirmexit"))
                return true;
            asked.push_back(text);
            if (asked.size() == 2)
                mend();
            return c.retry;
        });
        spoil();
        MainForm->close();
        EXPECT_TRUE(MainForm->Closed());
        ASSERT_EQ(asked.size(), c.retry ? 2u : 1u);
        EXPECT_NE(asked[0].find("The settings file \"" + settings.string() + "\" cannot be written (" +
                                (root ? "File too large" : "Permission denied") + ")"),
                  std::string::npos)
            << asked[0];
        EXPECT_NE(asked[0].find("Try again, or quit anyway?"), std::string::npos) << asked[0];
        EndZorvex();
        mend();
        // The file itself: the store may still hold in memory what it could not write.
        const auto bytes = readFile(settings);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("BendRange=" + std::to_string(c.bend) + "\n"), std::string::npos) << text;
        SetMessageSink([this](TMessageKind, const std::string &text, bool question) {
            messages.push_back(text);
            return question ? answer : true;
        });
    }
}

// A shortcut file that cannot be read is told once; the exit's save adds no second
// message about the disk and asks nothing.
TEST_F(StartFixture, AnUnreadableShortcutFileIsToldOnce)
{
    fs::create_directories(Data() / "shortcuts" / "lastest_shortcuts.xml");
    ASSERT_TRUE(Start());
    std::vector<std::string> asked;
    SetMessageSink([&](TMessageKind, const std::string &text, bool question) {
        messages.push_back(text);
        if (question && text != UIString("main_confirmexit"))
            asked.push_back(text);
        return question && text == UIString("main_confirmexit");
    });
    MainForm->close();
    EndZorvex();
    EXPECT_EQ(asked, std::vector<std::string>{}) << "a file that was never read cannot be saved by trying again";
    const auto aboutShortcuts = std::count_if(messages.begin(), messages.end(), [](const std::string &m) {
        return m.find("lastest_shortcuts.xml") != std::string::npos;
    });
    EXPECT_EQ(aboutShortcuts, 1) << ::testing::PrintToString(messages);
    EXPECT_TRUE(fs::is_directory(Data() / "shortcuts" / "lastest_shortcuts.xml"));
}
