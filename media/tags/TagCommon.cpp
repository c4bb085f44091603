#include "media/tags/TagCommon.h"

#include <cstdio>
#include <filesystem>

namespace tags {

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= ' ')
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

uint32_t NumberBeforeSlash(const std::string &Text, uint32_t Limit)
{
    const std::string s = Trim(Text.substr(0, Text.find('/')));
    if (s.empty() || s.size() > 9)
        return 0;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + uint32_t(c - '0');
    }
    return v <= Limit ? v : 0;
}

bool TagFileWritable(const std::string &FileName)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(FileName, ec);
    if (ec || !fs::is_regular_file(st))
        return false;
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none)
        return false;
    // The rename would replace a file we may not write to: ask for write access first.
    std::FILE *f = std::fopen(FileName.c_str(), "r+b");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool ReadWholeFile(const std::string &FileName, std::vector<uint8_t> &Out)
{
    std::FILE *f = std::fopen(FileName.c_str(), "rb");
    if (!f)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        Out.resize(size_t(size));
        ok = std::fread(Out.data(), 1, Out.size(), f) == Out.size();
    }
    std::fclose(f);
    return ok;
}

} // namespace tags
