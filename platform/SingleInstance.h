// One running copy per user: lock files held for the whole run, and a local socket
// through which another process can hand the running copy a request (three numbers,
// as a window message carries them).
//
// The lock that keeps one copy per user lies beside the user's settings file (in
// "$XDG_CONFIG_HOME/zorvex"), whatever the runtime folder is: two copies with
// different runtime folders would still share, and overwrite, the same settings and
// lists. The socket and a second lock live in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private folder under /tmp that we make with mode 0700 and
// refuse to use when someone else owns it).
//
// The socket is read without ever blocking: each connection is read as its bytes
// come, at most RequestMaxBytes of it, and closed at its deadline, so an idle, slow or
// flooding peer holds up nothing.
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

    // Takes the locks "<settings folder>/<Name>.lock" and "<runtime folder>/<Name>.lock"
    // and opens the socket "<runtime folder>/<Name>". False when another process holds
    // a lock (AnotherCopyRuns) or the runtime folder cannot be used; LastError says why,
    // naming the file or folder.
    bool Acquire(const std::string &Name);
    bool AnotherCopyRuns() const { return anotherCopy_; }
    // The listening socket (non-blocking), -1 when none: the owner watches it and the
    // open connections (ConnectionDescriptors) and calls TakeRequests when one is
    // readable, and again at the next deadline (NextDeadlineMs).
    int ListenDescriptor() const { return listenFd_; }
    std::vector<int> ConnectionDescriptors() const;
    // Milliseconds until the earliest open connection's deadline; -1 when none is open.
    int NextDeadlineMs() const;
    // Every request that arrived whole since the last call; malformed ones, and
    // connections past their deadline or size cap, are dropped. Never blocks.
    std::vector<TInstanceRequest> TakeRequests();
    const std::string &LastError() const { return error_; }
    void Release();

    // A request is one short line; a connection may take this long to send it.
    static constexpr int RequestDeadlineMs = 1000;
    static constexpr size_t RequestMaxBytes = 128;
    // Connections read at once; more are closed as they come.
    static constexpr size_t MaxConnections = 16;

private:
    struct TConnection {
        int Fd = -1;
        std::string Line;
        long long DeadlineMs = 0; // steady clock
    };
    // Reads what has come; true when the connection is done (whole line, end, error).
    bool ReadSome(TConnection &Connection, std::vector<TInstanceRequest> &Requests);

    int userLockFd_ = -1;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool anotherCopy_ = false;
    std::string socketPath_;
    std::string error_;
    std::vector<TConnection> connections_;
};

// The folder of the socket and its lock ("" when none can be used safely; Problem,
// when given, then says why, naming the folder).
std::string InstanceRuntimeFolder(std::string *Problem = nullptr);
// Sends one request to the copy that holds Name; false when none listens.
bool SendInstanceRequest(const std::string &Name, const TInstanceRequest &Request);
