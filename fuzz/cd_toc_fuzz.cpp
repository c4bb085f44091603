// Tables of contents from a drive: the CD-ROM request's table and READ TOC's answer,
// with every track looked up in each.
#include "media/cdaudio/QORcda_ioctl.h"
#include "media/cdaudio/scsi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TCdromToc toc{};
    std::memcpy(toc.data(), data, std::min(size, toc.size()));
    for (int track = 0; track < 256; ++track) {
        int32_t first = 0, last = 0;
        TocTrackSectors(toc, track, first, last);
    }
    TTrackList list;
    ParseTocAnswer(data, size, list);
    return 0;
}
