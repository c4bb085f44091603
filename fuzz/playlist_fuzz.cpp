// An M3U playlist comes from anywhere (another program, another computer): any bytes
// must split into lines without a line end inside one (UTF-8 out of UTF-16 too), and a
// line names either nothing or a file that is there, spelt without "." or ".." steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QUtf8StringView>

#include "app/MainFormLists.h"

namespace fs = std::filesystem;

namespace {
// A playlist's folder "m3u" with a song in it, a song beside it, and a song above it.
fs::path MakeFolder()
{
    char pattern[] = "/tmp/zorvex-playlist-XXXXXX";
    const char *made = mkdtemp(pattern);
    static fs::path folder = made ? fs::path(made) : fs::path();
    if (folder.empty())
        return folder;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
    fs::create_directories(folder / "m3u");
    fs::create_directories(folder / "songs");
    for (const char *song : {"m3u/a.mp3", "songs/b.mp3", "c.mp3"})
        std::ofstream(folder / song) << "x";
    return folder;
}

bool HasDotStep(const std::string &Path)
{
    for (const fs::path &step : fs::path(Path))
        if (step == "." || step == "..")
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static const fs::path dir = MakeFolder();
    if (dir.empty())
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(Data), Size);
    const bool utf16 = Size >= 2 && ((Data[0] == 0xFF && Data[1] == 0xFE) || (Data[0] == 0xFE && Data[1] == 0xFF));
    const std::string folder = (dir / "m3u").string();
    for (const std::string &line : PlaylistLines(bytes)) {
        if (line.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        if (utf16 && !QUtf8StringView(line).isValidUtf8())
            __builtin_trap();
        const std::string file = PlaylistLineFile(line, folder);
        if (!file.empty() && (!fs::exists(file) || HasDotStep(file)))
            __builtin_trap();
    }
    return 0;
}
