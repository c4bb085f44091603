/*
 * Reports the executable's folder through /proc/self/exe, and whether the effective user is root.
 */
#include "platform/ProcessInfo.h"

#include <filesystem>
#include <unistd.h>

std::string ProgramFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed link read gives an empty string instead of throwing.
    return ec ? std::string() : exe.parent_path().string();
}

bool ProcessIsRoot()
{
    return geteuid() == 0;
}
