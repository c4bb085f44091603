/*
 * Gives access to CD drives on Linux: it finds drives under /dev, opens a drive even when it has
 * no disc, locks the door, reads the table of contents and raw audio through the cdrom ioctls, and
 * passes SCSI commands through SG_IO. CdSystem() answers with the system given to SetCdSystem when
 * there is one, otherwise with one shared Linux instance. Callers open a handle, pass it to the
 * other calls and close it. Each call that takes a handle does nothing, or answers false or an
 * empty outcome, when the handle is negative.
 */
#include "platform/CdDevice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class TLinuxCdSystem final : public TCdSystem {
public:
    std::vector<std::string> ListDrives() override
    {
        std::vector<std::string> names;
        if (DIR *d = opendir("/dev")) {
            while (const dirent *e = readdir(d)) {
                // Only names made of "sr" followed by a digit are kept, such as sr0 or sr12; a
                // bare "sr" or "srx" is skipped.
                if (std::strncmp(e->d_name, "sr", 2) == 0 && e->d_name[2] >= '0' && e->d_name[2] <= '9')
                    names.push_back(std::string("/dev/") + e->d_name);
            }
            closedir(d);
        }
        // sr2 before sr10: the names differ only in their number.
        std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        // /dev/cdrom usually points at one of them; list it only when it does not.
        char target[PATH_MAX];
        // /dev/cdrom is resolved and compared with each listed drive's resolved path, so a link to
        // /dev/sr0 adds nothing. When /dev/cdrom is missing, realpath fails and nothing is added.
        if (realpath("/dev/cdrom", target)) {
            bool known = false;
            for (const std::string &n : names) {
                char real[PATH_MAX];
                if (realpath(n.c_str(), real) && std::strcmp(real, target) == 0)
                    known = true;
            }
            if (!known)
                names.push_back("/dev/cdrom");
        }
        return names;
    }

    int Open(const std::string &Device) override
    {
        // Non-blocking, so that a drive without a disc still opens.
        return ::open(Device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    void Close(int Handle) override
    {
        if (Handle >= 0)
            ::close(Handle);
    }

    bool ProbeIoctl(int Handle) override { return Handle >= 0 && ioctl(Handle, CDROM_GET_CAPABILITY, 0) >= 0; }

    bool ProbeScsi(int Handle) override
    {
        int version = 0;
        return Handle >= 0 && ioctl(Handle, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000;
    }

    bool SetMediaLock(int Handle, bool Lock) override
    {
        return Handle >= 0 && ioctl(Handle, CDROM_LOCKDOOR, Lock ? 1 : 0) == 0;
    }

    // Table gets a 4-byte header (big-endian length, first track, last track), then one 8-byte
    // descriptor per track and one for the lead-out. Each descriptor has ADR and control in byte
    // 1, the track number in byte 2 and minute, second and frame in bytes 5 to 7. Table is zeroed
    // first, so the bytes that are never set stay 0.
    bool ReadToc(int Handle, uint8_t *Table) override
    {
        std::memset(Table, 0, CdTocBytes);
        cdrom_tochdr hdr{};
        if (Handle < 0 || ioctl(Handle, CDROMREADTOCHDR, &hdr) != 0 || hdr.cdth_trk1 < hdr.cdth_trk0)
            return false;
        size_t n = 0;
        auto put = [&](int track) {
            // At most 100 descriptors are written, so Table needs 4 + 8 * 100 = 804 bytes. A disc
            // with more tracks makes the whole read fail.
            if (n >= 100)
                return false;
            cdrom_tocentry e{};
            e.cdte_track = uint8_t(track);
            e.cdte_format = CDROM_MSF;
            if (ioctl(Handle, CDROMREADTOCENTRY, &e) != 0)
                return false;
            uint8_t *d = Table + 4 + 8 * n++;
            d[1] = uint8_t(e.cdte_adr << 4 | (e.cdte_ctrl & 0x0F));
            d[2] = uint8_t(track);
            d[5] = e.cdte_addr.msf.minute;
            d[6] = e.cdte_addr.msf.second;
            d[7] = e.cdte_addr.msf.frame;
            return true;
        };
        for (int t = hdr.cdth_trk0; t <= hdr.cdth_trk1; ++t)
            if (!put(t))
                return false;
        if (!put(CDROM_LEADOUT))
            return false;
        // The length counts the bytes after the length field: the two track bytes plus the
        // descriptors. For tracks 1 to 10 plus the lead-out, n is 11 and the length is 90.
        const size_t length = 2 + 8 * n;
        Table[0] = uint8_t(length >> 8);
        Table[1] = uint8_t(length);
        Table[2] = hdr.cdth_trk0;
        Table[3] = hdr.cdth_trk1;
        return true;
    }

    bool ReadAudio(int Handle, uint32_t Lba, uint32_t Count, uint8_t *Buffer) override
    {
        // The cap keeps Count * CdRawSectorBytes within int, because nframes is an int. Buffer
        // must hold Count raw sectors.
        if (Handle < 0 || Count == 0 || Count > INT_MAX / CdRawSectorBytes)
            return false;
        cdrom_read_audio ra{};
        ra.addr.lba = int(Lba);
        ra.addr_format = CDROM_LBA;
        ra.nframes = int(Count);
        ra.buf = Buffer;
        return ioctl(Handle, CDROMREADAUDIO, &ra) == 0;
    }

    TScsiOutcome ExecuteScsi(int Handle, const uint8_t *Cdb, size_t CdbLength, TScsiDirection Direction, void *Buffer,
                             size_t Length, uint32_t TimeoutMs) override
    {
        TScsiOutcome out;
        // These inputs are refused before any ioctl, and the outcome comes back
        // default-constructed.
        if (Handle < 0 || CdbLength == 0 || CdbLength > 16 || Length > UINT_MAX)
            return out;
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmdp = const_cast<uint8_t *>(Cdb);
        io.cmd_len = uint8_t(CdbLength);
        io.dxfer_direction = Direction == TScsiDirection::FromDevice ? SG_DXFER_FROM_DEV
                             : Direction == TScsiDirection::ToDevice ? SG_DXFER_TO_DEV
                                                                     : SG_DXFER_NONE;
        io.dxferp = Length ? Buffer : nullptr;
        io.dxfer_len = unsigned(Length);
        io.sbp = out.Sense.data();
        io.mx_sb_len = uint8_t(out.Sense.size());
        io.timeout = TimeoutMs;
        // Only a successful ioctl marks the outcome as sent. An error reported by the device then
        // shows in the status fields and the sense bytes.
        if (ioctl(Handle, SG_IO, &io) != 0)
            return out;
        out.Sent = true;
        out.TargetStatus = io.status;
        out.HostStatus = uint8_t(io.host_status);
        out.DriverStatus = uint8_t(io.driver_status);
        out.SenseLength = io.sb_len_wr;
        out.TimedOut = io.host_status == 0x03 /* DID_TIME_OUT */ || (io.driver_status & 0x0F) == 0x06 /* DRIVER_TIMEOUT */;
        return out;
    }
};

TLinuxCdSystem &Machine()
{
    static TLinuxCdSystem machine;
    return machine;
}

TCdSystem *Installed = nullptr;

} // namespace

// An installed system takes precedence over the Linux one, and SetCdSystem(nullptr) goes back to
// it. The installed object is not owned here, so it must outlive its use.
TCdSystem &CdSystem() { return Installed ? *Installed : Machine(); }

void SetCdSystem(TCdSystem *System) { Installed = System; }
