// A fixed-capacity byte ring that hands audio between an output thread and the
// user-interface thread (meter and recording taps, preview ring, second-output ring).
//
// Threading: one writer thread and one reader thread at a time. Write, Read and Reset
// each hold the ring's lock for their one copy only (never longer), so a partial block
// is never visible; the counts may be read without it as hints. Nothing allocates after
// construction, so the audio thread may call Write and Read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TBufferSmall {
public:
    explicit TBufferSmall(int32_t Capacity);
    ~TBufferSmall();
    TBufferSmall(const TBufferSmall &) = delete;
    TBufferSmall &operator=(const TBufferSmall &) = delete;

    void Reset();
    // Hints read without the lock: only the reader removes bytes and only the writer
    // adds them, so each side may trust the count in its own favour.
    int32_t FreeBytes() const { return FFreeCount.load(std::memory_order_acquire); }
    int32_t FilledBytes() const { return FCapacity - FreeBytes(); }
    int32_t Capacity() const { return FCapacity; }

    // All N bytes or none: false (nothing moved) when N is 0 or more than fits.
    bool Write(const void *Source, int32_t N);
    // All N bytes or none: false (Destination untouched) when N is 0 or more than is there.
    bool Read(void *Destination, int32_t N);

private:
    std::unique_ptr<uint8_t[]> FData;
    int32_t FReadPosition = 0;
    int32_t FWritePosition = 0;
    std::atomic<int32_t> FFreeCount{0};
    int32_t FCapacity = 0;
    std::mutex FLock;
};
