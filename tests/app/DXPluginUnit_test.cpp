// The plug-in property window with a "DXplg.dll" stand-in that logs its calls, and the
// program's own "DXplg.dll" effects drawn into it and run on real blocks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/DXPluginUnit.h"
#include "engine/QOReffects.h"
#include "libs/DXplg/DXplgContract.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

class PropertyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // Empty exclusion lists are written into the program folder before the host ever loads
        // from it.
        writeFile(program / "exclude_plugins.txt", std::string());
        writeFile(program / "exclude_vst_plugins.txt", std::string());
        // The form's callback and DisableMainWindow both append to enables, so the vector records
        // every change of the main window's state in order.
        form = std::make_unique<TEditPluginForm>([this](bool on) { enables.push_back(on); });
        TPropertyWindowHooks hooks;
        hooks.Handle = form.get();
        hooks.SetSlot = [this](int32_t n) { form->SlotNumber = n; };
        hooks.ProcessPending = [] { QCoreApplication::processEvents(); };
        hooks.Show = [this] { form->show(); };
        hooks.DisableMainWindow = [this] { enables.push_back(false); };
        SetPropertyWindow(hooks);
    }
    // The host is unloaded and the hooks cleared before the form is destroyed, because the hooks
    // hold the form's address and lambdas that reach it through this.
    void TearDown() override
    {
        UnloadDxHost();
        SetPropertyWindow({});
        form.reset();
    }
    // The host is loaded from the program folder, so the library is first copied there under the
    // name DXplg.dll; the plug-in list is built after loading.
    void StartHost(const fs::path &dxplg)
    {
        fs::copy_file(dxplg, program / "DXplg.dll");
        ASSERT_EQ(LoadDxHost(program.path().string(), nullptr), dxLoaded);
        BuildDxPluginList();
    }
    // Counts log lines that equal line in full, so "tab 105" matches only that exact entry.
    int64_t Count(const std::string &line)
    {
        const auto lines = ReadLog(log);
        return std::count(lines.begin(), lines.end(), line);
    }

    TempDir program, build;
    fs::path log = build / "calls.log";
    std::unique_ptr<TEditPluginForm> form;
    std::vector<bool> enables;
};

TEST_F(PropertyWindowTest, ShowMoveResizeAndEscape)
{
    // FIXTURE_LOG gives the compiled library the path of the call log that Count reads.
    ScopedEnv env("FIXTURE_LOG", log.string());
    ASSERT_TRUE(CompileFixture(DxFixtureSource, build / "DXplg.dll"));
    StartHost(build / "DXplg.dll");
    EXPECT_EQ(form->windowTitle(), "Edit Plugin");
    // A freshly built form is titled "Edit Plugin" and measures 452 by 307 before any page asks
    // for another size.
    EXPECT_EQ(form->size(), QSize(452, 307));

    // Moving the window while it shows no slot asks the library for nothing.
    form->show();
    form->move(form->pos() + QPoint(5, 5));
    QCoreApplication::processEvents();
    form->hide();
    EXPECT_TRUE(ReadLog(log).empty());

    TEffectPlugin *slot = EffectSlot(6);
    // A name of "*" followed by a number loads that entry of the plug-in list, here the first.
    ASSERT_TRUE(slot->Load("*0"));
    slot->ShowProperties();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->SlotNumber, 6);
    EXPECT_TRUE(slot->Shown());
    // Showing the properties disabled the main window exactly once.
    EXPECT_EQ(enables, std::vector<bool>{false});
    EXPECT_EQ(Count("show 105"), 1);
    // Showing may ask for the tab more than once, so later counts are checked relative to this
    // number.
    const int64_t tabs = Count("tab 105");
    EXPECT_GE(tabs, 1);

    form->move(form->pos() + QPoint(20, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(Count("tab 105"), tabs + 1);

    // A selection-change notification also asks for the tab once more.
    TWindowMessageEvent notify(WmNotify, 0, TcnSelChange);
    QCoreApplication::sendEvent(form.get(), &notify);
    EXPECT_EQ(Count("tab 105"), tabs + 2);

    // The size message's two values become the form's width and height.
    TWindowMessageEvent size(DxSizeMessage, 600, 400);
    QCoreApplication::sendEvent(form.get(), &size);
    EXPECT_EQ(form->size(), QSize(600, 400));

    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(slot->Shown());
    // Escape hides the window and re-enables the main window, appending true after the earlier
    // false.
    EXPECT_EQ(enables, (std::vector<bool>{false, true}));
    EXPECT_EQ(Count("hide 105"), 1);
}

// A block of a 440 Hz tone at half scale.
std::vector<int16_t> Tone(int frames)
{
    // Frames are interleaved stereo with the same sample on both channels; 16000 is about half of
    // the 16-bit peak.
    std::vector<int16_t> s(2 * frames);
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265358979 * 440 * i / 44100.0));
    return s;
}

TEST_F(PropertyWindowTest, OurOwnEffectsLoadProcessAndShowTheirPages)
{
    StartHost(fs::path(ZORVEX_BIN_DIR) / "DXplg.dll");
    std::vector<std::string> names;
    for (const auto &d : DxPluginList())
        names.push_back(d.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Chorus", "Distortion", "Echo", "Flanger", "Gargle", "Parametric Equalizer",
                                                "Reverb"}));
    EXPECT_EQ(DxPluginList()[2].Identifier, "zorvex.dx.echo");
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load("*" + std::to_string(i)));
        slot->Switch(true);
        const std::vector<int16_t> tone = Tone(44100);
        std::vector<int16_t> out = tone;
        // One second of tone goes through in 100 blocks of 441 frames. The length is given in
        // bytes: 441 frames × 2 channels × 2 bytes = 1764.
        for (int part = 0; part < 44100; part += 441)
            slot->Process(out.data() + 2 * part, 441 * 4, 120.0);
        if (names[i] == "Parametric Equalizer") { // at 0 dB it changes nothing
            // At 0 dB the equalizer may differ from the input only by rounding, at most 1 per
            // sample.
            int worst = 0;
            for (size_t k = 0; k < out.size(); ++k)
                worst = std::max(worst, std::abs(out[k] - tone[k]));
            EXPECT_LE(worst, 1);
        } else {
            EXPECT_NE(out, tone);
        }
        slot->ShowProperties();
        QCoreApplication::processEvents();
        // The page asked for its size and has one slider a parameter.
        EXPECT_GE(form->width(), 452);
        // Loading a page adds at least two sliders to the form, and unloading the slot removes all
        // of them.
        EXPECT_GE(form->findChildren<QSlider *>().size(), 2);
        form->close();
        slot->Unload();
        EXPECT_TRUE(form->findChildren<QSlider *>().empty());
    }
}

TEST_F(PropertyWindowTest, OurEchoRepeatsAnImpulseAfterItsDelay)
{
    StartHost(fs::path(ZORVEX_BIN_DIR) / "DXplg.dll");
    TEffectPlugin *slot = EffectSlot(2);
    ASSERT_TRUE(slot->Load("*2")); // Echo: 375 ms, 40 % feedback, 50 % mix
    slot->Switch(true);
    // The impulse comes after the first 10 ms, in which a switched-on effect's input
    // fades into its delay lines.
    const int at = 1000;
    // 20000 silent stereo frames make 80000 bytes, the length passed to Process. Frame 1000, about
    // 23 ms, lies past the 10 ms fade of 441 frames.
    std::vector<int16_t> block(2 * 20000, 0);
    block[2 * at] = block[2 * at + 1] = 20000;
    slot->Process(block.data(), static_cast<int32_t>(block.size() * 2), 120.0);
    const int delay = 16537; // 375 ms at 44100 Hz, between two frames
    for (int i = at + 1; i < at + delay; ++i)
        ASSERT_EQ(block[2 * i], 0) << "frame " << i;
    // The repeat falls between frames 17537 and 17538, so their two samples are summed and
    // compared with 10000, half the 20000 impulse, within 2.
    EXPECT_NEAR(block[2 * (at + delay)] + block[2 * (at + delay + 1)], 10000, 2);
}

} // namespace
