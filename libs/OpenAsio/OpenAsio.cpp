#include <cstring>
#include <new>

#include "libs/OpenAsio/OpenAsioDrivers.h"

namespace {
constexpr int32_t ClassNotRegistered = static_cast<int32_t>(0x80040154);
constexpr int32_t OutOfMemory = static_cast<int32_t>(0x8007000E);
} // namespace

void CopyDriverText(char *Dest, int Size, const char *Text)
{
    std::strncpy(Dest, Text, Size - 1);
    Dest[Size - 1] = 0;
}

// The one export: makes the driver of that class identifier into *Driver; the caller
// owns it and ends it with Release.
extern "C" __attribute__((visibility("default"))) int32_t CreateOpenAsio(const TGuid *ClassId, IAsioDriver **Driver)
{
    if (!ClassId || !Driver)
        return E_POINTER_RESULT;
    *Driver = nullptr;
    try {
        if (*ClassId == JackAsioClassId)
            *Driver = CreateJackAsioDriver();
        else if (*ClassId == DummyAsioClassId)
            *Driver = CreateDummyAsioDriver();
        else
            return ClassNotRegistered;
    } catch (const std::bad_alloc &) {
        return OutOfMemory;
    } catch (...) {
        return E_NOINTERFACE_RESULT;
    }
    return S_OK_RESULT;
}
