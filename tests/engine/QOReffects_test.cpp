/*
 * Exercises TEffectPlugin slots and the global effect host: libraries compiled at test time from
 * fixture sources, a Dx host library loaded from a temporary folder, and a Vst host assembled from
 * TFakeVst's static functions. The own-effect fixture appends one line per call to the file named
 * by FIXTURE_LOG, and tests compare that log with the call order they expect. The tests also cover
 * list exclusions and grouping, the code strings a slot loads from, float conversion on the Vst
 * path, and the tempo passed to effects.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FaderPositions.h"
#include "engine/QOReffects.h"
#include "engine/QORmixer.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

bool LibraryIsLoaded(const fs::path &p)
{
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it; the
    // handle still holds a reference, so it is closed again at once.
    void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// A "xcore.dll" host that passes the floats through, or writes one chosen value.
struct TFakeVst {
    // These are static so the plain function pointers in TVstHostEntries can reach them; nothing
    // resets them between tests, so each test sets Wild and Processed itself.
    static inline std::vector<std::string> Names;
    static inline int Processed = 0;
    static inline bool Wild = false;
    static inline float WildValues[4] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 1e9f};
    static void Enumerate(int32_t (*cb)(const char *, const char *, int32_t))
    {
        // Enumerated indices start at 40, so Load treats anything smaller as a failed load and
        // returns the null handle 0.
        for (size_t i = 0; i < Names.size(); ++i)
            cb("/fake/path.so", Names[i].c_str(), static_cast<int32_t>(i) + 40);
    }
    static intptr_t Load(int32_t index) { return index >= 40 ? index : 0; }
    static void Unload(intptr_t) {}
    static void Process(intptr_t, float *f, int32_t frames)
    {
        Processed += frames;
        if (Wild)
            for (int32_t i = 0; i < frames * 2; ++i)
                f[i] = WildValues[i % 4];
    }
    static TVstHostEntries Entries()
    {
        TVstHostEntries e;
        e.vst_enumerate_plugins = Enumerate;
        e.vst_load = Load;
        e.vst_unload = Unload;
        e.vst_process = Process;
        return e;
    }
};

class EffectHostTest : public ::testing::Test {
protected:
    // Each test gets its own folder holding the compiled own-effect fixture, an empty effects
    // subfolder for relocated libraries and one exclusion list per plugin list; FIXTURE_LOG points
    // the fixture's call log into that folder.
    void SetUp() override
    {
        ASSERT_TRUE(CompileFixture(OwnEffectSource, dir / "fixture.dll"));
        log = dir / "calls.log";
        env = std::make_unique<ScopedEnv>("FIXTURE_LOG", log.string());
        fs::create_directories(dir / "effects");
        writeFile(dir / "exclude_plugins.txt", std::string("Echo\n"));
        writeFile(dir / "exclude_vst_plugins.txt", std::string("Hidden\n"));
    }
    void TearDown() override
    {
        // The Dx host and the Vst entries are global, so both are cleared here, or the next test
        // would see this test's plugin lists.
        UnloadDxHost();
        SetVstHost({});
    }
    // The host with the "DXplg.dll" stand-in (Defines pick its variant); false: none.
    void StartHost(bool withDx, const std::vector<std::string> &defines = {})
    {
        // Without the Dx library in the folder, LoadDxHost reports dxMissing, which the
        // own-library tests expect.
        if (withDx) {
            ASSERT_TRUE(CompileFixture(DxFixtureSource, dir / "DXplg.dll", defines));
        }
        hostResult = LoadDxHost(dir.path().string(), nullptr);
        BuildDxPluginList();
    }
    std::vector<std::string> DxNames() const
    {
        std::vector<std::string> names;
        for (const auto &d : DxPluginList())
            names.push_back(d.Name);
        return names;
    }

    TempDir dir;
    fs::path log;
    std::unique_ptr<ScopedEnv> env;
    TDxHostResult hostResult = dxMissing;
};

TEST_F(EffectHostTest, OwnEffectLibraryCallsInOrderAndUnloadFreesTheLibrary)
{
    StartHost(false);
    EXPECT_EQ(hostResult, dxMissing);
    TEffectPlugin *slot = EffectSlot(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->Empty());
    EXPECT_EQ(slot->Name(), "---");
    EXPECT_EQ(slot->Code(), "-");

    const fs::path lib = dir / "fixture.dll";
    ASSERT_TRUE(slot->Load(lib.string()));
    EXPECT_FALSE(slot->Empty());
    EXPECT_EQ(slot->Kind(), ekLibrary);
    EXPECT_EQ(slot->Name(), "Fixture Effect");
    EXPECT_EQ(slot->Code(), lib.string());
    EXPECT_TRUE(LibraryIsLoaded(lib));

    std::vector<int16_t> block(1024, 1000);
    const auto bytes = static_cast<int32_t>(block.size() * sizeof(int16_t));
    // The log below holds only one process line, so the inactive slot never called into the
    // library.
    slot->Process(block.data(), bytes, 128.0); // not active yet: untouched
    EXPECT_EQ(block[0], 1000);
    slot->Switch(true);
    EXPECT_TRUE(slot->Active());
    slot->Process(block.data(), bytes, 121.6);
    // The switch fades the effect in: the first frame is still nearly dry.
    EXPECT_GT(block[0], 990);
    // The right sample of frame SwitchFadeFrames - 1, the last frame of the fade, already carries
    // the full processed value.
    EXPECT_EQ(block[2 * TEffectPlugin::SwitchFadeFrames - 1], 500);
    EXPECT_EQ(block[1023], 500);
    slot->ShowProperties();
    slot->Switch(false);
    slot->Unload();
    EXPECT_TRUE(slot->Empty());
    // After an unload the name reads -, unlike the --- of a slot that was never filled or that
    // refused a load.
    EXPECT_EQ(slot->Name(), "-");
    EXPECT_EQ(slot->Code(), "-");
    EXPECT_FALSE(LibraryIsLoaded(lib));
    // 2048 is the byte count passed (1024 samples of two bytes), and the tempo is logged with four
    // decimals.
    EXPECT_EQ(ReadLog(log), (std::vector<std::string>{"getdspversion", "create", "getname", "start", "process 2048 121.6000",
                                                      "edit", "stop", "destroy"}));
    slot->Unload(); // empty: nothing
    EXPECT_EQ(ReadLog(log).size(), 8u);
}

TEST_F(EffectHostTest, LibrariesWithTheWrongVersionOrWithoutClearAreRefusedAndFreed)
{
    StartHost(false);
    const fs::path v1 = dir / "v1.dll", noClear = dir / "noclear.dll";
    // Two variants of the own-effect fixture, each of which the slot must refuse.
    ASSERT_TRUE(CompileFixture(OwnEffectSource, v1, {"DSP_VERSION=1"}));
    ASSERT_TRUE(CompileFixture(OwnEffectSource, noClear, {"NO_CLEAR"}));
    TEffectPlugin *slot = EffectSlot(2);
    for (const fs::path &p : {v1, noClear, dir / "missing.dll"}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(slot->Load(p.string()));
        EXPECT_TRUE(slot->Empty());
        EXPECT_EQ(slot->Name(), "---");
        EXPECT_FALSE(LibraryIsLoaded(p));
    }
    // The version was asked of the first, and nothing was created by either.
    EXPECT_EQ(ReadLog(log), (std::vector<std::string>{"getdspversion"}));
}

TEST_F(EffectHostTest, ALibraryMissingWhereStoredIsLookedForInTheEffectsFolder)
{
    StartHost(false);
    fs::copy_file(dir / "fixture.dll", dir / "effects" / "moved.dll");
    TEffectPlugin *slot = EffectSlot(3);
    // The stored folder does not exist, so the file name is looked up in the effects subfolder,
    // and the path found there replaces the stored code.
    ASSERT_TRUE(slot->Load("/no/such/folder/moved.dll"));
    EXPECT_EQ(slot->Code(), (dir / "effects" / "moved.dll").string());
}

TEST_F(EffectHostTest, LoadingIntoAFullSlotUnloadsTheOldEffectFirst)
{
    StartHost(false);
    TEffectPlugin *slot = EffectSlot(4);
    ASSERT_TRUE(slot->Load((dir / "fixture.dll").string()));
    slot->Switch(true);
    ASSERT_TRUE(slot->Load((dir / "fixture.dll").string()));
    EXPECT_FALSE(slot->Active()); // a load never leaves the slot processing
    // The old instance is destroyed before the new library is queried, and the new one is never
    // started, since no start follows its getname.
    EXPECT_EQ(ReadLog(log), (std::vector<std::string>{"getdspversion", "create", "getname", "start", "destroy",
                                                      "getdspversion", "create", "getname"}));
}

TEST_F(EffectHostTest, CodeStrings)
{
    StartHost(true);
    TFakeVst::Names = {"One", "Two", "Three"};
    SetVstHost(TFakeVst::Entries());
    BuildVstPluginList();
    ASSERT_EQ(DxPluginList().size(), 8u);
    // A leading * indexes the sorted Dx list and # the Vst list. A bare * or #, or an empty code,
    // is treated as a library path and fails. A bad index keeps its kind but loads nothing. "*007"
    // parses as index 7 yet keeps its own text as the stored code, and "#3" lies past the three
    // names.
    struct TCase {
        const char *Code;
        bool Loads;
        int32_t Kind;
        const char *Name;
        const char *StoredCode;
    } cases[] = {
        {"*", false, ekLibrary, "---", "-"},  {"-", false, ekLibrary, "---", "-"},
        {"", false, ekLibrary, "---", "-"},   {"*x", false, ekDirectX, "---", "-"},
        {"*99", false, ekDirectX, "---", "-"}, {"*-1", false, ekDirectX, "---", "-"},
        {"*007", true, ekDirectX, DxPluginList()[7].Name.c_str(), "*007"},
        {"*0", true, ekDirectX, DxPluginList()[0].Name.c_str(), "*0"},
        {"#2", true, ekVst, "Two", "#2"},     {"#3", false, ekVst, "---", "-"},
        {"#", false, ekLibrary, "---", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Code);
        TEffectPlugin slot(5);
        EXPECT_EQ(slot.Load(c.Code), c.Loads);
        EXPECT_EQ(slot.Empty(), !c.Loads);
        EXPECT_EQ(slot.Kind(), c.Kind);
        EXPECT_EQ(slot.Name(), c.Name);
        EXPECT_EQ(slot.Code(), c.StoredCode);
    }
}

TEST_F(EffectHostTest, DirectXEffectsLoadByIdentifierProcessAndUnload)
{
    StartHost(true);
    ASSERT_EQ(hostResult, dxLoaded);
    TEffectPlugin *slot = EffectSlot(5);
    // Sorted: "Chorus Deluxe" is index 0, its identifier "id5".
    ASSERT_EQ(DxPluginList()[0].Name, "Chorus Deluxe");
    // The log shows the host creating the effect by its identifier id5 rather than by the list
    // index, and unloading the instance 105 that the load returned.
    ASSERT_TRUE(slot->Load("*0"));
    EXPECT_EQ(slot->Instance(), 105);
    std::vector<int16_t> block = {100, -200, 300, -400};
    slot->Switch(true);
    PassTheSwitchFade(*slot);
    // 8 bytes are two stereo frames; once the fade has passed, the Dx fixture negates each sample.
    ProcessDeckEffects(5, block.data(), 8, 120.0);
    EXPECT_EQ(block, (std::vector<int16_t>{-100, 200, -300, 400}));
    ProcessDeckEffects(1, block.data(), 8, 120.0); // deck A's slots are empty
    EXPECT_EQ(block[0], -100);
    slot->Unload();
    EXPECT_EQ(ReadLog(log), (std::vector<std::string>{"id5 0", "unload 105"}));
}

TEST_F(EffectHostTest, AnIncompleteHostLibraryOffersNothing)
{
    StartHost(true, {"NO_CHANGETAB"});
    EXPECT_EQ(hostResult, dxIncomplete);
    EXPECT_TRUE(DxPluginList().empty());
    EXPECT_NE(EffectSlot(8), nullptr); // the slots exist in every case
    EXPECT_FALSE(EffectSlot(1)->Load("*0"));
}

TEST_F(EffectHostTest, ExclusionsComeFromTheProgramFolderAndGroupsByPrefix)
{
    // A different exclusion file in the current folder must not count.
    TempDir elsewhere;
    writeFile(elsewhere / "exclude_plugins.txt", std::string("Flanger\n"));
    const fs::path old = fs::current_path();
    // The working folder is changed only around the load and restored at once; LoadDxHost is given
    // dir explicitly, so the Flanger exclusion here must not hide Flanger.
    fs::current_path(elsewhere.path());
    StartHost(true);
    fs::current_path(old);

    EXPECT_EQ(DxNames(), (std::vector<std::string>{"Chorus Deluxe", "Chorus Deluxe Stereo", "Flanger", "Reverb Hall Large",
                                                    "Reverb Hall Small", "Reverb Plate", "Wah In Wah", "Zap"}));
    const auto &l = DxPluginList();
    struct TExpect {
        const char *Group;
        int32_t Size;
        const char *Shown;
    } expect[] = {
        {"Chorus", 2, "Deluxe"},   {"Chorus", 2, "Deluxe Stereo"}, {"", 1, "Flanger"},   {"Reverb", 3, "Hall Large"},
        {"Reverb", 3, "Hall Small"}, {"Reverb", 3, "Plate"},        {"Wah In", 1, "Wah In Wah"}, {"", 1, "Zap"},
    };
    for (size_t i = 0; i < l.size(); ++i) {
        SCOPED_TRACE(l[i].Name);
        EXPECT_EQ(l[i].FirstWord, expect[i].Group);
        EXPECT_EQ(l[i].GroupSize, expect[i].Size);
        EXPECT_EQ(l[i].ShownName, expect[i].Shown);
    }
}

TEST(EffectLists, ExclusionsHideNamesInTheTextAndNamesBeginningWithALine)
{
    // Lines may end in CRLF. A name is hidden when it equals a line, begins with a line followed
    // by a blank, or is a line's leading words, as Phaser is for Phaser Pro. Matching is
    // case-sensitive and stops at whole words.
    const std::string text = "Echo\r\nPhaser Pro\n";
    struct TCase {
        const char *Name;
        bool Hidden;
    } cases[] = {
        {"Echo", true},        {"Echo Delay", true},   {"Phaser Pro", true}, {"Phaser", true},
        {"Phaser Pro X", true}, {"Echoes", false},     {"Stereo Echo", false}, {"echo", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsExcluded(text, c.Name), c.Hidden) << c.Name;
}

TEST(EffectLists, GroupTextsGrowOnlyByACommonPrefix)
{
    // FirstWord is set here to the text before the first blank, or empty for a one-word name,
    // before GroupPluginList fills ShownName and GroupSize.
    const auto group = [](std::vector<std::string> names) {
        std::vector<TVSTPluginData> list;
        for (auto &n : names) {
            TVSTPluginData d;
            d.Name = n;
            const size_t blank = n.find(' ');
            d.FirstWord = blank == std::string::npos ? "" : n.substr(0, blank);
            list.push_back(d);
        }
        GroupPluginList(list);
        std::vector<std::string> out;
        for (auto &d : list)
            out.push_back(d.FirstWord + "|" + d.ShownName + "|" + std::to_string(d.GroupSize));
        return out;
    };
    // The second word is shared by every member only as a prefix of the first entry:
    // a member holding it further in keeps its own name whole.
    EXPECT_EQ(group({"Delay Tape Long", "Delay Tape Short", "Delay X Delay Tape"}),
              (std::vector<std::string>{"Delay|Tape Long|3", "Delay|Tape Short|3", "Delay|X Delay Tape|3"}));
    // Every member starts with Tape after Delay, so the group text grows to Delay Tape and that
    // part leaves the shown names.
    EXPECT_EQ(group({"Delay Tape Long", "Delay Tape Short"}),
              (std::vector<std::string>{"Delay Tape|Long|2", "Delay Tape|Short|2"}));
    // The one-word Echo has no first word and stands alone. The other two group under Echo and
    // stay there, even though both begin with Echo Delay.
    EXPECT_EQ(group({"Echo", "Echo Delay", "Echo Delay Long"}),
              (std::vector<std::string>{"|Echo|1", "Echo|Delay|2", "Echo|Delay Long|2"}));
}

TEST_F(EffectHostTest, TheFloatPathScalesBy0_00003AndClampsWildAnswers)
{
    StartHost(false);
    TFakeVst::Names = {"Identity"};
    TFakeVst::Wild = false;
    TFakeVst::Processed = 0;
    SetVstHost(TFakeVst::Entries());
    BuildVstPluginList();
    TEffectPlugin *slot = EffectSlot(6);
    ASSERT_TRUE(slot->Load("#0"));
    slot->Switch(true);
    PassTheSwitchFade(*slot);
    // 32767 x 0.00003 held as a 32-bit float, times 32767, rounded: 32210.
    std::vector<int16_t> block = {32767, -32768, 0, 1000};
    slot->Process(block.data(), 8, 0.0);
    // -32768 × 0.00003 = -0.98304 becomes -32211, and 1000 becomes 0.03 and then 983, so the round
    // trip through the float path loses about 1.7%.
    EXPECT_EQ(block, (std::vector<int16_t>{32210, -32211, 0, 983}));

    // Longer than the float buffer: processed in parts, every frame once.
    std::vector<int16_t> big(2 * 5000, 32767);
    TFakeVst::Processed = 0;
    // 5000 frames are 20000 bytes; a count of exactly 5000 shows that no frame across the parts
    // was skipped or processed twice.
    slot->Process(big.data(), 4 * 5000, 0.0);
    EXPECT_EQ(TFakeVst::Processed, 5000);
    EXPECT_EQ(big.back(), 32210);

    TFakeVst::Wild = true; // NaN, +inf, -inf, huge
    std::vector<int16_t> wild(8, 1234);
    slot->Process(wild.data(), 16, 0.0);
    // NaN becomes 0, +inf and 1e9 clamp to 32767 and -inf to -32768; 16 bytes hold eight samples,
    // so the four-value pattern appears twice.
    EXPECT_EQ(wild, (std::vector<int16_t>{0, 32767, -32768, 32767, 0, 32767, -32768, 32767}));
    TFakeVst::Wild = false;
}

TEST_F(EffectHostTest, TheMixerPassesTheDecksTempoFromBpmAndPitch)
{
    StartHost(false);
    struct TPitch : TFaderPositions {
        int GetSliderPosition(int index) const noexcept override { return index == siDeckAPitch ? 500 : 0; }
    } pitch;
    SetFaderPositions(&pitch);
    struct TDeck {
        std::atomic<int32_t> SongBPM{128};
        bool Render(void *dest, int32_t bytes)
        {
            std::memset(dest, 0, bytes);
            return true;
        }
    } deck;
    TQORMixer mixer;
    mixer.SetDeckA(DeckSourceOf(&deck));
    TEffectPlugin *slot = EffectSlot(1);
    ASSERT_TRUE(slot->Load((dir / "fixture.dll").string()));
    slot->Switch(true);
    std::vector<int16_t> out(64);
    // AudioRunning and the fader positions are global, so both are set only around the render and
    // reset after it.
    AudioRunning = true;
    mixer.RenderDeckA(out.data(), 128);
    AudioRunning = false;
    SetFaderPositions(nullptr);
    const auto lines = ReadLog(log);
    ASSERT_FALSE(lines.empty());
    // (1 - 500 / 10000) x 128
    EXPECT_EQ(lines.back(), "process 128 121.6000");
}

} // namespace

namespace {

// The first frame after the start whose left sample is not silent; -1 for none.
int FirstEcho(const std::vector<int16_t> &s)
{
    // The scan starts at frame 1, so the impulse placed at frame 0 is not taken for its own echo.
    for (size_t i = 1; i < s.size() / 2; ++i)
        if (s[2 * i] != 0)
            return static_cast<int>(i);
    return -1;
}

TEST_F(EffectHostTest, TheTempoEchoFallsHalfABeatBehindAtTheTempoPassed)
{
    StartHost(false);
    const std::string echo = std::string(ZORVEX_BIN_DIR) + "/effects/TempoEcho.dll";
    // Half a beat is 44100 × 30 / tempo frames: 120 gives 11025, 100 gives 13230, and 174 gives
    // 7603.4, which lands at 7603.
    struct TCase {
        double Tempo;
        int Frame; // half a beat at 44100 Hz
    } cases[] = {{120.0, 11025}, {100.0, 13230}, {0.0, 11025} /* no tempo: 120 */, {174.0, 7603}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Tempo);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load(echo));
        EXPECT_EQ(slot->Name(), "Tempo Echo");
        slot->Switch(true);
        // 16000 frames cover the longest delay of 13230 frames, and only frame 0 carries sound, so
        // the first non-silent frame after it is the echo.
        std::vector<int16_t> block(2 * 16000, 0);
        block[0] = block[1] = 20000;
        slot->Process(block.data(), static_cast<int32_t>(block.size() * 2), c.Tempo);
        EXPECT_NEAR(FirstEcho(block), c.Frame, 1);
        slot->Unload();
    }
}

} // namespace
