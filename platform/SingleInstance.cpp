#include "platform/SingleInstance.h"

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
    if (lstat(Path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string &Path, sockaddr_un &Address)
{
    std::memset(&Address, 0, sizeof Address);
    Address.sun_family = AF_UNIX;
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
    if (std::sscanf(Line.c_str(), "%lu %lld %lld %c", &message, &w, &l, &tail) != 3)
        return false;
    if (message > UINT32_MAX)
        return false;
    Out = {static_cast<uint32_t>(message), w, l};
    return true;
}

} // namespace

std::string InstanceRuntimeFolder()
{
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && PrivateFolder(xdg))
        return xdg;
    const std::string folder = "/tmp/zorvex-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return PrivateFolder(folder) ? folder : std::string();
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

bool TSingleInstance::Acquire(const std::string &Name)
{
    Release();
    const std::string folder = InstanceRuntimeFolder();
    if (folder.empty()) {
        error_ = "no private runtime folder ($XDG_RUNTIME_DIR or /tmp/zorvex-<uid>)";
        return false;
    }
    const std::string lockPath = folder + "/" + Name + ".lock";
    lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error_ = lockPath + ": " + std::strerror(errno);
        return false;
    }
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error_ = "another copy holds " + lockPath;
        close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    // We hold the lock, so a socket left there belongs to a copy that has ended.
    socketPath_ = folder + "/" + Name;
    unlink(socketPath_.c_str());
    sockaddr_un address;
    if (!FillAddress(socketPath_, address))
        return true; // the lock alone still keeps one copy
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ >= 0 &&
        (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd_, 4) != 0)) {
        close(listenFd_);
        listenFd_ = -1;
    }
    return true;
}

std::vector<TInstanceRequest> TSingleInstance::TakeRequests()
{
    std::vector<TInstanceRequest> requests;
    if (listenFd_ < 0)
        return requests;
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // A request is one short line; a peer gets 200 ms to send it.
        timeval timeout{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string line;
        char buffer[64];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
            if (line.find('\n') != std::string::npos || line.size() > 128)
                break;
        }
        close(fd);
        TInstanceRequest r;
        if (ParseRequest(line.substr(0, line.find('\n')), r))
            requests.push_back(r);
    }
    return requests;
}

void TSingleInstance::Release()
{
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        close(lockFd_); // drops the lock
        lockFd_ = -1;
    }
}

bool SendInstanceRequest(const std::string &Name, const TInstanceRequest &Request)
{
    const std::string folder = InstanceRuntimeFolder();
    sockaddr_un address;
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
        ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    close(fd);
    return ok;
}
