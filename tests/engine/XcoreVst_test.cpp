// "xcore.dll"'s plug-in host behind the effect slots: a LADSPA fixture made here, and
// real LV2 and LADSPA plug-ins from Debian's swh-lv2 and swh-plugins packages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/QOReffects.h"
#include "platform/DynamicLibrary.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

class XcoreVstTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(xcore.Load(std::string(ZORVEX_BIN_DIR) + "/xcore.dll")) << xcore.LastError();
        ASSERT_TRUE(xcore.Bind("vst_init", init) && xcore.Bind("vst_deinit", deinit));
        TVstHostEntries e;
        ASSERT_TRUE(xcore.Bind("vst_enumerate_plugins", e.vst_enumerate_plugins) && xcore.Bind("vst_load", e.vst_load) &&
                    xcore.Bind("vst_unload", e.vst_unload) && xcore.Bind("vst_process", e.vst_process) &&
                    xcore.Bind("vst_show_editor", e.vst_show_editor) &&
                    xcore.Bind("vst_gui_idle_refresh", e.vst_gui_idle_refresh));
        writeFile(program / "exclude_plugins.txt", std::string());
        writeFile(program / "exclude_vst_plugins.txt", std::string("Something Else\n"));
        LoadDxHost(program.path().string(), nullptr);
        SetVstHost(e);
        init(nullptr);
    }
    void TearDown() override
    {
        UnloadDxHost();
        if (deinit)
            deinit();
        SetVstHost({});
    }
    // The list built with plug-ins from these folders only.
    void Build(const std::string &ladspaPath, const std::string &lv2Path)
    {
        ScopedEnv ladspa("LADSPA_PATH", ladspaPath);
        ScopedEnv lv2("LV2_PATH", lv2Path);
        BuildVstPluginList();
    }
    int IndexOf(const std::string &name, const std::string &pathPart = "") const
    {
        const auto &l = VstPluginList();
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i].Name == name && l[i].Path.find(pathPart) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    TDynamicLibrary xcore;
    int32_t (*init)(void *) = nullptr;
    void (*deinit)() = nullptr;
    TempDir program, ladspaDir, emptyDir, cacheDir;
    // The plug-in search remembers its finds there, not in the user's own cache.
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cacheDir.path().string()};
};

TEST_F(XcoreVstTest, TheSixteenBitPathThroughLadspaFixtures)
{
    ASSERT_TRUE(CompileFixture(LadspaFixtureSource, ladspaDir / "zfixture.so"));
    Build(ladspaDir.path().string(), emptyDir.path().string());
    const auto &l = VstPluginList();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].Name, "Zorvex Test Identity");
    EXPECT_EQ(l[0].Path, (ladspaDir / "zfixture.so").string() + "#zidentity"); // library and label
    EXPECT_EQ(l[0].FirstWord, "Zorvex Test"); // a group of three: "Zorvex Test" + name
    EXPECT_EQ(l[2].ShownName, "Wild");

    struct TCase {
        const char *Name;
        std::vector<int16_t> In, Out;
    } cases[] = {
        // 32767 x 0.00003 held as a 32-bit float, times 32767, rounded: 32210.
        {"Zorvex Test Identity", {32767, -32768, 0, 1000}, {32210, -32211, 0, 983}},
        // Mono: one instance a channel.
        {"Zorvex Test Mono", {32767, 1000, -1000, 0}, {32210, 983, -983, 0}},
        // NaN, +inf, -inf on the left; 2.0 on the right.
        {"Zorvex Test Wild", {1, 1, 1, 1, 1, 1}, {0, 32767, 32767, 32767, -32768, 32767}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load("#" + std::to_string(IndexOf(c.Name))));
        EXPECT_EQ(slot->Name(), c.Name);
        slot->Switch(true);
        PassTheSwitchFade(*slot);
        std::vector<int16_t> block = c.In;
        slot->Process(block.data(), static_cast<int32_t>(block.size() * 2), 0.0);
        EXPECT_EQ(block, c.Out);
        slot->Unload();
    }
}

TEST_F(XcoreVstTest, RealLv2AndLadspaPluginsLoadProcessAndUnload)
{
    Build("/usr/lib/ladspa", "/usr/lib/lv2");
    struct TCase {
        const char *Name;
        const char *Where;
    } cases[] = {{"Simple amplifier (LV2)", "http://plugin.org.uk/swh-plugins/amp"},
                 {"Simple amplifier (LADSPA)", "/usr/lib/ladspa/amp_1181.so#amp"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Where);
        const int index = IndexOf(c.Name, c.Where);
        ASSERT_GE(index, 0) << "install swh-lv2 and swh-plugins (scripts/install-deps --test)";
        TEffectPlugin *slot = EffectSlot(5);
        ASSERT_TRUE(slot->Load("#" + std::to_string(index)));
        slot->Switch(true);
        PassTheSwitchFade(*slot);
        // At its default gain of 0 dB the amplifier passes the sound as it is.
        std::vector<int16_t> block(2 * 512);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(i % 2 ? -20000 : 20000);
        slot->Process(block.data(), static_cast<int32_t>(block.size() * 2), 0.0);
        EXPECT_EQ(block[0], 19660); // 20000 x 0.00003 x 32767
        EXPECT_EQ(block[1], -19660);

        // The editor's gain slider, all the way up (+70 dB), reaches the plug-in.
        slot->ShowProperties();
        EXPECT_TRUE(slot->Shown());
        QWidget *editor = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == c.Name)
                editor = w;
        ASSERT_NE(editor, nullptr);
        auto sliders = editor->findChildren<QSlider *>();
        ASSERT_EQ(sliders.size(), 1);
        sliders[0]->setValue(sliders[0]->maximum());
        slot->IdleRefresh();
        slot->Process(block.data(), static_cast<int32_t>(block.size() * 2), 0.0);
        EXPECT_EQ(block[2], 32767);
        EXPECT_EQ(block[3], -32768);
        slot->HideProperties();
        EXPECT_FALSE(editor->isVisible());
        slot->Unload();
        EXPECT_TRUE(slot->Empty());
    }
}

// The two builds of one plug-in in the list: told apart by name, and each with the
// identity the slots are stored by (the LV2 URI, the LADSPA library and label).
TEST_F(XcoreVstTest, TheLv2AndLadspaBuildsOfOnePluginAreToldApart)
{
    Build("/usr/lib/ladspa", "/usr/lib/lv2");
    const int lv2 = IndexOf("Decimator (LV2)"), ladspa = IndexOf("Decimator (LADSPA)");
    ASSERT_GE(lv2, 0) << "install swh-lv2 and swh-plugins (scripts/install-deps --test)";
    ASSERT_GE(ladspa, 0);
    EXPECT_EQ(IndexOf("Decimator"), -1);
    const auto &l = VstPluginList();
    EXPECT_EQ(l[lv2].Path, "http://plugin.org.uk/swh-plugins/decimator");
    EXPECT_EQ(l[ladspa].Path, "/usr/lib/ladspa/decimator_1202.so#decimator");
    // A name only one kind offers stays as it is.
    ASSERT_TRUE(CompileFixture(LadspaFixtureSource, ladspaDir / "zfixture.so"));
    Build(ladspaDir.path().string(), "/usr/lib/lv2");
    EXPECT_GE(IndexOf("Decimator"), 0);
    EXPECT_GE(IndexOf("Zorvex Test Identity"), 0);
}

// Controls declared relative to the sample rate start at their defaults times the rate:
// the decimator at 44100 Hz, the low-pass filter's cut-off at 14.9 kHz. A 1 kHz tone
// comes through, neither held at one value nor muted.
TEST_F(XcoreVstTest, SampleRateRelativeControlsStartAtTheirDefaultsTimesTheRate)
{
    Build("/usr/lib/ladspa", "/usr/lib/lv2");
    for (const char *name : {"Decimator (LV2)", "Glame Lowpass Filter (LV2)", "Decimator (LADSPA)",
                             "Glame Lowpass Filter (LADSPA)"}) {
        SCOPED_TRACE(name);
        const int index = IndexOf(name);
        ASSERT_GE(index, 0) << "install swh-lv2 and swh-plugins (scripts/install-deps --test)";
        TEffectPlugin *slot = EffectSlot(2);
        ASSERT_TRUE(slot->Load("#" + std::to_string(index)));
        slot->Switch(true);
        constexpr int Frames = 8192;
        std::vector<int16_t> song(2 * Frames);
        for (int f = 0; f < Frames; ++f)
            song[2 * f] = song[2 * f + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * f / 44100.0));
        std::vector<int16_t> out = song;
        for (int at = 0; at < Frames; at += 512)
            slot->Process(out.data() + 2 * at, 512 * 4, 0.0);
        // The second half, after any filter has settled: as loud as the input within
        // 1.5 dB, and its samples those of a tone (most of them far from the mean).
        double in = 0, got = 0;
        for (int f = Frames / 2; f < Frames; ++f) {
            in += double(song[2 * f]) * song[2 * f];
            got += double(out[2 * f]) * out[2 * f];
        }
        EXPECT_NEAR(10 * std::log10(got / in), 0.0, 1.5);
        const auto [lo, hi] = std::minmax_element(out.begin() + Frames, out.end());
        EXPECT_GT(*hi - *lo, 15000);
        slot->Unload();
    }
}

// The generic editor opens centred over the main window, wherever that stands.
TEST_F(XcoreVstTest, TheEditorOpensOverTheMainWindow)
{
    QWidget main;
    main.setGeometry(150, 100, 600, 450);
    main.show();
    deinit();
    init(&main);
    Build("/usr/lib/ladspa", "/usr/lib/lv2");
    const int index = IndexOf("Simple amplifier (LV2)");
    ASSERT_GE(index, 0) << "install swh-lv2 and swh-plugins (scripts/install-deps --test)";
    TEffectPlugin *slot = EffectSlot(3);
    ASSERT_TRUE(slot->Load("#" + std::to_string(index)));
    slot->ShowProperties();
    QWidget *editor = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Simple amplifier (LV2)")
            editor = w;
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(main.frameGeometry().contains(editor->frameGeometry().center()))
        << editor->frameGeometry().x() << "," << editor->frameGeometry().y();
    EXPECT_LE((editor->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4);
    slot->Unload();
}

} // namespace
