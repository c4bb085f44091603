#include "tests/support/TestJackServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <jack/jack.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorvex::test {

namespace fs = std::filesystem;

TestJackServer::~TestJackServer()
{
    stop();
    releaseLock();
}

void TestJackServer::releaseLock()
{
    if (lockFd_ >= 0 && pid_ <= 0) {
        close(lockFd_); // releases the lock
        lockFd_ = -1;
    }
}

// JACK keeps at most eight servers in its shared registry, and the entry of a server
// that died without cleaning up (a test that kills it) is only released when a server
// of the same name starts again: the tests reuse a few fixed names.
static constexpr int JackNames = 5;

static std::string jackServerName(int index) { return "zorvex-test-jack" + std::to_string(index); }

// True when a JACK server of that name answers: one left running by a process that
// died without stopping it. That name is not used (the server is not ours to stop).
static bool jackServerAnswers(const std::string &name)
{
    jack_status_t status;
    jack_client_t *c = jack_client_open("zorvex-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                        &status, name.c_str());
    if (!c)
        return false;
    jack_client_close(c);
    return true;
}

// A server killed outright leaves its semaphores and sockets behind in JACK's folder;
// a new server of the same name would open the old semaphores with their old counts
// and wake its clients for cycles that never were. Called with the lock held and no
// server of that name running.
static void removeStaleJackFiles(const std::string &name)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/dev/shm", ec)) {
        const std::string file = entry.path().filename().string();
        const bool semaphore = file.rfind("jack_sem.", 0) == 0 && file.find("_" + name + "_") != std::string::npos;
        const bool socket = file.rfind("jack_" + name + "_", 0) == 0;
        if (semaphore || socket)
            fs::remove(entry.path(), ec);
    }
}

// JACK's clients share one metadata database per user. A process killed while it was
// creating the database leaves an empty file in it, and every JACK client opened after
// that dies of a bus error when it maps the file. Called with the lock held, before
// any client of the test opens; JACK makes the database afresh (a process that still
// has the old one open keeps it to itself).
static void removeBrokenJackDatabase()
{
    std::error_code ec;
    const fs::path db = fs::path("/dev/shm") / ("jack_db-" + std::to_string(getuid()));
    for (const auto &entry : fs::directory_iterator(db, ec))
        if (entry.is_regular_file(ec) && entry.file_size(ec) == 0) {
            fs::remove_all(db, ec);
            return;
        }
}

// Waits for the machine-wide JACK lock; answers the descriptor holding it, or -1.
static int acquireJackLock()
{
    const std::string path = (fs::temp_directory_path() / "zorvex-jack-test.lock").string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fd;
}

bool TestJackServer::start(int rate, int period)
{
    const bool first = lockFd_ < 0; // else a restart after crash()
    if (first) {
        lockFd_ = acquireJackLock();
        if (lockFd_ < 0)
            return false;
        removeBrokenJackDatabase(); // before the first client of this start opens it
        name_.clear();
        for (int i = 0; i < JackNames && name_.empty(); ++i)
            if (!jackServerAnswers(jackServerName(i)))
                name_ = jackServerName(i);
        if (name_.empty()) {
            releaseLock();
            return false;
        }
        removeStaleJackFiles(name_);
    }
    if (first) {
        const char *old = std::getenv("JACK_DEFAULT_SERVER");
        hadOldServer_ = old != nullptr;
        if (hadOldServer_)
            oldServer_ = old;
    }
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    // Synchronous mode (-S): the server waits for every client each cycle, so a busy
    // machine delays a cycle instead of dropping one of ours.
    std::vector<std::string> argv = {"jackd", "-S", "-n", name_, "--no-realtime", "-d", "dummy",
                                     "-r", std::to_string(rate), "-p", std::to_string(period)};
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The server dies with this process, however it ends (a crash, a time-out's kill):
    // none is left running under one of the test names. Only async-signal-safe calls after fork.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("jackd", args.data());
        _exit(127);
    }
    if (pid_ < 0) {
        pid_ = -1;
        releaseLock();
        return false;
    }
    // Ready once a client can connect without starting a server of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        jack_status_t status;
        jack_client_t *c = jack_client_open("zorvex-probe", JackNoStartServer, &status);
        if (c) {
            jack_client_close(c);
            return true;
        }
        int wstatus;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;
            releaseLock();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop(true);
    return false;
}

void TestJackServer::crash()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    removeStaleJackFiles(name_);
}

void TestJackServer::stop(bool kill)
{
    if (pid_ > 0) {
        ::kill(pid_, kill ? SIGKILL : SIGTERM);
        int status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        releaseLock();
        if (hadOldServer_)
            setenv("JACK_DEFAULT_SERVER", oldServer_.c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }
}

TestJackRecorder::TestJackRecorder(size_t frames)
{
    samples_[0].resize(frames);
    samples_[1].resize(frames);
    client_ = jack_client_open("recorder", JackNoStartServer, nullptr);
    if (!client_)
        return;
    in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, Process, this);
    jack_activate(client_);
}

TestJackRecorder::~TestJackRecorder()
{
    if (client_)
        jack_client_close(client_);
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

int TestJackRecorder::Process(uint32_t n, void *self)
{
    auto *r = static_cast<TestJackRecorder *>(self);
    const int64_t at = r->count_.load();
    if (at + n > static_cast<int64_t>(r->samples_[0].size()))
        return 0;
    for (int c = 0; c < 2; ++c) {
        void *in = jack_port_get_buffer(r->in_[c], n);
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(in); // JACK orders the port's writer and its readers in a cycle
#endif
        std::memcpy(r->samples_[c].data() + at, in, n * sizeof(float));
#if defined(__SANITIZE_THREAD__)
        __tsan_release(in);
#endif
    }
    r->count_ = at + n;
    return 0;
}

bool TestJackRecorder::ConnectFrom(const char *pattern, int channel)
{
    if (!client_)
        return false;
    const char **ports = jack_get_ports(client_, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports)
        return false;
    const bool ok = jack_connect(client_, ports[0], jack_port_name(in_[channel])) == 0;
    jack_free(ports);
    return ok;
}

bool TestJackRecorder::ConnectPlayer()
{
    if (!client_)
        return false;
    const char **ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    int connected = 0;
    for (int i = 0; ports && ports[i] && connected < 2; ++i) {
        jack_port_t *p = jack_port_by_name(client_, ports[i]);
        if (jack_port_flags(p) & JackPortIsPhysical)
            continue;
        if (jack_connect(client_, ports[i], jack_port_name(in_[connected])) == 0)
            ++connected;
    }
    if (ports)
        jack_free(ports);
    return connected == 2;
}

int ZorvexJackPorts()
{
    jack_status_t status;
    jack_client_t *c = jack_client_open("zorvex-look", JackNoStartServer, &status);
    if (!c)
        return 0;
    int n = 0;
    if (const char **ports = jack_get_ports(c, "^Zorvex[^:]*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        while (ports[n])
            ++n;
        jack_free(ports);
    }
    jack_client_close(c);
    return n;
}

} // namespace zorvex::test
