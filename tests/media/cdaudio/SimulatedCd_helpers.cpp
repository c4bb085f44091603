/*
 * Serves the simulated drive from memory: Open turns a drive name into a handle whose offset from
 * 100 picks both the drive and its disc, and the CD-ROM requests and SCSI emulation answer from
 * that disc. The table of contents comes from the disc's Starts, and sector data comes from
 * SimSectorByte once Readable accepts the range. ExecuteScsi records every command, then answers
 * from Script while it has entries, and only then emulates a few opcodes. SetMediaLock and the
 * prevent/allow command share the Locks counter.
 */
#include "tests/media/cdaudio/SimulatedCd.h"

#include <cstring>

// The result is taken mod 256: sector 0 byte 1 is 7, and sector 1 byte 0 is 131.
uint8_t SimSectorByte(uint32_t lba, size_t i) { return uint8_t((lba * 131u + uint32_t(i) * 7u + (lba >> 8)) & 0xFF); }

// Handles are drive index + 100, so that a wrong handle never looks right.
int TSimulatedCd::Open(const std::string &Device)
{
    // With duplicate names the first match wins; an unknown name gives -1 and leaves OpenHandles
    // unchanged.
    for (size_t i = 0; i < DriveNames.size(); ++i)
        if (DriveNames[i] == Device) {
            ++OpenHandles;
            return int(i) + 100;
        }
    return -1;
}

void TSimulatedCd::Close(int Handle)
{
    // Any handle of 100 or more counts as one closed, so the -1 of a failed Open changes nothing.
    if (Handle >= 100)
        --OpenHandles;
}

const TSimDisc *TSimulatedCd::DiscOf(int Handle) const
{
    const size_t i = size_t(Handle - 100);
    // The Handle test comes first, so a wrapped index from a handle below 100 is never used; a
    // drive with no Discs entry has no disc.
    return Handle >= 100 && i < Discs.size() ? &Discs[i] : nullptr;
}

bool TSimulatedCd::SetMediaLock(int, bool Lock)
{
    // The handle is ignored and the request never fails.
    Locks += Lock ? 1 : -1;
    return true;
}

bool TSimulatedCd::ReadToc(int Handle, uint8_t *Table)
{
    // Clearing first leaves the unwritten bytes zero and makes a failed read return an all-zero
    // table.
    std::memset(Table, 0, CdTocBytes);
    const TSimDisc *disc = DiscOf(Handle);
    if (!TocWorks || !disc || disc->Starts.size() < 2)
        return false;
    const size_t n = disc->Starts.size();
    // Counts every byte after the two length bytes; the default four Starts give 34 and tracks 1
    // to 3.
    const size_t length = 2 + 8 * n;
    Table[0] = uint8_t(length >> 8);
    Table[1] = uint8_t(length);
    Table[2] = uint8_t(disc->FirstTrack);
    Table[3] = uint8_t(disc->FirstTrack + int(n) - 2);
    for (size_t i = 0; i < n; ++i) {
        uint8_t *d = Table + 4 + 8 * i;
        // Adds the 150-sector lead-in: start 1000 becomes 1150, which is 0:15:25.
        const uint32_t msf = disc->Starts[i] + 150;
        d[1] = 0x10;
        d[2] = i + 1 < n ? uint8_t(disc->FirstTrack + int(i)) : 0xAA;
        d[5] = uint8_t(msf / 4500);
        d[6] = uint8_t(msf / 75 % 60);
        d[7] = uint8_t(msf % 75);
    }
    return true;
}

bool TSimulatedCd::Readable(int Handle, uint32_t Lba, uint32_t Count) const
{
    const TSimDisc *disc = DiscOf(Handle);
    // Every sector must lie before the lead-out's start; a count of zero passes.
    if (!disc || Lba + Count > disc->Starts.back())
        return false;
    for (uint32_t s = Lba; s < Lba + Count; ++s)
        if (BadSectors.count(s))
            return false;
    return true;
}

bool TSimulatedCd::ReadAudio(int Handle, uint32_t Lba, uint32_t Count, uint8_t *Buffer)
{
    // Logged before the check, so failed reads are recorded too.
    AudioReads.emplace_back(Lba, Count);
    if (!Readable(Handle, Lba, Count))
        return false;
    for (uint32_t s = 0; s < Count; ++s)
        for (size_t i = 0; i < CdRawSectorBytes; ++i)
            Buffer[s * CdRawSectorBytes + i] = SimSectorByte(Lba + s, i);
    return true;
}

TScsiOutcome TSimulatedCd::ExecuteScsi(int Handle, const uint8_t *Cdb, size_t CdbLength, TScsiDirection Direction,
                                       void *Buffer, size_t Length, uint32_t TimeoutMs)
{
    Commands.push_back({std::vector<uint8_t>(Cdb, Cdb + CdbLength), Direction, Length, TimeoutMs});
    auto *out = static_cast<uint8_t *>(Buffer);
    if (!Script.empty()) {
        TScriptedAnswer a = Script.front();
        Script.pop_front();
        // Short data leaves the rest of the buffer untouched; longer data is cut to Length.
        if (out && !a.Data.empty() && Direction == TScsiDirection::FromDevice)
            std::memcpy(out, a.Data.data(), std::min(a.Data.size(), Length));
        return a.Outcome;
    }
    TScsiOutcome r;
    r.Sent = true;
    // Builds fixed-format sense with status 0x02, the key at byte 2 and the additional sense code
    // at byte 12.
    auto checkCondition = [&](uint8_t key, uint8_t asc) {
        r.TargetStatus = 0x02;
        r.DriverStatus = 0x08;
        r.Sense[0] = 0x70;
        r.Sense[2] = key;
        r.Sense[7] = 10;
        r.Sense[12] = asc;
        r.SenseLength = 18;
        return r;
    };
    const TSimDisc *disc = DiscOf(Handle);
    switch (Cdb[0]) {
    case 0x12: { // INQUIRY
        const char id[] = "ZORVEX  SIMULATED CD    1.00";
        // A buffer under 36 bytes still succeeds, with nothing written.
        if (Length >= 36) {
            out[0] = 0x05;
            out[1] = 0x80;
            std::memcpy(out + 8, id, sizeof id - 1);
        }
        return r;
    }
    case 0x5A:
    case 0x1A: // MODE SENSE
        return r;
    case 0x1E: // PREVENT/ALLOW MEDIUM REMOVAL
        Locks += Cdb[4] ? 1 : -1;
        return r;
    case 0x43: { // READ TOC, sector addresses
        if (!TocWorks || !disc)
            return checkCondition(2, 0x3A); // not ready, no medium
        const size_t n = disc->Starts.size();
        const size_t length = 2 + 8 * n;
        // Unlike ReadToc, addresses are 4-byte big-endian sectors without the 150 offset, and the
        // buffer must hold the whole table.
        if (Length < 4 + 8 * n)
            return checkCondition(5, 0x24);
        out[0] = uint8_t(length >> 8);
        out[1] = uint8_t(length);
        out[2] = uint8_t(disc->FirstTrack);
        out[3] = uint8_t(disc->FirstTrack + int(n) - 2);
        for (size_t i = 0; i < n; ++i) {
            uint8_t *d = out + 4 + 8 * i;
            d[1] = 0x10;
            d[2] = i + 1 < n ? uint8_t(disc->FirstTrack + int(i)) : 0xAA;
            for (int k = 0; k < 4; ++k)
                d[4 + k] = uint8_t(disc->Starts[i] >> (24 - 8 * k));
        }
        return r;
    }
    case 0xBE: { // READ CD
        const uint32_t lba = uint32_t(Cdb[2]) << 24 | uint32_t(Cdb[3]) << 16 | uint32_t(Cdb[4]) << 8 | Cdb[5];
        const uint32_t count = uint32_t(Cdb[6]) << 16 | uint32_t(Cdb[7]) << 8 | Cdb[8];
        AudioReads.emplace_back(lba, count);
        // A buffer too short for the count is also reported as a medium error.
        if (!Readable(Handle, lba, count) || Length < count * CdRawSectorBytes)
            return checkCondition(3, 0x11); // medium error, unrecovered read error
        for (uint32_t s = 0; s < count; ++s)
            for (size_t i = 0; i < CdRawSectorBytes; ++i)
                out[s * CdRawSectorBytes + i] = SimSectorByte(lba + s, i);
        return r;
    }
    default:
        return checkCondition(5, 0x20); // illegal request, invalid command
    }
}
