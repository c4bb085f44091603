// The settings dialog of a whole start, left without OK (its close button, Escape):
// learn mode ends with it and the audio choices backed out of are not kept, so the
// exit does not store them; the crossfader's curve takes effect as it is moved.
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/config.h"
#include "common/ZQReg.h"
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

class SettingsClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        chmod((dir / "run").c_str(), 0700);
        SetMessageSink([](TMessageKind, const std::string &, bool) { return true; });
        TStartOptions o;
        o.ProgramFolder = ZORVEX_BIN_DIR;
        o.Show = false;
        started = StartZorvex(o);
    }
    void TearDown() override
    {
        EndZorvex();
        SetMessageSink(nullptr);
    }
    template <typename T> T *Control(const char *name) const { return Configuration->findChild<T *>(name); }

    TempDir dir;
    ScopedEnv envHome{"HOME", (dir / "home").string()};
    ScopedEnv envConfig{"XDG_CONFIG_HOME", (dir / "home/.config").string()};
    ScopedEnv envRun{"XDG_RUNTIME_DIR", (dir / "run").string()};
    ScopedEnv envDocs{"XDG_DOCUMENTS_DIR", "", true};
    bool started = false;
};

TEST_F(SettingsClose, ClosingWithoutOkEndsLearningAndDropsTheAudioChoices)
{
    ASSERT_TRUE(started);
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

TEST_F(SettingsClose, TheCrossfaderCurveTakesEffectAtOnce)
{
    ASSERT_TRUE(started);
    QSlider *curve = nullptr;
    for (QSlider *s : Configuration->findChildren<QSlider *>())
        if (s->minimum() == 40 && s->maximum() == 120)
            curve = s;
    ASSERT_TRUE(curve);
    curve->setValue(curve->value() == 100 ? 90 : 100);
    EXPECT_EQ(CrossFaderCurveValue, curve->value());
    EXPECT_FALSE(CrossFaderTableDirty) << "the crossfader still uses the table of the old curve";
}

} // namespace
