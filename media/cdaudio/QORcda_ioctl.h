// The direct method of reading audio CDs: the drive's own CD-ROM requests (table of
// contents, raw CD-DA sectors, tray lock), and the sector arithmetic of a table.
#pragma once

#include "platform/CdDevice.h"

#include <array>
#include <cstdint>
#include <string>

using TCdromToc = std::array<uint8_t, CdTocBytes>;

// A handle for the drive device, -1 when it cannot be opened.
int OpenCDDevice(const std::string &Device);
void CloseCDDevice(int Handle);
bool SetMediaLock(int Handle, bool Lock);
// Zeroes the table, then fills it from the drive; false when the drive did not answer.
bool ReadTocIoctl(int Handle, TCdromToc &Toc);
bool ReadRawSectorsIoctl(int Handle, uint32_t Sector, uint32_t Count, void *Buffer);

// Minute, second and frame (bytes 1..3 of a descriptor's address) as a sector number.
int32_t MsfToLba(const uint8_t *Address);

// First and last sector of a track (last = the next descriptor's sector - 1). False
// unless the track lies between the table's first and last track, last >= first, and
// the table really holds the track's descriptor and the one after it.
bool TocTrackSectors(const TCdromToc &Toc, int Track, int32_t &First, int32_t &Last);
