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

} // namespace tags
