#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/QORSoundCore.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for the application's event loop: one thread running posted calls in
// order. It installs itself as the engine's poster for its lifetime.
class TestUiLoop {
public:
    TestUiLoop()
    {
        thread_ = std::thread([this] { Run(); });
        SetUiPoster([this](std::function<void()> f) { Post(std::move(f)); });
    }
    ~TestUiLoop()
    {
        SetUiPoster(nullptr);
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> f)
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(f));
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
    void Run()
    {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            changed_.wait(g, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return; // quit with nothing left
            auto f = std::move(queue_.front());
            queue_.pop_front();
            g.unlock();
            f();
            g.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int posted_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

TEST(TimerThread, SynchronizedTickRunsOnTheUiThread)
{
    TestUiLoop ui;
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
TEST(TimerThread, StopFromUiWithCallQueuedNeitherDeadlocksNorRunsTheCall)
{
    TestUiLoop ui;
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
TEST(TimerThread, StopFromAnotherThreadCancelsAQueuedCall)
{
    TestUiLoop ui;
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
TEST(TimerThread, StopWaitsForARunningCall)
{
    TestUiLoop ui;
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
TEST(TimerThread, CallbackStopsItsOwnTimer)
{
    TestUiLoop ui;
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
TEST(TimerThread, AQuickSynchronizedTickComesEveryInterval)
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
TEST(TimerThread, ASlowSynchronizedTickIsFollowedByAWholeInterval)
{
    TestUiLoop ui;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> calls;
    std::mutex m;
    TTimerThread timer(TThreadPriority::Normal, true, 10, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(25ms);
        std::lock_guard<std::mutex> g(m);
        calls.push_back({t0, std::chrono::steady_clock::now()});
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(timer.Stop());
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(calls.size(), 3u);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first - calls[i - 1].second, 10ms) << "call " << i;
}

// The timer is freed while its call runs on the user-interface thread, past Stop's
// bound: the destructor waits for the call, which still has its callback.
TEST(TimerThread, DestructionWaitsForTheCallRunningOnTheUiThread)
{
    TestUiLoop ui;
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
