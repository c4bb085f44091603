// "xcore.dll": entry points bound by name at program start, C calling convention.
#include <cstdint>

#include "media/mpeg/MP3firstframe.h"

// The offset of the first MPEG audio frame of the file: past every leading ID3v2 tag,
// the first header that the MP3 front end accepts and that the following header(s)
// confirm. Negative when there is none, when the file cannot be read or the offset
// does not fit 32 bits. Never throws.
extern "C" __attribute__((visibility("default"))) int32_t get_mpeg_first_frame_pos(const char *fileName)
{
    try {
        const int64_t pos = FindFirstMpegFrame(fileName);
        return pos >= 0 && pos <= INT32_MAX ? int32_t(pos) : -1;
    } catch (...) {
        return -1;
    }
}
