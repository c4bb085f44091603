/*
 * Presents the platform's SCSI pass-through as ASPI-style calls, with drives addressed by their
 * position in the platform's drive list. LoadAspi must run first and keeps a handle for each drive
 * that passes the SCSI probe. AspiExecute sends a command block to one of those drives and folds
 * the platform statuses into an ASPI status, which AspiErrorCode turns into one code.
 * AspiEnumDevices uses INQUIRY and MODE SENSE through these paths to report matching drives.
 */
#include "media/cdaudio/aspi.h"

#include "media/cdaudio/scsi.h"

#include <cstring>
#include <vector>

namespace {

// Handles of the drives that take command blocks, by drive index (-1: not reachable).
std::vector<int> ScsiHandles;

// Host-adapter statuses with codes of their own: code = 11 + position.
constexpr uint8_t HostStatusCodes[] = {0x09, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14};

// The Linux host byte in the classic host-adapter numbering (0xFF: none of its own).
uint8_t HostStatusOf(uint8_t linuxHost)
{
    static constexpr uint8_t table[] = {
        0x00, // DID_OK
        0x11, // DID_NO_CONNECT: selection time-out
        0x13, // DID_BUS_BUSY: unexpected bus free
        0x0B, // DID_TIME_OUT (handled as a time-out before this is asked)
        0xFF, // DID_BAD_TARGET (no device)
        0xFF, // DID_ABORT (aborted)
        0x10, // DID_PARITY
        0xFF, // DID_ERROR
        0x0F, // DID_RESET: bus reset
    };
    // 0xFF matches no entry of HostStatusCodes, so it ends as ScsiOtherError.
    return linuxHost < sizeof table ? table[linuxHost] : 0xFF;
}

uint8_t SenseCode(const uint8_t *s)
{
    if (s[0] == 0)
        return ScsiOk;
    if ((s[0] & 0x7E) != 0x70)
        return ScsiSenseNotFixed;
    const uint8_t key = s[2] & 0x0F;
    // Sense key 2 gives 36. A zero key falls through to the filemark, end-of-medium and length
    // bits in that order, then to the top bit of byte 3.
    if (key != 0)
        return uint8_t(34 + key);
    if (s[2] & 0x80)
        return 30; // filemark
    if (s[2] & 0x40)
        return 31; // end of medium
    if (s[2] & 0x20)
        return 32; // incorrect length
    return s[3] >= 128 ? 33 : 34;
}

} // namespace

uint8_t AspiErrorCode(uint8_t AspiStatus, uint8_t HostStatus, uint8_t TargetStatus, const uint8_t *Sense)
{
    switch (AspiStatus) {
    case AspiPending:
    case AspiCompleted:
        return ScsiOk;
    case AspiAbortedStatus:
    case AspiAbortFailed:
        return ScsiAborted;
    case 0x80: return ScsiInvalidCommand;
    case 0x81: return ScsiInvalidAdapter;
    case 0x82: return ScsiNoDevice;
    case 0xE0: return 6;
    case 0xE1: return 7;
    case 0xE5: return 8;
    case 0xE6: return 9;
    case AspiError:
        break;
    default:
        return ScsiOtherError;
    }
    // Only AspiError gets here. A listed host status gives its own code, any other non-zero one
    // gives ScsiOtherError, and only a zero host status reaches the target status.
    for (size_t i = 0; i < sizeof HostStatusCodes; ++i)
        if (HostStatus == HostStatusCodes[i])
            return uint8_t(11 + i);
    if (HostStatus != 0)
        return ScsiOtherError;
    switch (TargetStatus) {
    case 0x00: // GOOD, yet an error: nothing explains it
        return ScsiNoSenseData;
    case 0x02: // CHECK CONDITION
        return Sense[0] == 0 ? uint8_t(ScsiNoSenseData) : SenseCode(Sense);
    case 0x08: return ScsiBusy;
    case 0x18: return ScsiReservationConflict;
    case 0x28: return ScsiQueueFull;
    default: return ScsiOtherError;
    }
}

bool ScsiAnswered(uint8_t Code) { return Code == ScsiOk || Code == ScsiDataOverrun || Code == ScsiRecoveredError; }

bool LoadAspi()
{
    // Starting from empty closes the handles of an earlier load, so a second call leaves no
    // duplicates behind.
    UnloadAspi();
    bool any = false;
    for (const std::string &device : CdSystem().ListDrives()) {
        int h = CdSystem().Open(device);
        if (h >= 0 && !CdSystem().ProbeScsi(h)) {
            CdSystem().Close(h);
            h = -1;
        }
        any = any || h >= 0;
        ScsiHandles.push_back(h);
    }
    // Clearing the list keeps AspiLoaded false when no drive was reachable.
    if (!any)
        UnloadAspi();
    return any;
}

void UnloadAspi()
{
    for (int h : ScsiHandles)
        if (h >= 0)
            CdSystem().Close(h);
    ScsiHandles.clear();
}

bool AspiLoaded() { return !ScsiHandles.empty(); }

uint8_t AspiExecute(TDeviceAddress Address, const uint8_t *Cdb, size_t CdbLength, TScsiSettings &Settings,
                    TScsiDirection Direction, size_t Length, void *Buffer, uint32_t TimeoutMs)
{
    const uint32_t drive = AddressDrive(Address);
    if (drive >= ScsiHandles.size() || ScsiHandles[drive] < 0 || CdbLength == 0)
        return ScsiNoDevice;
    // Bytes the device does not transfer read as 0.
    if (Direction == TScsiDirection::FromDevice && Buffer)
        std::memset(Buffer, 0, Length);
    const size_t cdbLength = CdbLength > 16 ? 16 : CdbLength;
    const TScsiOutcome r = CdSystem().ExecuteScsi(ScsiHandles[drive], Cdb, cdbLength, Direction, Buffer, Length, TimeoutMs);
    if (!r.Sent)
        return ScsiNoDevice;
    if (r.TimedOut)
        return ScsiTimeout;
    Settings.Sense.fill(0);
    std::memcpy(Settings.Sense.data(), r.Sense.data(), r.SenseLength < Settings.Sense.size() ? r.SenseLength : Settings.Sense.size());
    uint8_t aspi;
    // Host 0x04 and 0x05 get their own ASPI statuses. Success needs zero host and target status
    // and zero low three driver-status bits.
    if (r.HostStatus == 0x04)
        aspi = 0x82; // no such target
    else if (r.HostStatus == 0x05)
        aspi = AspiAbortedStatus;
    else if (r.HostStatus == 0 && r.TargetStatus == 0 && (r.DriverStatus & 0x07) == 0)
        aspi = AspiCompleted;
    else
        aspi = AspiError;
    return AspiErrorCode(aspi, r.HostStatus == 0 ? 0 : HostStatusOf(r.HostStatus), r.TargetStatus, Settings.Sense.data());
}

uint8_t AspiExecuteHooked(TDeviceAddress Address, const uint8_t *Cdb, size_t CdbLength, TScsiSettings &Settings,
                          TScsiDirection Direction, size_t Length, void *Buffer, uint32_t TimeoutMs)
{
    // Clearing first gives the hooks empty sense even when AspiExecute rejects the drive before
    // its own clear.
    Settings.Sense.fill(0);
    if (Settings.Before)
        Settings.Before(Address, Cdb, CdbLength, Buffer, Length, Direction);
    const uint8_t result = AspiExecute(Address, Cdb, CdbLength, Settings, Direction, Length, Buffer, TimeoutMs);
    if (Settings.After)
        Settings.After(Address, Cdb, CdbLength, Buffer, Length, Direction, result);
    return result;
}

std::array<uint8_t, 6> BuildCdb6(uint8_t Opcode, TDeviceAddress Address, uint32_t Param, uint8_t Length)
{
    // The LUN goes in the top three bits of byte 1, over bits 16-20 of Param. Param 0x12345 gives
    // low bits 0x01, then 0x23 and 0x45.
    return {Opcode, uint8_t(AddressLun(Address) * 32 + ((Param >> 16) & 0x1F)), uint8_t(Param >> 8), uint8_t(Param),
            Length, 0};
}

std::array<uint8_t, 10> BuildCdb10(uint8_t Opcode, TDeviceAddress Address, uint8_t Flags, uint32_t Param,
                                   uint8_t Extra, uint16_t Length)
{
    return {Opcode,
            uint8_t(AddressLun(Address) * 32 + (Flags & 0x1F)),
            uint8_t(Param >> 24),
            uint8_t(Param >> 16),
            uint8_t(Param >> 8),
            uint8_t(Param),
            Extra,
            uint8_t(Length >> 8),
            uint8_t(Length),
            0};
}

int AspiEnumDevices(uint8_t DeviceType, const std::function<bool(TDeviceAddress)> &Found)
{
    int passed = 0;
    for (uint32_t drive = 0; drive < ScsiHandles.size() && drive < 32; ++drive) {
        if (ScsiHandles[drive] < 0)
            continue;
        TDeviceAddress address = MakeDeviceAddress(drive, 0, 0, drive);
        TScsiSettings settings;
        TScsiInquiry inquiry;
        if (ScsiInquiry(address, settings, inquiry) != ScsiOk)
            continue;
        // Types 10 and above fold to 10, and a request for 11 matches any of them.
        const uint8_t type = inquiry.DeviceType >= 10 ? 10 : inquiry.DeviceType;
        if (DeviceType == 11 ? type >= 10 : type != DeviceType)
            continue;
        // Which MODE SENSE form the device answers: 10 bytes with the block descriptors
        // disabled, then the 6-byte form, then 10 bytes without the bit.
        uint8_t pages[255];
        uint32_t flags = 0;
        for (uint32_t tryFlags : {0u, 1u, 2u}) {
            TScsiSettings fresh;
            flags = tryFlags;
            if (ScsiAnswered(ScsiModeSense(address | tryFlags, 0x3F, pages, fresh, sizeof pages)))
                break;
            // 3 is kept only when none of the three forms answered.
            flags = 3;
        }
        // The count includes the device whose callback stops the walk.
        ++passed;
        if (!Found(address | flags))
            break;
    }
    return passed;
}
