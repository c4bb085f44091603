/*
 * Each block is freed with the same alignment it was allocated with.
 */
#include "engine/AllocateUnit.h"

#include <cstring>
#include <new>

namespace {
constexpr std::align_val_t kAlignment{64};
}

// A zero size still allocates one byte.
TAllocate::TAllocate(size_t Bytes) : FData(::operator new(Bytes ? Bytes : 1, kAlignment)), FSize(Bytes)
{
    std::memset(FData, 0, Bytes);
}

TAllocate::~TAllocate()
{
    ::operator delete(FData, kAlignment);
}
