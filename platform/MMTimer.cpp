#include "platform/MMTimer.h"
#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t Never = std::numeric_limits<int64_t>::max();
constexpr int MaxTimers = 64;

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What a waiter needs of a live event, in a fixed table that it reads without a lock.
// The plain fields are written while the slot is Reserved and published by the store
// of Live; a firing thread reads them only between raising Busy and lowering it, after
// it has seen the slot Live under its id. timeKillEvent marks the slot Dying and frees
// it only once Busy has fallen to 0, so no tick runs after it.
enum TSlotState : uint32_t { Free, Reserved, Live, Dying };

struct TSlot {
    std::atomic<uint32_t> State{Free};
    std::atomic<uint32_t> Id{0};
    std::atomic<int64_t> NextDue{Never}; // the next tick; whoever moves it on runs the tick
    std::atomic<int> Busy{0};            // ticks running now
    // The events the callback set at its last tick, when they were 1 to 4; while there
    // are any, waiters on them run the ticks.
    std::atomic<const TWakeEvent *> Targets[TWakeEventRecorder::Capacity] = {};
    std::atomic<int> TargetCount{0};
    std::atomic<uint32_t> FiresOnThread{0};
    std::atomic<uint32_t> FiresOnWaiters{0};
    std::atomic<bool> ReleaseOnReturn{false}; // killed from inside its own tick
    TTimeCallback Callback = nullptr;
    uintptr_t User = 0;
    int64_t DelayNs = 0;
    bool Periodic = false;
    bool Manual = false;
};

TSlot gSlots[MaxTimers];
std::atomic<int> gSlotsInUse{0}; // slots at or past this index have never been used

// The timer thread's side of an event, owned by the event list (and by its thread).
struct TTimerEvent {
    uint32_t Id = 0;
    int Slot = 0;
    uint32_t Delay = 0;
    TTimeCallback Callback = nullptr;
    uintptr_t User = 0;
    std::thread Thread;
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Stop = false;
};

std::mutex gEventsMutex;
std::map<uint32_t, std::shared_ptr<TTimerEvent>> gEvents;
uint32_t gNextId = 1;
std::atomic<bool> gManual{false};

thread_local TSlot *tFiring = nullptr;

void ReleaseSlot(TSlot &s)
{
    s.TargetCount.store(0, std::memory_order_relaxed);
    s.Id.store(0, std::memory_order_relaxed);
    s.State.store(Free, std::memory_order_release);
}

// Runs the tick due at Due when nobody has taken it yet. Lock-free: a waiter on an
// audio thread calls it.
bool TryFire(TSlot &s, uint32_t id, int64_t due, int64_t now, bool onWaiter)
{
    s.Busy.fetch_add(1, std::memory_order_seq_cst);
    if (s.State.load(std::memory_order_seq_cst) != Live || s.Id.load(std::memory_order_relaxed) != id) {
        s.Busy.fetch_sub(1, std::memory_order_release);
        return false;
    }
    // Fixed rate; after a stall the late tick runs once and the schedule goes on from now
    // instead of firing a burst of late ticks.
    int64_t next = Never;
    if (s.Periodic) {
        next = due + s.DelayNs;
        if (next <= now)
            next = now + s.DelayNs;
    }
    if (!s.NextDue.compare_exchange_strong(due, next, std::memory_order_acq_rel)) {
        s.Busy.fetch_sub(1, std::memory_order_release);
        return false;
    }
    TWakeEventRecorder record;
    TWakeEventRecorder *outerRecord = SetWakeEventRecorder(&record);
    TSlot *outerFiring = tFiring;
    tFiring = &s;
    s.Callback(id, 0, s.User, 0, 0);
    tFiring = outerFiring;
    SetWakeEventRecorder(outerRecord);
    (onWaiter ? s.FiresOnWaiters : s.FiresOnThread).fetch_add(1, std::memory_order_relaxed);
    if (s.ReleaseOnReturn.exchange(false, std::memory_order_acq_rel)) {
        s.Busy.fetch_sub(1, std::memory_order_release);
        ReleaseSlot(s);
        return true;
    }
    if (s.Periodic && !s.Manual) {
        const int n = record.Overflow ? 0 : record.Count;
        for (int i = 0; i < n; ++i)
            s.Targets[i].store(record.Events[i], std::memory_order_relaxed);
        s.TargetCount.store(n, std::memory_order_release);
    }
    s.Busy.fetch_sub(1, std::memory_order_release);
    return true;
}

bool SetsEvent(const TSlot &s, const TWakeEvent *event)
{
    const int n = s.TargetCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (s.Targets[i].load(std::memory_order_relaxed) == event)
            return true;
    return false;
}

std::chrono::steady_clock::time_point AsTimePoint(int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// The timer's own thread: runs every tick until the callback is learned to set events;
// then only the ticks that no waiter has taken within the watchdog's time.
void RunEvent(std::shared_ptr<TTimerEvent> e)
{
    TSlot &s = gSlots[e->Slot];
    constexpr int64_t watchdogNs = int64_t(MMTimerWatchdogMs) * 1000000;
    auto fireAt = [&s](int64_t due) {
        return s.TargetCount.load(std::memory_order_acquire) > 0 ? due + watchdogNs : due;
    };
    std::unique_lock<std::mutex> lock(e->Mutex);
    for (;;) {
        int64_t due = s.NextDue.load(std::memory_order_acquire);
        if (due == Never)
            return; // a one-shot event that has run
        if (e->Cond.wait_until(lock, AsTimePoint(fireAt(due)), [&e] { return e->Stop; }))
            return;
        due = s.NextDue.load(std::memory_order_acquire);
        const int64_t now = NowNs();
        if (due == Never || now < fireAt(due))
            continue;
        lock.unlock();
        TryFire(s, e->Id, due, now, false);
        lock.lock();
    }
}

} // namespace

uint32_t timeGetDevCaps(TTimeCaps *Caps, uint32_t)
{
    if (!Caps)
        return TIMERR_NOCANDO;
    Caps->wPeriodMin = 1;
    Caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

uint32_t timeBeginPeriod(uint32_t Period) { return Period ? TIMERR_NOERROR : TIMERR_NOCANDO; }
uint32_t timeEndPeriod(uint32_t Period) { return Period ? TIMERR_NOERROR : TIMERR_NOCANDO; }

uint32_t timeSetEvent(uint32_t Delay, uint32_t, TTimeCallback Callback, uintptr_t User, uint32_t Flags)
{
    if (Delay == 0 || !Callback)
        return 0;
    std::lock_guard<std::mutex> lock(gEventsMutex);
    int slot = -1;
    for (int i = 0; i < MaxTimers && slot < 0; ++i) {
        uint32_t free = Free;
        if (gSlots[i].State.compare_exchange_strong(free, Reserved, std::memory_order_acq_rel))
            slot = i;
    }
    if (slot < 0)
        return 0;
    if (gNextId == 0)
        gNextId = 1;
    auto e = std::make_shared<TTimerEvent>();
    e->Id = gNextId++;
    e->Slot = slot;
    e->Delay = Delay;
    e->Callback = Callback;
    e->User = User;
    TSlot &s = gSlots[slot];
    s.Callback = Callback;
    s.User = User;
    s.DelayNs = int64_t(Delay) * 1000000;
    s.Periodic = (Flags & TIME_PERIODIC) != 0;
    s.Manual = gManual.load();
    s.TargetCount.store(0, std::memory_order_relaxed);
    s.FiresOnThread.store(0, std::memory_order_relaxed);
    s.FiresOnWaiters.store(0, std::memory_order_relaxed);
    s.ReleaseOnReturn.store(false, std::memory_order_relaxed);
    s.NextDue.store(s.Manual ? Never : NowNs() + s.DelayNs, std::memory_order_relaxed);
    s.Id.store(e->Id, std::memory_order_relaxed);
    s.State.store(Live, std::memory_order_seq_cst);
    if (gSlotsInUse.load(std::memory_order_relaxed) <= slot)
        gSlotsInUse.store(slot + 1, std::memory_order_release);
    gEvents[e->Id] = e;
    if (!s.Manual)
        e->Thread = std::thread(RunEvent, e);
    return e->Id;
}

uint32_t timeKillEvent(uint32_t TimerId)
{
    std::shared_ptr<TTimerEvent> e;
    {
        std::lock_guard<std::mutex> lock(gEventsMutex);
        auto it = gEvents.find(TimerId);
        if (it == gEvents.end())
            return TIMERR_NOCANDO;
        e = it->second;
        gEvents.erase(it);
    }
    TSlot &s = gSlots[e->Slot];
    s.State.store(Dying, std::memory_order_seq_cst);
    {
        std::lock_guard<std::mutex> lock(e->Mutex);
        e->Stop = true;
    }
    e->Cond.notify_all();
    if (e->Thread.joinable()) {
        if (e->Thread.get_id() == std::this_thread::get_id())
            e->Thread.detach(); // killed from its own tick: it ends when the tick returns
        else
            e->Thread.join();
    }
    // A waiter may be inside a tick: wait for it (a tick only sets events, so this is
    // short). From inside a tick of this event, that tick is ours and frees the slot.
    const bool fromOwnTick = tFiring == &s;
    while (s.Busy.load(std::memory_order_seq_cst) > (fromOwnTick ? 1 : 0))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (fromOwnTick)
        s.ReleaseOnReturn.store(true, std::memory_order_release);
    else
        ReleaseSlot(s);
    return TIMERR_NOERROR;
}

int64_t MMTimerNextDueFor(const TWakeEvent *Event)
{
    int64_t best = Never;
    const int n = gSlotsInUse.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const TSlot &s = gSlots[i];
        if (s.State.load(std::memory_order_acquire) != Live || !SetsEvent(s, Event))
            continue;
        const int64_t due = s.NextDue.load(std::memory_order_acquire);
        if (due < best)
            best = due;
    }
    return best;
}

void MMTimerFireDueFor(const TWakeEvent *Event, int64_t Now)
{
    const int n = gSlotsInUse.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        TSlot &s = gSlots[i];
        if (s.State.load(std::memory_order_acquire) != Live || !SetsEvent(s, Event))
            continue;
        const int64_t due = s.NextDue.load(std::memory_order_acquire);
        if (due <= Now)
            TryFire(s, s.Id.load(std::memory_order_relaxed), due, Now, true);
    }
}

void MMTimerSetManual(bool Manual) { gManual = Manual; }

void MMTimerFireAll()
{
    std::vector<std::shared_ptr<TTimerEvent>> live;
    {
        std::lock_guard<std::mutex> lock(gEventsMutex);
        for (auto &[id, e] : gEvents)
            if (!e->Thread.joinable())
                live.push_back(e);
    }
    for (auto &e : live)
        e->Callback(e->Id, 0, e->User, 0, 0);
}

uint32_t MMTimerDelay(uint32_t TimerId)
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    auto it = gEvents.find(TimerId);
    return it == gEvents.end() ? 0 : it->second->Delay;
}

TMMTimerFires MMTimerFires(uint32_t TimerId)
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    auto it = gEvents.find(TimerId);
    if (it == gEvents.end())
        return {};
    const TSlot &s = gSlots[it->second->Slot];
    return {s.FiresOnThread.load(std::memory_order_relaxed), s.FiresOnWaiters.load(std::memory_order_relaxed)};
}
