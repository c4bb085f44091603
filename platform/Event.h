// The Windows event and thread-priority primitives the output threads are built on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An auto-reset event: Set wakes one waiter (or the next one to wait), and the wait
// that takes the signal clears it.
class TWakeEvent {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cond_.notify_one();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    // True when signalled within the time-out (a negative time-out waits forever).
    bool Wait(int timeoutMs = -1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs < 0)
            cond_.wait(lock, [this] { return signalled_; });
        else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};

// Asks for real-time scheduling of the calling thread (Windows "time-critical"). Without
// the right to it the thread simply keeps its normal priority.
void SetCurrentThreadTimeCritical();
// Flush-to-zero and denormals-are-zero for the calling thread only: every audio thread
// sets them for itself, so a decaying filter never slows to denormal speed.
void SetCurrentThreadFlushDenormals();
