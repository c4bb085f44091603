// The main window of a whole start (offscreen): its settings dialog left without OK
// (its close button, Escape) ends learn mode and keeps no audio choice backed out of,
// so the exit does not store it; the crossfader's curve takes effect as it is moved;
// the browser highlights the list that the list control shows.
#include "app/MainFormLists.h"
#include "app/MainFormListsPart.h"
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/config.h"
#include "common/ZQReg.h"
#include "skin/QORskinTreeNode.h"
#include "skin/QORskins.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

class StartedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        SetMessageSink([](TMessageKind, const std::string &, bool) { return true; });
    }
    bool Start()
    {
        TStartOptions o;
        o.ProgramFolder = ZORVEX_BIN_DIR;
        o.Show = false;
        return StartZorvex(o);
    }
    void TearDown() override
    {
        EndZorvex();
        SetMessageSink(nullptr);
    }
    template <typename T> T *Control(const char *name) const { return Configuration->findChild<T *>(name); }

    TempDir dir;
    TestUserFolders user{dir};
};

TEST_F(StartedWindow, ClosingWithoutOkEndsLearningAndDropsTheAudioChoices)
{
    ASSERT_TRUE(Start());
    auto *learn = Control<QPushButton>("learn_MIDI_KB_button");
    auto *o1 = Control<QComboBox>("o1_select");
    ASSERT_TRUE(learn && o1);
    const int inUse = o1->currentIndex();
    ASSERT_GE(inUse, 1);

    // The close button: learning and a choice of no output are both dropped.
    MainForm->Setup1Click();
    learn->click();
    ASSERT_EQ(learn->text().toStdString(), UIString("config_stoplearning"));
    o1->setCurrentIndex(0);
    Configuration->close();
    EXPECT_FALSE(Configuration->isVisible());
    EXPECT_TRUE(MainForm->isEnabled());
    EXPECT_EQ(learn->text().toStdString(), UIString("config_learnevents")) << "learn mode outlived the dialog";
    EXPECT_EQ(o1->currentIndex(), inUse) << "the page shows a choice that is not in use";

    // Escape likewise; the exit then writes the output in use.
    MainForm->Setup1Click();
    o1->setCurrentIndex(0);
    QTest::keyClick(Configuration, Qt::Key_Escape);
    EXPECT_FALSE(Configuration->isVisible());
    MainForm->SaveConfiguration();
    EXPECT_EQ(Reg->ReadInteger("AudioOutput1", -1), inUse);
}

TEST_F(StartedWindow, TheCrossfaderCurveTakesEffectAtOnce)
{
    ASSERT_TRUE(Start());
    QSlider *curve = nullptr;
    for (QSlider *s : Configuration->findChildren<QSlider *>())
        if (s->minimum() == 40 && s->maximum() == 120)
            curve = s;
    ASSERT_TRUE(curve);
    curve->setValue(curve->value() == 100 ? 90 : 100);
    EXPECT_EQ(CrossFaderCurveValue, curve->value());
    EXPECT_FALSE(CrossFaderTableDirty) << "the crossfader still uses the table of the old curve";
}

// The browser's caption of its highlighted node, "" for none.
std::string Highlighted()
{
    TSKINTreeNode *tree = MainFormListsPart()->Lists().Browser();
    TBrowserLine node;
    return tree && tree->GetNode(tree->SelectedRow(), node) ? node.Caption : std::string();
}

TEST_F(StartedWindow, TheBrowserHighlightsTheListShownAfterAStartAndASkinChange)
{
    {
        TRegZQ r;
        r.SetRootKeyNumber(2);
        r.SetPath(SettingsKey);
        r.WriteInteger("LastListSelected", 2);
    }
    ASSERT_TRUE(Start());
    ASSERT_EQ(MainFormListsPart()->ListControl().CurrentList(), 2);
    EXPECT_EQ(Highlighted(), "History") << "the browser shows another list than the one edited";
    ASSERT_TRUE(MainForm->LoadSkinFile(std::string(ZORVEX_BIN_DIR) + "/skins/zorvex_green"));
    EXPECT_EQ(Highlighted(), "History") << "after a skin change";
}

} // namespace
