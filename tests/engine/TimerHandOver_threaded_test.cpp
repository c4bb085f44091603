// A timer whose calls belong on the user-interface thread never runs them on its own
// thread: without a hand-over it refuses to start, and a tick that finds the hand-over
// gone is skipped.
#include "engine/QORSoundCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(TimerHandOver, SynchronizedTimerRefusesToStartWithoutAHandOver)
{
    SetUiPoster(nullptr);
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Normal, true, 1, [&] { ++ticks; });
    EXPECT_FALSE(timer.Started());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_TRUE(timer.Stop(100));
}

TEST(TimerHandOver, UnsynchronizedTimerNeedsNone)
{
    SetUiPoster(nullptr);
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Higher, false, 1, [&] { ++ticks; });
    EXPECT_TRUE(timer.Started());
    for (int i = 0; i < 500 && ticks < 2; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(timer.Stop(1000));
    EXPECT_GE(ticks.load(), 2);
}

TEST(TimerHandOver, ATickAfterTheHandOverIsRemovedIsSkipped)
{
    std::atomic<int> posted{0};
    SetUiPoster([&](std::function<void()> call) {
        ++posted;
        call(); // stands in for the event loop
    });
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Normal, true, 1, [&] { ++ticks; });
    ASSERT_TRUE(timer.Started());
    for (int i = 0; i < 500 && ticks < 2; ++i)
        std::this_thread::sleep_for(2ms);
    SetUiPoster(nullptr);
    std::this_thread::sleep_for(5ms);
    const int after = ticks.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), after) << "ticks ran without a hand-over";
    EXPECT_TRUE(timer.Stop(1000));
    EXPECT_GE(posted.load(), 2);
}

} // namespace
