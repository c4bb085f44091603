#include "platform/DeviceLibraries.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace {

// One attempt to load a library: made at its first use (again after a test changed the
// sonames). Usable and Why are written inside the once; Tried publishes them.
template <typename TTable> struct TLoad {
    explicit TLoad(std::string soname) : Soname(std::move(soname)) {}
    const std::string Soname;
    std::once_flag Once;
    TTable Table;
    bool Usable = false;
    std::string Why; // the loader's reason when it is not usable
    std::atomic<bool> Tried{false};
};

template <typename TTable> struct TSlot {
    TSlot(const char *soname, const char *package, const char *lost) : Soname(soname), Package(package), Lost(lost)
    {
    }
    const char *Soname;  // the one we were built against
    const char *Package; // the Debian package that holds it
    const char *Lost;    // what the program offers without it, as "no ..."
    std::string TestSoname;
    std::atomic<TLoad<TTable> *> Current{nullptr};
    std::mutex Mutex; // making a load record
    std::vector<std::unique_ptr<TLoad<TTable>>> Records; // every one made: tables stay valid

    TLoad<TTable> &Record()
    {
        if (TLoad<TTable> *load = Current.load(std::memory_order_acquire))
            return *load;
        std::lock_guard lock(Mutex);
        if (TLoad<TTable> *load = Current.load(std::memory_order_acquire))
            return *load;
        Records.push_back(std::make_unique<TLoad<TTable>>(TestSoname.empty() ? Soname : TestSoname));
        Current.store(Records.back().get(), std::memory_order_release);
        return *Records.back();
    }

    void UseSoname(const char *soname)
    {
        std::lock_guard lock(Mutex);
        TestSoname = soname ? soname : "";
        Current.store(nullptr, std::memory_order_release);
    }

    // The record of a load that was tried and failed, or null.
    const TLoad<TTable> *Failed() const
    {
        const TLoad<TTable> *load = Current.load(std::memory_order_acquire);
        if (!load || !load->Tried.load(std::memory_order_acquire) || load->Usable)
            return nullptr;
        return load;
    }
};

// Made at first use and never freed: a probe thread left running at exit may still use
// its library.
TSlot<TPortAudioLibrary> &PortAudioSlot()
{
    static auto *slot =
        new TSlot<TPortAudioLibrary>{"libportaudio.so.2", "libportaudio2", "no sound device but the \"Null output\""};
    return *slot;
}
TSlot<TRtMidiLibrary> &RtMidiSlot()
{
    static auto *slot = new TSlot<TRtMidiLibrary>{"librtmidi.so.6", "librtmidi6", "no MIDI device"};
    return *slot;
}
TSlot<TJackLibrary> &JackSlot()
{
    static auto *slot = new TSlot<TJackLibrary>{"libjack.so.0", "libjack-jackd2-0", "no JACK MIDI device"};
    return *slot;
}

TSlot<TAlsaLibrary> &AlsaSlot()
{
    static auto *slot = new TSlot<TAlsaLibrary>{"libasound.so.2", "libasound2", "no ALSA sound device"};
    return *slot;
}

// ---- The libraries' own messages ----------------------------------------------------

std::atomic<int> gAlsaMessages{0}, gJackMessages{0};
std::atomic<bool> gNoAlsaCard{false}, gNoJackServer{false}, gLineSaid{false};

// Any thread (alsa-lib and libjack report from wherever they are called).
void AlsaMessage(const char *, int, const char *, int, const char *Format, ...)
{
    gAlsaMessages.fetch_add(1, std::memory_order_relaxed);
    if (Format && std::strstr(Format, "cannot find card"))
        gNoAlsaCard.store(true, std::memory_order_relaxed);
}

void JackError(const char *Message)
{
    gJackMessages.fetch_add(1, std::memory_order_relaxed);
    if (Message && (std::strstr(Message, "server is not running") || std::strstr(Message, "connect to server")))
        gNoJackServer.store(true, std::memory_order_relaxed);
}

void JackInfo(const char *) {}

template <typename TTable> const TTable *Use(TSlot<TTable> &slot);

// Once a library is bound, before anything can ask it for a device.
void RouteMessages(const TJackLibrary &jack)
{
    jack.jack_set_error_function(JackError);
    jack.jack_set_info_function(JackInfo);
}
void RouteMessages(const TAlsaLibrary &alsa) { alsa.snd_lib_error_set_handler(AlsaMessage); }
void RouteMessages(const TPortAudioLibrary &)
{
    // PortAudio asks alsa-lib and libjack for its devices: both are the ones it brought
    // along (the same sonames), bound here to have their messages routed first.
    Use(AlsaSlot());
    Use(JackSlot());
}
void RouteMessages(const TRtMidiLibrary &)
{
    Use(AlsaSlot());
    Use(JackSlot());
}

template <typename TTable> void Load(TLoad<TTable> &load)
{
    // RTLD_LOCAL: the names stay out of the global scope, where plug-ins look theirs up.
    void *handle = dlopen(load.Soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        load.Why = why ? why : "it was not found";
    } else {
        load.Table.ForEachEntry([&](const char *name, auto &entry) {
            if (!load.Why.empty())
                return;
            if (void *address = dlsym(handle, name))
                entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
            else
                load.Why = std::string("it lacks the entry point ") + name;
        });
        if constexpr (std::is_same_v<TTable, TPortAudioLibrary>)
            load.Table.HasJackHostApi = dlsym(handle, "PaJack_SetClientName") != nullptr;
        if (load.Why.empty()) {
            load.Usable = true;
            RouteMessages(load.Table);
        } else {
            load.Table = TTable{};
            dlclose(handle);
        }
    }
    load.Tried.store(true, std::memory_order_release);
}

template <typename TTable> const TTable *Use(TSlot<TTable> &slot)
{
    TLoad<TTable> &load = slot.Record();
    std::call_once(load.Once, [&load] { Load(load); });
    return load.Usable ? &load.Table : nullptr;
}

// "a", "a and b", "a, b and c".
std::string JoinWithAnd(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

} // namespace

const TPortAudioLibrary *PortAudioLibrary() { return Use(PortAudioSlot()); }
const TRtMidiLibrary *RtMidiLibrary() { return Use(RtMidiSlot()); }
const TJackLibrary *JackLibrary() { return Use(JackSlot()); }
const TAlsaLibrary *AlsaLibrary() { return Use(AlsaSlot()); }

TDeviceLibraryMessages DeviceLibraryMessages()
{
    TDeviceLibraryMessages m;
    m.Alsa = gAlsaMessages.load(std::memory_order_relaxed);
    m.Jack = gJackMessages.load(std::memory_order_relaxed);
    m.NoAlsaCard = gNoAlsaCard.load(std::memory_order_relaxed);
    m.NoJackServer = gNoJackServer.load(std::memory_order_relaxed);
    return m;
}

std::string NoSoundDeviceLine()
{
    const TDeviceLibraryMessages m = DeviceLibraryMessages();
    std::vector<std::string> missing;
    if (m.NoAlsaCard)
        missing.push_back("ALSA found no sound card");
    if (m.NoJackServer)
        missing.push_back("no JACK server is running");
    return "Zorvex: no sound device was found" + (missing.empty() ? std::string() : " (" + JoinWithAnd(missing) + ")") +
           "; sound goes to the \"Null output\".";
}

bool TakeNoSoundDeviceLine() { return !gLineSaid.exchange(true); }

void ResetDeviceLibraryMessagesForTest()
{
    gAlsaMessages = 0;
    gJackMessages = 0;
    gNoAlsaCard = false;
    gNoJackServer = false;
    gLineSaid = false;
}

std::string DeviceLibrariesProblem()
{
    std::vector<std::string> files, packages, lost;
    const auto note = [&](const auto &slot, bool sayLost) {
        if (const auto *load = slot.Failed()) {
            files.push_back("\"" + load->Soname + "\" (" + load->Why + ")");
            packages.push_back(slot.Package);
            if (sayLost)
                lost.push_back(slot.Lost);
        }
    };
    note(PortAudioSlot(), true);
    note(RtMidiSlot(), true);
    // Without RtMidi there is no MIDI device at all, which says it already.
    note(JackSlot(), RtMidiSlot().Failed() == nullptr);
    if (files.empty())
        return {};
    const bool one = files.size() == 1;
    std::string packageList;
    for (const std::string &p : packages)
        packageList += " " + p;
    return "Zorvex could not load " + JoinWithAnd(files) + ". Without " + (one ? "it" : "them") +
           " Zorvex offers " + JoinWithAnd(lost) + ". Install the Debian package" + (one ? " " : "s ") +
           JoinWithAnd(packages) + " (sudo apt install" + packageList + ") and restart Zorvex.";
}

void DeviceLibrariesUseSonamesForTest(const char *portAudio, const char *rtMidi, const char *jack)
{
    PortAudioSlot().UseSoname(portAudio);
    RtMidiSlot().UseSoname(rtMidi);
    JackSlot().UseSoname(jack);
}
