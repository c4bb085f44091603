// Fixed storage for the equalizer: every buffer is allocated, zeroed and aligned for
// vector loads once, when its owner is made, and freed with it. Nothing on the audio
// path allocates.
#pragma once

#include <cstddef>

class TAllocate {
public:
    // Zero-filled, 64-byte aligned. Throws std::bad_alloc like any allocation.
    explicit TAllocate(size_t Bytes);
    ~TAllocate();
    TAllocate(const TAllocate &) = delete;
    TAllocate &operator=(const TAllocate &) = delete;
    void *Data() const { return FData; }
    size_t Size() const { return FSize; }

private:
    void *FData;
    size_t FSize;
};

// A fixed number of plain values in a TAllocate block.
template <typename T> class TFixedArray {
public:
    explicit TFixedArray(size_t Count) : FBlock(Count * sizeof(T)), FCount(Count) {}
    T *Data() const { return static_cast<T *>(FBlock.Data()); }
    T &operator[](size_t i) const { return Data()[i]; }
    size_t Count() const { return FCount; }

private:
    TAllocate FBlock;
    size_t FCount;
};
