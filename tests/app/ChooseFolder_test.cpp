#include "app/ChooseFolder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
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
    EXPECT_TRUE(added[0].second);

    dialog.Open();
    dialog.RecurseBox()->setChecked(false);
    dialog.OKClick();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_FALSE(added[1].second);

    dialog.Open();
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

} // namespace
