// A CD drive without hardware: discs, tables of contents and raw sectors served from
// memory through the CD-ROM requests, an emulation of the SCSI commands the CD units
// send, and a script of canned SCSI answers for exact command and error tests.
#pragma once

#include "platform/CdDevice.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

struct TSimDisc {
    int FirstTrack = 1;
    // Start sector of each track, then the lead-out's.
    std::vector<uint32_t> Starts;
};

// The byte of a sector that the simulated disc holds (a pattern no two sectors share).
uint8_t SimSectorByte(uint32_t lba, size_t i);

struct TScriptedAnswer {
    TScsiOutcome Outcome;
    std::vector<uint8_t> Data; // copied into the buffer for reads from the device
};

struct TSentCommand {
    std::vector<uint8_t> Cdb;
    TScsiDirection Direction;
    size_t Length;
    uint32_t TimeoutMs;
};

class TSimulatedCd final : public TCdSystem {
public:
    std::vector<std::string> DriveNames{"/dev/sr0"};
    std::vector<TSimDisc> Discs{TSimDisc{1, {0, 1000, 5000, 20000}}};
    bool IoctlWorks = true;
    bool ScsiWorks = true;
    bool TocWorks = true;
    std::set<uint32_t> BadSectors; // any read that touches one fails
    std::deque<TScriptedAnswer> Script; // answered first, in order, when not empty

    // What the drive saw.
    std::vector<std::pair<uint32_t, uint32_t>> AudioReads; // sector, count
    std::vector<TSentCommand> Commands;
    int Locks = 0; // lock requests minus unlock requests
    int OpenHandles = 0;

    std::vector<std::string> ListDrives() override { return DriveNames; }
    int Open(const std::string &Device) override;
    void Close(int Handle) override;
    bool ProbeIoctl(int) override { return IoctlWorks; }
    bool ProbeScsi(int) override { return ScsiWorks; }
    bool SetMediaLock(int Handle, bool Lock) override;
    bool ReadToc(int Handle, uint8_t *Table) override;
    bool ReadAudio(int Handle, uint32_t Lba, uint32_t Count, uint8_t *Buffer) override;
    TScsiOutcome ExecuteScsi(int Handle, const uint8_t *Cdb, size_t CdbLength, TScsiDirection Direction, void *Buffer,
                             size_t Length, uint32_t TimeoutMs) override;

private:
    bool Readable(int Handle, uint32_t Lba, uint32_t Count) const;
    const TSimDisc *DiscOf(int Handle) const;
};

// Installs a simulated system for the scope of a test.
class TScopedCdSystem {
public:
    explicit TScopedCdSystem(TCdSystem &s) { SetCdSystem(&s); }
    ~TScopedCdSystem() { SetCdSystem(nullptr); }
};
