// The multimedia timer's schedule, who runs its ticks, and what timeKillEvent promises.
// Times are loose: these run under sanitizers on a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/MMTimer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// What a test's callback does at a tick, and what it saw.
struct TTickProbe {
    TWakeEvent *Sets = nullptr;  // set at every tick when given
    std::atomic<int> StayMs{0};  // time spent inside the tick
    std::atomic<bool> KillItself{false};
    std::atomic<uint32_t> Id{0};
    std::atomic<int> Ticks{0};
    std::atomic<bool> Inside{false};
    std::atomic<std::thread::id> LastThread{};

    static void Callback(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t)
    {
        auto *p = reinterpret_cast<TTickProbe *>(user);
        p->Inside = true;
        p->LastThread = std::this_thread::get_id();
        if (p->StayMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(p->StayMs.load()));
        ++p->Ticks;
        p->Inside = false;
        if (p->Sets)
            p->Sets->Set();
        // Last: once the kill has returned the test may end and take the probe with it.
        if (p->KillItself.load())
            timeKillEvent(p->Id.load());
    }
    uint32_t Start(uint32_t periodMs, uint32_t flags = TIME_PERIODIC)
    {
        Id = timeSetEvent(periodMs, 0, Callback, reinterpret_cast<uintptr_t>(this), flags);
        return Id.load();
    }
};

// A thread that keeps waiting on an event (so that it runs the ticks of a timer that
// sets it) until the object goes; none when not wanted.
class TWaiter {
public:
    TWaiter(TWakeEvent &event, bool wanted)
    {
        if (wanted)
            thread_ = std::thread([this, &event] {
                while (!stop_.load())
                    event.Wait(20);
            });
    }
    ~TWaiter()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = 5s)
{
    const auto end = TClock::now() + bound;
    while (!done()) {
        ASSERT_LT(TClock::now(), end) << "the condition did not come true in time";
        std::this_thread::sleep_for(1ms);
    }
}

TEST(MMTimer, APeriodicTickRunsAtItsRateOnTheTimersOwnThread)
{
    TTickProbe p;
    ASSERT_NE(p.Start(10), 0u);
    EXPECT_EQ(MMTimerDelay(p.Id), 10u);
    std::this_thread::sleep_for(300ms);
    const int ticks = p.Ticks.load();
    EXPECT_EQ(timeKillEvent(p.Id), TIMERR_NOERROR);
    // 30 at the exact rate; a loaded machine loses some, a fixed rate never gains many.
    EXPECT_GE(ticks, 10);
    EXPECT_LE(ticks, 32);
    EXPECT_NE(p.LastThread.load(), std::this_thread::get_id());
    EXPECT_EQ(MMTimerDelay(p.Id), 0u);
    EXPECT_EQ(timeKillEvent(p.Id), TIMERR_NOCANDO);
}

TEST(MMTimer, RefusesAZeroDelayAndNoCallback)
{
    EXPECT_EQ(timeSetEvent(0, 0, TTickProbe::Callback, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 0, nullptr, 0, TIME_PERIODIC), 0u);
}

TEST(MMTimer, AOneShotEventRunsOnce)
{
    TTickProbe p;
    ASSERT_NE(p.Start(5, TIME_ONESHOT), 0u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(p.Ticks.load(), 1);
    timeKillEvent(p.Id);
}

// The output's case: the tick only sets the event its feeder waits on. After the first
// tick the waiter runs the ticks itself, at the same rate, and the timer's thread runs
// (next to) none.
TEST(MMTimer, TheThreadWaitingOnTheEventATickSetsRunsTheTicksOnSchedule)
{
    TWakeEvent event;
    TTickProbe p;
    p.Sets = &event;
    constexpr int periodMs = 5, wakes = 40;
    std::thread::id waiterId;
    TClock::duration spent{};
    std::thread waiter([&] {
        waiterId = std::this_thread::get_id();
        ASSERT_TRUE(event.Wait(2000)); // the first tick, which teaches the timer
        const auto t0 = TClock::now();
        for (int i = 0; i < wakes; ++i)
            ASSERT_TRUE(event.Wait(2000));
        spent = TClock::now() - t0;
    });
    ASSERT_NE(p.Start(periodMs), 0u);
    waiter.join();
    const TMMTimerFires fires = MMTimerFires(p.Id);
    timeKillEvent(p.Id);
    EXPECT_EQ(p.LastThread.load(), waiterId);
    EXPECT_GE(fires.OnWaiters, uint32_t(wakes - 3));
    EXPECT_LE(fires.OnTimerThread, 3u);
    // Never faster than the rate: each wake is a tick of its own.
    EXPECT_GE(spent, std::chrono::milliseconds(periodMs * (wakes - 2)));
}

// A waiter that holds the ticks (the sound output while it plays silence) sleeps through
// them until its hold ends, where the tick that waited runs once; a Set still wakes it
// at once.
TEST(MMTimer, AWaiterHoldingTheTicksSleepsUntilItsHoldAndASetStillWakesIt)
{
    TWakeEvent event;
    TTickProbe p;
    p.Sets = &event;
    ASSERT_NE(p.Start(5), 0u);
    auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
    };
    ASSERT_TRUE(event.Wait(2000)); // the first tick teaches the timer
    ASSERT_TRUE(event.Wait(2000)); // from here on the waiter runs them
    for (int round = 0; round < 3; ++round) {
        const auto t0 = TClock::now();
        const int before = p.Ticks.load();
        ASSERT_TRUE(event.Wait(2000, nowNs() + 60'000'000));
        EXPECT_GE(TClock::now() - t0, 59ms);
        EXPECT_EQ(p.Ticks.load() - before, 1) << "the late tick runs once, no burst";
    }
    // A Set during a long hold ends the wait at once.
    const auto t0 = TClock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        event.Set();
    });
    EXPECT_TRUE(event.Wait(5000, nowNs() + 3'000'000'000));
    setter.join();
    EXPECT_LT(TClock::now() - t0, 2s);
    timeKillEvent(p.Id);
}

// Nobody waits on the event: the learned timer still runs its ticks itself, within its
// watchdog time, without waking at every period.
TEST(MMTimer, ALearnedTickNobodyWaitsForStillRunsWithinTheWatchdog)
{
    TWakeEvent event;
    TTickProbe p;
    p.Sets = &event;
    ASSERT_NE(p.Start(5), 0u);
    WaitUntil([&] { return p.Ticks.load() >= 1; });
    const int before = p.Ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * MMTimerWatchdogMs));
    const int ticks = p.Ticks.load() - before;
    const TMMTimerFires fires = MMTimerFires(p.Id);
    timeKillEvent(p.Id);
    EXPECT_GE(ticks, 5);
    EXPECT_LE(ticks, 15);
    EXPECT_EQ(fires.OnWaiters, 0u);
    // A waiter that comes later gets its wake at the next tick.
    TTickProbe q;
    q.Sets = &event;
    ASSERT_NE(q.Start(5), 0u);
    WaitUntil([&] { return q.Ticks.load() >= 1; });
    const auto t0 = TClock::now();
    EXPECT_TRUE(event.Wait(2000));
    EXPECT_TRUE(event.Wait(2000));
    EXPECT_LT(TClock::now() - t0, std::chrono::milliseconds(MMTimerWatchdogMs));
    timeKillEvent(q.Id);
}

// Once timeKillEvent has returned, no tick is running and none comes, whichever thread
// runs the ticks.
TEST(MMTimer, KillWaitsForTheRunningTickAndNoTickFollows)
{
    for (const bool withWaiter : {false, true}) {
        SCOPED_TRACE(withWaiter ? "ticks run by a waiter" : "ticks run by the timer thread");
        TWakeEvent event;
        TTickProbe p;
        p.Sets = withWaiter ? &event : nullptr;
        TWaiter waiter(event, withWaiter);
        ASSERT_NE(p.Start(5), 0u);
        WaitUntil([&] { return p.Ticks.load() >= 3; });
        p.StayMs = 30;
        WaitUntil([&] { return p.Inside.load(); });
        ASSERT_EQ(timeKillEvent(p.Id), TIMERR_NOERROR);
        EXPECT_FALSE(p.Inside.load());
        const int after = p.Ticks.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(p.Ticks.load(), after);
    }
}

TEST(MMTimer, AnEventKilledFromItsOwnTickEndsThereAndFreesItsPlace)
{
    for (const bool withWaiter : {false, true}) {
        SCOPED_TRACE(withWaiter ? "ticks run by a waiter" : "ticks run by the timer thread");
        TWakeEvent event;
        TTickProbe p;
        p.Sets = &event;
        TWaiter waiter(event, withWaiter);
        ASSERT_NE(p.Start(5), 0u);
        // Learned (and, with a waiter, hosted) before the tick that kills.
        WaitUntil([&] { return p.Ticks.load() >= 3; });
        p.KillItself = true;
        WaitUntil([&] { return MMTimerDelay(p.Id) == 0; });
        std::this_thread::sleep_for(50ms);
        const int after = p.Ticks.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(p.Ticks.load(), after);
        EXPECT_EQ(timeKillEvent(p.Id), TIMERR_NOCANDO);
    }
}

TEST(MMTimer, SixtyFourEventsLiveAtOnceAndAFreedPlaceIsTakenAgain)
{
    MMTimerSetManual(true);
    TTickProbe p;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 64; ++i)
        ids.push_back(p.Start(5));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    EXPECT_EQ(p.Start(5), 0u);
    timeKillEvent(ids.back());
    ids.back() = p.Start(5);
    EXPECT_NE(ids.back(), 0u);
    MMTimerFireAll();
    EXPECT_EQ(p.Ticks.load(), 64);
    for (uint32_t id : ids)
        timeKillEvent(id);
    MMTimerSetManual(false);
}

// Manual mode: ticks run only when the test fires them, even for a waiter on the event.
TEST(MMTimer, InManualModeOnlyFireAllRunsATick)
{
    MMTimerSetManual(true);
    TWakeEvent event;
    TTickProbe p;
    p.Sets = &event;
    ASSERT_NE(p.Start(5), 0u);
    EXPECT_FALSE(event.Wait(50));
    EXPECT_EQ(p.Ticks.load(), 0);
    MMTimerFireAll();
    EXPECT_EQ(p.Ticks.load(), 1);
    EXPECT_EQ(p.LastThread.load(), std::this_thread::get_id());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(30));
    EXPECT_EQ(p.Ticks.load(), 1);
    timeKillEvent(p.Id);
    MMTimerSetManual(false);
}

} // namespace
