// The registry hive reader: any bytes in the user hive's place must load (as an empty
// hive when damaged) without a crash, and whatever loads must be written back and read
// again unchanged.
#include "platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void Dump(TRegistry &reg, const std::string &path, std::string &out)
{
    if (!reg.OpenKeyReadOnly(path))
        return;
    out += "[" + path + "]\n";
    for (const auto &name : reg.GetValueNames()) {
        int32_t i = 0;
        std::string s;
        if (reg.ReadInteger(name, i))
            out += name + "=i" + std::to_string(i) + "\n";
        else if (reg.ReadString(name, s))
            out += name + "=s" + std::to_string(s.size()) + ":" + s + "\n";
    }
    for (const auto &child : reg.GetKeyNames())
        Dump(reg, path + "\\" + child, out);
}

const std::string &HiveFile()
{
    static const std::string file = [] {
        const char *base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string folder = std::string(base) + "/zorvex-registry-fuzz-" + std::to_string(getpid());
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        std::filesystem::create_directories(folder + "/zorvex");
        static std::string toRemove = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(toRemove, ec);
        });
        return RegistryHiveFile(TRegRoot::CurrentUser);
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &file = HiveFile();
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string before, after;
    {
        TRegistry reg;
        Dump(reg, "", before);
        // Force a rewrite of the whole hive.
        if (!reg.OpenKey("zz fuzz", true) || !reg.WriteString("v", "x"))
            std::abort();
    }
    {
        TRegistry reg;
        Dump(reg, "", after);
    }
    const std::string added = "[\\zz fuzz]\nv=s1:x\n";
    // The marker key sorts last unless the input already holds keys after it.
    if (after.size() < before.size() || after.find(added) == std::string::npos)
        std::abort();
    std::string withoutMarker = after;
    withoutMarker.erase(withoutMarker.find(added), added.size());
    if (before.find("[\\zz fuzz]") == std::string::npos && withoutMarker != before)
        std::abort();
    return 0;
}
