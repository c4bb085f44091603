#include "engine/QORbuffer_S.h"

#include <cstring>

TBufferSmall::TBufferSmall(int32_t Capacity)
    : FData(new uint8_t[Capacity > 0 ? Capacity : 1]()), FCapacity(Capacity > 0 ? Capacity : 0)
{
    Reset();
}

TBufferSmall::~TBufferSmall() = default;

void TBufferSmall::Reset()
{
    std::lock_guard<std::mutex> guard(FLock);
    FReadPosition = 0;
    FWritePosition = 0;
    FFreeCount.store(FCapacity, std::memory_order_release);
}

// Runs on the audio thread (taps, headphone ring) or the user-interface thread.
bool TBufferSmall::Write(const void *Source, int32_t N)
{
    std::lock_guard<std::mutex> guard(FLock);
    const int32_t freeCount = FFreeCount.load(std::memory_order_relaxed);
    if (N <= 0 || N > freeCount)
        return false;
    const uint8_t *src = static_cast<const uint8_t *>(Source);
    const int32_t first = N < FCapacity - FWritePosition ? N : FCapacity - FWritePosition;
    std::memcpy(FData.get() + FWritePosition, src, static_cast<size_t>(first));
    if (N > first)
        std::memcpy(FData.get(), src + first, static_cast<size_t>(N - first));
    FWritePosition = (FWritePosition + N) % FCapacity;
    FFreeCount.store(freeCount - N, std::memory_order_release);
    return true;
}

// Runs on the audio thread (preview, headphone ring) or the user-interface thread.
bool TBufferSmall::Read(void *Destination, int32_t N)
{
    std::lock_guard<std::mutex> guard(FLock);
    const int32_t freeCount = FFreeCount.load(std::memory_order_relaxed);
    if (N <= 0 || N > FCapacity - freeCount)
        return false;
    uint8_t *dst = static_cast<uint8_t *>(Destination);
    const int32_t first = N < FCapacity - FReadPosition ? N : FCapacity - FReadPosition;
    std::memcpy(dst, FData.get() + FReadPosition, static_cast<size_t>(first));
    if (N > first)
        std::memcpy(dst + first, FData.get(), static_cast<size_t>(N - first));
    FReadPosition = (FReadPosition + N) % FCapacity;
    FFreeCount.store(freeCount + N, std::memory_order_release);
    return true;
}
