// SCSI command transport for the CD units: device addresses, per-drive settings, the
// execution of one command block with its time-out, and the error code that sums up
// how it ended. Commands travel through the SG_IO pass-through of the drive devices;
// the error codes keep the classic host-adapter numbering, so one table explains
// every answer.
#pragma once

#include "platform/CdDevice.h"

#include <array>
#include <cstdint>
#include <functional>

// Device address: host adapter (bits 24-31), target (16-23), LUN (13-15), drive index
// (8-12), probe flags (0-7): bit 0 uses the 6-byte MODE SENSE, bit 1 leaves the
// disable-block-descriptors bit clear.
using TDeviceAddress = uint32_t;
constexpr TDeviceAddress MakeDeviceAddress(uint32_t Adapter, uint32_t Target, uint32_t Lun, uint32_t Drive, uint32_t Flags = 0)
{
    return (Adapter & 0xFF) << 24 | (Target & 0xFF) << 16 | (Lun & 7) << 13 | (Drive & 0x1F) << 8 | (Flags & 0xFF);
}
constexpr uint32_t AddressLun(TDeviceAddress A) { return (A >> 13) & 7; }
constexpr uint32_t AddressDrive(TDeviceAddress A) { return (A >> 8) & 0x1F; }
constexpr uint32_t AddressFlags(TDeviceAddress A) { return A & 0xFF; }

// Error codes (0 = success).
enum : uint8_t {
    ScsiOk = 0,
    ScsiAborted = 1,
    ScsiInvalidCommand = 2,
    ScsiInvalidAdapter = 4,
    ScsiNoDevice = 5,
    ScsiOtherError = 10,
    ScsiDataOverrun = 18, // host status 0x12: data over- or underrun
    ScsiNoSenseData = 21,
    ScsiBusy = 22,
    ScsiReservationConflict = 23,
    ScsiQueueFull = 24,
    ScsiNoEvent = 26,
    ScsiTimeout = 27,
    ScsiBadReadArguments = 28,
    ScsiSenseNotFixed = 29,
    ScsiRecoveredError = 35, // sense key 1
};

// Classic ASPI request status values that the code table speaks of.
enum : uint8_t {
    AspiPending = 0x00,
    AspiCompleted = 0x01,
    AspiAbortedStatus = 0x02,
    AspiAbortFailed = 0x03,
    AspiError = 0x04,
};

struct TScsiSettings;
using TScsiBeforeHook = std::function<void(TDeviceAddress, const uint8_t *Cdb, size_t CdbLength, void *Buffer,
                                           size_t Length, TScsiDirection)>;
using TScsiAfterHook = std::function<void(TDeviceAddress, const uint8_t *Cdb, size_t CdbLength, void *Buffer,
                                          size_t Length, TScsiDirection, uint8_t Result)>;

// One drive's command settings.
struct TScsiSettings {
    uint32_t Timeout = 1000;      // ms, ordinary commands
    uint32_t ReadCdTimeout = 10000; // ms, READ CD
    TScsiBeforeHook Before;
    TScsiAfterHook After;
    uint8_t ModePageControl = 0;  // 2 bits
    std::array<uint8_t, 128> Sense{}; // of the last command
};

// The code for one answer: request status, host-adapter status, target status and the
// sense data (128 bytes).
uint8_t AspiErrorCode(uint8_t AspiStatus, uint8_t HostStatus, uint8_t TargetStatus, const uint8_t *Sense);
// Codes that still count as an answer when a command is sent as a probe.
bool ScsiAnswered(uint8_t Code);

// Makes the drives that take command blocks reachable; false when none does.
bool LoadAspi();
void UnloadAspi();
bool AspiLoaded();

// Runs one command block on the device; the code above. Timeout from the settings.
uint8_t AspiExecute(TDeviceAddress Address, const uint8_t *Cdb, size_t CdbLength, TScsiSettings &Settings,
                    TScsiDirection Direction, size_t Length, void *Buffer, uint32_t TimeoutMs);
// The same with the stored sense cleared first and the settings' hooks around it.
uint8_t AspiExecuteHooked(TDeviceAddress Address, const uint8_t *Cdb, size_t CdbLength, TScsiSettings &Settings,
                          TScsiDirection Direction, size_t Length, void *Buffer, uint32_t TimeoutMs);

// 6-byte block: opcode, LUN * 32 + bits 16-20 of Param, bits 8-15, bits 0-7, Length, 0.
std::array<uint8_t, 6> BuildCdb6(uint8_t Opcode, TDeviceAddress Address, uint32_t Param, uint8_t Length);
// 10-byte block: opcode, LUN * 32 + low 5 bits of Flags, 32-bit big-endian Param,
// Extra, 16-bit big-endian Length, 0.
std::array<uint8_t, 10> BuildCdb10(uint8_t Opcode, TDeviceAddress Address, uint8_t Flags, uint32_t Param,
                                   uint8_t Extra, uint16_t Length);

// Calls Found with the address of each device of that peripheral type (11: any type
// below 10) until it answers false; answers how many were passed.
int AspiEnumDevices(uint8_t DeviceType, const std::function<bool(TDeviceAddress)> &Found);
