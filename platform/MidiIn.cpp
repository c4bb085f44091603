#include "platform/MidiIn.h"
#include "platform/JackServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/DeviceLibraries.h"

#include <rtmidi/RtMidi.h> // RTMIDI_VERSION only: the library is used through its C interface
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The name our backend clients show in the ALSA and JACK graphs.
constexpr const char *kClientName = "Zorvex";
constexpr const char *kInputPortName = "MIDI In";
constexpr const char *kAlsaSequencerDevice = "/dev/snd/seq";
// How long a stop waits for a callback already running on the backend thread.
constexpr auto kQuiesceLimit = std::chrono::seconds(2);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An RtMidi input made through the C interface, freed through the library that made it.
// The C interface reports an error by clearing the wrapper's ok field. Its msg text may
// point into an exception that is gone (RtMidi 5), so it is never read.
struct TRtMidiInFree {
    const TRtMidiLibrary *rt = nullptr;
    void operator()(RtMidiWrapper *in) const
    {
        // Closing first stops the input (the ALSA thread is joined, the JACK port goes)
        // before the wrapper frees what the callback is reached through.
        if (in->ptr)
            rt->rtmidi_close_port(in);
        rt->rtmidi_in_free(in);
    }
};
using TRtMidiIn = std::unique_ptr<RtMidiWrapper, TRtMidiInFree>;

} // namespace

struct TMidiInFixtureDevice::TState {
    std::mutex mutex; // Send against open and close
    TMidiInPort *port = nullptr;
    MMRESULT failNextOpen = MMSYSERR_NOERROR;
};

struct TMidiInPort {
    TMidiInProc callback = nullptr;
    uintptr_t instance = 0;
    std::atomic<bool> started{false};
    // Deliveries in progress on the backend thread; a stop waits for it to reach 0.
    std::atomic<int> inFlight{0};
    std::atomic<int64_t> startNs{0};

    // Buffers lent by the caller: one producer (the caller's thread, midiInAddBuffer) and
    // one consumer (the backend thread), so the queue needs no lock.
    static constexpr size_t kQueueSize = 256;
    std::array<MIDIHDR *, kQueueSize> queue{};
    std::atomic<size_t> head{0};
    std::atomic<size_t> tail{0};
    // Backend thread only (or the caller's once the backend is quiet).
    MIDIHDR *filling = nullptr;
    bool inSysex = false;

    TRtMidiIn rtmidi;
    TMidiInFixtureDevice::TState *fixture = nullptr;

    bool Push(MIDIHDR *h)
    {
        const size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == kQueueSize)
            return false;
        queue[t % kQueueSize] = h;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }

    MIDIHDR *Pop()
    {
        const size_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire))
            return nullptr;
        MIDIHDR *header = queue[h % kQueueSize];
        head.store(h + 1, std::memory_order_release);
        return header;
    }

    bool HasQueued() const
    {
        return filling != nullptr || head.load(std::memory_order_acquire) != tail.load(std::memory_order_acquire);
    }

    void ReturnHeader(MIDIHDR *h, uint32_t time)
    {
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        callback(this, MIM_LONGDATA, instance, reinterpret_cast<uintptr_t>(h), time);
    }

    // Backend thread. Copies system-exclusive bytes into the lent buffers, handing each
    // back when it is full or the message has ended; without a buffer the bytes are lost.
    void DeliverSysex(const uint8_t *bytes, size_t n, uint32_t time)
    {
        size_t offset = 0;
        while (offset < n) {
            MIDIHDR *h = filling ? filling : Pop();
            if (!h)
                break;
            filling = h;
            const size_t room = h->dwBufferLength - h->dwBytesRecorded;
            const size_t count = std::min(room, n - offset);
            std::memcpy(h->lpData + h->dwBytesRecorded, bytes + offset, count);
            h->dwBytesRecorded += static_cast<uint32_t>(count);
            offset += count;
            const bool ended = offset == n && bytes[n - 1] == 0xF7;
            if (h->dwBytesRecorded == h->dwBufferLength || ended) {
                filling = nullptr;
                ReturnHeader(h, time);
            }
        }
        inSysex = bytes[n - 1] != 0xF7;
    }

    // Backend thread: one complete message (or a piece of a long system-exclusive one).
    void Deliver(const uint8_t *bytes, size_t n, uint32_t time)
    {
        inFlight.fetch_add(1);
        if (started.load() && n > 0) {
            if (bytes[0] == 0xF0 || (inSysex && bytes[0] < 0x80)) {
                DeliverSysex(bytes, n, time);
            } else if (bytes[0] >= 0x80) {
                uint32_t packed = bytes[0];
                if (n > 1)
                    packed |= uint32_t(bytes[1]) << 8;
                if (n > 2)
                    packed |= uint32_t(bytes[2]) << 16;
                callback(this, MIM_DATA, instance, packed, time);
            }
        }
        inFlight.fetch_sub(1);
    }

    uint32_t TimeStamp() const
    {
        return static_cast<uint32_t>((NowNs() - startNs.load()) / 1000000);
    }

    // Caller's thread: no delivery runs after this returns (bounded wait).
    void Quiesce()
    {
        started.store(false);
        const auto deadline = std::chrono::steady_clock::now() + kQuiesceLimit;
        while (inFlight.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

namespace {

// Runs on RtMidi's thread (the JACK process thread or the ALSA input thread).
void OnRtMidiMessage(double, const unsigned char *message, size_t size, void *user)
{
    auto *port = static_cast<TMidiInPort *>(user);
    if (message && size > 0)
        port->Deliver(message, size, port->TimeStamp());
}

struct TDeviceEntry {
    RtMidiApi api = RTMIDI_API_UNSPECIFIED;
    std::string name;
    TMidiInFixtureDevice::TState *fixture = nullptr;
    bool gone = false; // a fixture device that no longer exists
};

std::mutex g_devicesMutex;
std::vector<TDeviceEntry> g_devices;
bool g_listed = false;
bool g_prefetched = false; // the list is fresh from midiInPrefetchDevices
std::vector<std::pair<std::string, TMidiInFixtureDevice::TState *>> g_fixtures;

bool ApiCompiled(const TRtMidiLibrary &rt, RtMidiApi api)
{
    RtMidiApi apis[RTMIDI_API_NUM];
    const int count = std::clamp(rt.rtmidi_get_compiled_api(apis, RTMIDI_API_NUM), 0, int(RTMIDI_API_NUM));
    return std::find(apis, apis + count, api) != apis + count;
}

// A backend that cannot be reached (no ALSA sequencer, no JACK server) lists nothing.
TRtMidiIn MakeRtMidiIn(const TRtMidiLibrary &rt, RtMidiApi api)
{
    if (!ApiCompiled(rt, api))
        return {};
    // Without the kernel's sequencer device there is no ALSA MIDI to ask.
    if (api == RTMIDI_API_LINUX_ALSA && access(kAlsaSequencerDevice, F_OK) != 0)
        return {};
    TRtMidiIn in(rt.rtmidi_in_create(api, kClientName, 1024), TRtMidiInFree{&rt});
    if (!in || !in->ok || !in->ptr)
        return {};
    if (rt.rtmidi_in_get_current_api(in.get()) != api || !in->ok)
        return {};
    return in;
}

// The name of a port, false when RtMidi reports an error. The C interface answers the
// length first and then fills a buffer of that length.
bool RtMidiPortName(const TRtMidiLibrary &rt, RtMidiWrapper *in, unsigned index, std::string &name)
{
    int size = 0;
    if (rt.rtmidi_get_port_name(in, index, nullptr, &size) < 0 || !in->ok || size <= 0)
        return false;
    std::string buffer(size_t(size), '\0');
    if (rt.rtmidi_get_port_name(in, index, buffer.data(), &size) < 0 || !in->ok)
        return false;
    name.assign(buffer.c_str());
    return true;
}

// The JACK MIDI sources, listed as RtMidi's JACK input lists them (every MIDI output port
// of the graph, by its full name, in the server's order), so that midiInOpen finds each
// through RtMidi. They are asked for through one client of our own that is never
// activated, because RtMidi's JACK input connects when it is made and, when that failed,
// once more for the count: each connection that fails for want of a server costs a few
// milliseconds (libjack starts and stops a helper thread), and start-up waits for this list.
std::vector<std::string> JackMidiSources(const TRtMidiLibrary &rt)
{
    std::vector<std::string> names;
    if (!ApiCompiled(rt, RTMIDI_API_UNIX_JACK))
        return names; // what RtMidi cannot open is not listed
    const TJackLibrary *jack = JackLibrary();
    if (!jack)
        return names;
    jack_status_t status;
    jack_client_t *client = jack->jack_client_open(kClientName, JackNoStartServer, &status);
    NoteJackServer(client                        ? TJackServerSeen::Running
                   : (status & JackServerFailed) ? TJackServerSeen::Absent
                                                 : TJackServerSeen::Unknown);
    if (!client)
        return names;
    if (const char **ports = jack->jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
        for (size_t i = 0; ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack->jack_free(ports);
    }
    jack->jack_client_close(client);
    return names;
}

// Pre: g_devicesMutex is held. A prefetch (start-up) does not ask JACK again when a
// look made just before found no server (JackServer.h); any later listing asks.
void ListDevices(bool Prefetch = false)
{
    std::vector<TDeviceEntry> devices;
    // Without RtMidi (or libjack) there are no real devices; the fixtures remain.
    if (const TRtMidiLibrary *rt = RtMidiLibrary()) {
        if (TRtMidiIn alsa = MakeRtMidiIn(*rt, RTMIDI_API_LINUX_ALSA)) {
            const unsigned count = rt->rtmidi_get_port_count(alsa.get());
            std::string name;
            for (unsigned i = 0; alsa->ok && i < count; ++i)
                if (RtMidiPortName(*rt, alsa.get(), i, name) && !name.empty())
                    devices.push_back({RTMIDI_API_LINUX_ALSA, name, nullptr, false});
        }
        if (!Prefetch || LastJackServerSeen() != TJackServerSeen::Absent)
            for (std::string &name : JackMidiSources(*rt))
                if (!name.empty())
                    devices.push_back({RTMIDI_API_UNIX_JACK, std::move(name), nullptr, false});
    }
    for (const auto &[name, state] : g_fixtures)
        devices.push_back({RTMIDI_API_UNSPECIFIED, name, state, false});
    g_devices = std::move(devices);
    g_listed = true;
}

// The version we were built against; the soname holds the library to that series.
uint32_t RtMidiVersion()
{
    unsigned major = 0, minor = 0;
    if (std::sscanf(RTMIDI_VERSION, "%u.%u", &major, &minor) < 1)
        return 0;
    return (major << 8) | (minor & 0xFF);
}

} // namespace

unsigned midiInGetNumDevs()
{
    std::lock_guard lock(g_devicesMutex);
    if (!g_prefetched)
        ListDevices();
    g_prefetched = false;
    return static_cast<unsigned>(g_devices.size());
}

void midiInPrefetchDevices()
{
    std::lock_guard lock(g_devicesMutex);
    ListDevices(true);
    g_prefetched = true;
}

MMRESULT midiInGetDevCapsA(unsigned deviceId, MIDIINCAPSA *caps)
{
    if (!caps)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(g_devicesMutex);
    if (!g_listed)
        ListDevices();
    if (deviceId >= g_devices.size())
        return MMSYSERR_BADDEVICEID;
    const TDeviceEntry &e = g_devices[deviceId];
    caps->wMid = 0;
    caps->wPid = static_cast<uint16_t>(e.api); // which backend serves the device
    caps->vDriverVersion = RtMidiVersion();
    caps->szPname = e.name;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(HMIDIIN *device, unsigned deviceId, TMidiInProc callback, uintptr_t instance, uint32_t flags)
{
    if (!device)
        return MMSYSERR_INVALPARAM;
    *device = nullptr;
    if (flags != CALLBACK_FUNCTION || !callback)
        return MMSYSERR_INVALFLAG;

    std::lock_guard lock(g_devicesMutex);
    if (!g_listed)
        ListDevices();
    if (deviceId >= g_devices.size() || g_devices[deviceId].gone)
        return MMSYSERR_BADDEVICEID;
    const TDeviceEntry entry = g_devices[deviceId];

    auto port = std::make_unique<TMidiInPort>();
    port->callback = callback;
    port->instance = instance;
    if (entry.fixture) {
        std::lock_guard fixtureLock(entry.fixture->mutex);
        if (entry.fixture->failNextOpen != MMSYSERR_NOERROR) {
            const MMRESULT code = entry.fixture->failNextOpen;
            entry.fixture->failNextOpen = MMSYSERR_NOERROR;
            return code;
        }
        if (entry.fixture->port)
            return MMSYSERR_ALLOCATED;
        entry.fixture->port = port.get();
        port->fixture = entry.fixture;
    } else {
        const TRtMidiLibrary *rt = RtMidiLibrary();
        TRtMidiIn in = rt ? MakeRtMidiIn(*rt, entry.api) : TRtMidiIn();
        if (!in)
            return MMSYSERR_NODRIVER;
        // Everything reaches the component, which does its own filtering.
        rt->rtmidi_in_ignore_types(in.get(), false, false, false);
        rt->rtmidi_in_set_callback(in.get(), &OnRtMidiMessage, port.get());
        const unsigned count = in->ok ? rt->rtmidi_get_port_count(in.get()) : 0;
        if (!in->ok)
            return MMSYSERR_NODRIVER;
        unsigned index = count;
        std::string name;
        for (unsigned i = 0; i < count; ++i) {
            if (!RtMidiPortName(*rt, in.get(), i, name)) {
                if (!in->ok)
                    return MMSYSERR_NODRIVER;
                continue;
            }
            if (name == entry.name) {
                index = i;
                break;
            }
        }
        if (index == count)
            return MMSYSERR_BADDEVICEID; // unplugged since it was listed
        rt->rtmidi_open_port(in.get(), index, kInputPortName);
        if (!in->ok)
            return MMSYSERR_NODRIVER;
        port->rtmidi = std::move(in);
    }
    callback(port.get(), MIM_OPEN, instance, 0, 0);
    *device = port.release();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN device, MIDIHDR *header, unsigned headerSize)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(MIDIHDR) || !header->lpData || header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN device, MIDIHDR *header, unsigned headerSize)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN device, MIDIHDR *header, unsigned headerSize)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    if (!device->Push(header)) {
        header->dwFlags &= ~MHDR_INQUEUE;
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    device->startNs.store(NowNs());
    device->started.store(true);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    device->Quiesce();
    // A partly filled buffer goes back as it is.
    if (MIDIHDR *h = device->filling) {
        device->filling = nullptr;
        device->ReturnHeader(h, 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    device->Quiesce();
    if (MIDIHDR *h = device->filling) {
        device->filling = nullptr;
        device->ReturnHeader(h, 0);
    }
    while (MIDIHDR *h = device->Pop())
        device->ReturnHeader(h, 0);
    device->inSysex = false;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (device->HasQueued())
        return MIDIERR_STILLPLAYING;
    device->Quiesce();
    // Freeing the RtMidi input stops its thread before the port goes away.
    device->rtmidi.reset();
    if (TMidiInFixtureDevice::TState *fixture = device->fixture) {
        std::lock_guard lock(fixture->mutex);
        fixture->port = nullptr;
    }
    device->callback(device, MIM_CLOSE, device->instance, 0, 0);
    delete device;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInGetErrorTextA(MMRESULT code, std::string *text)
{
    struct TErrorText {
        MMRESULT code;
        const char *text;
    };
    static constexpr TErrorText kTexts[] = {
        {MMSYSERR_NOERROR, "No error."},
        {MMSYSERR_ERROR, "Unspecified MIDI input error."},
        {MMSYSERR_BADDEVICEID, "The MIDI input device number is out of range, or the device is gone."},
        {MMSYSERR_ALLOCATED, "The MIDI input device is already in use."},
        {MMSYSERR_INVALHANDLE, "The MIDI input handle is not valid."},
        {MMSYSERR_NODRIVER, "No MIDI system could be reached (neither the ALSA sequencer nor a JACK server)."},
        {MMSYSERR_NOMEM, "Not enough memory for the MIDI input."},
        {MMSYSERR_INVALFLAG, "An invalid flag was passed to the MIDI input."},
        {MMSYSERR_INVALPARAM, "An invalid parameter was passed to the MIDI input."},
        {MIDIERR_UNPREPARED, "The MIDI buffer header has not been prepared."},
        {MIDIERR_STILLPLAYING, "MIDI buffers are still queued with the device."},
    };
    for (const TErrorText &t : kTexts)
        if (t.code == code) {
            if (text)
                *text = std::string(t.text).substr(0, 127);
            return MMSYSERR_NOERROR;
        }
    if (text)
        text->clear();
    return MMSYSERR_BADERRNUM;
}

// ---- Fixture device ------------------------------------------------------------------

TMidiInFixtureDevice::TMidiInFixtureDevice(std::string name)
    : name_(std::move(name)), state_(std::make_unique<TState>())
{
    std::lock_guard lock(g_devicesMutex);
    g_fixtures.emplace_back(name_, state_.get());
    g_prefetched = false; // a list made before it lacks it
}

TMidiInFixtureDevice::~TMidiInFixtureDevice()
{
    std::lock_guard lock(g_devicesMutex);
    g_fixtures.erase(std::remove_if(g_fixtures.begin(), g_fixtures.end(),
                                    [this](const auto &f) { return f.second == state_.get(); }),
                     g_fixtures.end());
    g_prefetched = false;
    for (TDeviceEntry &e : g_devices)
        if (e.fixture == state_.get()) {
            e.fixture = nullptr;
            e.gone = true;
        }
    std::lock_guard fixtureLock(state_->mutex);
    if (state_->port)
        state_->port->fixture = nullptr;
}

bool TMidiInFixtureDevice::Send(const std::vector<uint8_t> &message, uint32_t timeStamp)
{
    std::lock_guard lock(state_->mutex);
    TMidiInPort *port = state_->port;
    if (!port || !port->started.load())
        return false;
    port->Deliver(message.data(), message.size(), timeStamp);
    return true;
}

bool TMidiInFixtureDevice::IsOpen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->port != nullptr;
}

void TMidiInFixtureDevice::FailNextOpen(MMRESULT code)
{
    std::lock_guard lock(state_->mutex);
    state_->failNextOpen = code;
}

// ---- Hidden message window -----------------------------------------------------------

TMidiMessageWindow::TMidiMessageWindow(std::vector<unsigned> messages, TWindowProc windowProc)
    : messages_(std::move(messages)), windowProc_(std::move(windowProc))
{
    if (messages_.size() > kMaxMessages)
        messages_.resize(kMaxMessages);
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ >= 0 && QCoreApplication::instance()) {
        notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Dispatch(); });
    }
}

TMidiMessageWindow::~TMidiMessageWindow()
{
    notifier_.reset();
    if (eventFd_ >= 0)
        close(eventFd_);
}

bool TMidiMessageWindow::Post(unsigned message) noexcept
{
    for (size_t i = 0; i < messages_.size(); ++i)
        if (messages_[i] == message) {
            posted_[i].fetch_add(1, std::memory_order_release);
            if (eventFd_ >= 0) {
                const uint64_t one = 1;
                [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
            }
            return true;
        }
    return false;
}

void TMidiMessageWindow::Dispatch()
{
    if (eventFd_ >= 0) {
        uint64_t value;
        [[maybe_unused]] ssize_t got = read(eventFd_, &value, sizeof value);
    }
    for (size_t i = 0; i < messages_.size(); ++i) {
        const uint32_t count = posted_[i].exchange(0, std::memory_order_acquire);
        for (uint32_t k = 0; k < count; ++k)
            if (windowProc_)
                windowProc_(messages_[i]);
    }
}
