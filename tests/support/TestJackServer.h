// A private JACK server and a recording client for the tests and the benchmarks that
// play through JACK.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace zorvex::test {

// A JACK server of its own for one test (jackd with the dummy driver, no real-time
// scheduling), under a name of its own that JACK_DEFAULT_SERVER points at while it runs.
//
// Only one such server runs at a time on the machine, whatever runs the tests: jackd
// names each client's notification socket after the client's name and the user alone,
// not after the server, so two processes opening clients of one name ("Zorvex") at the
// same moment, each against its own server, take each other's socket and one open
// fails. start() waits for a lock that every test and benchmark program shares and
// holds it until the server has stopped.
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
    // Kills the server as a crash would (SIGKILL) and waits for it, keeping its name:
    // start() then brings the same server back for the clients that knew it.
    void crash();
    // The server's process, for tests that stop and continue it (a hung server).
    pid_t pid() const { return pid_; }

private:
    void releaseLock();

    pid_t pid_ = -1;
    int lockFd_ = -1;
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

// How many output ports the program's JACK clients ("Zorvex...") have on the running
// server; 0 when no server answers.
int ZorvexJackPorts();

} // namespace zorvex::test
