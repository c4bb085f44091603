/*
 * Keeps one drive object per listed CD device. The list probes each device once with INQUIRY, and
 * GetItem makes a drive on first request and caches it in drives_. A drive clears its own slot in
 * drives_ when it is freed. Each drive call sends one command with that drive's settings and
 * records the code through SetLastError.
 */
#include "media/cdaudio/cdrom.h"

TvruCDDrive::TvruCDDrive(TvruCDDrives *Owner_, TDeviceAddress Address_) : Owner(Owner_), Address(Address_) {}

TvruCDDrive::~TvruCDDrive()
{
    // Releases any tray lock before the object goes; inside the destructor the SetLastError call
    // resolves to this class's own version.
    UnlockDoor();
    if (Owner)
        for (TvruCDDrive *&d : Owner->drives_)
            if (d == this)
                d = nullptr;
}

bool TvruCDDrive::ReadTOC(TTrackList &List)
{
    const uint8_t code = ScsiReadToc(Address, List, Settings);
    SetLastError(code);
    return code == ScsiOk;
}

bool TvruCDDrive::ReadCD(uint32_t Sector, uint32_t Count, size_t BufferSize, void *Buffer)
{
    const uint8_t code = ScsiReadCD(Address, Sector, Count, Settings, BufferSize, Buffer, ReadCdUserData, SectorTypeCdda);
    SetLastError(code);
    return code == ScsiOk;
}

bool TvruCDDrive::LockDoor()
{
    const uint8_t code = ScsiPreventAllow(Address, true, Settings);
    SetLastError(code);
    return code == ScsiOk;
}

bool TvruCDDrive::UnlockDoor()
{
    const uint8_t code = ScsiPreventAllow(Address, false, Settings);
    SetLastError(code);
    return code == ScsiOk;
}

TvruCDDrives::TvruCDDrives()
{
    AspiEnumDevices(5, [this](TDeviceAddress address) {
        TScsiSettings settings;
        TScsiInquiry inquiry;
        // Each probe uses a fresh default settings object; a device that fails INQUIRY is still
        // listed, as "UNKNOWN" with an empty product.
        if (ScsiInquiry(address, settings, inquiry) == ScsiOk) {
            Vendors.push_back(inquiry.Vendor);
            Products.push_back(inquiry.Product);
        } else {
            Vendors.push_back("UNKNOWN");
            Products.push_back("");
        }
        Addresses.push_back(address);
        return true;
    });
    drives_.assign(Addresses.size(), nullptr);
}

TvruCDDrives::~TvruCDDrives()
{
    for (TvruCDDrive *&d : drives_) {
        TvruCDDrive *drive = d;
        // The slot is cleared before the delete, so the drive destructor's search of drives_ finds
        // no match for itself.
        d = nullptr;
        delete drive;
    }
}

TvruCDDrive *TvruCDDrives::GetItem(int i)
{
    if (i < 0 || i >= Count())
        return nullptr;
    if (!drives_[size_t(i)])
        drives_[size_t(i)] = new TvruCDDrive(this, Addresses[size_t(i)]);
    return drives_[size_t(i)];
}
