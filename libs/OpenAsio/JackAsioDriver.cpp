// The JACK driver: one output channel per physical playback port of the running JACK
// server, a buffer of one JACK period, 44100 Hz only (JACK's rate is the server's).
// It never starts a server. Buffer switches run directly on JACK's process thread,
// so what the host fills in one cycle leaves in that same cycle.
#include <jack/jack.h>

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/OpenAsio/OpenAsioDrivers.h"

namespace {

// JACK hands a port's buffer between the clients that use it, one after the other in
// a cycle and from cycle to cycle, in the order its server keeps through shared memory
// that ThreadSanitizer cannot see; under the checker each use takes the buffer over
// from the one before and hands it on (the readers of our ports do the same).
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void TakePortBufferOver(void *buffer) { __tsan_acquire(buffer); }
inline void HandPortBufferOn(void *buffer) { __tsan_release(buffer); }
#else
inline void TakePortBufferOver(void *) {}
inline void HandPortBufferOn(void *) {}
#endif

// How long the driver waits for JACK's process thread to leave our callback before it
// gives the ports' buffers up; a cycle takes a few milliseconds.
constexpr auto ProcessLeaveWait = std::chrono::milliseconds(1000);

class TJackAsioDriver final : public IAsioDriver {
public:
    int32_t init(void *) override
    {
        if (client_)
            return 1;
        jack_status_t status;
        client_ = jack_client_open("Zorvex", JackNoStartServer, &status);
        if (!client_)
            return 0;
        if (const char **ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsPhysical | JackPortIsInput)) {
            for (int i = 0; ports[i]; ++i)
                physical_.emplace_back(ports[i]);
            jack_free(ports);
        }
        jack_on_shutdown(client_, OnShutdown, this);
        jack_set_process_callback(client_, Process, this);
        jack_set_buffer_size_callback(client_, OnBufferSize, this);
        return 1;
    }

    void getDriverName(char *name) override { CopyDriverText(name, 32, "Zorvex JACK ASIO"); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char *text) override
    {
        CopyDriverText(text, 124, client_ ? (gone_ ? "The JACK server has gone" : "No error") : "No JACK server");
    }

    ASIOError start() override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        if (ports_.empty())
            return ASE_InvalidMode;
        if (started_.load())
            return ASE_OK;
        if (jack_activate(client_) != 0)
            return ASE_HWMalfunction;
        active_ = true;
        for (auto &p : ports_)
            jack_connect(client_, jack_port_name(p.Port), physical_[p.Channel].c_str());
        started_ = true;
        return ASE_OK;
    }

    ASIOError stop() override
    {
        started_ = false;
        if (active_ && client_ && !gone_) {
            // Deactivating ends JACK's thread for us, and would wait for it: only once it
            // is out of the host's switch (from now on a cycle only writes silence).
            if (!WaitOutOfCallback()) {
                processStuck_ = true;
                return ASE_OK;
            }
            jack_deactivate(client_);
        }
        active_ = false;
        return ASE_OK;
    }

    ASIOError getChannels(int32_t *in, int32_t *out) override
    {
        if (!client_)
            return ASE_NotPresent;
        if (in)
            *in = 0;
        if (out)
            *out = static_cast<int32_t>(physical_.size());
        return ASE_OK;
    }

    ASIOError getLatencies(int32_t *in, int32_t *out) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        if (in)
            *in = 0;
        if (out) {
            // Our ports feed the physical ports directly: their playback latency is ours.
            jack_latency_range_t range{0, 0};
            if (!physical_.empty())
                if (jack_port_t *p = jack_port_by_name(client_, physical_[0].c_str()))
                    jack_port_get_latency_range(p, JackPlaybackLatency, &range);
            *out = static_cast<int32_t>(range.max);
        }
        return ASE_OK;
    }

    ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred, int32_t *granularity) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        const int32_t period = static_cast<int32_t>(jack_get_buffer_size(client_));
        if (minSize)
            *minSize = period;
        if (maxSize)
            *maxSize = period;
        if (preferred)
            *preferred = period;
        if (granularity)
            *granularity = 0;
        return ASE_OK;
    }

    ASIOError canSampleRate(double rate) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        return rate == 44100.0 && jack_get_sample_rate(client_) == 44100 ? ASE_OK : ASE_NoClock;
    }
    ASIOError getSampleRate(double *rate) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        if (rate)
            *rate = jack_get_sample_rate(client_);
        return ASE_OK;
    }
    ASIOError setSampleRate(double rate) override { return canSampleRate(rate); }

    ASIOError getSamplePosition(int64_t *position, int64_t *stamp) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        if (position)
            *position = jack_frame_time(client_);
        if (stamp)
            *stamp = static_cast<int64_t>(jack_get_time());
        return ASE_OK;
    }

    ASIOError getChannelInfo(TAsioChannelInfo *info) override
    {
        if (!info || info->isInput || info->channel < 0 || info->channel >= static_cast<int32_t>(physical_.size()))
            return ASE_InvalidParameter;
        info->type = ASIOSTFloat32LSB;
        info->channelGroup = 0;
        info->isActive = 0;
        for (const auto &p : ports_)
            if (p.Channel == info->channel)
                info->isActive = 1;
        const std::string &full = physical_[info->channel];
        const size_t colon = full.find(':');
        CopyDriverText(info->name, 32, colon == std::string::npos ? full.c_str() : full.c_str() + colon + 1);
        return ASE_OK;
    }

    ASIOError createBuffers(TAsioBufferInfo *infos, int32_t count, int32_t size, const TAsioCallbacks *callbacks) override
    {
        if (!client_ || gone_)
            return ASE_NotPresent;
        if (!infos || count <= 0 || !callbacks)
            return ASE_InvalidParameter;
        if (!ports_.empty())
            return ASE_InvalidMode;
        if (size != static_cast<int32_t>(jack_get_buffer_size(client_)))
            return ASE_InvalidMode;
        for (int32_t i = 0; i < count; ++i)
            if (infos[i].isInput || infos[i].channelNum < 0 ||
                infos[i].channelNum >= static_cast<int32_t>(physical_.size()))
                return ASE_InvalidParameter;
        callbacks_ = *callbacks;
        bufferSize_ = size;
        ports_.resize(count);
        for (int32_t i = 0; i < count; ++i) {
            TPort &p = ports_[i];
            p.Channel = infos[i].channelNum;
            const std::string name = "out_" + std::to_string(p.Channel + 1);
            p.Port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            for (int h = 0; h < 2; ++h) {
                p.Half[h].assign(size, 0.0f);
                infos[i].buffers[h] = p.Half[h].data();
            }
            if (!p.Port) {
                disposeBuffers();
                return ASE_NoMemory;
            }
        }
        timeInfo_ = callbacks_.asioMessage &&
                    callbacks_.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks_.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        half_ = 0;
        // From here on the process callback may use the ports (and what was set above).
        portsLive_.store(true, std::memory_order_seq_cst);
        return ASE_OK;
    }

    ASIOError disposeBuffers() override
    {
        stop();
        if (!LeaveProcess()) {
            // JACK's thread is still in our callback: its ports and buffers stay with it
            // (and the driver is kept at its release).
            std::fprintf(stderr, "Zorvex JACK ASIO: the process callback did not return in time; "
                                 "its buffers are kept until the program ends\n");
            processStuck_ = true;
            return ASE_OK;
        }
        if (client_ && !gone_)
            for (auto &p : ports_)
                if (p.Port)
                    jack_port_unregister(client_, p.Port);
        ports_.clear();
        return ASE_OK;
    }

    ASIOError controlPanel() override { return ASE_NotPresent; }
    ASIOError future(int32_t, void *) override { return ASE_InvalidParameter; }
    ASIOError outputReady() override { return ASE_OK; }

    void Release() override
    {
        disposeBuffers();
        if (processStuck_) {
            // Closing would wait for JACK's thread, still in our callback, and the
            // callback still uses this object: the client and the driver are kept.
            KeepForever(this);
            return;
        }
        // Closing the client ends JACK's threads for it: no callback runs after this.
        // A client whose server has gone has no threads left, and libjack cannot close
        // it (with more than one client in the process it crashes on that): it is left.
        if (client_ && !gone_)
            jack_client_close(client_);
        client_ = nullptr;
        delete this;
    }

private:
    struct TPort {
        int32_t Channel = 0;
        jack_port_t *Port = nullptr;
        std::vector<float> Half[2];
    };

    // Closes the ports to the process callback and waits (bounded) until JACK's thread
    // is out of it: the flag is lowered before inProcess_ is looked at, and the callback
    // raises inProcess_ before it looks at the flag, so one always sees the other.
    bool LeaveProcess()
    {
        portsLive_.store(false, std::memory_order_seq_cst);
        return WaitOutOfCallback();
    }

    bool WaitOutOfCallback()
    {
        if (processStuck_)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + ProcessLeaveWait;
        while (inProcess_.load(std::memory_order_seq_cst)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // What a callback that would not return still uses: reachable to the end.
    static void KeepForever(void *Kept)
    {
        static std::mutex lock;
        [[maybe_unused]] static void *kept[64];
        static int count = 0;
        std::lock_guard<std::mutex> guard(lock);
        if (count < 64)
            kept[count++] = Kept;
    }

    // Runs on JACK's process thread.
    static int Process(jack_nframes_t frames, void *self)
    {
        auto *d = static_cast<TJackAsioDriver *>(self);
        // JACK cancels its thread (at once) when the client is deactivated; stop() does
        // that only once the thread is out of the host's switch, and the guard lowers
        // the flag even when the cancel lands in the silence below.
        struct TInProcess {
            std::atomic<bool> &F;
            explicit TInProcess(std::atomic<bool> &f) : F(f) { F.store(true, std::memory_order_seq_cst); }
            ~TInProcess() { F.store(false, std::memory_order_release); }
        };
        {
            TInProcess inProcess(d->inProcess_);
            if (d->portsLive_.load(std::memory_order_seq_cst))
                d->ProcessPorts(frames);
        }
        return 0;
    }

    // Runs on JACK's process thread while the ports are live.
    void ProcessPorts(jack_nframes_t frames)
    {
        TJackAsioDriver *d = this;
        // JACK's thread is not ours, but the host's mixing runs on it: no denormals.
        _mm_setcsr(_mm_getcsr() | 0x8040);
        const bool play = d->started_.load() && static_cast<int32_t>(frames) == d->bufferSize_;
        if (play) {
            const int32_t half = d->half_;
            if (d->timeInfo_ && d->callbacks_.bufferSwitchTimeInfo) {
                TAsioTime time;
                time.timeInfo.samplePosition = jack_last_frame_time(d->client_);
                time.timeInfo.sampleRate = jack_get_sample_rate(d->client_);
                d->callbacks_.bufferSwitchTimeInfo(&time, half, 1);
            } else if (d->callbacks_.bufferSwitch) {
                d->callbacks_.bufferSwitch(half, 1);
            }
            for (auto &p : d->ports_) {
                void *out = jack_port_get_buffer(p.Port, frames);
                TakePortBufferOver(out);
                std::memcpy(out, p.Half[half].data(), frames * sizeof(float));
                HandPortBufferOn(out);
            }
            d->half_ = 1 - half;
        } else {
            for (auto &p : d->ports_) {
                void *out = jack_port_get_buffer(p.Port, frames);
                TakePortBufferOver(out);
                std::memset(out, 0, frames * sizeof(float));
                HandPortBufferOn(out);
            }
        }
    }

    static int OnBufferSize(jack_nframes_t frames, void *self)
    {
        auto *d = static_cast<TJackAsioDriver *>(self);
        // The host's callbacks are known (and published) only while the ports are live.
        if (d->portsLive_.load() && static_cast<int32_t>(frames) != d->bufferSize_ && d->callbacks_.asioMessage)
            d->callbacks_.asioMessage(kAsioBufferSizeChange, static_cast<int32_t>(frames), nullptr, nullptr);
        return 0;
    }

    // The server has gone: the host must open the driver again.
    static void OnShutdown(void *self)
    {
        auto *d = static_cast<TJackAsioDriver *>(self);
        d->gone_ = true;
        d->started_ = false;
        if (d->portsLive_.load() && d->callbacks_.asioMessage)
            d->callbacks_.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    jack_client_t *client_ = nullptr;
    std::vector<std::string> physical_;
    std::vector<TPort> ports_;
    TAsioCallbacks callbacks_;
    int32_t bufferSize_ = 0;
    int32_t half_ = 0;
    bool timeInfo_ = false;
    bool active_ = false;
    std::atomic<bool> started_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> portsLive_{false};
    std::atomic<bool> inProcess_{false};
    bool processStuck_ = false;
};

} // namespace

IAsioDriver *CreateJackAsioDriver()
{
    return new TJackAsioDriver;
}
