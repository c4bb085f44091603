// What the browser shows of the machine: the root folder, the mounted disks, the
// desktop and documents folders, and the CD drives as folders of their audio tracks
// ("/dev/sr0/Track07.cda"); plus the checks a recursive folder walk needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TVolume {
    std::string Caption; // the mount point, or the drive's device name
    std::string Path;
    bool IsCdDrive = false;
};

// "/" first, then every mount of a real file system from /proc/self/mountinfo (no
// pseudo file systems, nothing under /proc, /sys or /dev, each mount point once), then
// the CD drives.
std::vector<TVolume> ListVolumes();
// The same from a mountinfo text, for tests.
std::vector<TVolume> ParseMountInfo(const std::string &Text);

// The user's desktop and documents folders (XDG), without a trailing "/".
std::string DesktopFolder();
std::string DocumentsFolder();

// A CD drive's audio tracks as "<device>/TrackNN.cda"; empty without a readable disc.
std::vector<std::string> ListCdTracks(const std::string &Device);
// True when Path is "<CD drive device>/TrackNN.cda" of a drive the machine has.
bool IsCdTrackPath(const std::string &Path);

// True for folders on file systems that hold no songs: /proc, /sys, /dev and the like.
bool IsPseudoFileSystem(const std::string &Path);
// The device and inode of a folder (not following a final link); false when it cannot
// be read.
bool FolderIdentity(const std::string &Path, uint64_t &Device, uint64_t &Inode);
