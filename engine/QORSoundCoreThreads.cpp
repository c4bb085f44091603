// The timer thread and the deck loader thread.
#include "engine/QORSoundCore.h"

#include "platform/ThreadPriority.h"

#include <cstdio>
#include <utility>

namespace {

std::mutex g_posterLock;
TUiPoster g_poster;
TUiTimedPoster g_timedPoster;

TUiPoster CurrentPoster()
{
    std::lock_guard<std::mutex> guard(g_posterLock);
    return g_poster;
}

TUiTimedPoster CurrentTimedPoster()
{
    std::lock_guard<std::mutex> guard(g_posterLock);
    return g_timedPoster;
}

// A timer thread polls its own termination this often while it waits for the
// user-interface thread, so that even a poster that loses the call cannot hang it.
constexpr auto TicketPoll = std::chrono::milliseconds(50);

} // namespace

void SetUiPoster(TUiPoster Poster)
{
    std::lock_guard<std::mutex> guard(g_posterLock);
    g_poster = std::move(Poster);
}

bool HaveUiPoster()
{
    std::lock_guard<std::mutex> guard(g_posterLock);
    return static_cast<bool>(g_poster) || static_cast<bool>(g_timedPoster);
}

void SetUiTimedPoster(TUiTimedPoster Poster)
{
    std::lock_guard<std::mutex> guard(g_posterLock);
    g_timedPoster = std::move(Poster);
}

// One call handed to the user-interface thread. Whoever moves it out of Queued first
// decides: the user-interface thread runs it, or Stop (or the timer itself, on
// termination) cancels it; a cancelled call is skipped when the event loop reaches it.
// Waiters counts those waiting on Changed: the user-interface thread tells them of the
// end of the call, and only when there are any (most ends nobody waits for).
struct TTimerThread::TTicket {
    enum TState { Queued, Running, Done, Cancelled };
    std::mutex Lock;
    std::condition_variable Changed;
    TState State = Queued;
    int Waiters = 0;
    std::thread::id Runner;

    // On the user-interface thread: true when the call wins the right to run.
    bool Claim()
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (State != Queued)
            return false;
        State = Running;
        Runner = std::this_thread::get_id();
        return true;
    }
};

TTimerThread::TTimerThread(TThreadPriority Priority, bool Synchronized, int32_t IntervalMs,
                           std::function<void()> Callback)
    : Callback_(std::move(Callback)), IntervalMs_(IntervalMs < 0 ? 0 : IntervalMs),
      Synchronized_(Synchronized), Priority_(Priority)
{
    // Without a hand-over its calls would run on this thread and touch widgets from it.
    if (Synchronized_ && !HaveUiPoster()) {
        std::fprintf(stderr, "Zorvex: a user-interface timer was not started: no hand-over to the "
                             "user-interface thread is installed.\n");
        Finished_ = true;
        return;
    }
    Thread_ = std::thread([this] { Execute(); });
}

TTimerThread::~TTimerThread()
{
    Stop();
    // The callback object belongs to us: never free it under a running call, whether
    // the timer thread runs it or the user-interface thread (which the timer thread
    // does not wait for while its interval runs).
    if (Thread_.joinable() && Thread_.get_id() != std::this_thread::get_id())
        Thread_.join();
    std::shared_ptr<TTicket> ticket;
    {
        std::lock_guard<std::mutex> guard(Lock_);
        ticket = Pending_;
    }
    bool ours = false;
    if (ticket) {
        std::lock_guard<std::mutex> guard(ticket->Lock);
        ours = ticket->State == TTicket::Running && ticket->Runner == std::this_thread::get_id();
    }
    if (ticket && !ours)
        AwaitHandedOver(ticket);
}

void TTimerThread::Execute()
{
    SetCurrentThreadPriority(static_cast<int>(Priority_));
    for (;;) {
        std::shared_ptr<TTicket> last;
        {
            std::unique_lock<std::mutex> guard(Lock_);
            if (UiTimed_) {
                Wake_.wait(guard, [this] { return Terminate_ || !UiTimed_; });
                if (!Terminate_)
                    continue; // the timing came back: a whole interval first
            } else {
                if (!Synchronized_ && Idle_ && !WakeRequested_ && Idle_())
                    Wake_.wait(guard, [this] { return Terminate_ || WakeRequested_; });
                WakeRequested_ = false;
                Wake_.wait_for(guard, std::chrono::milliseconds(IntervalMs_), [this] { return Terminate_; });
            }
            if (Terminate_)
                break;
            last = Pending_;
        }
        if (Synchronized_) {
            // The call before is still queued or running: a whole interval follows it.
            if (last && !AwaitHandedOver(last))
                continue;
            HandOver(); // skipped while no hand-over is installed
        } else {
            try {
                if (Callback_)
                    Callback_();
            } catch (...) {
                // A tick that throws is skipped; the timer keeps running.
            }
        }
    }
    std::lock_guard<std::mutex> guard(Lock_);
    Finished_ = true;
    Wake_.notify_all();
}

void TTimerThread::HandOver()
{
    auto ticket = std::make_shared<TTicket>();
    TUiPoster poster = CurrentPoster();
    TUiTimedPoster timed = CurrentTimedPoster();
    {
        std::lock_guard<std::mutex> guard(Lock_);
        if (Terminate_ || (!poster && !timed)) {
            Pending_.reset();
            return;
        }
        Pending_ = ticket;
        UiTimed_ = static_cast<bool>(timed);
    }
    // The queued call holds only the ticket until it has won the right to run; `this`
    // is used only while Running, and Stop and the destructor wait for Done.
    auto call = [ticket, this] {
        if (ticket->Claim())
            RunHandedOver(ticket);
    };
    if (timed)
        timed(0, std::move(call)); // the interval has passed here
    else
        poster(std::move(call));
}

void TTimerThread::RunHandedOver(const std::shared_ptr<TTicket> &Ticket)
{
    try {
        if (Callback_)
            Callback_();
    } catch (...) {
    }
    // The next call is armed before this one is marked done, while `this` is still ours
    // to use; after the lock below, only the ticket and local copies are touched (Stop
    // may cancel the next call and the owner free us as soon as it sees it queued).
    auto next = std::make_shared<TTicket>();
    TUiTimedPoster timed;
    int32_t delay = 0;
    {
        std::lock_guard<std::mutex> guard(Lock_);
        if (UiTimed_ && !Terminate_) {
            timed = CurrentTimedPoster();
            if (timed) {
                Pending_ = next;
                delay = IntervalMs_;
            } else {
                UiTimed_ = false; // the timer thread takes the timing back
                Wake_.notify_all();
            }
        }
    }
    if (timed)
        timed(delay, [next, this] {
            if (next->Claim())
                RunHandedOver(next);
        });
    bool waited;
    {
        std::lock_guard<std::mutex> guard(Ticket->Lock);
        Ticket->State = TTicket::Done;
        waited = Ticket->Waiters > 0;
    }
    // Told after the lock is let go, so a woken waiter does not block on it.
    if (waited)
        Ticket->Changed.notify_all();
}

bool TTimerThread::AwaitHandedOver(const std::shared_ptr<TTicket> &Ticket)
{
    std::unique_lock<std::mutex> guard(Ticket->Lock);
    const bool wasOver = Ticket->State == TTicket::Done || Ticket->State == TTicket::Cancelled;
    ++Ticket->Waiters;
    while (Ticket->State == TTicket::Queued || Ticket->State == TTicket::Running) {
        Ticket->Changed.wait_for(guard, TicketPoll);
        if (Ticket->State == TTicket::Queued) {
            bool terminate;
            {
                std::lock_guard<std::mutex> own(Lock_);
                terminate = Terminate_;
            }
            if (terminate)
                Ticket->State = TTicket::Cancelled;
        }
    }
    --Ticket->Waiters;
    return wasOver;
}

void TTimerThread::SetIdleWhile(std::function<bool()> Idle)
{
    std::lock_guard<std::mutex> guard(Lock_);
    Idle_ = std::move(Idle);
    Wake_.notify_all();
}

void TTimerThread::Wake()
{
    std::lock_guard<std::mutex> guard(Lock_);
    WakeRequested_ = true;
    Wake_.notify_all();
}

bool TTimerThread::Stop(int32_t TimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    std::shared_ptr<TTicket> ticket;
    {
        std::lock_guard<std::mutex> guard(Lock_);
        Terminate_ = true;
        ticket = Pending_;
        Wake_.notify_all();
    }
    // Called from an unsynchronized callback: the thread ends when the call returns.
    if (Thread_.get_id() == std::this_thread::get_id())
        return true;

    if (ticket) {
        std::unique_lock<std::mutex> guard(ticket->Lock);
        if (ticket->State == TTicket::Queued) {
            ticket->State = TTicket::Cancelled;
            ticket->Changed.notify_all();
        } else if (ticket->State == TTicket::Running) {
            // Stop from inside the synchronized callback: it ends when we return.
            if (ticket->Runner == std::this_thread::get_id())
                return true;
            ++ticket->Waiters;
            const bool done =
                ticket->Changed.wait_until(guard, deadline, [&] { return ticket->State == TTicket::Done; });
            --ticket->Waiters;
            if (!done)
                return false;
        }
    }

    std::unique_lock<std::mutex> guard(Lock_);
    if (!Wake_.wait_until(guard, deadline, [this] { return Finished_; }))
        return false;
    guard.unlock();
    if (Thread_.joinable())
        Thread_.join();
    return true;
}

TSoundSourceThread::TSoundSourceThread(TThreadPriority Priority, std::function<void()> Callback)
    : Callback_(std::move(Callback)), Priority_(Priority)
{
    Thread_ = std::thread([this] { Execute(); });
}

TSoundSourceThread::~TSoundSourceThread()
{
    RequestTerminate();
    Join();
}

void TSoundSourceThread::Join()
{
    if (Thread_.joinable() && Thread_.get_id() != std::this_thread::get_id())
        Thread_.join();
}

void TSoundSourceThread::Execute()
{
    SetCurrentThreadPriority(static_cast<int>(Priority_));
    while (!Terminated()) {
        try {
            if (Callback_)
                Callback_();
        } catch (...) {
            // No exception leaves the loader; the next step tries again.
        }
    }
}
