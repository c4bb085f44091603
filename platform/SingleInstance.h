// One running copy per user: a lock file held for the whole run, and beside it a local
// socket through which another process can hand the running copy a request (three
// numbers, as a window message carries them).
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder
// under /tmp that we make with mode 0700 and refuse to use when someone else owns it).
//
// Threading: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TInstanceRequest {
    uint32_t Message = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
};

class TSingleInstance {
public:
    TSingleInstance() = default;
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance &) = delete;
    TSingleInstance &operator=(const TSingleInstance &) = delete;

    // Takes the lock "<runtime folder>/<Name>.lock" and opens the socket
    // "<runtime folder>/<Name>". False when another process holds the lock (or the
    // runtime folder cannot be used); LastError says why.
    bool Acquire(const std::string &Name);
    // The listening socket (non-blocking), -1 when none: the owner watches it and calls
    // TakeRequests when it is readable.
    int ListenDescriptor() const { return listenFd_; }
    // Every request that arrived since the last call; malformed ones are dropped.
    std::vector<TInstanceRequest> TakeRequests();
    const std::string &LastError() const { return error_; }
    void Release();

private:
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string socketPath_;
    std::string error_;
};

// The folder of the lock and the socket ("" when none can be used safely).
std::string InstanceRuntimeFolder();
// Sends one request to the copy that holds Name; false when none listens.
bool SendInstanceRequest(const std::string &Name, const TInstanceRequest &Request);
