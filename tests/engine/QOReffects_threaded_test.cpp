// The effect slots while the audio thread processes them: switching, loading and
// unloading on this thread never free or stop an effect inside its process call, and
// an effect that never returns is kept alive instead of being freed under the thread.
// Every built-in effect starts clean and switches without a click.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "engine/QOReffects.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

class EffectThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir / "exclude_plugins.txt", std::string());
        writeFile(dir / "exclude_vst_plugins.txt", std::string());
        LoadDxHost(dir.path().string(), nullptr);
    }
    void TearDown() override
    {
        StopAudio();
        UnloadDxHost();
    }
    // The audio thread: deck A's four slots, block after block.
    void StartAudio()
    {
        audio = std::thread([this] {
            std::vector<int16_t> block(2 * 256, 1000);
            while (!quit.load(std::memory_order_acquire)) {
                ProcessDeckEffects(1, block.data(), static_cast<int32_t>(block.size() * 2), 125.0);
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    void StopAudio()
    {
        quit.store(true, std::memory_order_release);
        if (audio.joinable())
            audio.join();
    }
    void WaitBlocks(int64_t n)
    {
        const int64_t until = blocks.load() + n;
        while (blocks.load() < until)
            std::this_thread::yield();
    }

    TempDir dir;
    std::thread audio;
    std::atomic<bool> quit{false};
    std::atomic<int64_t> blocks{0};
};

TEST_F(EffectThreadsTest, SwitchLoadAndUnloadWaitOutTheProcessCall)
{
    // The fixture aborts when stopped or destroyed while inside process, and sleeps
    // there, so the user-interface thread keeps meeting it mid-call.
    const fs::path lib = dir / "slow.dll";
    ASSERT_TRUE(CompileFixture(OwnEffectSource, lib, {"SLOW_PROCESS=300"}));
    StartAudio();
    for (int round = 0; round < 40; ++round) {
        for (int n = 1; n <= 4; ++n) {
            TEffectPlugin *slot = EffectSlot(n);
            ASSERT_TRUE(slot->Load(lib.string()));
            slot->Switch(true);
        }
        WaitBlocks(2);
        for (int n = 1; n <= 4; ++n) {
            TEffectPlugin *slot = EffectSlot(n);
            if (round % 2)
                slot->Switch(false);
            slot->Unload();
            EXPECT_TRUE(slot->Releasable());
        }
    }
    StopAudio();
}

TEST_F(EffectThreadsTest, AnEffectThatDoesNotReturnIsKeptAlive)
{
    // Longer than the host's wait: the unload gives up and keeps the effect.
    const fs::path lib = dir / "stuck.dll";
    ASSERT_TRUE(CompileFixture(OwnEffectSource, lib, {"SLOW_PROCESS=3000000"}));
    TEffectPlugin *slot = EffectSlot(1);
    ASSERT_TRUE(slot->Load(lib.string()));
    slot->Switch(true);
    StartAudio();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    slot->Unload();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(TEffectPlugin::InProcessWaitMs));
    EXPECT_TRUE(slot->Empty());
    EXPECT_FALSE(slot->Releasable());
    EXPECT_FALSE(slot->Load(lib.string())); // a stuck slot takes nothing new
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr); // still loaded under the audio thread
    if (h)
        dlclose(h);
    StopAudio(); // the call returns; the kept effect is never touched again
}

// Switching an effect on or off while the audio thread plays a tone through it: the
// largest sample-to-sample step around a switch stays at the level of the signal's own
// steps away from the switches (a switch without a crossfade steps by the whole
// difference between the dry and the processed sample).
TEST_F(EffectThreadsTest, SwitchingAnEffectDoesNotStepTheSignal)
{
    const fs::path halve = dir / "halve.dll", invert = dir / "invert.dll";
    ASSERT_TRUE(CompileFixture(OwnEffectSource, halve));
    ASSERT_TRUE(CompileFixture(OwnEffectSource, invert, {"INVERT"}));
    const struct {
        const char *Name;
        std::string Library;
    } cases[] = {
        {"halving", halve.string()},
        {"inverting", invert.string()},
        {"tempo echo", std::string(ZORVEX_BIN_DIR) + "/effects/TempoEcho.dll"},
    };
    constexpr int32_t Block = 250, Capacity = 44100 * 8;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load(c.Library));
        // The audio thread: a 440 Hz tone through deck A's slots, kept for the check.
        std::vector<int16_t> out(2 * static_cast<size_t>(Capacity));
        std::atomic<int32_t> written{0};
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<int16_t> block(2 * Block);
            for (int32_t at = 0; at + Block <= Capacity && !stop.load(); at += Block) {
                for (int32_t i = 0; i < Block; ++i)
                    block[2 * i] = block[2 * i + 1] =
                        static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * (at + i) / 44100.0)));
                ProcessDeckEffects(1, block.data(), Block * 4, 125.0);
                std::copy(block.begin(), block.end(), out.begin() + 2 * static_cast<ptrdiff_t>(at));
                written.store(at + Block, std::memory_order_release);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        const auto waitFrames = [&](int32_t n) {
            const int32_t until = std::min(written.load() + n, Capacity - 4 * Block);
            while (written.load() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        // The frames between which each switch happened.
        std::vector<std::pair<int32_t, int32_t>> switches;
        waitFrames(2205);
        for (int k = 0; k < 8; ++k) {
            const int32_t from = written.load();
            slot->Switch(k % 2 == 0);
            waitFrames(Block);
            switches.emplace_back(from, written.load() + TEffectPlugin::SwitchFadeFrames);
            waitFrames(1000 + 337 * k); // each switch at another point of the tone
        }
        stop = true;
        audio.join();
        slot->Unload();

        const int32_t frames = written.load();
        int32_t atSwitch = 0, elsewhere = 0;
        for (int32_t i = 1; i < frames; ++i) {
            const int32_t step = std::abs(out[2 * i] - out[2 * (i - 1)]);
            const bool nearSwitch = std::any_of(switches.begin(), switches.end(), [&](const auto &s) {
                return i >= s.first - Block && i <= s.second + Block;
            });
            (nearSwitch ? atSwitch : elsewhere) = std::max(nearSwitch ? atSwitch : elsewhere, step);
        }
        ASSERT_GT(elsewhere, 0);
        EXPECT_LE(atSwitch, elsewhere * 5 / 4) << "largest step at a switch " << atSwitch << ", elsewhere " << elsewhere;
    }
}


// The audio thread of the tests below: a song (a function of the frame, the left and
// right samples alike) through deck A's slots in blocks, every output frame kept. The
// song can be changed between blocks, as a load does.
class TPlayer {
public:
    using TSong = std::function<int16_t(int64_t)>;
    TPlayer(int32_t Block, int32_t Capacity, std::chrono::microseconds Period)
        : Block_(Block), Capacity_(Capacity), Period_(Period), Out(2 * static_cast<size_t>(Capacity))
    {
    }
    ~TPlayer() { Stop(); }
    void Start(TSong Song)
    {
        Songs_[0] = std::move(Song);
        Thread_ = std::thread([this] {
            std::vector<int16_t> block(2 * static_cast<size_t>(Block_));
            for (int32_t at = 0; at + Block_ <= Capacity_ && !Quit_.load(); at += Block_) {
                int index = SongIndex_.load(std::memory_order_acquire);
                if (index != Playing_) {
                    Playing_ = index;
                    ChangedAt_.store(at, std::memory_order_release);
                }
                for (int32_t i = 0; i < Block_; ++i)
                    block[2 * i] = block[2 * i + 1] = Songs_[index](at + i);
                ProcessDeckEffects(1, block.data(), Block_ * 4, 125.0);
                std::copy(block.begin(), block.end(), Out.begin() + 2 * static_cast<ptrdiff_t>(at));
                Written_.store(at + Block_, std::memory_order_release);
                std::this_thread::sleep_for(Period_);
            }
            Written_.store(Capacity_ + 1, std::memory_order_release); // the end: no waiter waits on
        });
    }
    void Stop()
    {
        Quit_ = true;
        if (Thread_.joinable())
            Thread_.join();
    }
    // The next song; ChangedAt() tells the first frame it plays.
    void ChangeSong(TSong Song)
    {
        Songs_[1] = std::move(Song);
        SongIndex_.store(1, std::memory_order_release);
    }
    int32_t ChangedAt() const { return ChangedAt_.load(std::memory_order_acquire); }
    int32_t Written() const { return std::min(Written_.load(std::memory_order_acquire), Capacity_); }
    // Waits until n more frames are out (or the end), for at most a minute.
    void WaitFrames(int32_t n)
    {
        const int32_t until = std::min(Written() + n, Capacity_);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Written_.load(std::memory_order_acquire) < until && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int32_t Step(int32_t i) const { return std::abs(Out[2 * i] - Out[2 * (i - 1)]); }
    // The largest sample-to-sample step of the left channel over [From, To).
    int32_t LargestStep(int32_t From, int32_t To, int32_t *At = nullptr) const
    {
        int32_t largest = 0;
        for (int32_t i = std::max(From, 1); i < std::min(To, Written()); ++i)
            if (Step(i) > largest) {
                largest = Step(i);
                if (At)
                    *At = i;
            }
        return largest;
    }

private:
    const int32_t Block_, Capacity_;
    const std::chrono::microseconds Period_;
    TSong Songs_[2];
    std::atomic<int> SongIndex_{0};
    int Playing_ = 0;
    std::atomic<int32_t> ChangedAt_{-1};
    std::atomic<int32_t> Written_{0};
    std::atomic<bool> Quit_{false};
    std::thread Thread_;

public:
    std::vector<int16_t> Out;
};

TPlayer::TSong Tone(double Amplitude)
{
    return [Amplitude](int64_t f) {
        return static_cast<int16_t>(std::lround(Amplitude * std::sin(2 * M_PI * 440.0 * static_cast<double>(f) / 44100.0)));
    };
}

// Unloading an effect that is on fades it out as a switch off does: the inverting
// effect cut off at once steps by twice the tone's sample.
TEST_F(EffectThreadsTest, UnloadingAnEffectThatIsOnFadesItOut)
{
    const fs::path invert = dir / "invert.dll";
    ASSERT_TRUE(CompileFixture(OwnEffectSource, invert, {"INVERT"}));
    TEffectPlugin *slot = EffectSlot(1);
    ASSERT_TRUE(slot->Load(invert.string()));
    slot->Switch(true);
    constexpr int32_t Block = 250;
    TPlayer player(Block, 44100 * 4, std::chrono::microseconds(100));
    player.Start(Tone(12000));
    player.WaitFrames(4410);
    const int32_t from = player.Written();
    slot->Unload();
    const int32_t to = player.Written();
    player.WaitFrames(4410);
    player.Stop();
    EXPECT_TRUE(slot->Empty());
    const int32_t elsewhere = player.LargestStep(1, from - Block);
    int32_t at = 0;
    const int32_t atUnload = player.LargestStep(from - Block, to + Block, &at);
    ASSERT_GT(elsewhere, 0);
    EXPECT_LE(atUnload, elsewhere * 5 / 4) << "largest step at the unload " << atUnload << " at frame " << at
                                          << ", elsewhere " << elsewhere;
}

// With 0.5-s output blocks the switch off returns at once, and the next block fades
// the effect out whole.
TEST_F(EffectThreadsTest, ASwitchOffWithHalfSecondBlocksFadesWholeAndDoesNotHoldTheCaller)
{
    const fs::path invert = dir / "invert.dll";
    ASSERT_TRUE(CompileFixture(OwnEffectSource, invert, {"INVERT"}));
    TEffectPlugin *slot = EffectSlot(1);
    ASSERT_TRUE(slot->Load(invert.string()));
    slot->Switch(true);
    constexpr int32_t Block = 22050;
    TPlayer player(Block, Block * 6, std::chrono::milliseconds(500));
    player.Start(Tone(12000));
    player.WaitFrames(2 * Block);
    const int32_t from = player.Written();
    const auto start = std::chrono::steady_clock::now();
    slot->Switch(false);
    const auto held = std::chrono::steady_clock::now() - start;
    player.WaitFrames(2 * Block);
    player.Stop();
    EXPECT_LT(held, std::chrono::milliseconds(250)) << "the switch off held the caller";
    EXPECT_FALSE(slot->Active());
    const int32_t elsewhere = player.LargestStep(1, from - 10);
    int32_t at = 0;
    const int32_t atSwitch = player.LargestStep(from - 10, player.Written(), &at);
    ASSERT_GT(elsewhere, 0);
    EXPECT_LE(atSwitch, elsewhere * 5 / 4) << "largest step after the switch off " << atSwitch << " at frame " << at
                                          << " (the switch came after frame " << from << "), elsewhere " << elsewhere;
    // The effect is out of the signal after the fade: the tone passes unchanged.
    const int32_t check = from + TEffectPlugin::SwitchFadeFrames;
    EXPECT_EQ(player.Out[2 * (check + 100)], Tone(12000)(check + 100));
}

// The program's own effects, "TempoEcho.dll" and the seven of "DXplg.dll", by name.
class BuiltInEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir / "exclude_plugins.txt", std::string());
        writeFile(dir / "exclude_vst_plugins.txt", std::string());
        fs::copy_file(fs::path(ZORVEX_BIN_DIR) / "DXplg.dll", dir / "DXplg.dll");
        ASSERT_EQ(LoadDxHost(dir.path().string(), nullptr), dxLoaded);
        BuildDxPluginList();
    }
    void TearDown() override { UnloadDxHost(); }
    // The slot code of a built-in effect.
    std::string CodeOf(const std::string &Name) const
    {
        if (Name == "Tempo Echo")
            return std::string(ZORVEX_BIN_DIR) + "/effects/TempoEcho.dll";
        const auto &list = DxPluginList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].Name == Name)
                return "*" + std::to_string(i);
        return {};
    }
    static inline const char *const Names[] = {"Tempo Echo", "Echo",   "Flanger", "Chorus",
                                              "Distortion", "Gargle", "Parametric Equalizer", "Reverb"};
    TempDir dir;
};

// Each effect plays the earlier song (a tone at -0.9 dBFS) for half a second, is
// switched off, and the deck loads a silent song; switched on again, every effect
// must render silence, nothing of the earlier song from its delay lines or filters.
TEST_F(BuiltInEffectsTest, SwitchedOnAfterASongChangeTheyRenderNothingOfTheEarlierSong)
{
    constexpr int32_t Block = 250;
    for (const char *name : Names) {
        SCOPED_TRACE(name);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load(CodeOf(name)));
        slot->Switch(true);
        TPlayer player(Block, 44100 * 4, std::chrono::microseconds(50));
        player.Start(Tone(32768.0 * std::pow(10.0, -0.9 / 20)));
        player.WaitFrames(22050);
        slot->Switch(false);
        // The switch off's fade (the block under way, then one fade) is over.
        player.WaitFrames(2 * Block + TEffectPlugin::SwitchFadeFrames + Block);
        player.ChangeSong([](int64_t) { return int16_t{0}; });
        player.WaitFrames(2 * Block);
        slot->Switch(true);
        player.WaitFrames(44100 * 3);
        player.Stop();
        const int32_t changed = player.ChangedAt();
        ASSERT_GT(changed, 0);
        int32_t first = -1;
        for (int32_t i = changed; i < player.Written() && first < 0; ++i)
            if (player.Out[2 * i] != 0 || player.Out[2 * i + 1] != 0)
                first = i;
        EXPECT_EQ(first, -1) << "expected silence from frame " << changed << " on; frame " << first << " holds "
                             << (first >= 0 ? player.Out[2 * first] : 0) << " (" << player.Written()
                             << " frames rendered)";
        slot->Unload();
    }
}

// Switching each effect on while a tone plays through it: the largest step from the
// switch over the next half second (the crossfade, and the first output of every
// delay line: the echo arrives after 375 ms) stays at the level of the steps of the
// effect's settled output from one second after the switch on.
TEST_F(BuiltInEffectsTest, SwitchingOnStepsNoMoreThanTheSignalItself)
{
    constexpr int32_t Block = 250;
    for (const char *name : Names) {
        SCOPED_TRACE(name);
        TEffectPlugin *slot = EffectSlot(1);
        ASSERT_TRUE(slot->Load(CodeOf(name)));
        TPlayer player(Block, 44100 * 6, std::chrono::microseconds(50));
        player.Start(Tone(8000));
        player.WaitFrames(8820);
        const int32_t from = player.Written();
        slot->Switch(true);
        const int32_t to = player.Written() + TEffectPlugin::SwitchFadeFrames;
        player.WaitFrames(44100 * 6);
        player.Stop();
        ASSERT_GT(player.Written(), to + 44100 * 5);
        int32_t at = 0;
        const int32_t atSwitch = player.LargestStep(from - Block, to + 22050 + Block, &at);
        const int32_t settled = player.LargestStep(to + 44100, player.Written());
        ASSERT_GT(settled, 0);
        EXPECT_LE(atSwitch, settled * 5 / 4) << "largest step after the switch on " << atSwitch << " at frame " << at
                                            << " (switched between frames " << from << " and " << to
                                            << "), settled " << settled;
        slot->Unload();
    }
}
} // namespace
