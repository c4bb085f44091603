/*
 * Keeps one copy of the program per user by holding flock locks on a file in the settings folder
 * and on one in a private runtime folder. The copy that holds them listens on a Unix stream socket
 * in that runtime folder. Later copies send one line of three numbers through SendInstanceRequest.
 * The owner polls ConnectionDescriptors and NextDeadlineMs, and TakeRequests accepts pending
 * connections and parses their lines. Release closes everything and removes the socket file before
 * it drops the runtime lock.
 */
#include "platform/SingleInstance.h"
#include "platform/Registry.h"

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool PrivateFolder(const std::string &Path)
{
    struct stat st {};
    // lstat does not follow a link, so a symlink is never taken for a folder. The folder must
    // belong to this user and grant no group or other permissions.
    if (lstat(Path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string &Path, sockaddr_un &Address)
{
    std::memset(&Address, 0, sizeof Address);
    Address.sun_family = AF_UNIX;
    // The test uses >= so that the terminating NUL also fits in sun_path.
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    return true;
}

// "9787 7878 963\n": three decimal numbers.
bool ParseRequest(const std::string &Line, TInstanceRequest &Out)
{
    unsigned long message = 0;
    long long w = 0, l = 0;
    char tail = 0;
    // Exactly three conversions are required. Any further non-space character fills tail and makes
    // the count 4, so "1 2 3" is accepted and "1 2 3 x" is refused.
    if (std::sscanf(Line.c_str(), "%lu %lld %lld %c", &message, &w, &l, &tail) != 3)
        return false;
    // The %lu conversion can hold more than 32 bits, so larger values are refused rather than
    // truncated.
    if (message > UINT32_MAX)
        return false;
    Out = {static_cast<uint32_t>(message), w, l};
    return true;
}

} // namespace

std::string InstanceRuntimeFolder(std::string *Problem)
{
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && PrivateFolder(xdg))
        return xdg;
    const std::string folder = "/tmp/zorvex-" + std::to_string(getuid());
    // An existing folder is accepted here only if PrivateFolder then confirms that it is ours and
    // closed to others.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (Problem)
            *Problem = "The runtime folder \"" + folder + "\" cannot be made (" + std::strerror(errno) +
                       "). Set XDG_RUNTIME_DIR to a folder of your own (mode 0700) and start Zorvex again.";
        return {};
    }
    if (PrivateFolder(folder))
        return folder;
    if (Problem) {
        struct stat st {};
        const bool others = lstat(folder.c_str(), &st) == 0 && st.st_uid != getuid();
        *Problem = "The runtime folder \"" + folder + "\" " +
                   (others ? std::string("belongs to another user") : std::string("is not a private folder")) +
                   ", so Zorvex cannot make sure that it runs only once. Remove that folder (or set "
                   "XDG_RUNTIME_DIR to a folder of your own, mode 0700) and start Zorvex again.";
    }
    return {};
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Opens and locks Path; -1 with Error set when it cannot (Taken: another holds it).
int TakeLockFile(const std::string &Path, std::string &Error, bool &Taken)
{
    Taken = false;
    // O_NOFOLLOW makes a symlink at the lock path fail the open instead of locking the link's
    // target.
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Error = Path + ": " + std::strerror(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK from a non-blocking flock means another process holds the lock. Other errors
        // are reported as plain failures.
        Taken = errno == EWOULDBLOCK;
        Error = Taken ? "another copy holds " + Path : Path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool TSingleInstance::Acquire(const std::string &Name)
{
    // Calling Release first means a second Acquire drops any locks, socket and connections from
    // the first.
    Release();
    anotherCopy_ = false;
    // Per user, beside the settings: the folder is made as the settings store makes it.
    const std::string settingsFolder = RegistryUserFolder();
    if (!settingsFolder.empty()) {
        bool taken = false;
        userLockFd_ = TakeLockFile(settingsFolder + "/" + Name + ".lock", error_, taken);
        // Only a lock held by another copy stops the process here. Any other failure on the
        // settings lock falls through to the runtime lock.
        if (userLockFd_ < 0 && taken) {
            anotherCopy_ = true;
            return false;
        }
        // A settings folder that cannot hold the lock (read-only) leaves the runtime lock.
    }
    std::string problem;
    const std::string folder = InstanceRuntimeFolder(&problem);
    if (folder.empty()) {
        error_ = problem;
        // Release also drops the settings-folder lock taken above.
        Release();
        return false;
    }
    bool taken = false;
    lockFd_ = TakeLockFile(folder + "/" + Name + ".lock", error_, taken);
    if (lockFd_ < 0) {
        anotherCopy_ = taken;
        Release();
        return false;
    }
    // We hold the lock, so a socket left there belongs to a copy that has ended.
    socketPath_ = folder + "/" + Name;
    // A leftover socket file would make bind fail, so it is removed before binding.
    unlink(socketPath_.c_str());
    sockaddr_un address;
    if (!FillAddress(socketPath_, address))
        return true; // the lock alone still keeps one copy
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // If the socket cannot be made, bound or set to listen, listenFd_ stays -1 and Acquire still
    // succeeds. TakeRequests then returns nothing.
    if (listenFd_ >= 0 &&
        (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd_, int(MaxConnections)) != 0)) {
        close(listenFd_);
        listenFd_ = -1;
    }
    return true;
}

std::vector<int> TSingleInstance::ConnectionDescriptors() const
{
    std::vector<int> fds;
    for (const TConnection &c : connections_)
        fds.push_back(c.Fd);
    return fds;
}

int TSingleInstance::NextDeadlineMs() const
{
    if (connections_.empty())
        return -1;
    long long first = connections_.front().DeadlineMs;
    for (const TConnection &c : connections_)
        first = std::min(first, c.DeadlineMs);
    // Deadlines that have already passed clamp to 0. The -1 returned above means that no
    // connection is waiting.
    return int(std::max(0LL, first - NowMs()));
}

bool TSingleInstance::ReadSome(TConnection &Connection, std::vector<TInstanceRequest> &Requests)
{
    // The buffer is one byte over the limit, so a single read can reveal a line that is too long.
    char buffer[RequestMaxBytes + 1];
    for (;;) {
        const ssize_t n = read(Connection.Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return NowMs() >= Connection.DeadlineMs; // waits for more until its deadline
        if (n > 0)
            Connection.Line.append(buffer, size_t(n));
        const size_t end = Connection.Line.find('\n');
        // The connection ends on end of file or an error, on a newline, or on a line over the
        // limit. A line over RequestMaxBytes + 1 bytes is dropped without parsing. Text ended by
        // EOF alone, such as "1 2 3", is parsed whole.
        if (n <= 0 || end != std::string::npos || Connection.Line.size() > RequestMaxBytes) {
            TInstanceRequest r;
            if (Connection.Line.size() <= RequestMaxBytes + 1 &&
                ParseRequest(Connection.Line.substr(0, end), r))
                Requests.push_back(r);
            return true;
        }
    }
}

std::vector<TInstanceRequest> TSingleInstance::TakeRequests()
{
    std::vector<TInstanceRequest> requests;
    if (listenFd_ < 0)
        return requests;
    for (;;) {
        // Accepts until the queue is empty. Connections beyond MaxConnections are closed at once.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        if (connections_.size() >= MaxConnections) {
            close(fd);
            continue;
        }
        connections_.push_back({fd, {}, NowMs() + RequestDeadlineMs});
    }
    for (size_t i = 0; i < connections_.size();) {
        // The index advances only when nothing was erased, so the element moved into slot i is
        // checked as well.
        if (ReadSome(connections_[i], requests)) {
            close(connections_[i].Fd);
            connections_.erase(connections_.begin() + long(i));
        } else {
            ++i;
        }
    }
    return requests;
}

void TSingleInstance::Release()
{
    for (const TConnection &c : connections_)
        close(c.Fd);
    connections_.clear();
    if (userLockFd_ >= 0) {
        close(userLockFd_);
        userLockFd_ = -1;
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        // The socket file is unlinked before the runtime lock is dropped. Otherwise a new copy
        // could take the lock, bind its own socket, and then lose that socket to this unlink.
        unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        close(lockFd_); // drops the lock
        lockFd_ = -1;
    }
}

bool SendInstanceRequest(const std::string &Name, const TInstanceRequest &Request)
{
    const std::string folder = InstanceRuntimeFolder(nullptr);
    sockaddr_un address;
    // The sender uses the same folder test as the owner, so a runtime folder that is not private
    // makes the send fail.
    if (folder.empty() || !FillAddress(folder + "/" + Name, address))
        return false;
    // Non-blocking: a copy that does not take its requests never holds the sender up.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (ok) {
        const std::string line = std::to_string(Request.Message) + " " + std::to_string(Request.WParam) + " " +
                                 std::to_string(Request.LParam) + "\n";
        // The whole line must go out in one write, or the request counts as failed.
        ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    close(fd);
    return ok;
}
