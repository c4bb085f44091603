// The effect slots while the audio thread processes them: switching, loading and
// unloading on this thread never free or stop an effect inside its process call, and
// an effect that never returns is kept alive instead of being freed under the thread.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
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

} // namespace
