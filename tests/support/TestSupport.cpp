/*
 * Implements the shared test helpers: a temporary folder that removes itself, a test user whose
 * home, settings and runtime folders live inside such a folder, scoped environment overrides,
 * whole-file reads and writes, a PATH lookup, a shell-free child runner that captures output, WAV
 * writing, thread switch counts, hex text and two polling waits. TestUserFolders builds on TempDir
 * and ScopedEnv: its folders are made before the first override is set, and the overrides undo
 * themselves in reverse order. writeWav builds on wavHeader and writeFile, and returnsWithin waits
 * for its helper thread through eventually.
 */
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that the child sees the process's current environment, including any
// ScopedEnv overrides in force.
extern char **environ;

namespace zorvex::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "zorvex-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place (data() is writable since C++17) and creates the
    // folder with mode 0700. Failure throws, so a TempDir never holds an empty path.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner permissions are added back to the top folder first, so a test that made it unreadable
    // or unwritable does not stop remove_all. The error_code overloads keep the destructor from
    // throwing, and failures are ignored.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Runs inside the initialiser of the first member, so the folders exist before HOME is changed. It
// returns dir unchanged so that it can sit inside that expression.
const TempDir &TestUserFolders::Made(const TempDir &dir)
{
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    // The runtime folder is narrowed to owner-only, as the XDG base-directory rules require of
    // XDG_RUNTIME_DIR.
    chmod((dir / "run").c_str(), 0700);
    return dir;
}

// Members are initialised in declaration order (home_, config_, run_, docs_), so Made runs first.
// docs_ only unsets XDG_DOCUMENTS_DIR, and its empty value is ignored.
TestUserFolders::TestUserFolders(const TempDir &dir)
    : home_("HOME", (Made(dir) / "home").string()), config_("XDG_CONFIG_HOME", (dir / "home/.config").string()),
      run_("XDG_RUNTIME_DIR", (dir / "run").string()), docs_("XDG_DOCUMENTS_DIR", "", true)
{
}

void InstallProgramCopy(const fs::path &folder)
{
    fs::create_directories(folder);
    // Subfolders are copied so that a test may write into them without touching the build. Files
    // are symlinked, except the one named "zorvex", which is neither linked nor copied.
    for (const auto &e : fs::directory_iterator(ZORVEX_BIN_DIR)) {
        const fs::path to = folder / e.path().filename();
        if (e.is_directory())
            fs::copy(e.path(), to, fs::copy_options::recursive);
        else if (e.path().filename() != "zorvex")
            fs::create_symlink(e.path(), to);
    }
}

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value, bool unset) : name_(name)
{
    const char *old = std::getenv(name.c_str());
    // Whether the value existed is kept apart from its text, because a value that was unset must
    // be restored by unsetting it, not by setting it empty. The text is copied now because setenv
    // may invalidate the pointer getenv returned.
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
    // A missing or unreadable file gives an empty vector, since a failed stream yields no
    // characters.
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
    // An unset PATH falls back to /usr/bin:/bin.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The condition start <= size makes the last entry get a turn. With "a:b", the loop tries "a"
    // (end 1), then "b" (end npos becomes 3), then start is 4 and the loop stops.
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
    // Standard output and standard error share the one pipe, so the captured text interleaves
    // them. Standard input is /dev/null, so a tool that reads input gets end of file instead of
    // waiting.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0], as the shell would, but no shell parses the
    // arguments.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end, or read would never see end of file.
    close(pipeFds[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // All output is drained before waitpid, so a child that fills the pipe is not left
        // blocked. Reads interrupted by a signal (EINTR) are retried.
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // output is filled even when the spawn failed, with empty text in that case.
    if (output)
        *output = text;
    if (rc != 0)
        return -1;
    int status = 0;
    // Retried on EINTR. A child killed by a signal answers -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void put16(std::vector<uint8_t> &v, uint32_t x)
{
    // Little-endian: the low byte goes first, and only the low 16 bits of x are used.
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

static void put32(std::vector<uint8_t> &v, uint32_t x)
{
    // Writes the low half, then the high half, so 0x12345678 becomes the bytes 78 56 34 12.
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

std::vector<uint8_t> wavHeader(uint32_t dataBytes, int channels, int rate, int bits)
{
    std::vector<uint8_t> h;
    // Bytes per frame. For example, 2 channels of 16 bits give 4, and at 44100 Hz the byte rate is
    // 176400.
    const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data chunk head (8), which makes 36, plus the data.
    put32(h, dataBytes + 36);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    // A 16-byte fmt body, and format tag 1, which means plain PCM.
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

int64_t voluntarySwitchesOfThisThread()
{
    rusage usage{};
    // RUSAGE_THREAD is Linux-specific. ru_nvcsw counts voluntary switches, and -1 means getrusage
    // failed.
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_nvcsw;
}

std::string hexText(const void *data, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so the byte 0xAB becomes "ab".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace zorvex::test

// The sanitizers' suppression files for the libraries we do not build (libjack, and the
// database it opens), read by every test program however it is started.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    // The sanitizer runtime calls this hook at start-up. The path is joined to the literal at
    // compile time from the build's ZORVEX_SOURCE_DIR.
    return "suppressions=" ZORVEX_SOURCE_DIR "/tests/support/tsan-libjack.supp";
}
#endif
#if defined(__SANITIZE_ADDRESS__)
// Leak checking runs as part of AddressSanitizer, so its hook sits under the ASan test.
extern "C" const char *__lsan_default_options()
{
    return "suppressions=" ZORVEX_SOURCE_DIR "/tests/support/lsan-libjack.supp";
}
#endif

bool zorvex::test::returnsWithin(int seconds, std::function<void()> call)
{
    // done lives in a shared_ptr that the thread also owns, so a thread still running after a
    // timeout writes to memory that is still valid.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([call = std::move(call), done] {
        call();
        done->store(true);
    });
    if (eventually(seconds, [&] { return done->load(); })) {
        t.join();
        return true;
    }
    // On timeout the thread is detached, because joining would hang and destroying a joinable
    // std::thread would terminate the process.
    t.detach();
    return false;
}

bool zorvex::test::eventually(int seconds, const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
