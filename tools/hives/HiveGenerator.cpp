// Build step: writes the machine-wide registry hives into the program folder from the
// "*.hive.txt" files of tools/hives/ (format: tools/hives/README).
//
//     zorvex_hivegen <program folder> <file.hive.txt>...
#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadText(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program folder> <file.hive.txt>...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    RegistrySetMachineFolder(folder);

    // Start from nothing, so a value taken out of a text file leaves the hive too.
    const TRegRoot roots[] = {TRegRoot::LocalMachine, TRegRoot::ClassesRoot};
    for (TRegRoot root : roots)
        std::filesystem::remove(RegistryHiveFile(root), ec);

    std::vector<std::string> inputs(argv + 2, argv + argc);
    std::sort(inputs.begin(), inputs.end(), [](const std::string &a, const std::string &b) {
        return std::filesystem::path(a).filename() < std::filesystem::path(b).filename();
    });
    for (const auto &path : inputs) {
        std::string text;
        if (!ReadText(path, text)) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 1;
        }
        if (text.find("[HKEY_CURRENT_USER") != std::string::npos) {
            std::fprintf(stderr, "%s: the build writes no HKEY_CURRENT_USER values\n", path.c_str());
            return 1;
        }
        int damagedLine = 0;
        if (!RegistryMergeText(text, &damagedLine)) {
            if (damagedLine > 0)
                std::fprintf(stderr, "%s:%d: damaged line (see tools/hives/README)\n", path.c_str(), damagedLine);
            else
                std::fprintf(stderr, "%s: names a root without a hive, or the hive cannot be written\n", path.c_str());
            return 1;
        }
    }
    // Both files exist after every run, so the build's outputs are always complete.
    if (!RegistryMergeText("[HKEY_LOCAL_MACHINE]\n[HKEY_CLASSES_ROOT]\n")) {
        std::fprintf(stderr, "cannot write the hives in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
