/*
 * Creates, fills and drains a fixed-size ring of MIDI events with one writer and one reader. Push
 * stores the slot before raising the count with release order, so a reader's acquire load that
 * sees the new count also sees the slot; Drop frees slots for the writer the same way. The reader
 * takes each item by Peek, then Drop.
 */
#include "app/Circbuf.h"

#include <new>

TCircularBuffer *CircBufCreate(uint16_t capacity)
{
    if (capacity == 0 || capacity > MaxCircBufCapacity)
        return nullptr;
    auto *ring = new (std::nothrow) TCircularBuffer;
    if (!ring)
        return nullptr;
    // A failed slot allocation frees the ring too, so a failed create leaves nothing allocated.
    ring->items.reset(new (std::nothrow) TMidiBufferItem[capacity]);
    if (!ring->items) {
        delete ring;
        return nullptr;
    }
    ring->capacity = capacity;
    return ring;
}

void CircBufDestroy(TCircularBuffer *ring)
{
    delete ring;
}

bool CircBufPush(TCircularBuffer *ring, const TMidiBufferItem &item) noexcept
{
    if (ring->count.load(std::memory_order_acquire) == ring->capacity)
        return false;
    ring->items[ring->writeIndex] = item;
    ring->writeIndex = static_cast<uint16_t>((ring->writeIndex + 1) % ring->capacity);
    ring->count.fetch_add(1, std::memory_order_release);
    return true;
}

bool CircBufPeek(TCircularBuffer *ring, TMidiBufferItem &item) noexcept
{
    if (ring->count.load(std::memory_order_acquire) == 0)
        return false;
    item = ring->items[ring->readIndex];
    return true;
}

bool CircBufDrop(TCircularBuffer *ring) noexcept
{
    if (ring->count.load(std::memory_order_acquire) == 0)
        return false;
    ring->readIndex = static_cast<uint16_t>((ring->readIndex + 1) % ring->capacity);
    ring->count.fetch_sub(1, std::memory_order_release);
    return true;
}
