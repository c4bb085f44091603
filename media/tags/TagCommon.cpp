#include "media/tags/TagCommon.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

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
    // One descriptor for the check and the write-access test, opened without blocking:
    // a FIFO or device under a song's name is refused, never waited on.
    const int fd = open(FileName.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    // A read-only song is left alone even when the user could write it (root).
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR);
    close(fd);
    return ok;
}

std::FILE *OpenTagFile(const std::string &FileName)
{
    return OpenRegularFileForReading(FileName);
}

bool ReadWholeFile(const std::string &FileName, std::vector<uint8_t> &Out)
{
    std::FILE *f = OpenRegularFileForReading(FileName);
    if (!f)
        return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0 && uint64_t(st.st_size) <= kMaxRewriteBytes;
    if (ok) {
        try {
            Out.resize(size_t(st.st_size));
            ok = std::fread(Out.data(), 1, Out.size(), f) == Out.size();
        } catch (...) {
            ok = false;
        }
    }
    std::fclose(f);
    return ok;
}

bool WriteWholeFile(const std::string &FileName, const std::vector<uint8_t> &Bytes)
{
    return WriteFileAtomically(FileName, Bytes.data(), Bytes.size());
}

} // namespace tags
