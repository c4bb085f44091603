// Ogg Vorbis stream information and comment reader on a whole file in memory.
#include "media/tags/OggVorbis.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TOggVorbis tag;
    if (tag.ReadFromBuffer(data, size))
        (void)tag.IsValid();
    return 0;
}
