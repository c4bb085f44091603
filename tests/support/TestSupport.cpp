#include "tests/support/TestSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <jack/jack.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zorvex::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "zorvex-test-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value, bool unset) : name_(name)
{
    const char *old = std::getenv(name.c_str());
    hadOld_ = old != nullptr;
    if (hadOld_)
        old_ = old;
    if (unset)
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::vector<uint8_t> readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

bool haveTool(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

int runTool(const std::vector<std::string> &argv, std::string *output)
{
    if (argv.empty())
        return -1;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (output)
        *output = text;
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void put16(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

static void put32(std::vector<uint8_t> &v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

std::vector<uint8_t> wavHeader(uint32_t dataBytes, int channels, int rate, int bits)
{
    std::vector<uint8_t> h;
    const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put32(h, dataBytes + 36);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    put16(h, 1);
    put16(h, static_cast<uint32_t>(channels));
    put32(h, static_cast<uint32_t>(rate));
    put32(h, align * static_cast<uint32_t>(rate));
    put16(h, align);
    put16(h, static_cast<uint32_t>(bits));
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, dataBytes);
    return h;
}

void writeWav(const fs::path &p, const std::vector<int16_t> &interleaved, int channels, int rate, int bits)
{
    std::vector<uint8_t> data;
    for (int16_t s : interleaved) {
        if (bits == 8)
            data.push_back(static_cast<uint8_t>((s >> 8) + 128));
        else
            put16(data, static_cast<uint16_t>(s));
    }
    std::vector<uint8_t> file = wavHeader(static_cast<uint32_t>(data.size()), channels, rate, bits);
    file.insert(file.end(), data.begin(), data.end());
    writeFile(p, file);
}

TestJackServer::~TestJackServer()
{
    stop();
    releaseSlot();
}

void TestJackServer::releaseSlot()
{
    if (slotFd_ >= 0 && pid_ <= 0) {
        close(slotFd_); // releases the lock
        slotFd_ = -1;
    }
}

// JACK keeps at most eight servers in its shared registry, and the entry of a server
// that died without cleaning up (a test that kills it) is only released when a server
// of the same name starts again. So the tests share a few fixed server names, one per
// slot, each held through a lock file while its server runs: the registry never
// overflows, however many tests run at once or kill their server.
static constexpr int JackSlots = 5;

static std::string jackSlotName(int slot) { return "zorvex-test-slot" + std::to_string(slot); }

// True when a JACK server of that name answers: a server left running by a test
// process that died without stopping it. Its slot is not used (the server is not ours
// to stop); the next one is tried.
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
// and wake its clients for cycles that never were. Called with the slot's lock held
// and no server of that name running.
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

static int acquireJackSlot(int &fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
        for (int slot = 0; slot < JackSlots; ++slot) {
            const std::string lock = (fs::temp_directory_path() / ("zorvex-jack-slot-" + std::to_string(slot) + ".lock")).string();
            int f = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (f < 0)
                continue;
            if (flock(f, LOCK_EX | LOCK_NB) == 0) {
                if (!jackServerAnswers(jackSlotName(slot))) {
                    removeStaleJackFiles(jackSlotName(slot));
                    fd = f;
                    return slot;
                }
            }
            close(f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

bool TestJackServer::start(int rate, int period)
{
    if (slotFd_ < 0) {
        const int slot = acquireJackSlot(slotFd_);
        if (slot < 0)
            return false;
        name_ = jackSlotName(slot);
    }
    const char *old = std::getenv("JACK_DEFAULT_SERVER");
    hadOldServer_ = old != nullptr;
    if (hadOldServer_)
        oldServer_ = old;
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
    // none is left running under a slot's name. Only async-signal-safe calls after fork.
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
        releaseSlot();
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
            releaseSlot();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop(true);
    return false;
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
        releaseSlot();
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
    // Several test servers starting side by side can make one open miss; try again.
    for (int attempt = 0; attempt < 3 && !client_; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client_ = jack_client_open("recorder", JackNoStartServer, nullptr);
    }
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

int64_t voluntarySwitchesOfThisThread()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_nvcsw;
}

} // namespace zorvex::test

// The sanitizers' suppression files for the libraries we do not build (libjack, and the
// database it opens), read by every test program however it is started.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" ZORVEX_SOURCE_DIR "/tests/support/tsan-libjack.supp";
}
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_options()
{
    return "suppressions=" ZORVEX_SOURCE_DIR "/tests/support/lsan-libjack.supp";
}
#endif
