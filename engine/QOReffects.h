// The effect host: eight effect slots (1 to 4 on deck A, 5 to 8 on deck B) in the
// mixer's per-deck chain right after the deck's render, each empty or holding one
// effect of three kinds: an own effect library (the nine-entry contract of
// libs/zorvex_effect.h), an effect of "DXplg.dll", or a plug-in of "xcore.dll"'s host
// (LV2 and LADSPA). The host also builds the lists of offered "DXplg.dll" and
// "xcore.dll" effects, minus those named in the exclusion files, with their groups.
//
// Threads: every operation runs on the user-interface thread except
// TEffectPlugin::Process and ProcessDeckEffects, which run on the audio thread.
// A slot's audio state is one atomic switch state (off, on, fading out) and one atomic
// "in process" flag (sequentially consistent, so that either the audio thread sees the
// slot switched off or the user-interface thread sees it inside its process call).
// Unload, stop and destroy wait that call out, for at most InProcessWaitMs; past that
// the effect and its library are kept alive, never freed under the audio thread.
//
// A switch never steps the signal: the audio thread crossfades from the dry signal to
// the effect's over SwitchFadeFrames after a switch on, and back after a switch off.
// The switch off does not wait for that fade: the audio thread finishes it and then
// switches the slot off itself; the effect's "stop" follows on this thread later
// (FinishSwitchOffs, the next switch or the unload). An unload fades the same way and
// waits for it. A switch on from off resets the effect's memory first ("start", or
// "DXplg.dll"'s "resetplugin"), so it never replays what it heard before.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/zorvex_effect.h"
#include "platform/DynamicLibrary.h"

// "xcore.dll"'s plug-in host entries, bound by the start-up.
struct TVstHostEntries {
    void (*vst_enumerate_plugins)(int32_t (*)(const char *, const char *, int32_t)) = nullptr;
    intptr_t (*vst_load)(int32_t) = nullptr;
    void (*vst_unload)(intptr_t) = nullptr;
    void (*vst_process)(intptr_t, float *, int32_t) = nullptr;
    void (*vst_show_editor)(intptr_t, int32_t) = nullptr;
    void (*vst_gui_idle_refresh)(intptr_t) = nullptr;
};

// What showing a "DXplg.dll" effect's pages asks of the property window (set by the
// application, which owns the window).
struct TPropertyWindowHooks {
    void *Handle = nullptr;                    // given to "loadplugin"
    std::function<void(int32_t)> SetSlot;      // the slot whose pages are shown
    std::function<void()> ProcessPending;      // pending messages processed
    std::function<void()> Show;                // made visible
    std::function<void()> DisableMainWindow;
};

enum TEffectKind : int32_t { ekLibrary = 0, ekDirectX = 1, ekVst = 2 };

class TEffectPlugin {
public:
    static constexpr int32_t FloatFrames = 4411; // the float buffer: 4411 frames
    static constexpr int InProcessWaitMs = 2000;
    // The crossfade of a switch: about 6 ms, long enough that the largest step it adds
    // (the dry-to-wet difference over this many frames) is far below a signal's own.
    static constexpr int32_t SwitchFadeFrames = 256;
    // No output is running when the audio thread has not processed the slot for this
    // long (twice the longest output period, ASIO's 0.5-s block): a switch off or an
    // unload then has nothing to fade and completes at once.
    static constexpr int AudioIdleMs = 1000;

    explicit TEffectPlugin(int32_t SlotNumber);
    // Unloads the effect. Use Release() where the wait may time out.
    ~TEffectPlugin();
    TEffectPlugin(const TEffectPlugin &) = delete;
    TEffectPlugin &operator=(const TEffectPlugin &) = delete;

    // Unloads first; then loads the code: "*" + index of a "DXplg.dll" effect, "#" +
    // index of an "xcore.dll" plug-in, else a library path (tried as given, then in the
    // program's "effects" folder by its file name). A code of one character loads
    // nothing. True when the slot is full afterwards.
    bool Load(const std::string &Code);
    void Unload();
    void Switch(bool On);
    void ShowProperties();
    void HideProperties();
    void ChangeTab();
    void IdleRefresh();
    // After a switch off that the audio thread has finished fading: the owed "stop" of
    // an own effect library. Nothing while the fade still runs.
    void FinishSwitchOff();
    // Audio thread: the effect replaces the block in place. Tempo: the deck's BPM.
    void Process(int16_t *Buffer, int32_t Bytes, double Tempo);

    int32_t Kind() const { return Kind_; }
    bool Shown() const { return Shown_; }
    bool Empty() const { return Empty_.load(std::memory_order_acquire); }
    // Switched on (false from the switch off on, while the audio thread fades out).
    bool Active() const { return State_.load(std::memory_order_acquire) == ssOn; }
    const std::string &Name() const { return Name_; }
    const std::string &Code() const { return Code_; }
    int32_t SlotNumber() const { return SlotNumber_; }
    intptr_t Instance() const { return Instance_; }
    // False once a wait for the audio thread ran out: the effect was kept alive and
    // this slot must not be freed either.
    bool Releasable() const { return !Stuck_; }

private:
    // Switches processing off and waits until the audio thread is out of Process;
    // false when Until passed first.
    bool StopProcessing(std::chrono::steady_clock::time_point Until);
    // True when no audio thread is in the slot or has processed it for AudioIdleMs.
    bool AudioIdle() const;
    // Switch on from off: clears the effect's memory while the audio thread is out.
    void ResetEffect();
    // Audio thread: the effect itself, in place.
    void RunEffect(int16_t *Buffer, int32_t Bytes, double Tempo);
    // Audio thread: the effect over a part of a block, crossfaded with the dry signal
    // toward the switch's state; WetFrames_ counts the fade's progress.
    void RunCrossfaded(int16_t *Buffer, int32_t Frames, double Tempo, bool On);
    void ProcessVst(int16_t *Buffer, int32_t Frames);

    int32_t Kind_ = ekLibrary;
    bool Shown_ = false;
    std::atomic<bool> Empty_{true};
    std::string Name_ = "---";
    std::string Code_ = "-";
    // ssOff: the audio thread leaves the effect alone. ssOn: it runs it, fading in.
    // ssFadingOut: it runs it while fading out, then sets ssOff itself.
    enum : int32_t { ssOff = 0, ssOn = 1, ssFadingOut = 2 };
    std::atomic<int32_t> State_{ssOff};
    std::atomic<bool> InProcess_{false};
    // How far the wet signal has faded in, 0..SwitchFadeFrames. Written by the audio
    // thread; by the user-interface thread only while the slot is off.
    std::atomic<int32_t> WetFrames_{0};
    std::atomic<int64_t> LastProcessNs_{INT64_MIN / 2};
    // An own library's "stop" is owed for a switch off the audio thread finished.
    bool StopOwed_ = false;
    int32_t SlotNumber_;
    std::unique_ptr<TDynamicLibrary> Library_;
    intptr_t Instance_ = 0;
    bool Stuck_ = false;

    zorvex_getdspversion_fn getdspversion_ = nullptr;
    zorvex_getname_fn getname_ = nullptr;
    zorvex_create_fn create_ = nullptr;
    zorvex_instance_fn destroy_ = nullptr, edit_ = nullptr, start_ = nullptr, stop_ = nullptr, clear_ = nullptr;
    zorvex_process_fn process_ = nullptr;

    std::vector<float> FloatBuffer_; // FloatFrames x 2, interleaved
    std::vector<int16_t> DryBuffer_; // FloatFrames x 2: the dry signal during a fade
};

// One offered "DXplg.dll" effect.
struct TDxPluginData {
    std::string Identifier;
    std::string Name;
    int32_t Group = -1;     // list index of the group's first entry
    std::string FirstWord;  // the group text
    int32_t GroupSize = 0;
    int32_t BlankPos = 0;   // 1-based position of the blank ending the group text; 0: none
    std::string ShownName;  // the name without the group text of a group of two or more
};

// One offered "xcore.dll" plug-in.
struct TVSTPluginData {
    std::string Path;
    std::string Name;
    int32_t HostIndex = 0;
    int32_t Group = -1;
    std::string FirstWord;
    int32_t GroupSize = 0;
    int32_t BlankPos = 0;
    std::string ShownName;
};

// ---- The host (user-interface thread) ---------------------------------------------

enum TDxHostResult { dxMissing, dxIncomplete, dxLoaded };

// Loads "DXplg.dll" from the program folder and binds its eight entry points, then
// makes the eight slots (in every case). The caller shows "DXplg.dll ERROR !" for
// dxIncomplete. The main window's handle goes to own effects' "create".
TDxHostResult LoadDxHost(const std::string &ProgramFolder, void *MainWindow);
// Frees the slots from 8 down to 1, then "DXplg.dll".
void UnloadDxHost();
void SetVstHost(const TVstHostEntries &Entries);
void SetPropertyWindow(TPropertyWindowHooks Hooks);

// The lists, sorted by name, with groups; exclusions read from the program folder.
void BuildDxPluginList();
void BuildVstPluginList();
void FreeDxPluginList();
void FreeVstPluginList();
const std::vector<TDxPluginData> &DxPluginList();
const std::vector<TVSTPluginData> &VstPluginList();
// A "*" or "#" code names an effect by its place in a list, which moves whenever an
// effect is installed, removed or excluded. Its identity does not: a "DXplg.dll"
// effect's identifier, an "xcore.dll" plug-in's path text (its LV2 URI, or its LADSPA
// library and label). Empty for a library path, an empty slot or an index outside the
// list.
std::string EffectIdentity(const std::string &Code);
// The code of the entry with that identity in the list of Kind ('*' or '#') as it
// stands now; empty when no entry has it.
std::string CodeForIdentity(char Kind, const std::string &Identity);

// Groups a list sorted by name (exposed for the tests): consecutive names with the same
// first word form a group; its text grows to the first entry's first two words when
// every member begins with them; members of groups of two or more lose the group text.
template <typename T> void GroupPluginList(std::vector<T> &List);
// True when the name occurs anywhere in the exclusion text, or begins with one of its
// lines followed by a blank (an empty name never is).
bool IsExcluded(const std::string &ExclusionText, const std::string &Name);

// Slot n (1..8); null outside that range or before LoadDxHost.
TEffectPlugin *EffectSlot(int32_t SlotNumber);
void RefreshVstEditors();
// Calls the "stop" owed by switch offs that the audio thread has finished fading
// (the display tick calls it).
void FinishSwitchOffs();

// Audio thread: the four slots from FirstSlot (1 deck A, 5 deck B) in slot order.
void ProcessDeckEffects(int32_t FirstSlot, int16_t *Buffer, int32_t Bytes, double Tempo);
