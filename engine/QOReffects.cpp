/*
 * Hosts eight effect slots and the lists of offered effects that their codes point into.
 * LoadDxHost binds the external host's entry points and creates the slots, which the audio thread
 * reaches through gSlots; BuildDxPluginList and BuildVstPluginList fill the global lists that "*"
 * and "#" codes index, so a rebuild changes what an index loads. Each TEffectPlugin coordinates
 * the user-interface and audio threads through State_ and InProcess_: Switch and Unload ask for a
 * fade out, Process runs the fade and sets the slot off, and FinishSwitchOff or Unload then calls
 * any owed stop. Whatever a timed-out wait could not free is moved into Kept() instead.
 */
#include "engine/QOReffects.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/QORUtils.h"
#include "common/Rounding.h"

namespace fs = std::filesystem;

namespace {

using TDxEnumCallback = void (*)(const char *Identifier, const char *Name);
using TDxEnumerate = void (*)(TDxEnumCallback Callback);
using TDxLoadPlugin = intptr_t (*)(void *Window, const char16_t *Identifier, int32_t MaxFrames, int32_t Rate);
using TDxHandleCall = void (*)(intptr_t Handle);
using TDxProcessShortInt = void (*)(intptr_t Handle, int16_t *Buffer, int32_t Frames);
using TDxProcess = void (*)();

// "DXplg.dll" and its eight entry points.
struct TDxHost {
    // Clear unloads this library and nulls all nine entry pointers, so a failed bind leaves none
    // pointing into a freed library.
    TDynamicLibrary Library;
    TDxEnumerate enumeratedirectshowfilters = nullptr;
    TDxLoadPlugin loadplugin = nullptr;
    TDxHandleCall unloadplugin = nullptr;
    TDxProcessShortInt processshortint = nullptr;
    TDxProcess process = nullptr;
    TDxHandleCall showpluginproperties = nullptr;
    TDxHandleCall hidepluginproperties = nullptr;
    TDxHandleCall changeplugintab = nullptr;
    // Optional: clears an effect's memory (delay lines, filters) before a switch on.
    TDxHandleCall resetplugin = nullptr;
    // Set only when all eight required entries bound; BuildDxPluginList checks it before
    // enumerating.
    bool Loaded = false;

    void Clear()
    {
        Library.Unload();
        enumeratedirectshowfilters = nullptr;
        loadplugin = nullptr;
        unloadplugin = showpluginproperties = hidepluginproperties = changeplugintab = resetplugin = nullptr;
        processshortint = nullptr;
        process = nullptr;
        Loaded = false;
    }
};

TDxHost gDx;
TVstHostEntries gVst;
TPropertyWindowHooks gPropertyWindow;
// Set by LoadDxHost; the base folder for the exclusion files and for the effects folder that Load
// falls back to.
std::string gProgramFolder;
void *gMainWindow = nullptr;
// The slots; read by the audio thread, so published atomically.
std::array<std::atomic<TEffectPlugin *>, 8> gSlots{};
// The offered effects in sorted order; a "*n" or "#n" code is an index into these lists as they
// stand now.
std::vector<TDxPluginData> gDxList;
std::vector<TVSTPluginData> gVstList;
// The exclusion texts read at the last list build, consulted by the enumeration callbacks while
// the lists fill.
std::string gDxExclusions;
std::string gVstExclusions;
// What a wait for the audio thread gave up on: kept until the process ends, and never
// destroyed, not even by the exit (the audio thread may still be inside it then).
struct TKept {
    std::vector<std::unique_ptr<TDynamicLibrary>> Libraries;
    std::vector<intptr_t> Instances;
    std::vector<TEffectPlugin *> Slots;
};
// Allocated once and never deleted, so no static destructor runs at exit on libraries or slots the
// audio thread may still be using.
TKept &Kept()
{
    static TKept *kept = new TKept;
    return *kept;
}

// "DXplg.dll" takes its identifiers as 16-bit character texts.
std::u16string Utf8ToUtf16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A byte that starts no recognised sequence, or a sequence cut short by the end of the
        // text, becomes U+FFFD and advances one byte.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            // Two bytes, such as C3 A9: (0x03 << 6) | 0x29 gives U+00E9; the size test ensures the
            // continuation byte exists.
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
        }
        // Code points beyond 16 bits become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// The decimal index after the code's first character; -1 when it is not a number.
int32_t CodeIndex(const std::string &Code)
{
    // Accepts one to nine digits after the kind character, so v stays far inside int64: "*12"
    // gives 12, "*" or "*1a" gives -1.
    if (Code.size() < 2 || Code.size() > 10)
        return -1;
    int64_t v = 0;
    for (size_t i = 1; i < Code.size(); ++i) {
        if (Code[i] < '0' || Code[i] > '9')
            return -1;
        v = v * 10 + (Code[i] - '0');
    }
    return v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

// The exclusion file beside the program, whole; empty (nothing excluded) when it
// cannot be read, which is said once on the error output.
std::string ReadExclusions(const char *FileName)
{
    const std::string path = gProgramFolder + "/" + FileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Zorvex: cannot read %s; no effect is left out of the lists. "
                             "Reinstall the program to bring it back.\n", path.c_str());
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares byte by byte through std::tolower, so names differing only in case are equal and the
// stable sort keeps their enumeration order.
bool NameLess(const std::string &a, const std::string &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

template <typename T> void SetWords(T &d)
{
    // "Echo Delay" gives FirstWord "Echo" and BlankPos 5, the 1-based place of the blank; a name
    // without a blank gets no group text and BlankPos 0.
    const size_t blank = d.Name.find(' ');
    d.FirstWord = blank == std::string::npos ? std::string() : d.Name.substr(0, blank);
    d.BlankPos = blank == std::string::npos ? 0 : static_cast<int32_t>(blank) + 1;
    // The group fields are reset here and filled by GroupPluginList once the list is sorted.
    d.Group = -1;
    d.GroupSize = 0;
    d.ShownName = d.Name;
}

// Called by the host library once per effect during BuildDxPluginList; null texts become empty,
// and excluded names never enter the list.
void DxPluginEnumCallback(const char *Identifier, const char *Name)
{
    TDxPluginData d;
    d.Identifier = Identifier ? Identifier : "";
    d.Name = Name ? Name : "";
    if (IsExcluded(gDxExclusions, d.Name))
        return;
    SetWords(d);
    gDxList.push_back(std::move(d));
}

// Called once per plug-in during BuildVstPluginList; Index is kept as HostIndex because the sorted
// list position differs from the host's own numbering. Both paths return 0.
int32_t VstPluginFound(const char *Path, const char *Name, int32_t Index)
{
    TVSTPluginData d;
    d.Path = Path ? Path : "";
    d.Name = Name ? Name : "";
    d.HostIndex = Index;
    if (IsExcluded(gVstExclusions, d.Name))
        return 0;
    SetWords(d);
    gVstList.push_back(std::move(d));
    return 0;
}

} // namespace

bool IsExcluded(const std::string &ExclusionText, const std::string &Name)
{
    // An empty name would be found in any text, so it is never excluded.
    if (Name.empty())
        return false;
    // A plain substring test: the text "Tape Delay" excludes "Delay" and also "Tape", since both
    // occur in it.
    if (ExclusionText.find(Name) != std::string::npos)
        return true;
    // A line also hides the names that begin with it as a word: "Echo" hides "Echo
    // Delay" (but not "Echoes" or "Stereo Echo").
    size_t start = 0;
    while (start < ExclusionText.size()) {
        size_t end = ExclusionText.find('\n', start);
        if (end == std::string::npos)
            end = ExclusionText.size();
        std::string line = ExclusionText.substr(start, end - start);
        // Strips the carriage return of files with CRLF line ends, so the prefix test compares the
        // bare line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && Name.size() > line.size() && Name.compare(0, line.size(), line) == 0 &&
            Name[line.size()] == ' ')
            return true;
        start = end + 1;
    }
    return false;
}

template <typename T> void GroupPluginList(std::vector<T> &List)
{
    const int32_t n = static_cast<int32_t>(List.size());
    for (int32_t first = 0; first < n;) {
        int32_t end = first + 1;
        // An entry without a blank has an empty FirstWord and stays a group of one, even beside
        // another entry without a blank.
        const std::string word = List[first].FirstWord;
        if (!word.empty())
            while (end < n && List[end].FirstWord == word)
                ++end;
        // The group text grows to the first entry's first two words when every member's
        // name begins with them followed by a blank (a test anywhere in the name would
        // strip text from the middle of another member's name).
        std::string text = word;
        int32_t blankPos = List[first].BlankPos;
        if (!word.empty()) {
            // The candidate keeps the second blank, so members must continue with a blank: "Echo
            // Delay Long" and "Echo Delay Short" give text "Echo Delay", BlankPos 11, shown names
            // "Long" and "Short".
            const size_t second = List[first].Name.find(' ', word.size() + 1);
            if (second != std::string::npos) {
                const std::string candidate = List[first].Name.substr(0, second + 1);
                bool all = true;
                for (int32_t i = first; i < end && all; ++i)
                    all = List[i].Name.compare(0, candidate.size(), candidate) == 0;
                if (all) {
                    // The stored group text leaves out that trailing blank.
                    text = candidate.substr(0, second);
                    blankPos = static_cast<int32_t>(second) + 1;
                }
            }
        }
        for (int32_t i = first; i < end; ++i) {
            List[i].Group = first;
            List[i].GroupSize = end - first;
            List[i].FirstWord = text;
            List[i].BlankPos = blankPos;
            List[i].ShownName = List[i].Name;
            // Only groups of two or more are shortened, and a name no longer than the group text
            // plus its blank keeps its full name, so shortening never leaves an empty shown name.
            if (end - first >= 2 && List[i].Name.size() > text.size() + 1)
                List[i].ShownName = List[i].Name.substr(text.size() + 1);
        }
        first = end;
    }
}

// Explicit instantiations for both list types, since the template's body is defined only in this
// file.
template void GroupPluginList<TDxPluginData>(std::vector<TDxPluginData> &);
template void GroupPluginList<TVSTPluginData>(std::vector<TVSTPluginData> &);

// ---- The slot ------------------------------------------------------------------------

TEffectPlugin::TEffectPlugin(int32_t SlotNumber)
    : SlotNumber_(SlotNumber), FloatBuffer_(static_cast<size_t>(FloatFrames) * 2),
      DryBuffer_(static_cast<size_t>(FloatFrames) * 2)
{
}

// Unload may keep the effect alive, but this object still goes; UnloadDxHost therefore unloads
// first and deletes only a slot that is Releasable.
TEffectPlugin::~TEffectPlugin()
{
    Unload();
}

bool TEffectPlugin::StopProcessing(std::chrono::steady_clock::time_point Until)
{
    // Pairs with Process: the slot is switched off before "in process" is looked at,
    // and Process marks itself in before it looks at "active" (both sequentially
    // consistent), so one of the two always sees the other.
    State_.store(ssOff, std::memory_order_seq_cst);
    while (InProcess_.load(std::memory_order_seq_cst)) {
        // Polls every 200 microseconds until Until; the message is printed once per slot because
        // Stuck_ stays set.
        if (std::chrono::steady_clock::now() >= Until) {
            if (!Stuck_)
                std::fprintf(stderr, "Zorvex: the effect \"%s\" in slot %d did not return from its "
                                     "processing; it is kept loaded until the program ends.\n",
                             Name_.c_str(), SlotNumber_);
            // Stuck_ is never cleared, so Load, Switch and ShowProperties refuse this slot from
            // now on.
            Stuck_ = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void TEffectPlugin::Unload()
{
    // An empty slot has nothing to fade, stop or free, so a second Unload returns at once.
    if (Empty_.load(std::memory_order_acquire))
        return;
    // One bound for the fade and for the wait on the process call.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(InProcessWaitMs);
    if (!Stuck_) {
        // An effect that is on fades out like a switch off; the audio thread ends the
        // fade within one of its periods.
        int32_t on = ssOn;
        // Only ssOn moves to fading out; a slot already off or fading keeps its state.
        State_.compare_exchange_strong(on, ssFadingOut, std::memory_order_acq_rel);
        // Waits for the audio thread to finish the fade and set ssOff, but not when no output is
        // running, and never past until.
        while (State_.load(std::memory_order_acquire) == ssFadingOut && !AudioIdle() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A stuck slot is not waited for again: stopped is false and the effect is kept.
    const bool stopped = !Stuck_ && StopProcessing(until);
    if (stopped) {
        // Written only now that the slot is off, the one time this thread may touch the fade
        // position.
        WetFrames_.store(0, std::memory_order_relaxed);
        // Pays a library effect's owed stop before its destroy.
        FinishSwitchOff();
    }
    StopOwed_ = false;
    // Marked empty before anything is freed, so IdleRefresh and later calls find no effect.
    Empty_.store(true, std::memory_order_release);
    Name_ = "-";
    Code_ = "-";
    Shown_ = false;
    if (!stopped) {
        // The audio thread may still be inside the effect: keep it and its library, and
        // leave every field that its process call reads as it is.
        Kept().Instances.push_back(Instance_);
        if (Library_)
            Kept().Libraries.push_back(std::move(Library_));
        return;
    }
    // The handle leaves the slot before the kind's own release call frees it.
    const intptr_t instance = Instance_;
    Instance_ = 0;
    switch (Kind_) {
    case ekLibrary:
        if (destroy_)
            destroy_(instance);
        // The library is freed only after destroy, which lives inside it.
        Library_.reset();
        break;
    case ekDirectX:
        if (instance != 0 && gDx.unloadplugin)
            gDx.unloadplugin(instance);
        break;
    case ekVst:
        if (instance != 0 && gVst.vst_unload)
            gVst.vst_unload(instance);
        break;
    }
}

bool TEffectPlugin::Load(const std::string &Code)
{
    Unload();
    // A stuck slot takes no new effect, and a code of one character, such as "-", leaves the slot
    // empty.
    if (Stuck_ || Code.size() <= 1)
        return false;
    const auto fill = [&](int32_t kind, intptr_t handle, const std::string &name, const std::string &code) {
        Kind_ = kind;
        Instance_ = handle;
        Name_ = name;
        Shown_ = false;
        Code_ = code;
        // Last, so that nothing sees a half-loaded slot as full.
        Empty_.store(false, std::memory_order_release);
    };
    if (Code[0] == '*') {
        Kind_ = ekDirectX;
        const int32_t index = CodeIndex(Code);
        // An index outside the current list, or a missing host entry, loads nothing.
        if (index < 0 || index >= static_cast<int32_t>(gDxList.size()) || !gDx.loadplugin)
            return false;
        intptr_t handle = 0;
        // An exception thrown out of the host library counts as a failed load.
        try {
            const std::u16string id = Utf8ToUtf16(gDxList[index].Identifier);
            // Gives the effect the property window, at most 8192 frames per call and a rate of
            // 44100.
            handle = gDx.loadplugin(gPropertyWindow.Handle, id.c_str(), 8192, 44100);
        } catch (...) {
            handle = 0;
        }
        if (handle == 0)
            return false;
        fill(ekDirectX, handle, gDxList[index].Name, "*" + Code.substr(1));
        return true;
    }
    if (Code[0] == '#') {
        Kind_ = ekVst;
        const int32_t index = CodeIndex(Code);
        if (index < 0 || index >= static_cast<int32_t>(gVstList.size()) || !gVst.vst_load)
            return false;
        intptr_t handle = 0;
        try {
            // The host is given the plug-in's own HostIndex, not its position in the sorted list.
            handle = gVst.vst_load(gVstList[index].HostIndex);
        } catch (...) {
            handle = 0;
        }
        if (handle == 0)
            return false;
        fill(ekVst, handle, gVstList[index].Name, "#" + Code.substr(1));
        return true;
    }
    Kind_ = ekLibrary;
    // Tried as given first, then by file name in the effects folder: a missing "C:/x/echo.dll"
    // falls back to the program folder's effects/echo.dll.
    std::string path = Code;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        path = gProgramFolder + "/effects/" + fs::path(Code).filename().string();
        if (!fs::is_regular_file(path, ec))
            return false;
    }
    // Libraries load by absolute path only, so the current folder never decides.
    path = fs::absolute(path, ec).lexically_normal().string();
    auto library = std::make_unique<TDynamicLibrary>();
    if (!library->Load(path))
        return false;
    // All nine entries must bind; the && chain stops at the first missing one.
    const bool bound = library->Bind("getdspversion", getdspversion_) && library->Bind("getname", getname_) &&
                       library->Bind("create", create_) && library->Bind("destroy", destroy_) &&
                       library->Bind("edit", edit_) && library->Bind("start", start_) &&
                       library->Bind("stop", stop_) && library->Bind("clear", clear_) &&
                       library->Bind("process", process_);
    // A library built for another contract version is refused before any entry but getdspversion
    // runs.
    if (!bound || getdspversion_() != ZORVEX_DSP_VERSION) {
        process_ = nullptr;
        return false; // the library is freed with its holder
    }
    Library_ = std::move(library);
    // The instance is created only once Library_ owns the library, so Unload can destroy the
    // instance and free the library together.
    const intptr_t instance = create_(gMainWindow);
    // A null name becomes empty.
    const char *name = getname_();
    fill(ekLibrary, instance, name ? name : "", path);
    return true;
}

void TEffectPlugin::Switch(bool On)
{
    if (Empty_.load(std::memory_order_acquire) || Stuck_)
        return;
    if (On) {
        // Back on during the fade out: the effect has kept running, so the audio thread
        // just fades it in again from where the fade stands.
        int32_t state = ssFadingOut;
        if (State_.compare_exchange_strong(state, ssOn, std::memory_order_acq_rel)) {
            StopOwed_ = false; // still started: no "stop" is owed
            return;
        }
        if (state == ssOn)
            return;
        // Off: the audio thread has left the effect (it switched the slot off after its
        // last call, or StopProcessing waited it out).
        FinishSwitchOff();
        ResetEffect();
        WetFrames_.store(0, std::memory_order_relaxed);
        // Published last, with the fade at 0, so the audio thread fades in from dry.
        State_.store(ssOn, std::memory_order_seq_cst);
        return;
    }
    int32_t state = ssOn;
    // Only an on slot starts fading; an off or fading slot is left as it is.
    if (!State_.compare_exchange_strong(state, ssFadingOut, std::memory_order_acq_rel))
        return;
    // Only library effects have a stop entry, so only they owe one.
    StopOwed_ = Kind_ == ekLibrary;
    // Without a running output there is nothing to fade: the switch off completes here.
    if (AudioIdle() &&
        StopProcessing(std::chrono::steady_clock::now() + std::chrono::milliseconds(InProcessWaitMs))) {
        WetFrames_.store(0, std::memory_order_relaxed);
        FinishSwitchOff();
    }
}

void TEffectPlugin::FinishSwitchOff()
{
    // While the fade still runs this returns, and FinishSwitchOffs retries on a later tick until
    // the audio thread has set ssOff.
    if (!StopOwed_ || Empty_.load(std::memory_order_acquire) || State_.load(std::memory_order_acquire) != ssOff)
        return;
    StopOwed_ = false;
    stop_(Instance_);
}

bool TEffectPlugin::AudioIdle() const
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // LastProcessNs_ starts at INT64_MIN / 2, so a never-processed slot counts as idle without the
    // subtraction overflowing.
    return !InProcess_.load(std::memory_order_acquire) &&
           now - LastProcessNs_.load(std::memory_order_relaxed) > int64_t(AudioIdleMs) * 1000000;
}

void TEffectPlugin::ResetEffect()
{
    switch (Kind_) {
    case ekLibrary:
        start_(Instance_); // an own effect starts clean from "start"
        break;
    case ekDirectX:
        if (Instance_ != 0 && gDx.resetplugin)
            gDx.resetplugin(Instance_);
        break;
    case ekVst:
        break; // "xcore.dll" offers no reset
    }
}

void TEffectPlugin::ShowProperties()
{
    if (Empty_.load(std::memory_order_acquire) || Stuck_)
        return;
    // Library effects open their own editor and are never marked shown, so HideProperties leaves
    // them alone.
    if (Kind_ == ekLibrary) {
        edit_(Instance_);
    } else if (Kind_ == ekDirectX && Instance_ != 0 && gDx.showpluginproperties) {
        if (gPropertyWindow.SetSlot)
            gPropertyWindow.SetSlot(SlotNumber_);
        gDx.showpluginproperties(Instance_);
        // Set before ChangeTab, which acts only on a shown effect.
        Shown_ = true;
        if (gPropertyWindow.ProcessPending)
            gPropertyWindow.ProcessPending();
        if (gPropertyWindow.Show)
            gPropertyWindow.Show();
        ChangeTab();
        if (gPropertyWindow.DisableMainWindow)
            gPropertyWindow.DisableMainWindow();
    } else if (Kind_ == ekVst && Instance_ != 0 && gVst.vst_show_editor) {
        gVst.vst_show_editor(Instance_, -1);
        Shown_ = true;
    }
}

void TEffectPlugin::HideProperties()
{
    if (!Shown_ || Instance_ == 0)
        return;
    if (Kind_ == ekDirectX && gDx.hidepluginproperties) {
        gDx.hidepluginproperties(Instance_);
        Shown_ = false;
    } else if (Kind_ == ekVst && gVst.vst_show_editor) {
        gVst.vst_show_editor(Instance_, 0);
        Shown_ = false;
    }
}

void TEffectPlugin::ChangeTab()
{
    if (Kind_ == ekDirectX && Shown_ && Instance_ != 0 && gDx.changeplugintab)
        gDx.changeplugintab(Instance_);
}

void TEffectPlugin::IdleRefresh()
{
    if (Kind_ == ekVst && Instance_ != 0 && !Empty_.load(std::memory_order_acquire) && gVst.vst_gui_idle_refresh)
        gVst.vst_gui_idle_refresh(Instance_);
}

void TEffectPlugin::ProcessVst(int16_t *Buffer, int32_t Frames)
{
    float *f = FloatBuffer_.data();
    for (int32_t done = 0; done < Frames;) {
        // Works in parts no larger than the float buffer: 10000 frames go as 4411, 4411 and 1178.
        const int32_t n = std::min(FloatFrames, Frames - done);
        // Frames are interleaved stereo, two samples each, so a part starts at twice the frames
        // done.
        int16_t *s = Buffer + static_cast<ptrdiff_t>(done) * 2;
        // The scale in is 0.00003, not 1/32768, and 32767 on the way back: a plug-in
        // that changes nothing turns 32767 into 32210.
        for (int32_t i = 0; i < n * 2; ++i)
            f[i] = static_cast<float>(s[i] * 0.00003);
        // The plug-in works on the float buffer in place; the results are read back from it.
        gVst.vst_process(Instance_, f, n);
        for (int32_t i = 0; i < n * 2; ++i) {
            const double v = static_cast<double>(f[i]) * 32767.0;
            // NaN becomes silence and infinities clamp, never full-scale noise.
            s[i] = static_cast<int16_t>(v != v ? 0 : ClampInt(RoundHalfEven(v), -32768, 32767));
        }
        done += n;
    }
}

void TEffectPlugin::RunEffect(int16_t *Buffer, int32_t Bytes, double Tempo)
{
    // A frame is two 16-bit samples, four bytes; library effects take the byte count, the other
    // kinds take frames.
    const int32_t frames = Bytes / 4;
    switch (Kind_) {
    case ekLibrary:
        process_(Instance_, Buffer, Bytes, Tempo);
        break;
    case ekDirectX:
        if (Instance_ != 0)
            gDx.processshortint(Instance_, Buffer, frames);
        break;
    case ekVst:
        if (Instance_ != 0)
            ProcessVst(Buffer, frames);
        break;
    }
}

void TEffectPlugin::RunCrossfaded(int16_t *Buffer, int32_t Frames, double Tempo, bool On)
{
    // The fade position is read once, stepped per frame and stored at the end, so the next block
    // continues where this one stopped.
    int32_t wet = WetFrames_.load(std::memory_order_relaxed);
    for (int32_t done = 0; done < Frames;) {
        const int32_t n = std::min(FloatFrames, Frames - done);
        int16_t *part = Buffer + static_cast<ptrdiff_t>(done) * 2;
        // The dry copy is taken before the effect overwrites the part in place.
        std::copy(part, part + 2 * n, DryBuffer_.data());
        RunEffect(part, n * 4, Tempo);
        for (int32_t i = 0; i < n; ++i) {
            // Each frame steps the fade one frame toward SwitchFadeFrames when on or 0 when off;
            // from 0, full wet arrives after 256 frames, and at 128 g is 0.5.
            wet = On ? std::min(wet + 1, SwitchFadeFrames) : std::max(wet - 1, 0);
            const double g = static_cast<double>(wet) / SwitchFadeFrames;
            for (int c = 0; c < 2; ++c) {
                const double dry = DryBuffer_[2 * i + c];
                // A linear mix of dry and wet: dry 1000, wet 3000 and g 0.25 give 1500.
                part[2 * i + c] = static_cast<int16_t>(RoundHalfEven(dry + g * (part[2 * i + c] - dry)));
            }
        }
        done += n;
    }
    WetFrames_.store(wet, std::memory_order_release);
}

void TEffectPlugin::Process(int16_t *Buffer, int32_t Bytes, double Tempo)
{
    // An early exit for off slots, before InProcess_ is touched.
    if (State_.load(std::memory_order_acquire) == ssOff)
        return;
    // Marked in process before State_ is read again; this is Process's half of the handshake with
    // StopProcessing.
    InProcess_.store(true, std::memory_order_seq_cst);
    const int32_t state = State_.load(std::memory_order_seq_cst);
    if (state != ssOff && !Empty_.load(std::memory_order_acquire)) {
        LastProcessNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count(),
                             std::memory_order_relaxed);
        const bool on = state == ssOn;
        // A fully faded-in slot runs the effect directly, with no dry copy.
        if (on && WetFrames_.load(std::memory_order_relaxed) == SwitchFadeFrames)
            RunEffect(Buffer, Bytes, Tempo);
        else
            RunCrossfaded(Buffer, Bytes / 4, Tempo, on);
        // The fade out is over: this thread completes the switch off, unless the switch
        // came back on meanwhile. Nothing here touches the effect after this.
        if (!on && WetFrames_.load(std::memory_order_relaxed) == 0) {
            int32_t fading = ssFadingOut;
            State_.compare_exchange_strong(fading, ssOff, std::memory_order_acq_rel);
        }
    }
    // Cleared only after the effect's last use, so a waiting thread may free it once it reads
    // false.
    InProcess_.store(false, std::memory_order_release);
}

// ---- The host ------------------------------------------------------------------------

TDxHostResult LoadDxHost(const std::string &ProgramFolder, void *MainWindow)
{
    // Kept for the exclusion files, the effects folder and the window given to library effects'
    // create.
    gProgramFolder = ProgramFolder;
    gMainWindow = MainWindow;
    // No file gives dxMissing; a file that fails to load or to bind all eight entries gives
    // dxIncomplete.
    TDxHostResult result = dxMissing;
    const std::string path = ProgramFolder + "/DXplg.dll";
    if (FileOrFolderExists(path)) {
        result = dxIncomplete;
        if (gDx.Library.Load(path)) {
            const auto &l = gDx.Library;
            const bool bound = l.Bind("enumeratedirectshowfilters", gDx.enumeratedirectshowfilters) &&
                               l.Bind("loadplugin", gDx.loadplugin) && l.Bind("unloadplugin", gDx.unloadplugin) &&
                               l.Bind("processshortint", gDx.processshortint) && l.Bind("process", gDx.process) &&
                               l.Bind("showpluginproperties", gDx.showpluginproperties) &&
                               l.Bind("hidepluginproperties", gDx.hidepluginproperties) &&
                               l.Bind("changeplugintab", gDx.changeplugintab);
            if (bound) {
                // resetplugin is optional: left null when missing, so a switch on simply skips the
                // reset.
                if (!l.Bind("resetplugin", gDx.resetplugin))
                    gDx.resetplugin = nullptr;
                gDx.Loaded = true;
                result = dxLoaded;
            }
        }
        // A partial bind is undone, leaving no entry pointing into a freed library.
        if (!gDx.Loaded)
            gDx.Clear();
    }
    // Slots are created even without this host, since library and xcore effects do not need it; a
    // second call keeps the existing slots.
    for (int32_t n = 1; n <= 8; ++n)
        if (!gSlots[n - 1].load())
            gSlots[n - 1].store(new TEffectPlugin(n), std::memory_order_release);
    return result;
}

void UnloadDxHost()
{
    for (int32_t n = 8; n >= 1; --n) {
        // Taken out of gSlots first, so later blocks of the audio thread find no slot here.
        TEffectPlugin *slot = gSlots[n - 1].exchange(nullptr, std::memory_order_acq_rel);
        if (!slot)
            continue;
        slot->Unload();
        if (slot->Releasable())
            delete slot;
        else
            Kept().Slots.push_back(slot); // the audio thread may still be inside it
    }
    FreeDxPluginList();
    FreeVstPluginList();
    // The host library goes only after every slot is unloaded, since slots call its unloadplugin.
    gDx.Clear();
    // Clears the xcore entries, so later list builds and loads find no host.
    gVst = {};
}

void SetVstHost(const TVstHostEntries &Entries)
{
    gVst = Entries;
}

void SetPropertyWindow(TPropertyWindowHooks Hooks)
{
    gPropertyWindow = std::move(Hooks);
}

void BuildDxPluginList()
{
    FreeDxPluginList();
    if (!gDx.Loaded)
        return;
    // The exclusion file is reread on each build.
    gDxExclusions = ReadExclusions("exclude_plugins.txt");
    gDx.enumeratedirectshowfilters(DxPluginEnumCallback);
    // Grouping needs the sorted order, which puts names with the same first word next to each
    // other.
    std::stable_sort(gDxList.begin(), gDxList.end(), [](const auto &a, const auto &b) { return NameLess(a.Name, b.Name); });
    GroupPluginList(gDxList);
}

void BuildVstPluginList()
{
    FreeVstPluginList();
    if (!gVst.vst_enumerate_plugins)
        return;
    gVstExclusions = ReadExclusions("exclude_vst_plugins.txt");
    gVst.vst_enumerate_plugins(VstPluginFound);
    std::stable_sort(gVstList.begin(), gVstList.end(), [](const auto &a, const auto &b) { return NameLess(a.Name, b.Name); });
    GroupPluginList(gVstList);
}

void FreeDxPluginList()
{
    gDxList.clear();
}

void FreeVstPluginList()
{
    gVstList.clear();
}

const std::vector<TDxPluginData> &DxPluginList()
{
    return gDxList;
}

const std::vector<TVSTPluginData> &VstPluginList()
{
    return gVstList;
}

std::string EffectIdentity(const std::string &Code)
{
    if (Code.size() <= 1)
        return {};
    const int32_t index = CodeIndex(Code);
    // "*3" gives the identifier of entry 3 in the list as it stands now.
    if (Code[0] == '*' && index >= 0 && index < static_cast<int32_t>(gDxList.size()))
        return gDxList[index].Identifier;
    if (Code[0] == '#' && index >= 0 && index < static_cast<int32_t>(gVstList.size()))
        return gVstList[index].Path;
    return {};
}

std::string CodeForIdentity(char Kind, const std::string &Identity)
{
    if (Identity.empty())
        return {};
    // Returns the first matching index as a code, so after a rebuild "*3" may come back as "*5".
    const auto find = [&](const auto &List, auto Of) -> std::string {
        for (size_t i = 0; i < List.size(); ++i)
            if (Of(List[i]) == Identity) {
                std::string code(1, Kind);
                code += std::to_string(i);
                return code;
            }
        return {};
    };
    if (Kind == '*')
        return find(gDxList, [](const TDxPluginData &d) -> const std::string & { return d.Identifier; });
    if (Kind == '#')
        return find(gVstList, [](const TVSTPluginData &d) -> const std::string & { return d.Path; });
    return {};
}

TEffectPlugin *EffectSlot(int32_t SlotNumber)
{
    if (SlotNumber < 1 || SlotNumber > 8)
        return nullptr;
    // The acquire pairs with LoadDxHost's release store, so a slot seen here is fully constructed.
    return gSlots[SlotNumber - 1].load(std::memory_order_acquire);
}

void RefreshVstEditors()
{
    for (int32_t n = 1; n <= 8; ++n)
        if (TEffectPlugin *slot = EffectSlot(n))
            slot->IdleRefresh();
}

void FinishSwitchOffs()
{
    for (int32_t n = 1; n <= 8; ++n)
        if (TEffectPlugin *slot = EffectSlot(n))
            slot->FinishSwitchOff();
}

void ProcessDeckEffects(int32_t FirstSlot, int16_t *Buffer, int32_t Bytes, double Tempo)
{
    // Deck A passes 1 and runs slots 1 to 4, each working in place on what the previous slot left
    // in the buffer.
    for (int32_t n = FirstSlot; n < FirstSlot + 4; ++n)
        if (TEffectPlugin *slot = EffectSlot(n))
            slot->Process(Buffer, Bytes, Tempo);
}
