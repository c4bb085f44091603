// The effect slots while the audio thread processes them: switching, loading and
// unloading on this thread never free or stop an effect inside its process call, and
// an effect that never returns is kept alive instead of being freed under the thread.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

} // namespace
