// A driver without hardware: four Int32LSB outputs played on a clock thread of its
// own (or ticked by hand), with deferred processing, keeping what it played so that
// tests can read it back.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/OpenAsio/OpenAsioDrivers.h"

namespace {

constexpr int32_t DummyOutputs = 4;
constexpr int32_t MaxBufferFrames = 32768;
// What a channel keeps of what it played: 10 s, then the oldest goes.
constexpr size_t PlayedKeep = 441000;

// A driver with no hardware behind it. createBuffers gives each requested output two zeroed
// halves, and start runs a clock thread, unless the manual clock was chosen, in which case ticks
// come from future(DummyAsioTick). Each tick records the half the host filled one period earlier
// into that channel's Played, then calls bufferSwitch with the index of the other half. Tests read
// Played back through future(DummyAsioTakePlayed).
class TDummyAsioDriver final : public IAsioDriver {
public:
    int32_t init(void *) override { return 1; }
    void getDriverName(char *name) override { CopyDriverText(name, 32, "Zorvex Dummy ASIO"); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char *text) override { CopyDriverText(text, 124, "No error"); }

    // Buffers must exist first. The exchange makes a second start return ASE_OK without starting a
    // second clock thread. manual_ is read only here, so DummyAsioManualClock has to be set before
    // start.
    ASIOError start() override
    {
        if (buffers_.empty())
            return ASE_InvalidMode;
        if (started_.exchange(true))
            return ASE_OK;
        if (!manual_) {
            stopClock_ = false;
            clock_ = std::thread([this] { RunClock(); });
        }
        return ASE_OK;
    }

    // Joining here means no clock thread is still inside Tick once this returns. disposeBuffers
    // relies on that before it clears buffers_.
    ASIOError stop() override
    {
        started_ = false;
        if (clock_.joinable()) {
            stopClock_ = true;
            clock_.join();
        }
        return ASE_OK;
    }

    ASIOError getChannels(int32_t *in, int32_t *out) override
    {
        if (in)
            *in = 0;
        if (out)
            *out = DummyOutputs;
        return ASE_OK;
    }

    ASIOError getLatencies(int32_t *in, int32_t *out) override
    {
        if (in)
            *in = 0;
        if (out)
            *out = bufferSize_; // a half plays one period after it was handed over
        return ASE_OK;
    }

    ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred, int32_t *granularity) override
    {
        if (minSize)
            *minSize = 64;
        if (maxSize)
            *maxSize = MaxBufferFrames;
        if (preferred)
            *preferred = bufferSize_;
        if (granularity)
            *granularity = 1;
        return ASE_OK;
    }

    ASIOError canSampleRate(double rate) override { return rate == 44100.0 || rate == 48000.0 ? ASE_OK : ASE_NoClock; }
    ASIOError getSampleRate(double *rate) override
    {
        if (rate)
            *rate = rate_;
        return ASE_OK;
    }
    ASIOError setSampleRate(double rate) override
    {
        if (canSampleRate(rate) != ASE_OK)
            return ASE_NoClock;
        rate_ = rate;
        return ASE_OK;
    }
    // Counts every tick, including the first, which hands over a half without playing one. Three
    // ticks at 512 frames report 1536.
    ASIOError getSamplePosition(int64_t *position, int64_t *stamp) override
    {
        if (position)
            *position = ticks_.load() * bufferSize_;
        if (stamp)
            *stamp = 0;
        return ASE_OK;
    }

    ASIOError getChannelInfo(TAsioChannelInfo *info) override
    {
        if (!info || info->isInput || info->channel < 0 || info->channel >= DummyOutputs)
            return ASE_InvalidParameter;
        info->type = ASIOSTInt32LSB;
        info->channelGroup = 0;
        // A channel counts as active only when createBuffers made buffers for it.
        info->isActive = 0;
        for (const auto &b : buffers_)
            if (b.Channel == info->channel)
                info->isActive = 1;
        const char names[DummyOutputs][32] = {"Dummy Out 1", "Dummy Out 2", "Dummy Out 3", "Dummy Out 4"};
        CopyDriverText(info->name, 32, names[info->channel]);
        return ASE_OK;
    }

    ASIOError createBuffers(TAsioBufferInfo *infos, int32_t count, int32_t size, const TAsioCallbacks *callbacks) override
    {
        // Every info is checked before any state changes, so a refused call leaves no buffers
        // behind. A second call needs disposeBuffers first.
        if (!infos || count <= 0 || !callbacks || size < 64 || size > MaxBufferFrames)
            return ASE_InvalidParameter;
        if (!buffers_.empty())
            return ASE_InvalidMode;
        for (int32_t i = 0; i < count; ++i)
            if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= DummyOutputs)
                return ASE_InvalidParameter;
        bufferSize_ = size;
        callbacks_ = *callbacks;
        buffers_.resize(count);
        for (int32_t i = 0; i < count; ++i) {
            buffers_[i].Channel = infos[i].channelNum;
            for (int h = 0; h < 2; ++h) {
                buffers_[i].Half[h].assign(size, 0);
                // The host writes straight into these vectors. The pointers stay valid until
                // disposeBuffers or Release clears buffers_.
                infos[i].buffers[h] = buffers_[i].Half[h].data();
            }
        }
        // Time info is used only when the host answers 1 both to the support query and to the
        // time-info selector itself.
        timeInfo_ = callbacks_.asioMessage &&
                    callbacks_.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks_.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        // Restarts the sample position and the half alternation for the new buffers.
        ticks_ = 0;
        return ASE_OK;
    }

    ASIOError disposeBuffers() override
    {
        stop();
        buffers_.clear();
        return ASE_OK;
    }

    ASIOError controlPanel() override { return ASE_NotPresent; }

    ASIOError future(int32_t selector, void *opt) override
    {
        switch (selector) {
        case DummyAsioManualClock:
            manual_ = opt != nullptr;
            return ASE_SUCCESS;
        case DummyAsioTick:
            // Ticking by hand is refused until start has succeeded, the same as for the clock
            // thread.
            if (!started_.load())
                return ASE_InvalidMode;
            Tick();
            return ASE_SUCCESS;
        case DummyAsioSendMessage: {
            auto *m = static_cast<TDummyAsioMessage *>(opt);
            if (!m || !callbacks_.asioMessage)
                return ASE_InvalidParameter;
            m->Answer = callbacks_.asioMessage(m->Selector, m->Value, nullptr, nullptr);
            return ASE_SUCCESS;
        }
        case DummyAsioReadyCount:
            if (!opt)
                return ASE_InvalidParameter;
            *static_cast<int64_t *>(opt) = ready_.load(std::memory_order_acquire);
            return ASE_SUCCESS;
        case DummyAsioTakePlayed: {
            auto *p = static_cast<TDummyAsioPlayed *>(opt);
            if (!p)
                return ASE_InvalidParameter;
            // The clock thread appends to Played under this lock while tests drain it.
            std::lock_guard<std::mutex> lock(playedMutex_);
            p->Count = 0;
            for (auto &b : buffers_)
                if (b.Channel == p->Channel) {
                    // Takes the oldest samples, at most Capacity, and leaves the rest for the next
                    // call. With 1000 kept and a capacity of 256, Count is 256 and 744 remain.
                    const int32_t n = static_cast<int32_t>(std::min<size_t>(b.Played.size(), p->Capacity));
                    std::copy(b.Played.begin(), b.Played.begin() + n, p->Samples);
                    b.Played.erase(b.Played.begin(), b.Played.begin() + n);
                    p->Count = n;
                }
            return ASE_SUCCESS;
        }
        case DummyAsioSetBufferSize:
            // The size can change only before createBuffers, which then sets bufferSize_ to its
            // own size argument anyway.
            if (!opt || !buffers_.empty())
                return ASE_InvalidMode;
            bufferSize_ = *static_cast<int32_t *>(opt);
            return ASE_SUCCESS;
        default:
            return ASE_InvalidParameter;
        }
    }

    ASIOError outputReady() override
    {
        ready_.fetch_add(1, std::memory_order_release);
        return ASE_OK;
    }

    // Stops the clock and frees the buffers before deleting, so the driver must not be used after
    // this.
    void Release() override
    {
        disposeBuffers();
        delete this;
    }

private:
    struct TChannelBuffers {
        int32_t Channel = 0;
        std::vector<int32_t> Half[2];
        // Holds at most PlayedKeep samples; the oldest are dropped first.
        std::vector<int32_t> Played;
    };

    // One period: the half filled at the last switch plays, the other is handed over.
    void Tick()
    {
        // k is the tick count before this tick. At k=0, half 0 is handed over and nothing plays
        // yet. At k=1, half 0 plays and half 1 is handed over. At k=2, half 1 plays and half 0 is
        // handed over. Each half therefore plays one period after the host got it.
        const int64_t k = ticks_.fetch_add(1);
        const int32_t give = static_cast<int32_t>(k % 2);
        {
            std::lock_guard<std::mutex> lock(playedMutex_);
            for (auto &b : buffers_) {
                const auto &half = b.Half[1 - give];
                // On the first tick no half has been filled by the host yet, so nothing is
                // recorded.
                if (k > 0)
                    b.Played.insert(b.Played.end(), half.begin(), half.end());
                if (b.Played.size() > PlayedKeep)
                    b.Played.erase(b.Played.begin(), b.Played.begin() + (b.Played.size() - PlayedKeep));
            }
        }
        // The time-info switch is called only when createBuffers negotiated it; otherwise the
        // plain bufferSwitch is used, if the host gave one.
        if (timeInfo_ && callbacks_.bufferSwitchTimeInfo) {
            TAsioTime time;
            time.timeInfo.samplePosition = k * bufferSize_;
            time.timeInfo.sampleRate = rate_;
            callbacks_.bufferSwitchTimeInfo(&time, give, 0);
        } else if (callbacks_.bufferSwitch) {
            callbacks_.bufferSwitch(give, 0);
        }
    }

    void RunClock()
    {
        using clock = std::chrono::steady_clock;
        // Computed once per start, so a later setSampleRate changes the tick rate only after a
        // stop and start. At 512 frames and 44100 Hz the period is about 11.6 ms.
        const auto period = std::chrono::duration<double>(bufferSize_ / rate_);
        auto next = clock::now();
        while (!stopClock_.load()) {
            next += std::chrono::duration_cast<clock::duration>(period);
            // Sleeping until an absolute time keeps the time Tick takes from adding up as drift.
            std::this_thread::sleep_until(next);
            // A stop during the sleep ends the loop without one more tick.
            if (!stopClock_.load())
                Tick();
        }
    }

    double rate_ = 44100.0;
    int32_t bufferSize_ = 512;
    bool manual_ = false;
    bool timeInfo_ = false;
    TAsioCallbacks callbacks_;
    std::vector<TChannelBuffers> buffers_;
    std::mutex playedMutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopClock_{false};
    std::atomic<int64_t> ticks_{0};
    std::atomic<int64_t> ready_{0};
    std::thread clock_;
};

} // namespace

// The caller owns the driver and ends it with Release, which deletes it.
IAsioDriver *CreateDummyAsioDriver()
{
    return new TDummyAsioDriver;
}
