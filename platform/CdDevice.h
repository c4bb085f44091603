// The machine's CD drives: the Linux CD-ROM ioctls (table of contents, raw audio
// sectors, the tray lock) and the SG_IO pass-through for SCSI/MMC command blocks.
//
// Everything goes through one TCdSystem object so that tests can put a simulated
// drive in place of the hardware (SetCdSystem). Calls run on the caller's thread; the
// decoder lock keeps CD access one call at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of a table of contents as the CD units hold it: a 16-bit big-endian length,
// first and last track number, then up to 100 descriptors of 8 bytes (reserved,
// ADR << 4 | control, track number, reserved, 0, minute, second, frame); the one after
// the last track is the lead-out.
constexpr size_t CdTocBytes = 804;
constexpr size_t CdRawSectorBytes = 2352;

enum class TScsiDirection { None, FromDevice, ToDevice };

// How one SCSI command ended.
struct TScsiOutcome {
    bool Sent = false;     // false: the command never reached the device
    bool TimedOut = false; // the time-out ran out and the command was aborted
    uint8_t TargetStatus = 0; // SCSI status byte (2 CHECK CONDITION, 8 BUSY, ...)
    uint8_t HostStatus = 0;   // the Linux host byte (DID_OK, DID_NO_CONNECT, ...)
    uint8_t DriverStatus = 0;
    std::array<uint8_t, 128> Sense{};
    size_t SenseLength = 0;
};

class TCdSystem {
public:
    virtual ~TCdSystem() = default;
    // Device names of the CD drives, each drive once, in name order.
    virtual std::vector<std::string> ListDrives() = 0;
    // A handle for the device, -1 when it cannot be opened.
    virtual int Open(const std::string &Device) = 0;
    virtual void Close(int Handle) = 0;
    // True when the drive answers the CD-ROM ioctls.
    virtual bool ProbeIoctl(int Handle) = 0;
    // True when the drive takes SCSI command blocks (SG_IO, version 3 or later).
    virtual bool ProbeScsi(int Handle) = 0;
    virtual bool SetMediaLock(int Handle, bool Lock) = 0;
    // Fills CdTocBytes bytes (layout above).
    virtual bool ReadToc(int Handle, uint8_t *Table) = 0;
    // Count raw 2352-byte CD-DA sectors from sector address Lba into Buffer.
    virtual bool ReadAudio(int Handle, uint32_t Lba, uint32_t Count, uint8_t *Buffer) = 0;
    virtual TScsiOutcome ExecuteScsi(int Handle, const uint8_t *Cdb, size_t CdbLength, TScsiDirection Direction,
                                     void *Buffer, size_t Length, uint32_t TimeoutMs) = 0;
};

// The system in use: the machine's own unless a test installed another.
TCdSystem &CdSystem();
// Installs a replacement (not owned); nullptr puts the machine's own back.
void SetCdSystem(TCdSystem *System);
