// A small disk that fills, for tests of what a program leaves on a full disk.
#pragma once

#include "tests/media/tags/FileSizeLimit.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>

// A small disk that fills: a tmpfs of Bytes mounted on Folder (needs root; empty when
// the mount is refused), or a file-size limit of Bytes for the whole process.
struct TinyDisk {
    enum TKind { dkTmpfs, dkSizeLimit };
    TinyDisk(TKind Kind, const std::filesystem::path &Folder, uint64_t Bytes) : Folder_(Folder)
    {
        std::filesystem::create_directories(Folder);
        if (Kind == dkSizeLimit)
            Limit_.emplace(rlim_t(Bytes));
        else
            Mounted_ = mount("tmpfs", Folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(Bytes)).c_str()) == 0;
    }
    ~TinyDisk()
    {
        if (Mounted_)
            umount2(Folder_.c_str(), MNT_DETACH);
    }
    bool Ready() const { return Mounted_ || Limit_.has_value(); }
    std::filesystem::path Folder_;
    bool Mounted_ = false;
    std::optional<ScopedFileSizeLimit> Limit_;
};

inline const char *KindName(TinyDisk::TKind k) { return k == TinyDisk::dkTmpfs ? "tmpfs" : "file-size limit"; }
