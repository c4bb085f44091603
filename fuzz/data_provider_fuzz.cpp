// The decoder front end over arbitrary bytes: the input is written to a temporary
// file under each extension the front end takes, opened, and read in a few pieces
// with canary bytes after each destination. Nothing may crash, hang, overrun a
// destination or answer more than it was asked for.
#include "media/QORInputPlugins.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The plug-ins sit in the program folder: beside this program's build folder, or
// where ZORVEX_BIN_DIR points.
void StartUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::string folder;
    if (const char *env = std::getenv("ZORVEX_BIN_DIR"))
        folder = env;
    else {
        std::error_code ec;
        folder = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
    }
    InputPluginsStartUp(folder);
}

// A folder of this process's own, removed when the process ends.
struct TTempBase {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zorvex-fuzz-" + std::to_string(getpid()));
    TTempBase() { std::filesystem::create_directories(path); }
    ~TTempBase()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path &TempBase()
{
    static const TTempBase base;
    return base.path;
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StartUpOnce();
    static const char *extensions[] = {".wav", ".ogg", ".m4a", ".mp4", ".wma", ".au", ".aif", ".aiff", ".mp3"};
    for (const char *ext : extensions) {
        const std::filesystem::path path = TempBase() / (std::string("input") + ext);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        }
        TDataProvider p;
        if (p.Open(path.string())) {
            Check(p.Length >= 4 && p.Length % 4 == 0);
            const int32_t pieces[][2] = {{0, 4096}, {p.Length / 2 / 4 * 4, 8192}, {0, 1058400}, {p.Length - 4, 64}};
            std::vector<uint8_t> buf;
            for (const auto &piece : pieces) {
                const int32_t count = piece[1];
                buf.assign(static_cast<size_t>(count) + 16, 0xA5);
                const int32_t got = p.ReadData(piece[0], buf.data(), count);
                Check(got >= 0 && got <= count);
                for (int i = 0; i < 16; ++i)
                    Check(buf[static_cast<size_t>(count) + i] == 0xA5);
            }
            p.Close();
        } else {
            Check(p.LastError == -1);
        }
        std::filesystem::remove(path);
    }
    return 0;
}
