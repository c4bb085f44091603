/*
 * Plays audio-CD tracks: InitCdAudio fills the shared drive list and picks one access method, and
 * every decoder reads that state, so InitCdAudio must run before any Open. Open turns the file's
 * folder into a drive number and its last two stem digits into a track, then finds the track's
 * first and last sector from the table of contents and locks the tray. GetData turns byte
 * positions into sector reads through ReadSectors, which routes each read to the chosen method.
 * Close unlocks the tray and releases the device.
 */
#include "media/decoders/QORcda.h"

#include "media/cdaudio/cdrom.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// One run of sectors per read: 18 x 2352 = 42336 bytes.
constexpr int32_t SectorsPerRun = 18;

std::vector<std::string> Drives;
int AccessMethod = CdAccessNone;
std::unique_ptr<TvruCDDrives> ScsiDrives;

// The drive's number for a device name, also when named through a link (/dev/cdrom).
int DriveNumber(const std::string &device)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // If the wanted path cannot be resolved, ec stays set and only an exact string match finds the
    // drive.
    const fs::path wanted = fs::weakly_canonical(device, ec);
    for (size_t i = 0; i < Drives.size(); ++i) {
        if (Drives[i] == device)
            return int(i);
        std::error_code ec2;
        if (!ec && fs::weakly_canonical(Drives[i], ec2) == wanted && !ec2)
            return int(i);
    }
    return -1;
}

// The two characters before the extension as a number; track 1 when they are none.
int TrackNumber(const std::string &stem)
{
    // "Track07" gives 7; "Track7" ends in 'k','7' and "X" is too short, so both give 1.
    if (stem.size() < 2)
        return 1;
    const char a = stem[stem.size() - 2], b = stem[stem.size() - 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return 1;
    return (a - '0') * 10 + (b - '0');
}

bool IsCdaName(const std::filesystem::path &p)
{
    std::string ext = p.extension().string();
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".cda";
}

} // namespace

void InitCdAudio()
{
    // Running DoneCdAudio first lets a repeated start-up free the earlier SCSI drives and ASPI
    // before listing again.
    DoneCdAudio();
    Drives = CdSystem().ListDrives();
    bool ioctl = false;
    for (const std::string &d : Drives) {
        const int h = CdSystem().Open(d);
        if (h >= 0) {
            ioctl = ioctl || CdSystem().ProbeIoctl(h);
            CdSystem().Close(h);
        }
    }
    // One drive that answers the probe is enough for the CD-ROM requests; SCSI is tried only when
    // there are drives and ASPI loads.
    if (ioctl) {
        AccessMethod = CdAccessIoctl;
    } else if (!Drives.empty() && LoadAspi()) {
        AccessMethod = CdAccessScsi;
        ScsiDrives = std::make_unique<TvruCDDrives>();
    } else {
        AccessMethod = CdAccessNone;
    }
}

void DoneCdAudio()
{
    ScsiDrives.reset();
    UnloadAspi();
    Drives.clear();
    AccessMethod = CdAccessNone;
}

int CDAccessMethod() { return AccessMethod; }

const std::vector<std::string> &CdDrives() { return Drives; }

TDecoderCDA::TDecoderCDA()
{
    WaveFormatInit(format_, 16, 2, 44100); // CD-DA as it comes off the disc
}

TDecoderCDA::~TDecoderCDA() { Close(); }

bool TDecoderCDA::Open(const std::string &FileName)
{
    if (open_ || AccessMethod == CdAccessNone)
        return false;
    const std::filesystem::path name(FileName);
    if (!IsCdaName(name))
        return false;
    drive_ = DriveNumber(name.parent_path().string());
    if (drive_ < 0)
        return false;
    track_ = TrackNumber(name.stem().string());

    if (AccessMethod == CdAccessIoctl) {
        handle_ = OpenCDDevice(Drives[size_t(drive_)]);
        if (handle_ < 0)
            return false;
        SetMediaLock(handle_, true);
        // On failure the tray is unlocked and handle_ goes back to -1, so a later Open starts
        // clean.
        if (!ReadTocIoctl(handle_, toc_) || !TocTrackSectors(toc_, track_, firstSector_, lastSector_)) {
            SetMediaLock(handle_, false);
            CloseCDDevice(handle_);
            handle_ = -1;
            return false;
        }
    } else {
        scsiDrive_ = nullptr;
        // When several addresses map to the drive, the last one wins.
        for (int i = 0; ScsiDrives && i < ScsiDrives->Count(); ++i)
            if (int(AddressDrive(ScsiDrives->Addresses[size_t(i)])) == drive_)
                scsiDrive_ = ScsiDrives->GetItem(i);
        if (!scsiDrive_ || !scsiDrive_->ReadTOC(trackList_))
            return false;
        const TTrackList &l = trackList_;
        const int index = track_ - l.FirstTrack;
        // Entry index is the track's start and index + 1 its end; with FirstTrack 1 and track 3,
        // sectors run from Entries[2] to Entries[3] - 1.
        if (l.LastTrack < l.FirstTrack || track_ < l.FirstTrack || track_ > l.LastTrack || index + 1 >= l.Count ||
            l.Entries[index + 1].Sector <= l.Entries[index].Sector ||
            l.Entries[index + 1].Sector > uint32_t(INT32_MAX))
            return false;
        firstSector_ = int32_t(l.Entries[index].Sector);
        lastSector_ = int32_t(l.Entries[index + 1].Sector) - 1;
        scsiDrive_->LockDoor();
    }
    open_ = true;
    return true;
}

int32_t TDecoderCDA::GetLength() const
{
    if (!open_)
        return 0;
    // First sector 0, last 99 gives 99 * 2352 = 232848 bytes; the 64-bit product is capped at
    // INT32_MAX.
    const int64_t bytes = int64_t(lastSector_ - firstSector_) * int64_t(CdRawSectorBytes);
    return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

// Pre: Count sectors from Sector lie inside the track.
bool TDecoderCDA::ReadSectors(int64_t Sector, uint32_t Count, uint8_t *Dest, size_t Room)
{
    if (AccessMethod == CdAccessIoctl)
        return ReadRawSectorsIoctl(handle_, uint32_t(Sector), Count, Dest);
    return scsiDrive_ && scsiDrive_->ReadCD(uint32_t(Sector), Count, Room, Dest);
}

int32_t TDecoderCDA::GetData(int32_t Pos, void *Buffer, int32_t Count)
{
    if (!open_ || !Buffer || Pos < 0 || Count <= 0)
        return 0;
    auto *out = static_cast<uint8_t *>(Buffer);
    // Zeroing first makes every byte no read fills come back as silence.
    std::memset(out, 0, size_t(Count));
    const int64_t sectorBytes = int64_t(CdRawSectorBytes);
    // Bytes of the track; what lies beyond its end stays silent.
    const int64_t trackBytes = (int64_t(lastSector_) + 1 - firstSector_) * sectorBytes;
    int64_t at = Pos;
    // A Pos past the track makes end smaller than at, so no read runs and Count zero bytes come
    // back.
    const int64_t end = std::min<int64_t>(int64_t(Pos) + Count, trackBytes);

    // A request that starts or ends inside a sector takes that sector's part from a
    // whole sector read aside; the decks and the preview always ask for whole sectors.
    uint8_t sector[CdRawSectorBytes];
    auto partial = [&](int64_t from, int64_t to) {
        const int64_t s = from / sectorBytes;
        if (ReadSectors(firstSector_ + s, 1, sector, sizeof sector))
            std::memcpy(out + (from - Pos), sector + (from - s * sectorBytes), size_t(to - from));
    };
    // Pos 1000, Count 5000: sector 0's bytes 1000..2352 are read aside, sector 1 whole (wholeEnd
    // 4704), then 4704..6000 from sector 2.
    if (at < end && at % sectorBytes != 0) {
        const int64_t to = std::min(end, (at / sectorBytes + 1) * sectorBytes);
        partial(at, to);
        at = to;
    }
    const int64_t wholeEnd = end / sectorBytes * sectorBytes;
    while (at < wholeEnd) {
        const uint32_t run = uint32_t(std::min<int64_t>((wholeEnd - at) / sectorBytes, SectorsPerRun));
        uint8_t *dest = out + (at - Pos);
        // Room is the bytes left in the caller's buffer from dest onward.
        if (!ReadSectors(firstSector_ + at / sectorBytes, run, dest, size_t(Count) - size_t(at - Pos)))
            std::memset(dest, 0, size_t(run) * CdRawSectorBytes); // a failed run is silence
        at += int64_t(run) * sectorBytes;
    }
    if (at < end)
        partial(at, end);
    // Count is answered even when every read failed.
    return Count;
}

void TDecoderCDA::Close()
{
    if (!open_)
        return;
    // Which handle gets released follows the current AccessMethod; the destructor relies on this
    // early return for a decoder that never opened.
    open_ = false;
    if (AccessMethod == CdAccessIoctl) {
        SetMediaLock(handle_, false);
        CloseCDDevice(handle_);
        handle_ = -1;
    } else if (scsiDrive_) {
        scsiDrive_->UnlockDoor();
        scsiDrive_ = nullptr;
    }
}
