#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/QORSoundCore.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for the application's event loop: one thread running posted calls in
// order, and, when timed, calls posted with a delay once it has passed (on its own
// clock, as the event loop's timers). It installs itself as the engine's poster(s)
// for its lifetime.
class TestUiLoop {
public:
    explicit TestUiLoop(bool timed = false)
    {
        thread_ = std::thread([this] { Run(); });
        SetUiPoster([this](std::function<void()> f) { Post(std::move(f)); });
        if (timed)
            SetUiTimedPoster([this](int32_t ms, std::function<void()> f) { Post(std::move(f), ms); });
    }
    ~TestUiLoop()
    {
        SetUiPoster(nullptr);
        SetUiTimedPoster(nullptr);
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> f, int32_t delayMs = 0)
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(f)});
        ++posted_;
        changed_.notify_all();
    }
    // Runs f on the loop's thread and waits for it (as a click handler would run).
    void RunOnUi(std::function<void()> f)
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Post([&] {
            f();
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return done; }));
    }
    // Waits until at least n calls have been posted.
    bool WaitPosted(int n)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, 5s, [&] { return posted_ >= n; });
    }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    struct TItem {
        std::chrono::steady_clock::time_point Due;
        std::function<void()> Call;
    };
    void Run()
    {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            // The first call that is due, in posting order.
            auto due = queue_.end();
            auto earliest = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                if (it->Due <= now) {
                    due = it;
                    break;
                }
                earliest = std::min(earliest, it->Due);
            }
            if (due == queue_.end()) {
                if (quit_)
                    return; // what is left is never due
                if (earliest == std::chrono::steady_clock::time_point::max())
                    changed_.wait(g);
                else
                    changed_.wait_until(g, earliest);
                continue;
            }
            auto f = std::move(due->Call);
            queue_.erase(due);
            g.unlock();
            f();
            g.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TItem> queue_;
    int posted_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

const char *HandOverName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "TimedByTheUiThread" : "TimedByTheTimerThread";
}

// The synchronized timer's rules, which hold whichever thread times the ticks: the
// timer thread (a poster alone) or the user-interface thread (a timed poster).
class SynchronizedTimer : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(HandOver, SynchronizedTimer, testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
    return std::string(HandOverName(info));
});

// Runs a synchronized timer of the given interval, whose every call takes CallTime, for
// RunFor on the user-interface loop that is running; each call's start and end.
using TCallSpan = std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>;
std::vector<TCallSpan> RecordCalls(uint32_t IntervalMs, std::chrono::milliseconds CallTime,
                                   std::chrono::milliseconds RunFor)
{
    std::vector<TCallSpan> calls;
    std::mutex m;
    TTimerThread timer(TThreadPriority::Normal, true, IntervalMs, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(CallTime);
        std::lock_guard<std::mutex> g(m);
        calls.push_back({t0, std::chrono::steady_clock::now()});
    });
    std::this_thread::sleep_for(RunFor);
    EXPECT_TRUE(timer.Stop());
    std::lock_guard<std::mutex> g(m);
    return calls;
}

} // namespace

TEST_P(SynchronizedTimer, TickRunsOnTheUiThread)
{
    TestUiLoop ui(GetParam());
    std::atomic<int> ticks{0};
    std::atomic<bool> wrongThread{false};
    const auto uiId = ui.Id();
    TTimerThread timer(TThreadPriority::Normal, true, 2, [&] {
        if (std::this_thread::get_id() != uiId)
            wrongThread = true;
        ++ticks;
    });
    for (int i = 0; i < 500 && ticks < 3; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(timer.Stop());
    EXPECT_GE(ticks.load(), 3);
    EXPECT_FALSE(wrongThread.load());
}

TEST(TimerThread, UnsynchronizedTickRunsOnItsOwnThread)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> onCaller{false};
    const auto me = std::this_thread::get_id();
    TTimerThread timer(TThreadPriority::Higher, false, 1, [&] {
        if (std::this_thread::get_id() == me)
            onCaller = true;
        ++ticks;
    });
    for (int i = 0; i < 500 && ticks < 3; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(timer.Stop());
    const int after = ticks;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks.load(), after) << "a tick ran after Stop returned";
    EXPECT_GE(after, 3);
    EXPECT_FALSE(onCaller.load());
}

// The user-interface thread stops the timer while the timer's call waits in the user
// interface queue behind that very stop: neither may wait for the other, and the
// queued call must not run once Stop has returned.
TEST_P(SynchronizedTimer, StopFromUiWithCallQueuedNeitherDeadlocksNorRunsTheCall)
{
    TestUiLoop ui(GetParam());
    std::atomic<int> ticks{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> ranAfterStop{false};
    auto timer = std::make_unique<TTimerThread>(TThreadPriority::Normal, true, 1, [&] {
        if (stopped)
            ranAfterStop = true;
        ++ticks;
    });
    bool answer = false;
    ui.RunOnUi([&] {
        // Hold the user-interface thread until the timer has queued its call.
        std::this_thread::sleep_for(20ms);
        const auto t0 = std::chrono::steady_clock::now();
        answer = timer->Stop(2000);
        stopped = true;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    });
    EXPECT_TRUE(answer);
    // Let the loop drain whatever was queued, then free the timer.
    ui.RunOnUi([] {});
    timer.reset();
    ui.RunOnUi([] {});
    EXPECT_FALSE(ranAfterStop.load());
}

// Another thread stops the timer while its call is queued and the user interface is
// busy: Stop returns within its bound and the call is dropped, also after the timer
// object is gone.
TEST_P(SynchronizedTimer, StopFromAnotherThreadCancelsAQueuedCall)
{
    TestUiLoop ui(GetParam());
    std::atomic<int> ticks{0};
    std::mutex busy;
    busy.lock();
    ui.Post([&] { std::lock_guard<std::mutex> g(busy); }); // the user interface is busy
    auto timer = std::make_unique<TTimerThread>(TThreadPriority::Normal, true, 1, [&] { ++ticks; });
    ASSERT_TRUE(ui.WaitPosted(2)); // the timer's call is queued behind the busy one
    EXPECT_TRUE(timer->Stop(2000));
    timer.reset();
    busy.unlock();
    ui.RunOnUi([] {});
    EXPECT_EQ(ticks.load(), 0);
}

// Stop while the call is running on the user-interface thread waits for it to finish.
TEST_P(SynchronizedTimer, StopWaitsForARunningCall)
{
    TestUiLoop ui(GetParam());
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    TTimerThread timer(TThreadPriority::Normal, true, 1, [&] {
        if (finished)
            return;
        inside = true;
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    for (int i = 0; i < 1000 && !inside; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside.load());
    EXPECT_TRUE(timer.Stop(2000));
    EXPECT_TRUE(finished.load());
}

// A synchronized callback may stop its own timer.
TEST_P(SynchronizedTimer, CallbackStopsItsOwnTimer)
{
    TestUiLoop ui(GetParam());
    std::atomic<int> ticks{0};
    TTimerThread *self = nullptr;
    std::atomic<bool> ready{false};
    TTimerThread timer(TThreadPriority::Normal, true, 1, [&] {
        if (!ready)
            return;
        ++ticks;
        EXPECT_TRUE(self->Stop(100));
    });
    self = &timer;
    ready = true;
    for (int i = 0; i < 1000 && ticks == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(timer.Stop(2000));
    EXPECT_EQ(ticks.load(), 1);
}

// A quick synchronized call: the next interval runs from the hand-over, so the ticks
// come every interval, not every interval plus the call's time.
TEST(TimerThread, WithAPosterAloneAQuickTickComesEveryInterval)
{
    TestUiLoop ui;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::mutex m;
    TTimerThread timer(TThreadPriority::Normal, true, 30, [&] {
        {
            std::lock_guard<std::mutex> g(m);
            starts.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(20ms);
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(timer.Stop());
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(starts.size(), 5u);
    const double period =
        std::chrono::duration<double, std::milli>(starts.back() - starts.front()).count() / double(starts.size() - 1);
    EXPECT_GE(period, 29.0);
    EXPECT_LT(period, 45.0) << "the interval waited for the call (30 + 20 ms)";
}

// A call that outlasts the interval: the next is handed over only after it has ended
// and a whole interval has passed, never into a call still running.
TEST_P(SynchronizedTimer, ASlowTickIsFollowedByAWholeInterval)
{
    TestUiLoop ui(GetParam());
    const std::vector<TCallSpan> calls = RecordCalls(10, 25ms, 300ms);
    ASSERT_GE(calls.size(), 3u);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first - calls[i - 1].second, 10ms) << "call " << i;
}

// The timer is freed while its call runs on the user-interface thread, past Stop's
// bound: the destructor waits for the call, which still has its callback.
TEST_P(SynchronizedTimer, DestructionWaitsForTheCallRunningOnTheUiThread)
{
    TestUiLoop ui(GetParam());
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<TTimerThread>(TThreadPriority::Normal, true, 1, [&] {
        if (finished)
            return;
        inside = true;
        std::this_thread::sleep_for(1200ms);
        finished = true;
    });
    for (int i = 0; i < 1000 && !inside; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside.load());
    timer.reset();
    EXPECT_TRUE(finished.load());
}

// Timed by the user-interface thread: each call arms the next one an interval after it
// has returned, so the period is the interval plus the call's time.
TEST(TimerThread, TimedByTheUiThreadTheNextTickComesAnIntervalAfterACallEnds)
{
    TestUiLoop ui(true);
    const std::vector<TCallSpan> calls = RecordCalls(20, 10ms, 400ms);
    ASSERT_GE(calls.size(), 5u);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first - calls[i - 1].second, 20ms) << "call " << i;
    const double period = std::chrono::duration<double, std::milli>(calls.back().first - calls.front().first).count() /
                          double(calls.size() - 1);
    EXPECT_LT(period, 45.0);
}

// The timed hand-over goes away while the timer runs: the timer thread takes the timing
// back and the ticks go on through the plain hand-over.
TEST(TimerThread, WhenTheTimedHandOverGoesTheTimerThreadTimesTheTicksAgain)
{
    TestUiLoop ui(true);
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Normal, true, 5, [&] { ++ticks; });
    for (int i = 0; i < 1000 && ticks < 3; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(ticks.load(), 3);
    SetUiTimedPoster(nullptr);
    const int before = ticks;
    for (int i = 0; i < 1000 && ticks < before + 5; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(ticks.load(), before + 5);
    EXPECT_TRUE(timer.Stop());
}

// An idle unsynchronized timer (the scratch tick while nothing is scratched) does not
// tick; woken, it ticks an interval later and on until it is idle again; stopping it
// while it sleeps is prompt.
TEST(TimerThread, AnIdleTimerSleepsUntilWokenAndThenTicksAnIntervalLater)
{
    std::atomic<bool> busy{false};
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Higher, false, 10, [&] { ++ticks; });
    timer.SetIdleWhile([&] { return !busy.load(); });
    std::this_thread::sleep_for(40ms); // a tick already under way when it was set may come
    const int settled = ticks;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), settled) << "ticks while idle";

    busy = true;
    const auto woken = std::chrono::steady_clock::now();
    timer.Wake();
    for (int i = 0; i < 2000 && ticks == settled; ++i)
        std::this_thread::sleep_for(1ms);
    const auto first = std::chrono::steady_clock::now() - woken;
    EXPECT_GE(first, 9ms) << "the first tick comes an interval after the wake";
    EXPECT_LT(first, 500ms);
    for (int i = 0; i < 2000 && ticks < settled + 5; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(ticks.load(), settled + 5) << "it ticks on while busy";

    busy = false;
    std::this_thread::sleep_for(40ms);
    const int after = ticks;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), after) << "ticks once idle again";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(timer.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(TimerThread, ThrowingCallbackKeepsTicking)
{
    std::atomic<int> ticks{0};
    TTimerThread timer(TThreadPriority::Normal, false, 1, [&] {
        ++ticks;
        throw 1;
    });
    for (int i = 0; i < 1000 && ticks < 2; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(timer.Stop());
    EXPECT_GE(ticks.load(), 2);
}

TEST(SoundSourceThread, RunsUntilTerminatedAndJoins)
{
    std::atomic<int> steps{0};
    std::mutex m;
    std::condition_variable cv;
    bool wake = false;
    TSoundSourceThread loader(TThreadPriority::Lowest, [&] {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, 1s, [&] { return wake; });
        wake = false;
        ++steps;
    });
    for (int i = 0; i < 3; ++i) {
        {
            std::lock_guard<std::mutex> g(m);
            wake = true;
        }
        cv.notify_all();
        for (int k = 0; k < 1000 && steps <= i; ++k)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(steps.load(), 3);
    loader.RequestTerminate();
    {
        std::lock_guard<std::mutex> g(m);
        wake = true;
    }
    cv.notify_all();
    loader.Join();
    const int final = steps;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(steps.load(), final);
}
