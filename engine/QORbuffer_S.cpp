#include "engine/QORbuffer_S.h"

#include <algorithm>
#include <cstring>

TBufferSmall::TBufferSmall(int32_t Capacity)
    : FData(new uint8_t[Capacity > 0 ? Capacity : 1]()), FCapacity(Capacity > 0 ? Capacity : 0)
{
    Reset();
}

TBufferSmall::~TBufferSmall() = default;

void TBufferSmall::Reset()
{
    FDiscardMark.store(FWritten.load(std::memory_order_relaxed), std::memory_order_seq_cst);
}

// The mark is stored before the busy flag is looked at, and the reader raises the flag
// before it looks at the mark: when the flag is down here, no read is copying and the
// next one will skip to the mark, so the discarded bytes are free to overwrite. (The
// reader may already be past the mark: then the mark is only a lower limit.)
uint64_t TBufferSmall::WriterReadLimit() const
{
    const uint64_t read = FRead.load(std::memory_order_acquire);
    const uint64_t mark = FDiscardMark.load(std::memory_order_relaxed);
    if (read >= mark || FReaderBusy.load(std::memory_order_seq_cst))
        return read;
    return mark;
}

int32_t TBufferSmall::FreeBytes() const
{
    const uint64_t limit = WriterReadLimit();
    const uint64_t written = FWritten.load(std::memory_order_acquire);
    return FCapacity - static_cast<int32_t>(std::min<uint64_t>(written - std::min(limit, written), FCapacity));
}

int32_t TBufferSmall::FilledBytes() const
{
    const uint64_t start = std::max(FRead.load(std::memory_order_acquire), FDiscardMark.load(std::memory_order_acquire));
    const uint64_t written = FWritten.load(std::memory_order_acquire);
    return static_cast<int32_t>(std::min<uint64_t>(written - std::min(start, written), FCapacity));
}

// The writer's side: the audio thread (taps, headphone ring) or the user-interface thread.
bool TBufferSmall::Write(const void *Source, int32_t N)
{
    const uint64_t written = FWritten.load(std::memory_order_relaxed);
    // The limit may lag behind the reader (it read on while we looked), so the bytes in
    // use may seem more than the ring holds: that is no room, never a wrapped count.
    const uint64_t used = written - std::min(WriterReadLimit(), written);
    if (N <= 0 || used >= static_cast<uint64_t>(FCapacity) || static_cast<uint64_t>(N) > FCapacity - used)
        return false;
    const auto *src = static_cast<const uint8_t *>(Source);
    const int32_t at = static_cast<int32_t>(written % FCapacity);
    const int32_t first = std::min(N, FCapacity - at);
    std::memcpy(FData.get() + at, src, static_cast<size_t>(first));
    if (N > first)
        std::memcpy(FData.get(), src + first, static_cast<size_t>(N - first));
    FWritten.store(written + N, std::memory_order_release);
    return true;
}

// The reader's side: the audio thread (preview, headphone ring) or the user-interface thread.
bool TBufferSmall::Read(void *Destination, int32_t N)
{
    FReaderBusy.store(true, std::memory_order_seq_cst);
    uint64_t read = FRead.load(std::memory_order_relaxed);
    const uint64_t mark = FDiscardMark.load(std::memory_order_seq_cst);
    if (read < mark) {
        read = mark;
        FRead.store(read, std::memory_order_release);
    }
    const uint64_t written = FWritten.load(std::memory_order_acquire);
    bool done = false;
    if (N > 0 && written >= read && static_cast<uint64_t>(N) <= written - read) {
        auto *dst = static_cast<uint8_t *>(Destination);
        const int32_t at = static_cast<int32_t>(read % FCapacity);
        const int32_t first = std::min(N, FCapacity - at);
        std::memcpy(dst, FData.get() + at, static_cast<size_t>(first));
        if (N > first)
            std::memcpy(dst + first, FData.get(), static_cast<size_t>(N - first));
        FRead.store(read + N, std::memory_order_release);
        done = true;
    }
    FReaderBusy.store(false, std::memory_order_release);
    return done;
}
