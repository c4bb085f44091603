/*
 * Wraps the platform CD device calls, refusing negative handles, and turns the drive's table of
 * contents into a track's sector range.
 */
#include "media/cdaudio/QORcda_ioctl.h"

#include <algorithm>

int OpenCDDevice(const std::string &Device) { return CdSystem().Open(Device); }

void CloseCDDevice(int Handle) { CdSystem().Close(Handle); }

bool SetMediaLock(int Handle, bool Lock) { return Handle >= 0 && CdSystem().SetMediaLock(Handle, Lock); }

bool ReadTocIoctl(int Handle, TCdromToc &Toc)
{
    Toc.fill(0);
    return Handle >= 0 && CdSystem().ReadToc(Handle, Toc.data());
}

bool ReadRawSectorsIoctl(int Handle, uint32_t Sector, uint32_t Count, void *Buffer)
{
    return Handle >= 0 && CdSystem().ReadAudio(Handle, Sector, Count, static_cast<uint8_t *>(Buffer));
}

int32_t MsfToLba(const uint8_t *Address)
{
    // 75 frames a second and 60 seconds a minute give 4500 a minute. The 150 offset makes 00:02:00
    // sector 0.
    return int32_t(Address[1]) * 4500 + int32_t(Address[2]) * 75 + int32_t(Address[3]) - 150;
}

bool TocTrackSectors(const TCdromToc &Toc, int Track, int32_t &First, int32_t &Last)
{
    // The header is a big-endian length of the bytes after it, then the first and last track.
    // 8-byte descriptors follow from byte 4, each with its address at offset 4.
    const int length = Toc[0] << 8 | Toc[1];
    const int firstTrack = Toc[2], lastTrack = Toc[3];
    const int descriptors = length >= 2 ? std::min((length - 2) / 8, 100) : 0;
    if (lastTrack < firstTrack || Track < firstTrack || Track > lastTrack)
        return false;
    const int index = Track - firstTrack;
    if (index + 1 >= descriptors)
        return false;
    First = MsfToLba(&Toc[size_t(4 + 8 * index + 4)]);
    Last = MsfToLba(&Toc[size_t(4 + 8 * (index + 1) + 4)]) - 1;
    return First >= 0 && Last >= First;
}
