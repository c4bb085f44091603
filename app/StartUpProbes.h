// Start-up look-ups that wait on the system rather than on our own code: the sound
// device list (PortAudio asking ALSA and a JACK server, slow on a machine without sound
// devices), the MIDI device list, the font list, the decoder plug-ins ("QTplg.dll" pulls
// in FFmpeg's libraries) and the effect plug-ins that "xcore.dll" finds (every LV2
// description parsed, every LADSPA library opened, unless its remembered search still
// holds). Each runs on a worker thread of its own, started as early as its inputs exist,
// while the user-interface thread goes on building the windows; start-up waits for each
// where it first needs the result, so the steps keep their order as the user, the
// settings and the outputs see it.
//
// Threading: a probe is started, waited for and ended on the user-interface thread.
// Its work touches only what nothing else touches before Wait has answered true (the
// font list excepted: Qt's font database has a lock of its own). The wait is bounded; a probe that has not finished by then keeps everything it uses (its
// thread is left to finish on its own and what it touches is never freed under it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TStartUpProbe {
public:
    // Starts Work at once on a new thread. What names the look-up in messages.
    TStartUpProbe(std::string What, std::function<void()> Work);
    // Waits for the work (bounded by AbandonWaitMs); an unfinished probe is left running.
    ~TStartUpProbe();
    TStartUpProbe(const TStartUpProbe &) = delete;
    TStartUpProbe &operator=(const TStartUpProbe &) = delete;

    // True once the work has finished (at once when it already has); false when
    // TimeoutMs passed first, which is reported once on stderr.
    bool Wait(int TimeoutMs);
    bool Finished() const;
    const std::string &What() const { return what_; }

    // How long the destructor waits before it leaves the thread running.
    static constexpr int AbandonWaitMs = 2000;

private:
    struct TState {
        std::mutex Mutex;
        std::condition_variable Cond;
        bool Done = false;
    };
    std::string what_;
    std::shared_ptr<TState> state_;
    bool reported_ = false;
    std::thread thread_;
};

// Reads the font list of Qt's font database (fontconfig's configuration and caches) on
// the calling thread, a probe's, so that the first window with a text finds it read.
// Qt's font database may be used from any thread and holds its own lock: a message box
// shown meanwhile on the user-interface thread waits for the list instead of reading it
// again.
// Pre: the QGuiApplication exists, and outlives the call.
void PrefetchFontList();

// The effect plug-ins of "xcore.dll", found on a probe's thread and handed to the effect
// host's list afterwards. PrefetchVstPlugins runs the library's enumeration on the
// probe's thread and records what it offers; ReplayVstPlugins, on the user-interface
// thread after the probe's wait, gives the record to the host's callback once and
// answers true (false when there is none: the caller enumerates through the library).
struct TFoundVstPlugin {
    std::string Path;
    std::string Name;
    int32_t Index = 0;
};
using TVstEnumCallback = int32_t (*)(const char *Path, const char *Name, int32_t Index);
using TVstEnumerate = void (*)(TVstEnumCallback Callback);
void PrefetchVstPlugins(TVstEnumerate Enumerate);
bool ReplayVstPlugins(TVstEnumCallback Callback);
void ForgetVstPlugins();
