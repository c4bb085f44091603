// The CD drives reached by command blocks: the list made at start-up (vendor and
// product of each, with its address) and a drive object per drive, made on first use.
#pragma once

#include "media/cdaudio/scsi.h"

#include <string>
#include <vector>

class TvruCDDrives;

class TvruCDDrive {
public:
    TvruCDDrive(TvruCDDrives *Owner, TDeviceAddress Address);
    // Unlocks the tray and leaves the owner's cache.
    virtual ~TvruCDDrive();
    TvruCDDrive(const TvruCDDrive &) = delete;
    TvruCDDrive &operator=(const TvruCDDrive &) = delete;

    virtual void SetLastError(uint8_t Code) { LastError = Code; }

    bool ReadTOC(TTrackList &List);
    // CD-DA user data of Count sectors into Buffer (BufferSize bytes of room).
    bool ReadCD(uint32_t Sector, uint32_t Count, size_t BufferSize, void *Buffer);
    bool LockDoor();
    bool UnlockDoor();

    TvruCDDrives *Owner;
    TDeviceAddress Address;
    uint8_t LastError = 0;
    TScsiSettings Settings;
};

class TvruCDDrives {
public:
    // Lists the CD-ROM devices (type 5) that answer INQUIRY.
    TvruCDDrives();
    ~TvruCDDrives();
    TvruCDDrives(const TvruCDDrives &) = delete;
    TvruCDDrives &operator=(const TvruCDDrives &) = delete;

    int Count() const { return int(Addresses.size()); }
    // The drive object of entry i (made on first use), nullptr outside 0..Count-1.
    TvruCDDrive *GetItem(int i);

    std::vector<std::string> Vendors;
    std::vector<std::string> Products;
    std::vector<TDeviceAddress> Addresses;

private:
    friend class TvruCDDrive;
    std::vector<TvruCDDrive *> drives_;
};
