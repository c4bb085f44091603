#include "platform/DirectSound.h"

#include "platform/DeviceLibraries.h"
#include "platform/JackServer.h"
#include "platform/PortAudioSession.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

const TGuid KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const TGuid DSoundNullOutputGuid = {0x5A4F5256, 0x4E55, 0x4C4C, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4E}};

namespace {

struct TDeviceRecord {
    bool HasGuid = false;
    TGuid Guid;
    std::string Description;
    std::string Module;
    std::string PaName; // empty: the Null output (or a test device)
    int MaxChannels = 8;
    // A device of PortAudio's JACK host: played through a JACK client of our own that
    // connects to the ports of the JACK client this names (PortAudio's own JACK streams
    // cannot be stopped once their server has gone: they wait minutes for it).
    std::string JackClient;
};

std::mutex gMutex; // the test settings, the live Null buffers and what they played
std::optional<std::vector<TDSTestDevice>> gTestDevices;
bool gManual = false;
bool gSticky = false;
bool gPlayFails = false;
std::map<std::string, std::vector<uint8_t>> gPlayed;
// JACK devices added by name (DSoundJackDevice), under gMutex.
std::vector<TDeviceRecord> gJackDevices;

// PortAudio's name of its JACK host API, the start of its JACK devices' names.
constexpr const char *JackHostName = "JACK Audio Connection Kit";

std::string PaDeviceName(const TPortAudioLibrary &pa, int index)
{
    const PaDeviceInfo *info = pa.Pa_GetDeviceInfo(index);
    const PaHostApiInfo *api = info ? pa.Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (!info)
        return {};
    return std::string(api ? api->name : "?") + ": " + info->name;
}

std::vector<TDeviceRecord> ListDevices()
{
    std::vector<TDeviceRecord> list;
    list.push_back({false, {}, "Primary Sound Driver", "", "", 8, ""});
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gTestDevices) {
            for (const auto &d : *gTestDevices)
                list.push_back({d.HasGuid, d.Guid, d.Description, d.Module, "", 8, ""});
            return list;
        }
    }
    // The desktop's default output first (the settings' default choice, entry 1, then
    // plays where the user hears it), the other devices after it, the Null output last.
    // Without PortAudio only the Null output is offered.
    const TPortAudioLibrary *pa = PortAudioLibrary();
    TPortAudioLock paLock;
    if (pa && paLock.Held() && PortAudioInitialize(*pa)) {
        const size_t before = list.size();
        const int count = pa->Pa_GetDeviceCount();
        const int first = pa->Pa_GetDefaultOutputDevice();
        for (int k = -1; k < count; ++k) {
            const int i = k < 0 ? first : k;
            if (i < 0 || (k >= 0 && i == first))
                continue;
            const PaDeviceInfo *info = pa->Pa_GetDeviceInfo(i);
            if (!info || info->maxOutputChannels < 2)
                continue;
            TDeviceRecord r;
            r.PaName = PaDeviceName(*pa, i);
            r.HasGuid = true;
            r.Guid = GuidFromName(r.PaName);
            r.Description = r.PaName;
            r.Module = "{0.0.0.00000000}." + GuidToString(r.Guid);
            r.MaxChannels = info->maxOutputChannels;
            if (const PaHostApiInfo *api = pa->Pa_GetHostApiInfo(info->hostApi); api && api->type == paJACK)
                r.JackClient = info->name;
            list.push_back(r);
        }
        PortAudioTerminate(*pa);
        // What alsa-lib and libjack would have said about it, in one line of ours.
        if (list.size() == before && TakeNoSoundDeviceLine())
            std::fprintf(stderr, "%s\n", NoSoundDeviceLine().c_str());
    }
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (const TDeviceRecord &added : gJackDevices)
            if (std::none_of(list.begin(), list.end(), [&](const TDeviceRecord &r) { return r.PaName == added.PaName; }))
                list.push_back(added);
    }
    list.push_back({true, DSoundNullOutputGuid, "Null output", "nullout.sys", "", 8, ""});
    return list;
}

bool FormatUsable(const TDSWaveFormat &f, int maxChannels)
{
    if (f.wBitsPerSample != 16 || f.nSamplesPerSec == 0 || f.nChannels == 0 || f.nChannels > maxChannels)
        return false;
    if (f.nBlockAlign != f.nChannels * 2 || f.nAvgBytesPerSec != f.nBlockAlign * f.nSamplesPerSec)
        return false;
    if (f.wFormatTag == WAVE_FORMAT_PCM)
        return f.nChannels <= 2;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return f.cbSize >= 22 && f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
    return false;
}

// How long a buffer's stop waits for its backend to end, and its play for a JACK client
// to open. A device that does not answer within it is left to a worker of its own,
// which keeps the ring its backend reads (see TRing).
constexpr int BackendCloseWaitMs = 1500;
constexpr int BackendOpenWaitMs = 1500;

std::atomic<TDSoundStrandHook> gStrandHook{nullptr};

// A worker that outlived its caller's wait: handed to the program's list of such
// threads, or (without one) kept here, reachable to the end of the process.
void StrandWorker(const std::string &Owner, std::atomic<bool> *Ended)
{
    if (TDSoundStrandHook hook = gStrandHook.load()) {
        hook(Owner.c_str(), Ended);
        return;
    }
    std::fprintf(stderr, "Zorvex: %s did not stop within its time; what it uses is kept until the program ends\n",
                 Owner.c_str());
    static std::mutex keptLock;
    [[maybe_unused]] static std::atomic<bool> *kept[64];
    static int count = 0;
    std::lock_guard<std::mutex> guard(keptLock);
    if (count < 64)
        kept[count++] = Ended;
}

// The looping ring a buffer plays and where its backend is in it: apart from the
// buffer object, so that a backend whose ending does not finish in time keeps what its
// callback reads while the buffer itself is freed or played again.
struct TRing {
    explicit TRing(uint32_t bytes, uint32_t align) : Data(bytes, 0), Align(align) {}

    std::vector<uint8_t> Data;
    const uint32_t Align;
    std::atomic<uint32_t> Cursor{0};
    std::atomic<bool> Lost{false};
    // The device went away under the backend (its JACK server ended): nothing plays
    // until the buffer is played again on a device that is back.
    std::atomic<bool> Gone{false};
    // The JACK backend: our client, its ports (one a channel) and the library.
    jack_client_t *Client = nullptr;
    jack_port_t *Ports[8] = {};
    int PortCount = 0;
    const TJackLibrary *Jack = nullptr;

    // Plays frames from the cursor into out (or nowhere), wrapping at the end.
    void Advance(uint32_t frames, uint8_t *out)
    {
        const uint32_t size = static_cast<uint32_t>(Data.size());
        uint64_t left = static_cast<uint64_t>(frames) * Align;
        uint32_t pos = Cursor.load();
        while (left > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, size - pos));
            if (out) {
                if (Lost.load())
                    std::memset(out, 0, n);
                else
                    std::memcpy(out, Data.data() + pos, n);
                out += n;
            }
            pos = (pos + n) % size;
            left -= n;
        }
        Cursor = pos;
    }

    // Runs on JACK's process thread: the ring's 16-bit frames, one port a channel.
    static int JackProcess(jack_nframes_t frames, void *self)
    {
        auto *r = static_cast<TRing *>(self);
        float *out[8] = {};
        for (int c = 0; c < r->PortCount; ++c)
            out[c] = static_cast<float *>(r->Jack->jack_port_get_buffer(r->Ports[c], frames));
        const uint32_t size = static_cast<uint32_t>(r->Data.size());
        const bool lost = r->Lost.load();
        uint32_t pos = r->Cursor.load();
        for (jack_nframes_t f = 0; f < frames; ++f) {
            int16_t frame[8] = {};
            if (!lost)
                std::memcpy(frame, r->Data.data() + pos, r->PortCount * 2);
            for (int c = 0; c < r->PortCount; ++c)
                out[c][f] = frame[c] / 32768.0f;
            pos += r->Align;
            if (pos >= size)
                pos = 0;
        }
        r->Cursor = pos;
        return 0;
    }

    // On a thread of libjack's when the server has gone.
    static void JackGone(void *self) { static_cast<TRing *>(self)->Gone.store(true); }
};

// A backend's worker and its caller. The caller waits for Done at most its bound; when
// the bound passes first it raises Abandoned and goes on, and the worker then owns what
// it holds (the ring its backend reads) and ends what it opened by itself. Ended is
// raised as the worker leaves: the list of stranded threads watches it.
struct TBackendWork {
    std::atomic<bool> Ended{false};
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    bool Abandoned = false;
    HRESULT Result = DS_OK;

    // The worker's answer; false when its caller has gone on without it.
    bool Finish(HRESULT r)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Result = r;
        Done = true;
        Changed.notify_all();
        return !Abandoned;
    }
};

// Runs Work(TBackendWork &) on a worker and waits for it at most WaitMs: its answer, or
// nothing when the caller went on without it (the worker is then stranded as Owner).
template <typename TWork> std::optional<HRESULT> RunBounded(int WaitMs, const std::string &Owner, TWork Work)
{
    auto *w = new TBackendWork;
    std::thread worker([w, work = std::move(Work)]() mutable {
        work(*w);
        w->Ended.store(true, std::memory_order_release);
    });
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(w->Lock);
        finished = w->Changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [w] { return w->Done; });
        if (!finished)
            w->Abandoned = true;
    }
    if (!finished) {
        // The record stays with the worker (and the stranded list) to the end.
        worker.detach();
        StrandWorker(Owner, &w->Ended);
        return std::nullopt;
    }
    worker.join();
    const HRESULT result = w->Result;
    delete w;
    return result;
}

class TBuffer;
std::vector<TBuffer *> gNullBuffers; // live Null-output secondary buffers, under gMutex

class TBuffer final : public IDirectSoundBuffer {
public:
    TBuffer(const TDeviceRecord &device, bool primary, uint32_t bytes, const TDSWaveFormat *format)
        : device_(device), primary_(primary)
    {
        rings_.push_back(std::make_shared<TRing>(bytes, std::max<uint32_t>(1, format ? format->nBlockAlign : 1)));
        ring_.store(rings_.back().get());
        if (format)
            format_ = *format;
        std::lock_guard<std::mutex> lock(gMutex);
        manual_ = gManual;
        if (!primary_ && device_.PaName.empty())
            gNullBuffers.push_back(this);
    }
    ~TBuffer() override
    {
        Stop();
        std::lock_guard<std::mutex> lock(gMutex);
        gNullBuffers.erase(std::remove(gNullBuffers.begin(), gNullBuffers.end(), this), gNullBuffers.end());
    }

    HRESULT SetFormat(const TDSWaveFormat *f) override
    {
        if (!primary_)
            return DSERR_INVALIDCALL;
        if (!f)
            return DSERR_INVALIDPARAM;
        if (!FormatUsable(*f, device_.MaxChannels))
            return DSERR_BADFORMAT;
        format_ = *f;
        return DS_OK;
    }

    HRESULT Lock(uint32_t offset, uint32_t bytes, void **p1, uint32_t *b1, void **p2, uint32_t *b2,
                 uint32_t) override
    {
        if (primary_)
            return DSERR_INVALIDCALL;
        const uint32_t size = static_cast<uint32_t>(R().Data.size());
        if (!p1 || !b1 || offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        if (R().Lost.load() || R().Gone.load())
            return DSERR_BUFFERLOST;
        const uint32_t first = std::min(bytes, size - offset);
        *p1 = R().Data.data() + offset;
        *b1 = first;
        if (p2)
            *p2 = first < bytes ? R().Data.data() : nullptr;
        if (b2)
            *b2 = bytes - first;
        return DS_OK;
    }

    HRESULT Unlock(void *, uint32_t, void *, uint32_t) override { return primary_ ? DSERR_INVALIDCALL : DS_OK; }

    HRESULT GetCurrentPosition(uint32_t *play, uint32_t *write) override
    {
        if (primary_)
            return DSERR_INVALIDCALL;
        const uint32_t p = Cursor();
        if (play)
            *play = p;
        // The write cursor runs one device period ahead; the Null output has none.
        if (write)
            *write = p;
        return DS_OK;
    }

    HRESULT SetCurrentPosition(uint32_t position) override
    {
        if (primary_ || position >= R().Data.size())
            return DSERR_INVALIDPARAM;
        const uint32_t aligned = position - position % Align();
        if (OnSteadyClock() && playing_.load())
            clockStart_ = SteadyNs() - FramesToNs(aligned / Align());
        R().Cursor = aligned;
        return DS_OK;
    }

    HRESULT Play(uint32_t, uint32_t, uint32_t flags) override
    {
        if (primary_)
            return DS_OK;
        if (!(flags & DSBPLAY_LOOPING))
            return DSERR_INVALIDPARAM; // only looping play is ever asked for
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (gPlayFails && device_.PaName.empty())
                return DSERR_NODRIVER;
        }
        // Play and Stop come from one thread; the feeder may read the cursor meanwhile,
        // so the clock is set before the buffer is seen playing.
        if (playing_.load())
            return DS_OK;
        if (OnSteadyClock())
            clockStart_ = SteadyNs() - FramesToNs(R().Cursor.load() / Align());
        playing_ = true;
        stickyPlaying_ = false;
        if (!device_.JackClient.empty())
            return StartJack();
        if (!device_.PaName.empty())
            return StartPortAudio();
        return DS_OK;
    }

    HRESULT Stop() override
    {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (playing_.load() && gSticky)
                stickyPlaying_ = true;
        }
        if (!playing_.load())
            return DS_OK;
        if (OnSteadyClock())
            R().Cursor = Cursor(); // frozen where it stopped
        if (!playing_.exchange(false))
            return DS_OK;
        EndBackend();
        return DS_OK;
    }

    HRESULT Restore() override
    {
        if (R().Gone.load())
            return DSERR_BUFFERLOST; // the device is not back
        if (R().Lost.load()) {
            std::fill(R().Data.begin(), R().Data.end(), 0);
            R().Lost = false;
        }
        return DS_OK;
    }

    HRESULT GetStatus(uint32_t *status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = 0;
        // A device that went away plays nothing and has lost the buffer.
        if (R().Gone.load()) {
            *status = DSBSTATUS_BUFFERLOST;
            return DS_OK;
        }
        if (playing_.load() || stickyPlaying_.load())
            *status |= DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
        if (R().Lost.load())
            *status |= DSBSTATUS_BUFFERLOST;
        return DS_OK;
    }

    HRESULT QueryInterface8(IDirectSoundBuffer **out) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        AddRef();
        *out = this;
        return DS_OK;
    }

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override
    {
        const uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    void ManualAdvance(uint32_t frames)
    {
        if (!playing_.load() || !manual_)
            return;
        std::vector<uint8_t> played(static_cast<size_t>(frames) * Align());
        R().Advance(frames, played.data());
        auto &sink = gPlayed[GuidToString(device_.Guid)]; // caller holds gMutex
        sink.insert(sink.end(), played.begin(), played.end());
    }

    void Lose() { R().Lost = true; }
    bool Playing() const { return playing_.load(); }

private:
    uint32_t Align() const { return R().Align; }
    uint64_t Rate() const { return format_.nSamplesPerSec ? format_.nSamplesPerSec : 44100; }

    // The Null output on the real clock has no thread of its own: while it plays, its
    // cursor is worked out from the time since Play (or the last SetCurrentPosition),
    // when it is asked for.
    bool OnSteadyClock() const { return device_.PaName.empty() && !manual_; }
    static int64_t SteadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Rounded up, so that the frames of that time (rounded down) are the frames again.
    int64_t FramesToNs(uint64_t frames) const
    {
        return static_cast<int64_t>((frames * 1000000000ull + Rate() - 1) / Rate());
    }
    uint32_t Cursor() const
    {
        if (!OnSteadyClock() || !playing_.load())
            return R().Cursor.load();
        const int64_t ns = std::max<int64_t>(0, SteadyNs() - clockStart_.load());
        const uint64_t ringFrames = R().Data.size() / Align();
        // 128-bit product: a run of days at 44100 frames a second stays exact.
        const auto frames = static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * Rate() / 1000000000u);
        return static_cast<uint32_t>(frames % ringFrames * Align());
    }

    static int PaCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                          PaStreamCallbackFlags, void *ring)
    {
        static_cast<TRing *>(ring)->Advance(static_cast<uint32_t>(frames), static_cast<uint8_t *>(output));
        return paContinue;
    }

    HRESULT StartPortAudio()
    {
        pa_ = PortAudioLibrary();
        TPortAudioLock paLock;
        if (!pa_ || !paLock.Held() || !PortAudioInitialize(*pa_)) {
            playing_ = false;
            return DSERR_NODRIVER;
        }
        int index = -1;
        for (int i = 0; i < pa_->Pa_GetDeviceCount(); ++i)
            if (PaDeviceName(*pa_, i) == device_.PaName)
                index = i;
        PaStreamParameters params{};
        params.device = index;
        params.channelCount = format_.nChannels;
        params.sampleFormat = paInt16;
        params.suggestedLatency = index >= 0 ? pa_->Pa_GetDeviceInfo(index)->defaultLowOutputLatency : 0;
        if (index < 0 ||
            pa_->Pa_OpenStream(&stream_, nullptr, &params, format_.nSamplesPerSec, paFramesPerBufferUnspecified,
                               paNoFlag, PaCallback, &R()) != paNoError ||
            pa_->Pa_StartStream(stream_) != paNoError) {
            if (stream_)
                pa_->Pa_CloseStream(stream_);
            stream_ = nullptr;
            PortAudioTerminate(*pa_);
            playing_ = false;
            return DSERR_NODRIVER;
        }
        return DS_OK;
    }

    // A client of ours on the device's JACK server (the one JACK_DEFAULT_SERVER names),
    // one port a channel, each connected to the device's port of that number. It is
    // opened on a worker with a bound: a server that does not answer (stopped, or
    // swapping) leaves the opening to the worker, which closes what it opened when it
    // gets through, on a ring of its own.
    HRESULT StartJack()
    {
        const TJackLibrary *jack = JackLibrary();
        if (!jack || format_.nChannels > 8) {
            playing_ = false;
            return DSERR_NODRIVER;
        }
        std::shared_ptr<TRing> ring = rings_.back();
        const auto opened = RunBounded(
            BackendOpenWaitMs, "Opening the sound device \"" + device_.Description + "\"",
            [ring, jack, rate = format_.nSamplesPerSec, channels = int(format_.nChannels),
             target = device_.JackClient](TBackendWork &w) {
                const HRESULT r = OpenJackClient(*ring, *jack, rate, channels, target);
                if (!w.Finish(r) && r == DS_OK) {
                    jack_client_t *client = std::exchange(ring->Client, nullptr);
                    jack->jack_deactivate(client);
                    jack->jack_client_close(client);
                }
            });
        if (!opened)
            RetireRing();
        if (!opened || *opened != DS_OK) {
            playing_ = false;
            return opened ? *opened : DSERR_NODRIVER;
        }
        return DS_OK;
    }

    // On the opening worker. DSERR_BADFORMAT when the server runs at another rate.
    static HRESULT OpenJackClient(TRing &r, const TJackLibrary &jack, uint32_t rate, int channels,
                                  const std::string &target)
    {
        jack_status_t status{};
        jack_client_t *client = jack.jack_client_open("Zorvex", JackNoStartServer, &status);
        NoteJackServer(client ? TJackServerSeen::Running : TJackServerSeen::Absent);
        if (!client)
            return DSERR_NODRIVER;
        const uint32_t serverRate = jack.jack_get_sample_rate(client);
        NoteJackServerRate(serverRate);
        HRESULT result = serverRate == rate ? DS_OK : DSERR_BADFORMAT;
        r.PortCount = 0;
        for (int c = 0; result == DS_OK && c < channels; ++c) {
            const std::string name = "out_" + std::to_string(c + 1);
            r.Ports[c] = jack.jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!r.Ports[c])
                result = DSERR_NODRIVER;
            else
                ++r.PortCount;
        }
        if (result == DS_OK) {
            r.Jack = &jack;
            r.Gone = false;
            jack.jack_set_process_callback(client, TRing::JackProcess, &r);
            jack.jack_on_shutdown(client, TRing::JackGone, &r);
            if (jack.jack_activate(client) != 0)
                result = DSERR_NODRIVER;
        }
        if (result != DS_OK) {
            jack.jack_client_close(client);
            r.PortCount = 0;
            return result;
        }
        r.Client = client;
        if (const char **ports = jack.jack_get_ports(client, ("^" + RegexQuoted(target) + ":").c_str(),
                                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
            for (int c = 0; c < r.PortCount && ports[c]; ++c)
                jack.jack_connect(client, jack.jack_port_name(r.Ports[c]), ports[c]);
            jack.jack_free(ports);
        }
        return DS_OK;
    }

    static std::string RegexQuoted(const std::string &text)
    {
        std::string quoted;
        for (char c : text) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '_' && c != '-')
                quoted += '\\';
            quoted += c;
        }
        return quoted;
    }

    // Ends the stream or the JACK client on a worker and waits for it at most
    // BackendCloseWaitMs: a device that does not answer must not hang the caller. A
    // worker still inside the device when the bound passes is left running with the
    // ring (what the stream's callback reads), which it holds until the stream is
    // closed; the buffer goes on with a ring of its own.
    void EndBackend()
    {
        PaStream *stream = std::exchange(stream_, nullptr);
        jack_client_t *client = std::exchange(R().Client, nullptr);
        if (!stream && !client)
            return;
        std::shared_ptr<TRing> ring = rings_.back();
        const auto ended = RunBounded(
            BackendCloseWaitMs, "The stop of the sound device \"" + device_.Description + "\"",
            [ring, stream, client, pa = pa_](TBackendWork &w) {
                // A client whose server has gone is left as it is: its threads have ended,
                // and libjack cannot close it (with more than one client in the process
                // it crashes on that).
                if (client && !ring->Gone.load()) {
                    ring->Jack->jack_deactivate(client);
                    ring->Jack->jack_client_close(client);
                }
                // The stream's callback reads the ring until the stream is closed: PortAudio
                // is waited for here as long as another thread holds it.
                while (stream) {
                    TPortAudioLock paLock;
                    if (!paLock.Held())
                        continue;
                    pa->Pa_AbortStream(stream);
                    pa->Pa_CloseStream(stream);
                    PortAudioTerminate(*pa);
                    break;
                }
                w.Finish(DS_OK);
            });
        if (!ended)
            RetireRing();
    }

    // The ring in use is left to a backend that did not end (or open) in time: the
    // buffer goes on with a silent one of its own at the same place. Every ring stays
    // alive as long as the buffer, for a writer that locked it before.
    void RetireRing()
    {
        const TRing &old = R();
        auto fresh = std::make_shared<TRing>(static_cast<uint32_t>(old.Data.size()), old.Align);
        fresh->Cursor = old.Cursor.load();
        rings_.push_back(std::move(fresh));
        ring_.store(rings_.back().get());
    }

    TRing &R() const { return *ring_.load(); }

    TDeviceRecord device_;
    bool primary_;
    // Every ring the buffer has had (the last one in use), and the one in use, read by
    // the writer's and the player's threads.
    std::vector<std::shared_ptr<TRing>> rings_;
    std::atomic<TRing *> ring_{nullptr};
    TDSWaveFormat format_;
    bool manual_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<bool> stickyPlaying_{false};
    std::atomic<uint32_t> refs_{1};
    // The steady clock's time (ns) at which the cursor was at 0, this lap or an earlier.
    std::atomic<int64_t> clockStart_{0};
    PaStream *stream_ = nullptr;
    const TPortAudioLibrary *pa_ = nullptr; // set when a stream is made
};

class TDirectSound final : public IDirectSound {
public:
    explicit TDirectSound(const TDeviceRecord &device) : device_(device) {}

    HRESULT SetCooperativeLevel(void *, uint32_t level) override
    {
        return level == DSSCL_NORMAL || level == DSSCL_PRIORITY ? DS_OK : DSERR_INVALIDPARAM;
    }

    HRESULT CreateSoundBuffer(const TDSBufferDesc *desc, IDirectSoundBuffer **out, void *outer) override
    {
        if (outer)
            return DSERR_NOAGGREGATION;
        if (!desc || !out || desc->dwSize < 36)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat)
                return DSERR_INVALIDPARAM;
            *out = new TBuffer(device_, true, 0, nullptr);
            return DS_OK;
        }
        const TDSWaveFormat *f = desc->lpwfxFormat;
        if (!f || desc->dwBufferBytes == 0 || desc->dwBufferBytes > 0x0FFFFFFF)
            return DSERR_INVALIDPARAM;
        if (!FormatUsable(*f, device_.MaxChannels))
            return DSERR_BADFORMAT;
        if (desc->dwBufferBytes % f->nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        *out = new TBuffer(device_, false, desc->dwBufferBytes, f);
        return DS_OK;
    }

    uint32_t Release() override
    {
        delete this;
        return 0;
    }

private:
    TDeviceRecord device_;
};

} // namespace

HRESULT DirectSoundEnumerateA(TDSEnumCallback Callback, void *Context)
{
    if (!Callback)
        return DSERR_INVALIDPARAM;
    for (const auto &d : ListDevices())
        if (!Callback(d.HasGuid ? &d.Guid : nullptr, d.Description.c_str(), d.Module.c_str(), Context))
            break;
    return DS_OK;
}

HRESULT DirectSoundCreate(const TGuid *Device, IDirectSound **Out, void *Outer)
{
    if (!Out)
        return DSERR_INVALIDPARAM;
    *Out = nullptr;
    if (Outer)
        return DSERR_NOAGGREGATION;
    for (const auto &d : ListDevices()) {
        if (!d.HasGuid || (Device && !(d.Guid == *Device)))
            continue;
        *Out = new TDirectSound(d);
        return DS_OK;
    }
    return DSERR_NODRIVER;
}

bool DSoundJackDeviceName(const std::string &Description)
{
    const std::string prefix = std::string(JackHostName) + ": ";
    return Description.size() > prefix.size() && Description.compare(0, prefix.size(), prefix) == 0;
}

bool DSoundJackDevice(const std::string &Description, TGuid &Guid)
{
    const std::string prefix = std::string(JackHostName) + ": ";
    if (!DSoundJackDeviceName(Description))
        return false;
    TDeviceRecord r;
    r.PaName = Description;
    r.HasGuid = true;
    r.Guid = GuidFromName(r.PaName); // as the listed device of that name has
    r.Description = r.PaName;
    r.Module = "{0.0.0.00000000}." + GuidToString(r.Guid);
    r.JackClient = Description.substr(prefix.size());
    Guid = r.Guid;
    std::lock_guard<std::mutex> lock(gMutex);
    if (std::none_of(gJackDevices.begin(), gJackDevices.end(), [&](const TDeviceRecord &d) { return d.PaName == r.PaName; }))
        gJackDevices.push_back(r);
    return true;
}

void DSoundSetStrandHook(TDSoundStrandHook Hook)
{
    gStrandHook.store(Hook);
}

void DSoundSetTestDevices(const std::vector<TDSTestDevice> *Devices)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (Devices)
        gTestDevices = *Devices;
    else
        gTestDevices.reset();
}

void DSoundSetManualClock(bool Manual)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gManual = Manual;
}

void DSoundNullAdvance(uint32_t Frames)
{
    std::lock_guard<std::mutex> lock(gMutex);
    for (TBuffer *b : gNullBuffers)
        b->ManualAdvance(Frames);
}

std::vector<uint8_t> DSoundNullTakePlayed(const TGuid &Device)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<uint8_t> out;
    out.swap(gPlayed[GuidToString(Device)]);
    return out;
}

void DSoundNullLoseBuffers()
{
    std::lock_guard<std::mutex> lock(gMutex);
    for (TBuffer *b : gNullBuffers)
        b->Lose();
}

void DSoundNullSetStickyPlaying(bool Sticky)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gSticky = Sticky;
}

void DSoundNullSetPlayFails(bool Fails)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gPlayFails = Fails;
}

int DSoundNullPlayingCount()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<int>(std::count_if(gNullBuffers.begin(), gNullBuffers.end(),
                                          [](TBuffer *b) { return b->Playing(); }));
}
