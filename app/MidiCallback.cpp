/*
 * Filters what the driver delivers and queues the rest: each accepted short message or
 * system-exclusive header goes into the ring, and the hidden window is told whether it fit.
 */
#include "app/MidiCallback.h"

namespace {
constexpr uintptr_t kActiveSensing = 0xFE;
constexpr uintptr_t kTimingClock = 0xF8;
} // namespace

void MidiInCallback(HMIDIIN, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t param2)
{
    // Only these three kinds carry events; open, close and other notices are dropped.
    if (message != MIM_DATA && message != MIM_LONGDATA && message != MIM_LONGERROR)
        return;
    // The controller's keep-alive and clock would flood the ring.
    if (param1 == kActiveSensing || param1 == kTimingClock)
        return;
    auto *ctl = reinterpret_cast<TMidiCtlInfo *>(instance);
    if (!ctl || !ctl->ring)
        return;
    if (message == MIM_DATA && ctl->sysexOnly.load(std::memory_order_relaxed))
        return;

    TMidiBufferItem item;
    item.timestamp = static_cast<uint32_t>(param2);
    if (message == MIM_DATA)
        item.data = static_cast<uint32_t>(param1);
    else
        item.sysex = reinterpret_cast<MIDIHDR *>(param1);
    // A failed push still posts, as the overflow message, so the lost event is noticed.
    const bool stored = CircBufPush(ctl->ring, item);
    if (ctl->window)
        ctl->window->Post(stored ? MidiDataMessage : MidiOverflowMessage);
}
