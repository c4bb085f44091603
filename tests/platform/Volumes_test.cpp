// What the browser shows of the machine's mounts.
#include "platform/Volumes.h"

#include <gtest/gtest.h>

TEST(Volumes, RootFirstThenRealMountsOnceWithoutPseudoFileSystems)
{
    // Lines in the kernel's mountinfo layout: mount point in the fifth field, file-system type
    // after the lone dash, and spaces in paths written as \040.
    const std::string info =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "23 1 0:22 / /sys rw shared:2 - sysfs sysfs rw\n"
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 25 8:2 / /home rw,relatime shared:3 - ext4 /dev/sda2 rw\n"
        "31 25 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "32 25 8:17 / /media/dj/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
        "33 25 8:2 /music /mnt/music rw - ext4 /dev/sda2 rw\n"
        "34 25 0:50 / /home rw - ext4 /dev/sda3 rw\n"
        "35 22 0:51 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
        "36 25 0:52 / /dev/shm rw - tmpfs tmpfs rw\n"
        "broken line\n";
    const auto v = ParseMountInfo(info);
    std::vector<std::string> paths;
    for (const auto &x : v)
        paths.push_back(x.Path);
    // proc, sysfs, tmpfs and binfmt_misc mounts drop out, the second /home is dropped though its
    // device differs, /mnt/music stays though it shares /home's device, \040 becomes a space, and
    // the broken line is skipped.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/home", "/media/dj/USB Stick", "/mnt/music"}));
    // These two checks read the real machine's mounts, which always include a root.
    EXPECT_FALSE(ListVolumes().empty());
    EXPECT_EQ(ListVolumes()[0].Path, "/");
}

TEST(Volumes, PseudoFileSystemsAreRecognised)
{
    EXPECT_TRUE(IsPseudoFileSystem("/proc"));
    EXPECT_TRUE(IsPseudoFileSystem("/proc/self"));
    EXPECT_TRUE(IsPseudoFileSystem("/sys/kernel"));
    EXPECT_FALSE(IsPseudoFileSystem("/"));
    // Matching is by whole path component, so a folder whose name merely begins with the letters
    // of /proc is not pseudo.
    EXPECT_FALSE(IsPseudoFileSystem("/processes-folder-that-is-not-proc"));
    uint64_t d = 0, i = 0;
    EXPECT_TRUE(FolderIdentity("/", d, i));
    EXPECT_FALSE(FolderIdentity("/no/such/folder/anywhere", d, i));
}
