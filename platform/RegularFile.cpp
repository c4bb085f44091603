#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadRegularFile(const std::string &path, std::string &out, uint64_t maxBytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        std::string data;
        try {
            data.resize(static_cast<size_t>(st.st_size));
        } catch (...) {
            ok = false;
        }
        size_t got = 0;
        while (ok && got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (ok) {
            data.resize(got); // a file that shrank while we read gives what was there
            out = std::move(data);
        }
    }
    close(fd);
    return ok;
}
