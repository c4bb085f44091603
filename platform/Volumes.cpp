/*
 * Builds the places the file browser offers: the root, real mounts parsed from
 * /proc/self/mountinfo, the CD drives the CD system lists, and the XDG desktop and documents
 * folders. Mount lines are filtered by the file-system type name and by the mount point.
 * IsPseudoFileSystem instead judges a single path by the statfs magic number of the file system it
 * lies on. CD tracks come from the disc's table of contents and are named as files under the
 * drive's device path.
 */
#include "platform/Volumes.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "platform/CdDevice.h"
#include "platform/RegularFile.h"

namespace {

// File systems that hold no user files.
const char *const PseudoTypes[] = {
    "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf", "debugfs",
    "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs", "selinuxfs", "ramfs", "overlay", "squashfs", "tmpfs", "nfsd", "fuse.portal",
    "fuse.gvfsd-fuse"};

// statfs magic numbers of the same file systems.
const long PseudoMagics[] = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x1cd1,     // devpts
    0x27e0eb,   // cgroup
    0x63677270, // cgroup2
    0x73636673, // securityfs
    0x6165676c, // pstore
    (long)0xcafe4a11, // bpf
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x62656570, // configfs
    0x65735543, // fusectl
    0x19800202, // mqueue
    (long)0x958458f6, // hugetlbfs
    0x42494e4d, // binfmt_misc
    (long)0xde5e81e4, // efivarfs
    0x6e736673, // nsfs
    (long)0xf97cff8c, // selinuxfs
};

// True when path is top itself or lies below it: "/proc" matches "/proc" and "/proc/1" but not
// "/processes".
bool Under(const std::string &path, const char *top)
{
    const size_t n = std::char_traits<char>::length(top);
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three digits is decoded, as an octal byte: "\040" gives
        // 4*8+0 = 32, a blank. Any other backslash, or one too near the end, is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string NoTrailingSlash(std::string s)
{
    // Stops at one character, so "/" stays "/" and does not become empty.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

std::vector<TVolume> ParseMountInfo(const std::string &Text)
{
    std::vector<TVolume> out;
    // The root is always first and is pre-marked as seen, so a mountinfo line for "/" adds no
    // second entry.
    std::set<std::string> seen{"/"};
    out.push_back({"/", "/", false});
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source ...
        std::istringstream f(line);
        std::string id, parent, devno, root, mount, options, word;
        // Lines with fewer than six leading fields are skipped.
        if (!(f >> id >> parent >> devno >> root >> mount >> options))
            continue;
        // Skips the optional fields up to the "-" separator; the word after it is the file-system
        // type. A line with no separator, or nothing after it, is skipped.
        while (f >> word && word != "-") {
        }
        std::string type;
        if (!(f >> type))
            continue;
        // Unescaped before the checks, so a mount point with a blank is compared and stored as its
        // real path.
        mount = Unescape(mount);
        if (std::find(std::begin(PseudoTypes), std::end(PseudoTypes), type) != std::end(PseudoTypes))
            continue;
        if (Under(mount, "/proc") || Under(mount, "/sys") || Under(mount, "/dev") || Under(mount, "/run/user") ||
            Under(mount, "/snap"))
            continue;
        // A mount point listed on several lines appears once, at the first of them.
        if (!seen.insert(mount).second)
            continue;
        out.push_back({mount, mount, false});
    }
    return out;
}

std::vector<TVolume> ListVolumes()
{
    std::string text;
    // The read is capped at 4 MiB (1 << 22 bytes). ParseMountInfo puts the root in whatever the
    // text holds, so the list is never empty.
    ReadRegularFile("/proc/self/mountinfo", text, 1 << 22);
    std::vector<TVolume> v = ParseMountInfo(text);
    for (const std::string &dev : CdSystem().ListDrives())
        v.push_back({dev, dev, true});
    return v;
}

std::string DesktopFolder()
{
    return NoTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
}

std::string DocumentsFolder()
{
    return NoTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

std::vector<std::string> ListCdTracks(const std::string &Device)
{
    std::vector<std::string> out;
    TCdSystem &cd = CdSystem();
    const int h = cd.Open(Device);
    if (h < 0)
        return out;
    uint8_t toc[CdTocBytes] = {};
    if (cd.ReadToc(h, toc)) {
        // Bytes 0 and 1 give the table's length, big-endian, counting from byte 2; bytes 2 and 3
        // give the first and last track numbers; 8-byte entries start at byte 4. A length of 802
        // gives (802-2)/8 = 100 entries, which is the cap.
        const int first = toc[2], last = toc[3];
        const size_t length = static_cast<size_t>(toc[0]) << 8 | toc[1];
        const size_t entries = std::min<size_t>(100, length >= 2 ? (length - 2) / 8 : 0);
        for (size_t e = 0; e < entries; ++e) {
            const uint8_t *d = toc + 4 + 8 * e;
            const int track = d[2];
            // Byte 1 of an entry holds the control bits, and 0x04 marks a data track, which is
            // left out. Entries outside 1..99, or outside first..last, are also skipped.
            const bool data = (d[1] & 0x04) != 0;
            if (track >= first && track <= last && track >= 1 && track <= 99 && !data) {
                char name[32];
                // Track 7 of "/dev/sr0" becomes "/dev/sr0/Track07.cda".
                std::snprintf(name, sizeof name, "/Track%02d.cda", track);
                out.push_back(Device + name);
            }
        }
    }
    cd.Close(h);
    return out;
}

bool IsCdTrackPath(const std::string &Path)
{
    // The part before the last "/" must equal a device path that the CD system lists at the time
    // of the call. A path without a "/" is not a track.
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return false;
    const std::string device = Path.substr(0, slash);
    const auto drives = CdSystem().ListDrives();
    return std::find(drives.begin(), drives.end(), device) != drives.end();
}

bool IsPseudoFileSystem(const std::string &Path)
{
    // Paths under /proc, /sys and /dev are judged by name alone, and any other path by the statfs
    // type of its file system. A path that statfs cannot read counts as a real file system.
    if (Under(Path, "/proc") || Under(Path, "/sys") || Under(Path, "/dev"))
        return true;
    struct statfs s;
    if (statfs(Path.c_str(), &s) != 0)
        return false;
    const long magic = static_cast<long>(s.f_type);
    return std::find(std::begin(PseudoMagics), std::end(PseudoMagics), magic) != std::end(PseudoMagics);
}

bool FolderIdentity(const std::string &Path, uint64_t &Device, uint64_t &Inode)
{
    struct stat st;
    // lstat, so a final symbolic link gives the link's own device and inode. A walk can compare
    // these pairs to spot a folder it has already entered.
    if (lstat(Path.c_str(), &st) != 0)
        return false;
    Device = static_cast<uint64_t>(st.st_dev);
    Inode = static_cast<uint64_t>(st.st_ino);
    return true;
}
