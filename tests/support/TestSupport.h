// Small helpers shared by the tests: temporary folders, environment overrides, whole
// files, outside tools that make fixtures, canonical WAV files and a private JACK server.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct _jack_client;
struct _jack_port;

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

std::vector<uint8_t> readFile(const std::filesystem::path &p);
void writeFile(const std::filesystem::path &p, const std::vector<uint8_t> &bytes);
void writeFile(const std::filesystem::path &p, const std::string &text);

// True when a program of that name is on PATH.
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

// A JACK server of its own for one test (jackd with the dummy driver, no real-time
// scheduling), under a name of its own that JACK_DEFAULT_SERVER points at while it runs.
class TestJackServer {
public:
    TestJackServer() = default;
    ~TestJackServer();
    TestJackServer(const TestJackServer &) = delete;
    TestJackServer &operator=(const TestJackServer &) = delete;
    // Starts the server and waits (at most a few seconds) until clients can connect.
    bool start(int rate = 44100, int period = 256);
    // Kills the server (SIGKILL when kill is true, else SIGTERM) and waits for it.
    void stop(bool kill = false);
    const std::string &name() const { return name_; }
    bool running() const { return pid_ > 0; }

private:
    void releaseSlot();

    pid_t pid_ = -1;
    int slotFd_ = -1;
    std::string name_;
    std::string oldServer_;
    bool hadOldServer_ = false;
};

// A JACK client with two input ports that records what reaches them, from the first
// cycle after it is made until its buffers are full. For tests that compare what our
// outputs played frame by frame.
class TestJackRecorder {
public:
    explicit TestJackRecorder(size_t frames);
    ~TestJackRecorder();
    TestJackRecorder(const TestJackRecorder &) = delete;
    TestJackRecorder &operator=(const TestJackRecorder &) = delete;

    ::_jack_client *Client() const { return client_; }
    // Connects the first output port whose name matches the pattern (a JACK port
    // regular expression) to input channel 0 or 1.
    bool ConnectFrom(const char *pattern, int channel);
    // Connects the first two audio outputs that are neither physical nor ours.
    bool ConnectPlayer();
    int64_t Count() const { return count_.load(); }
    const std::vector<float> &Samples(int channel) const { return samples_[channel]; }

private:
    static int Process(uint32_t frames, void *self);

    ::_jack_client *client_ = nullptr;
    ::_jack_port *in_[2] = {};
    std::vector<float> samples_[2];
    std::atomic<int64_t> count_{0};
};

} // namespace zorvex::test
