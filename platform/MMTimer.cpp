#include "platform/MMTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct TTimerEvent {
    uint32_t Id = 0;
    uint32_t Delay = 0;
    TTimeCallback Callback = nullptr;
    uintptr_t User = 0;
    bool Periodic = false;
    std::thread Thread;
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Stop = false;
};

std::mutex gEventsMutex;
std::map<uint32_t, std::shared_ptr<TTimerEvent>> gEvents;
uint32_t gNextId = 1;
std::atomic<bool> gManual{false};

void RunEvent(TTimerEvent *e)
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(e->Delay);
    std::unique_lock<std::mutex> lock(e->Mutex);
    for (;;) {
        if (e->Cond.wait_until(lock, next, [e] { return e->Stop; }))
            return;
        lock.unlock();
        e->Callback(e->Id, 0, e->User, 0, 0);
        lock.lock();
        if (!e->Periodic)
            return;
        // Fixed-rate schedule; after a long stall it starts again from now instead of
        // firing a burst of late ticks.
        next += std::chrono::milliseconds(e->Delay);
        if (next < clock::now())
            next = clock::now();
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
    auto e = std::make_shared<TTimerEvent>();
    e->Delay = Delay;
    e->Callback = Callback;
    e->User = User;
    e->Periodic = (Flags & TIME_PERIODIC) != 0;
    {
        std::lock_guard<std::mutex> lock(gEventsMutex);
        e->Id = gNextId++;
        gEvents[e->Id] = e;
    }
    if (!gManual.load())
        e->Thread = std::thread(RunEvent, e.get());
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
    {
        std::lock_guard<std::mutex> lock(e->Mutex);
        e->Stop = true;
    }
    e->Cond.notify_all();
    if (e->Thread.joinable())
        e->Thread.join();
    return TIMERR_NOERROR;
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
