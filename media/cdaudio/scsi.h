// The SCSI/MMC commands the CD units send: INQUIRY, MODE SENSE, PREVENT/ALLOW MEDIUM
// REMOVAL, READ TOC and READ CD. Each answers the error code of aspi.h.
#pragma once

#include "media/cdaudio/aspi.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct TScsiInquiry {
    uint8_t Qualifier = 0;
    uint8_t DeviceType = 0;
    bool Removable = false;
    uint8_t Capabilities = 0; // byte 7: relative addressing, wide bus, sync, linked, queueing, soft reset
    std::string Vendor;       // 8 characters at most
    std::string Product;      // 16
    std::string Revision;     // 4
    std::string VendorSpecific; // 20
};

// Track flags: ADR 0..3 -> 1, 2, 4, 8; pre-emphasis 16; copy permitted 32; audio with
// two channels 128, with four 384, data 64.
uint16_t TrackFlags(uint8_t AdrControl);

struct TTrackDescriptor {
    uint16_t Flags = 0;
    uint8_t Track = 0;
    uint32_t Sector = 0;
};

// READ TOC's answer: the descriptors include the lead-out.
struct TTrackList {
    int32_t FirstTrack = 0;
    int32_t LastTrack = 0;
    int32_t Count = 0;
    TTrackDescriptor Entries[100];
};

constexpr uint16_t ScsiTocAllocation = 804;

uint8_t ScsiInquiry(TDeviceAddress Address, TScsiSettings &Settings, TScsiInquiry &Result);
uint8_t ScsiModeSense(TDeviceAddress Address, uint8_t Page, uint8_t *Buffer, TScsiSettings &Settings, uint8_t Length);
uint8_t ScsiPreventAllow(TDeviceAddress Address, bool Prevent, TScsiSettings &Settings);
uint8_t ScsiReadToc(TDeviceAddress Address, TTrackList &List, TScsiSettings &Settings);
// The answer's header and descriptors, bounded by Size and by the list's room.
void ParseTocAnswer(const uint8_t *Answer, size_t Size, TTrackList &List);
// Bytes of one sector of that type with those fields; 0 for a type without a size.
size_t ReadCdSectorSize(uint8_t SectorType, uint8_t Fields);
// READ CD; code 28 without a command for no buffer, no sectors, an unknown sector
// size or a buffer too small.
uint8_t ScsiReadCD(TDeviceAddress Address, uint32_t Sector, uint32_t Count, TScsiSettings &Settings,
                   size_t BufferSize, void *Buffer, uint8_t Fields, uint8_t SectorType);

constexpr uint8_t ReadCdUserData = 0x10;
constexpr uint8_t SectorTypeCdda = 1;
