// ID3v2 reader: the input is the start of a file; the whole-file size varies with the
// first byte so that tags claiming more than the file are reached too.
#include "media/tags/ID3v2.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int64_t fileSize = int64_t(size - 1) + (data[0] & 0x80 ? int64_t(data[0]) * 1000 : 0);
    TID3v2 tag;
    tag.ReadFromBuffer(data + 1, size - 1, fileSize);
    return 0;
}
