// The MIDI driver callback and the control block it reads. The callback runs on the
// driver's thread, which may be a real-time one: it only pushes into the ring and posts
// a message to the component's hidden window. It allocates nothing and takes no lock.
#pragma once

#include <atomic>

#include "app/Circbuf.h"
#include "platform/MidiIn.h"

// Posted when an event was lost because the ring was full.
constexpr unsigned MidiOverflowMessage = 1024;
// Posted for every event that went into the ring.
constexpr unsigned MidiDataMessage = MIM_DATA;

// What the callback reads; it stays in place while the device is open.
struct TMidiCtlInfo {
    TCircularBuffer *ring = nullptr;
    TMidiMessageWindow *window = nullptr;
    std::atomic<bool> sysexOnly{false};
};

// Runs on the driver's thread; instance is the TMidiCtlInfo.
void MidiInCallback(HMIDIIN device, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t param2);
