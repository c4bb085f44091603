// Small helpers shared by the tests: temporary folders, environment overrides, whole
// files, outside tools that make fixtures, canonical WAV files, and (TestJackServer.h) a private JACK server.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/TestJackServer.h"

// Skips a test that needs a JACK server of its own: without jackd, and under
// ThreadSanitizer (libjack's synchronisation is not instrumented).
#if defined(__SANITIZE_THREAD__)
#define ZORVEX_SKIP_WITHOUT_JACK() GTEST_SKIP() << "libjack is not instrumented"
#else
#define ZORVEX_SKIP_WITHOUT_JACK()            \
    if (!zorvex::test::haveTool("jackd"))     \
    GTEST_SKIP() << "jackd is not installed"
#endif

namespace zorvex::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with unset = true, removes) an environment value and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const std::string &name, const std::string &value, bool unset = false);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// A user of the test's own for a whole start of the program in the test process: home
// (Dir/home), settings (Dir/home/.config) and runtime (Dir/run, mode 0700) folders made
// and named in the environment, and no documents folder, so the data folder is
// "<home>/Zorvex Data".
class TestUserFolders {
public:
    explicit TestUserFolders(const TempDir &dir);

private:
    static const TempDir &Made(const TempDir &dir);
    ScopedEnv home_, config_, run_, docs_;
};

// An installed program of its own at Folder: every file of the built program folder
// linked, its folders copied (so that a test may add skins or languages).
void InstallProgramCopy(const std::filesystem::path &folder);

std::vector<uint8_t> readFile(const std::filesystem::path &p);
void writeFile(const std::filesystem::path &p, const std::vector<uint8_t> &bytes);
void writeFile(const std::filesystem::path &p, const std::string &text);

// True when a program of that name is on PATH.
// Runs a call on a thread of its own and answers whether it returned within the bound
// (for calls that must not hang); a call that did not is left running.
bool returnsWithin(int seconds, std::function<void()> call);
// Polls the condition every 10 ms for at most the bound; its last answer.
bool eventually(int seconds, const std::function<bool()> &condition);

bool haveTool(const std::string &name);
// Runs argv[0] with the arguments (no shell); answers its exit code, -1 when it could
// not be started. Its output goes to "output" when given.
int runTool(const std::vector<std::string> &argv, std::string *output = nullptr);

// Writes a file with the canonical 44-byte PCM WAV header followed by the samples as
// given (little-endian 16-bit, or unsigned 8-bit when bits is 8).
void writeWav(const std::filesystem::path &p, const std::vector<int16_t> &interleaved,
              int channels, int rate, int bits = 16);
// The canonical 44-byte header alone, for a data part of dataBytes bytes.
std::vector<uint8_t> wavHeader(uint32_t dataBytes, int channels, int rate, int bits);

// How many times the calling thread has given up the processor of its own accord so
// far (it blocked: a contended lock, a sleep, a wait). A real-time path run between two
// readings that never waits leaves the count unchanged.
int64_t voluntarySwitchesOfThisThread();

// The bytes as lowercase hexadecimal digits, two a byte.
std::string hexText(const void *data, size_t size);

} // namespace zorvex::test
