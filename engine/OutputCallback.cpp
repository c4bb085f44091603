#include "engine/OutputCallback.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<TOutputNoticeHook> gNoticeHook{nullptr};
std::atomic<TPostMessageHook> gPostHook{nullptr};

// The kept-alive state stays reachable through these to the very end of the process
// (a plain array: nothing frees it at exit, so leak checkers see it as still in use).
std::mutex gStrandedLock;
constexpr int MaxStranded = 256;
std::atomic<bool> *gStranded[MaxStranded];
int gStrandedCount = 0;
} // namespace

void SetOutputNoticeHook(TOutputNoticeHook Hook) { gNoticeHook = Hook; }

void OutputNotice(int Kind, const std::string &Text)
{
    if (TOutputNoticeHook hook = gNoticeHook.load())
        hook(Kind, Text);
}

void SetPostMessageHook(TPostMessageHook Hook) { gPostHook = Hook; }

void PostOutputMessage(void *Window, uint32_t Message, intptr_t WParam, intptr_t LParam)
{
    if (TPostMessageHook hook = gPostHook.load())
        hook(Window, Message, WParam, LParam);
}

void StrandThread(const char *Owner, std::atomic<bool> *Ended)
{
    std::fprintf(stderr,
                 "Zorvex: %s did not stop within its time; what it uses is kept until the program ends\n",
                 Owner);
    std::lock_guard<std::mutex> guard(gStrandedLock);
    if (gStrandedCount < MaxStranded)
        gStranded[gStrandedCount++] = Ended;
}

int StrandedThreadsRunning()
{
    std::lock_guard<std::mutex> guard(gStrandedLock);
    int running = 0;
    for (int i = 0; i < gStrandedCount; ++i)
        running += gStranded[i]->load(std::memory_order_acquire) ? 0 : 1;
    return running;
}
