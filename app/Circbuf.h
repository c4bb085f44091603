// The event ring between the MIDI driver callback and the user-interface thread.
// One writer (the driver's thread: CircBufPush) and one reader (the user-interface
// thread: CircBufPeek and CircBufDrop); each side owns its position and the count is
// the only field both change, atomically. The slot area is allocated once when the ring
// is made, so a push never allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct MIDIHDR;

// One received event: a packed short message, or a system-exclusive buffer.
struct TMidiBufferItem {
    uint32_t timestamp = 0; // as the driver gives it
    uint32_t data = 0;      // packed short message; 0 for system-exclusive
    MIDIHDR *sysex = nullptr;
};

// The ring's block sizes were 16-bit values: 5461 slots of 12 bytes are the most that
// fit in 65535 bytes. Stored capacities and settings stay within that bound.
constexpr uint16_t MaxCircBufCapacity = 5461;

struct TCircularBuffer {
    std::unique_ptr<TMidiBufferItem[]> items;
    uint16_t capacity = 0;
    uint16_t writeIndex = 0; // writer only
    uint16_t readIndex = 0;  // reader only
    std::atomic<uint16_t> count{0};
};

// Null for a capacity of 0 or above MaxCircBufCapacity.
TCircularBuffer *CircBufCreate(uint16_t capacity);
void CircBufDestroy(TCircularBuffer *ring);
// Driver thread: false when full (the event is lost).
bool CircBufPush(TCircularBuffer *ring, const TMidiBufferItem &item) noexcept;
// User-interface thread: false when empty.
bool CircBufPeek(TCircularBuffer *ring, TMidiBufferItem &item) noexcept;
bool CircBufDrop(TCircularBuffer *ring) noexcept;
