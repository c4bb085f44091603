// A fixed-capacity byte ring that hands audio between an output thread and the
// user-interface thread (meter and recording taps, preview ring, second-output ring).
//
// Threading: one writer thread and one reader thread at a time, and neither ever waits
// for the other: the ring holds no lock. Each side owns its running byte count and
// publishes it after its copy (release), and reads the other's before its own
// (acquire), so a block is seen whole or not at all. Reset belongs to the writer (or
// to a moment when no reader runs): it discards what has been written so far, and the
// reader skips it at its next read. Nothing allocates after construction, so the audio
// thread may call Write and Read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TBufferSmall {
public:
    explicit TBufferSmall(int32_t Capacity);
    ~TBufferSmall();
    TBufferSmall(const TBufferSmall &) = delete;
    TBufferSmall &operator=(const TBufferSmall &) = delete;

    void Reset();
    // Hints: only the reader removes bytes and only the writer adds them, so each side
    // may trust the count in its own favour (the writer FreeBytes, the reader FilledBytes).
    int32_t FreeBytes() const;
    int32_t FilledBytes() const;
    int32_t Capacity() const { return FCapacity; }

    // All N bytes or none: false (nothing moved) when N is 0 or more than fits.
    bool Write(const void *Source, int32_t N);
    // All N bytes or none: false (Destination untouched) when N is 0 or more than is there.
    bool Read(void *Destination, int32_t N);

private:
    // Where the writer may write up to: the reader's count, or the discard mark once
    // the reader is sure to skip to it.
    uint64_t WriterReadLimit() const;

    std::unique_ptr<uint8_t[]> FData;
    int32_t FCapacity = 0;
    // Bytes ever written (the writer's) and read (the reader's); positions are these
    // modulo the capacity, so they never need to be reset together.
    std::atomic<uint64_t> FWritten{0};
    std::atomic<uint64_t> FRead{0};
    // Reset's mark: the reader's count jumps to it when behind.
    std::atomic<uint64_t> FDiscardMark{0};
    // Raised by the reader for the length of a read, so that the writer reuses discarded
    // bytes only when no read can still be copying them.
    std::atomic<bool> FReaderBusy{false};
};
