/*
 * Drives the add-folder dialog through its hooks. Opening disables the main window through
 * SetMainWindowEnabled. OK hands the chosen folder and the recurse box's state to AddFolder and
 * enables the window again, while Escape closes the dialog without adding anything. SelectFolder
 * is retried in short waits because the folder tree reads the disk in the background, so
 * ChosenFolder only reports a path once the model has read it. The last test points HOME and
 * XDG_CONFIG_HOME at a temporary home to check which folder the first opening selects, and that
 * the instruction label comes from UIString.
 */
#include "app/ChooseFolder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

TEST(AddFolderDialog, OkAddsTheChosenFolderWithOrWithoutItsSubFolders)
{
    TestApplication();
    TempDir dir;
    std::filesystem::create_directories(dir / "Music" / "House");
    std::vector<std::pair<std::string, bool>> added;
    bool mainEnabled = true;
    TAddDIRHooks hooks;
    hooks.SetMainWindowEnabled = [&](bool on) { mainEnabled = on; };
    hooks.AddFolder = [&](const std::string &folder, bool recursive) { added.emplace_back(folder, recursive); };
    TAddDIR dialog(hooks, QString::fromStdString(dir.path().string()));
    dialog.Open();
    // The flag starts true, so only the hook called by Open can have cleared it.
    EXPECT_FALSE(mainEnabled);

    const std::string music = (dir / "Music").string();
    // The model reads folders in the background: wait until it knows ours.
    for (int i = 0; i < 200 && dialog.ChosenFolder() != music; ++i) {
        dialog.SelectFolder(QString::fromStdString(music));
        QTest::qWait(10);
    }
    ASSERT_EQ(dialog.ChosenFolder(), music);
    dialog.OKClick();
    EXPECT_TRUE(mainEnabled);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, music);
    // The recurse box starts checked, so the first OK adds the folder together with its
    // subfolders.
    EXPECT_TRUE(added[0].second);

    // Reopening keeps the earlier choice, so OK adds the same folder again, now with the recursion
    // flag taken from the unchecked box.
    dialog.Open();
    dialog.RecurseBox()->setChecked(false);
    dialog.OKClick();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_FALSE(added[1].second);

    dialog.Open();
    // Escape adds nothing, but it still re-enables the main window.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(added.size(), 2u) << "Escape cancels";
    EXPECT_TRUE(mainEnabled);
}

// The tree reads the file system only once it is needed; a folder chosen before the
// dialog was ever opened is found all the same.
TEST(AddFolderDialog, AFolderChosenBeforeTheFirstOpenIsFound)
{
    TestApplication();
    TempDir dir;
    std::filesystem::create_directories(dir / "Crates");
    std::vector<std::string> added;
    TAddDIRHooks hooks;
    hooks.AddFolder = [&](const std::string &folder, bool) { added.push_back(folder); };
    TAddDIR dialog(hooks, QString::fromStdString(dir.path().string()));
    // Before the first opening nothing is chosen yet.
    EXPECT_EQ(dialog.ChosenFolder(), "");

    const std::string crates = (dir / "Crates").string();
    for (int i = 0; i < 200 && dialog.ChosenFolder() != crates; ++i) {
        dialog.SelectFolder(QString::fromStdString(crates));
        QTest::qWait(10);
    }
    ASSERT_EQ(dialog.ChosenFolder(), crates);
    dialog.Open();
    EXPECT_EQ(dialog.ChosenFolder(), crates) << "opening keeps the choice";
    dialog.OKClick();
    EXPECT_EQ(added, std::vector<std::string>{crates});
}

// The first opening shows the user's music folder (as the XDG user folders name it),
// or the home folder when there is none; its instruction is written in the dialog, and
// Enter in the tree takes the folder as OK does.
TEST(AddFolderDialog, OpensAtTheMusicFolderShowsItsInstructionAndTakesEnter)
{
    TestApplication();
    struct Case {
        const char *what;
        const char *musicDir;  // XDG_MUSIC_DIR as user-dirs.dirs gives it
        bool makeIt;
        const char *expected; // below the home folder
    };
    for (const Case &c : {Case{"the XDG music folder", "$HOME/Tunes", true, "/Tunes"},
                          Case{"a music folder that does not exist: home", "$HOME/Gone", false, ""}}) {
        TempDir dir;
        const std::filesystem::path home = dir / "home";
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / "Other");
        if (c.makeIt)
            std::filesystem::create_directories(home / (std::string(c.musicDir).substr(6)));
        writeFile(home / ".config/user-dirs.dirs", std::string("XDG_MUSIC_DIR=\"") + c.musicDir + "\"\n");
        ScopedEnv h("HOME", home.string()), config("XDG_CONFIG_HOME", (home / ".config").string());
        // For the first case this is home + "/Tunes"; for the missing "Gone" folder c.expected is
        // empty, so the expected choice is home itself.
        const std::string expected = home.string() + c.expected;

        std::vector<std::string> added;
        TAddDIRHooks hooks;
        hooks.AddFolder = [&](const std::string &folder, bool) { added.push_back(folder); };
        // Each UI text becomes "text of " plus its key, so the label check below recognises the
        // instruction by the key adddir_choose.
        hooks.UIString = [](std::string_view key) { return "text of " + std::string(key); };
        TAddDIR dialog(hooks, QString::fromStdString(dir.path().string()));
        dialog.Open();
        for (int i = 0; i < 200 && dialog.ChosenFolder() != expected; ++i)
            QTest::qWait(10);
        EXPECT_EQ(dialog.ChosenFolder(), expected) << c.what;

        bool shown = false;
        for (const QLabel *l : dialog.findChildren<QLabel *>())
            shown = shown || (l->isVisible() && l->text() == "text of adddir_choose");
        EXPECT_TRUE(shown) << c.what << ": the instruction is not written in the dialog";

        QTreeView *tree = dialog.findChild<QTreeView *>();
        ASSERT_NE(tree, nullptr);
        // Return in the tree acts like OK: it adds the selected folder and closes the dialog.
        QTest::keyClick(tree, Qt::Key_Return);
        EXPECT_EQ(added, std::vector<std::string>{expected}) << c.what << ": Enter did not take the folder";
        EXPECT_FALSE(dialog.isVisible()) << c.what;
    }
}

} // namespace
