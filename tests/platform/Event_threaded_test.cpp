// The auto-reset wake event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

TEST(WakeEvent, ASignalIsTakenByOneWaitAndSetsDoNotCount)
{
    TWakeEvent e;
    // A new event starts unsignalled, so a zero time-out wait returns false at once instead of
    // blocking.
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    // Two sets before any wait leave one signal: the first Wait(0) takes it and the second finds
    // nothing, so sets are not counted like a semaphore.
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    // Reset drops a signal that no wait has taken yet.
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(WakeEvent, ATimedWaitEndsAtItsTimeOut)
{
    TWakeEvent e;
    const auto t0 = TClock::now();
    EXPECT_FALSE(e.Wait(40));
    const auto spent = TClock::now() - t0;
    // The lower bound shows the wait does not end early; the upper bound is loose so a loaded
    // machine still passes.
    EXPECT_GE(spent, 40ms);
    EXPECT_LT(spent, 2s);
}

TEST(WakeEvent, ASetFromAnotherThreadWakesAWaitWithoutTimeOut)
{
    TWakeEvent e;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        e.Wait();
        woke = true;
    });
    // The sleep gives the waiter time to block, so the false check shows that Wait() with no
    // time-out did not return by itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load());
    e.Set();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(WakeEvent, TheRecorderNotesEachEventSetOnItsThreadOnce)
{
    TWakeEvent a, b, c[4];
    TWakeEventRecorder r;
    // Installing returns the recorder it replaced; none was installed before.
    EXPECT_EQ(SetWakeEventRecorder(&r), nullptr);
    a.Set();
    b.Set();
    a.Set();
    std::thread other([&] { c[0].Set(); }); // another thread's sets are not ours
    other.join();
    EXPECT_EQ(SetWakeEventRecorder(nullptr), &r);
    c[1].Set(); // after removal
    // Only a and b are recorded: a's second set is noted once, c[0] was set on another thread, and
    // c[1] after the recorder was removed.
    ASSERT_EQ(r.Count, 2);
    EXPECT_EQ(r.Events[0], &a);
    EXPECT_EQ(r.Events[1], &b);
    EXPECT_FALSE(r.Overflow);

    TWakeEventRecorder full;
    SetWakeEventRecorder(&full);
    a.Set();
    for (TWakeEvent &e : c)
        e.Set();
    SetWakeEventRecorder(nullptr);
    // a and the four c events are five distinct events; Count stops at Capacity and Overflow marks
    // the ones that did not fit.
    EXPECT_EQ(full.Count, TWakeEventRecorder::Capacity);
    EXPECT_TRUE(full.Overflow);
}

} // namespace
