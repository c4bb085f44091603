// The start-up's look-ups on worker threads: bounded waits, and the effect plug-in list
// found on a probe's thread handed over unchanged, once.
#include "app/StartUpProbes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

TEST(TStartUpProbe, AWaitGivesUpAfterItsBoundAndSeesTheWorkFinishLater)
{
    // release holds the work until the test lets it go, and ran is set last in the work, so seeing
    // it true shows the work's effects are visible after Wait.
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    TStartUpProbe probe("a slow look-up", [&] {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The bound is in milliseconds, as the elapsed-time check on the next line reads it.
    EXPECT_FALSE(probe.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_FALSE(probe.Finished());
    release = true;
    EXPECT_TRUE(probe.Wait(5000));
    EXPECT_TRUE(probe.Finished());
    EXPECT_TRUE(ran.load()) << "what the work did is seen once the wait answers true";
    EXPECT_TRUE(probe.Wait(0)) << "a finished probe answers at once";
}

TEST(TStartUpProbe, AFailingLookUpEndsItsProbeNotTheProgram)
{
    // The work throws; the wait still answers true, so a thrown look-up counts as finished.
    TStartUpProbe probe("a look-up that fails", [] { throw std::runtime_error("no such folder"); });
    EXPECT_TRUE(probe.Wait(5000));
    EXPECT_TRUE(probe.Finished());
}

namespace {

// Counts how often the library's list is asked for, so the test can show the prefetch asks once.
int gEnumerations = 0;

// Offers three entries, two sharing one path with different indexes, and ignores what the callback
// returns.
void FakeEnumerate(int32_t (*Callback)(const char *, const char *, int32_t))
{
    ++gEnumerations;
    Callback("/usr/lib/lv2/a.lv2/a.so", "Alpha", 0);
    Callback("/usr/lib/ladspa/b.so", "Beta", 1);
    Callback("/usr/lib/ladspa/b.so", "Beta (mono)", 2);
}

std::vector<TFoundVstPlugin> gReplayed;
// Keeps each replayed entry in the order it arrives.
int32_t Collect(const char *Path, const char *Name, int32_t Index)
{
    gReplayed.push_back({Path, Name, Index});
    return 1;
}

} // namespace

TEST(VstPrefetch, TheHostGetsWhatTheLibraryOfferedOnceInOrder)
{
    gEnumerations = 0;
    gReplayed.clear();
    // The prefetch runs on the probe's thread; the wait below is what makes its result readable
    // here.
    TStartUpProbe probe("effect plug-ins", [] { PrefetchVstPlugins(FakeEnumerate); });
    ASSERT_TRUE(probe.Wait(5000));
    EXPECT_EQ(gEnumerations, 1);
    // The first replay hands over all three entries in the library's order, and the second returns
    // false and adds nothing.
    EXPECT_TRUE(ReplayVstPlugins(Collect));
    ASSERT_EQ(gReplayed.size(), 3u);
    EXPECT_EQ(gReplayed[0].Name, "Alpha");
    EXPECT_EQ(gReplayed[1].Path, "/usr/lib/ladspa/b.so");
    EXPECT_EQ(gReplayed[2].Index, 2);
    // A second list (a rebuild) asks the library again.
    EXPECT_FALSE(ReplayVstPlugins(Collect));
    EXPECT_EQ(gReplayed.size(), 3u);
    // Nothing recorded: nothing replayed.
    PrefetchVstPlugins(nullptr);
    EXPECT_FALSE(ReplayVstPlugins(Collect));
    ForgetVstPlugins();
}
