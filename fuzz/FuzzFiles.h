// A private folder under /tmp for the fuzz targets that need real files, removed with
// everything in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

class TFuzzFolder {
public:
    TFuzzFolder()
    {
        char name[] = "/tmp/zorvex_fuzz_XXXXXX";
        if (mkdtemp(name))
            path_ = name;
    }
    ~TFuzzFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TFuzzFolder(const TFuzzFolder &) = delete;
    TFuzzFolder &operator=(const TFuzzFolder &) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    bool write(const std::string &name, const uint8_t *data, size_t size) const
    {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    }
    std::vector<uint8_t> read(const std::string &name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

// The input of the tag-writer targets: the first byte is the new title's length, the
// title follows, the rest is the song file, written into the folder as `name`.
struct TTitleAndSong {
    std::string Title;
    std::string Path;
    const uint8_t *File = nullptr; // the song's bytes as written
    size_t FileSize = 0;
};

inline bool SplitTitleAndSong(const uint8_t *data, size_t size, const TFuzzFolder &dir, const std::string &name,
                              TTitleAndSong &out)
{
    if (size < 1 || size > (1 << 20) || !dir.ok())
        return false;
    const size_t titleLength = std::min<size_t>(data[0], size - 1);
    out.Title.assign(reinterpret_cast<const char *>(data + 1), titleLength);
    if (!dir.write(name, data + 1 + titleLength, size - 1 - titleLength))
        return false;
    out.Path = dir.file(name);
    out.File = data + 1 + titleLength;
    out.FileSize = size - 1 - titleLength;
    return true;
}
