// ID3v1 reader on the last 128 bytes of any input.
#include "media/tags/ID3v1.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TID3v1 tag;
    if (tag.ReadFromTail(data, size))
        (void)tag.GetGenre();
    return 0;
}
