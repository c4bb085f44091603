#include "platform/AtomicFile.h"

#include <cctype>
#include <filesystem>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Links followed before a name counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// Times a lock is taken again when the file was replaced while we waited for it.
constexpr int kLockAttempts = 1000;

bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The existing file, opened and locked for the write; -1 with exists false when there
// is none yet; false for anything that is not a regular file or cannot be locked. With
// ownName a symbolic link at the name counts as no file (the write replaces it).
// Post: on true with exists, lockFd holds the lock and st describes the file.
bool LockExisting(const std::string &target, bool ownName, int &lockFd, struct stat &st, bool &exists)
{
    lockFd = -1;
    exists = false;
    const int noFollow = ownName ? O_NOFOLLOW : 0;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow);
        if (fd < 0 && errno == EACCES) // a file we may write but not read
            fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow);
        if (fd < 0)
            return errno == ENOENT || (ownName && errno == ELOOP);
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return false;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return false;
            }
        }
        // Another writer may have renamed its copy over the name while we waited:
        // then the lock must be on the file that stands there now.
        struct stat now;
        if ((ownName ? lstat(target.c_str(), &now) : stat(target.c_str(), &now)) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            lockFd = fd;
            exists = true;
            return true;
        }
        close(fd);
    }
    return false;
}

struct TPrivateFolder {
    std::mutex lock;
    std::string folder;
};

TPrivateFolder &Private()
{
    static TPrivateFolder p;
    return p;
}

// Whether path names a file inside the private folder, at any depth.
bool InPrivateFolder(const std::string &path)
{
    TPrivateFolder &p = Private();
    std::lock_guard<std::mutex> guard(p.lock);
    return !p.folder.empty() && path.size() > p.folder.size() + 1 && path.compare(0, p.folder.size(), p.folder) == 0 &&
           path[p.folder.size()] == '/';
}

} // namespace

void SetPrivateFolder(const std::string &Folder)
{
    std::string f = Folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    TPrivateFolder &p = Private();
    std::lock_guard<std::mutex> guard(p.lock);
    p.folder = f;
}

bool MakePrivateFolder(const std::string &Folder)
{
    if (Folder.empty())
        return false;
    // Top down, each missing folder made 0700 at once (never wider for a moment) and
    // set to 0700 again against a umask that took bits away.
    for (size_t at = Folder.find('/', 1);; at = Folder.find('/', at + 1)) {
        const std::string part = Folder.substr(0, at);
        if (!part.empty() && part.back() != '/') {
            if (mkdir(part.c_str(), 0700) == 0)
                chmod(part.c_str(), 0700);
            else if (errno != EEXIST)
                return false;
        }
        if (at == std::string::npos)
            break;
    }
    struct stat st {};
    if (stat(Folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR; // something else stands in its place
        return false;
    }
    return true;
}

std::string WriteTargetOf(const std::string &path)
{
    std::string p = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size())
            return std::string();
        const std::string link(buf.data(), static_cast<size_t>(n));
        if (link[0] == '/') {
            p = link;
        } else {
            const size_t slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + link;
        }
    }
    return std::string();
}

namespace {

// own: the name itself is written, as in the private folder: a link there is replaced
// (the rename puts the file in the link's place, the link's target stays untouched).
bool WriteAtomically(const std::string &path, const void *data, size_t size, mode_t newFileMode, bool own)
{
    const std::string target = own ? path : WriteTargetOf(path);
    if (target.empty())
        return false;
    int lockFd = -1;
    struct stat st {};
    bool exists = false;
    if (!LockExisting(target, own, lockFd, st, exists))
        return false;

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (folder.empty() ? std::string() : folder) + "/." + name + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (lockFd >= 0)
            close(lockFd);
        return false;
    }
    bool keepTemp = false;
    bool ok = WriteAll(fd, data, size) && fsync(fd) == 0;
    if (ok && exists && !own && fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0)
        ok = false; // only root may give a file away; others keep what they may
    // After the owner: a change of owner clears the set-id bits.
    if (ok && fchmod(fd, own ? 0600 : exists ? (st.st_mode & 07777) : newFileMode) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok) {
        // A private file is never shared through a hard link: the rename makes it the
        // user's own file again.
        if (exists && st.st_nlink > 1 && !own) {
            // A rename would split the links: the copy goes back into the file itself.
            const int out = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            ok = out >= 0 && WriteAll(out, data, size) && ftruncate(out, static_cast<off_t>(size)) == 0 &&
                 fsync(out) == 0;
            if (out >= 0 && close(out) != 0)
                ok = false;
            // Should the copy back fail half-way, the temporary file is the one whole
            // copy of the new contents: it stays.
            if (ok)
                unlink(temp.c_str());
            else
                keepTemp = true;
        } else if (rename(temp.c_str(), target.c_str()) != 0) {
            ok = false;
        } else {
            // The new contents stand under the name; a folder that cannot be flushed
            // (a file system without it) leaves that as it is.
            SyncFolder(folder.empty() ? std::string("/") : folder);
        }
    }
    if (!ok && !keepTemp)
        unlink(temp.c_str());
    if (lockFd >= 0)
        close(lockFd);
    return ok;
}

} // namespace

bool WriteFileAtomically(const std::string &path, const void *data, size_t size, mode_t newFileMode)
{
    return WriteAtomically(path, data, size, newFileMode, InPrivateFolder(path));
}

bool WritePrivateFileAtomically(const std::string &path, const void *data, size_t size)
{
    return WriteAtomically(path, data, size, 0600, true);
}

bool SyncFolder(const std::string &Folder)
{
    const int fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int r;
    do
        r = fsync(fd);
    while (r != 0 && errno == EINTR);
    close(fd);
    return r == 0;
}

bool SyncFile(std::FILE *File)
{
    if (!File || std::fflush(File) != 0)
        return false;
    int r;
    do
        r = fsync(fileno(File));
    while (r != 0 && errno == EINTR);
    return r == 0;
}

int RemoveInterruptedWrites(const std::string &Folder, const std::function<bool(const std::string &Name)> &OurFile)
{
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "." + target name + "." + the six characters mkostemp put in.
        if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.')
            continue;
        bool random = true;
        for (size_t i = name.size() - 6; i < name.size(); ++i)
            random = random && std::isalnum(static_cast<unsigned char>(name[i]));
        const std::string target = name.substr(1, name.size() - 8);
        if (!random || target.empty() || !OurFile(target))
            continue;
        const std::string path = Folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        struct stat targetStat {};
        if (stat((Folder + "/" + target).c_str(), &targetStat) == 0 && targetStat.st_nlink > 1)
            continue;
        if (unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}
