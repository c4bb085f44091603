/*
 * Lets callers read files only when they are regular files, judging the kind with fstat on the
 * same descriptor that is then read. It also routes file problems meant for the user through one
 * process-wide record guarded by a mutex. A report goes to the live TFileProblemCollector if one
 * has registered its vector. Otherwise it goes once per distinct text to the handler, or to stderr
 * when there is none.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of a regular file opened without blocking (and without becoming the
// controlling terminal); -1 for anything else. O_NONBLOCK changes nothing for a
// regular file's reads, and the open itself is what would hang on a FIFO.
int OpenRegular(const std::string &path, struct stat &st)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    // The kind is checked on the open descriptor, not on the path, so the object that was tested
    // is the object that gets read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

struct TProblems {
    std::mutex lock;
    std::set<std::string> told;
    std::function<void(const std::string &)> handler;
    std::vector<std::string> *collected = nullptr; // a TFileProblemCollector's, while it lives
};

TProblems &Problems()
{
    static TProblems p;
    return p;
}

} // namespace

bool ReadRegularFile(const std::string &path, std::string &out, uint64_t maxBytes)
{
    struct stat st;
    const int fd = OpenRegular(path, st);
    if (fd < 0)
        return false;
    // The size limit is checked before anything is allocated. An empty file passes and yields an
    // empty string.
    bool ok = static_cast<uint64_t>(st.st_size) <= maxBytes;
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
            // An interrupted read is retried. A return of 0 ends the loop early, and the string is
            // trimmed to what arrived.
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

std::FILE *OpenRegularFileForReading(const std::string &path)
{
    struct stat st;
    const int fd = OpenRegular(path, st);
    if (fd < 0)
        return nullptr;
    // On success the FILE owns the descriptor and fclose closes it. On failure the descriptor is
    // still ours.
    std::FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

TPathKind PathKind(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a regular file counts as Regular. ENOTDIR, raised when a
    // path component is a plain file, counts as missing.
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? TPathKind::Missing : TPathKind::Other;
    return S_ISREG(st.st_mode) ? TPathKind::Regular : TPathKind::Other;
}

void ReportFileProblemOnce(const std::string &message)
{
    TProblems &p = Problems();
    std::function<void(const std::string &)> handler;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // A live collector takes every message, repeats included, and marks none of them as told.
        if (p.collected) {
            p.collected->push_back(message);
            return;
        }
        if (!p.told.insert(message).second)
            return;
        // The handler is copied and then called after the lock is released, so a handler that
        // reports again does not deadlock on the non-recursive mutex.
        handler = p.handler;
    }
    if (handler)
        handler(message);
    else
        std::fprintf(stderr, "zorvex: %s\n", message.c_str());
}

void MarkFileProblemsTold(const std::vector<std::string> &messages)
{
    TProblems &p = Problems();
    std::lock_guard<std::mutex> guard(p.lock);
    p.told.insert(messages.begin(), messages.end());
}

void SetFileProblemHandler(std::function<void(const std::string &)> handler)
{
    TProblems &p = Problems();
    std::lock_guard<std::mutex> guard(p.lock);
    p.handler = std::move(handler);
}

TFileProblemCollector::TFileProblemCollector()
{
    TProblems &p = Problems();
    std::lock_guard<std::mutex> guard(p.lock);
    p.collected = &collected_;
}

TFileProblemCollector::~TFileProblemCollector()
{
    TProblems &p = Problems();
    std::lock_guard<std::mutex> guard(p.lock);
    p.collected = nullptr;
}

std::vector<std::string> TFileProblemCollector::Take()
{
    TProblems &p = Problems();
    std::lock_guard<std::mutex> guard(p.lock);
    std::vector<std::string> taken;
    // The swap happens under the lock, so a concurrent report cannot push into the vector while it
    // is being handed out.
    taken.swap(collected_);
    return taken;
}
