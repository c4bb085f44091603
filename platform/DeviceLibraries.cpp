#include "platform/DeviceLibraries.h"

#include <dlfcn.h>

#include <atomic>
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
