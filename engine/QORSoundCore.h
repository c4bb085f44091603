// The engine's two thread classes (the periodic ticks and a deck's loader) and the
// deck itself, TSoundSource.
//
// The engine has no user-interface library. A timer whose callback must run on the
// user-interface thread hands it over through a poster that the application installs
// (SetUiPoster); the timer thread then waits on a ticket that Stop can cancel, so a
// stop never deadlocks against a call still queued for the user-interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Thread priorities as the callers name them. std::thread has no portable priority;
// the value is kept for the owner and for a platform layer that may apply it.
enum class TThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// Hands a call to the user-interface thread's event loop and returns at once (it must
// not run the call inline). The application installs one at start-up; null removes it.
using TUiPoster = std::function<void(std::function<void()>)>;
void SetUiPoster(TUiPoster Poster);
// True when a poster is installed.
bool HaveUiPoster();

// The program's periodic ticks: waits the interval, then calls the callback (on the
// user-interface thread when synchronized), until stopped. The period is therefore the
// interval plus the callback's run time.
//
// Threading: Create/Stop/destruction from one owning thread (usually the
// user-interface thread, which may also be the thread a synchronized callback runs on).
class TTimerThread {
public:
    TTimerThread(TThreadPriority Priority, bool Synchronized, int32_t IntervalMs,
                 std::function<void()> Callback);
    // Stops (bounded) and joins.
    ~TTimerThread();
    TTimerThread(const TTimerThread &) = delete;
    TTimerThread &operator=(const TTimerThread &) = delete;

    // Requests termination and waits at most TimeoutMs for the thread to end. A call
    // still queued for the user-interface thread is cancelled and never runs once Stop
    // has returned, whatever the answer. True: the thread has ended (or Stop was called
    // from inside the callback, which then is its last run). False: the callback was
    // still running when the bound passed; the destructor joins it. Never call the
    // destructor from inside the callback.
    bool Stop(int32_t TimeoutMs = 1000);

    bool Synchronized() const { return Synchronized_; }
    int32_t Interval() const { return IntervalMs_; }
    TThreadPriority Priority() const { return Priority_; }

private:
    struct TTicket;
    void Execute();
    // Runs the callback through the user-interface thread; false when cancelled.
    void CallSynchronized();

    std::function<void()> Callback_;
    const int32_t IntervalMs_;
    const bool Synchronized_;
    const TThreadPriority Priority_;

    std::mutex Lock_;
    std::condition_variable Wake_;  // the timer's wait, and the end of the thread
    bool Terminate_ = false;
    bool Finished_ = false;
    std::shared_ptr<TTicket> Pending_; // the call handed to the user-interface thread
    std::thread Thread_;
};

// A deck's loader: calls the callback again and again until termination is requested
// (the callback itself waits on the deck's event, so the owner wakes it after
// RequestTerminate). Join waits without a time-out: the loader uses the deck's blocks
// and decoder, which may be freed only after it has ended.
class TSoundSourceThread {
public:
    TSoundSourceThread(TThreadPriority Priority, std::function<void()> Callback);
    ~TSoundSourceThread(); // requests termination and joins
    TSoundSourceThread(const TSoundSourceThread &) = delete;
    TSoundSourceThread &operator=(const TSoundSourceThread &) = delete;

    void RequestTerminate() { Terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return Terminated_.load(std::memory_order_acquire); }
    void Join();
    TThreadPriority Priority() const { return Priority_; }

private:
    void Execute();

    std::function<void()> Callback_;
    const TThreadPriority Priority_;
    std::atomic<bool> Terminated_{false};
    std::thread Thread_;
};
