#include "engine/OutputCallback.h"

#include <atomic>

namespace {
std::atomic<TOutputNoticeHook> gNoticeHook{nullptr};
std::atomic<TPostMessageHook> gPostHook{nullptr};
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
