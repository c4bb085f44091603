// The program's start-up and shut-down, in their fixed orders.
#include "app/AboutUnit.h"
#include "app/ChooseFolder.h"
#include "app/EditBPMunit.h"
#include "app/LOCK_.h"
#include "app/MainFormEffects.h"
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/SessionGuard.h"
#include "app/StartUpProbes.h"
#include "app/config.h"
#include "common/LibXmlParser.h"
#include "common/QORUtils.h"
#include "common/ZQReg.h"
#include "engine/OpenASIO.h"
#include "engine/OutputCallback.h"
#include "engine/QORASIOoutput.h"
#include "engine/QORDSoutput.h"
#include "engine/QORIIRfilter.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "media/QORInputPlugins.h"
#include "media/decoders/QORcda.h"
#include "skin/QORskins.h"
#include "platform/AtomicFile.h"
#include "platform/DeviceLibraries.h"
#include "platform/JackServer.h"
#include "platform/Registry.h"
#include "platform/MidiIn.h"
#include "platform/PortAudioSession.h"
#include "platform/RegularFile.h"
#include "platform/SingleInstance.h"
#include "platform/ThreadPriority.h"

#include <QApplication>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

namespace fs = std::filesystem;

const std::array<const char *, 9> InstalledFiles = {
    "lists/default.lst", "lists/default_lists.ssa", "DXplg.dll", "OGGplg.dll", "QTplg.dll",
    "OpenAsio.dll", "xcore.dll", "exclude_plugins.txt", "exclude_vst_plugins.txt"};

namespace {

std::unique_ptr<TSingleInstance> gInstance;
QSocketNotifier *gRequestNotifier = nullptr;
bool gUnitsStarted = false;
bool gStartFinished = false; // every start-up step ran: the settings were read back

// The slow look-ups of the start-up, each on its own thread (StartUpProbes.h), and how
// long start-up waits for each before it gives up: far longer than any healthy system
// takes (tens of milliseconds), short enough that a hung sound server or plug-in ends in
// a message instead of a window that never comes.
// The DirectSound stand-in's device list (PortAudio) is made on one thread; the MIDI
// input devices (RtMidi and libjack) and the ASIO drivers on another, once the sound
// list is made (StartUnits). PortAudio is called from its thread alone; the MIDI list
// opens its own ALSA sequencer and JACK clients and uses each only on its thread (so does
// the JACK driver's probe); alsa-lib's opens are thread-safe and it guards its shared
// configuration with its own lock; libjack makes client opens and closes one at a time
// behind a lock of its own. Neither touches alsa-lib's error handler; PortAudio sets
// libjack's error function only once it is connected, and its handler ignores other
// threads' messages.
std::unique_ptr<TStartUpProbe> gDeviceProbe;
std::unique_ptr<TStartUpProbe> gMidiProbe;
// PortAudio initialised by that worker and kept so until the outputs are open, so that
// opening them does not ask ALSA and JACK for the devices all over again.
std::unique_ptr<TPortAudioSession> gPortAudio;
std::unique_ptr<TStartUpProbe> gDecoderProbe; // "QTplg.dll", "OGGplg.dll", the MP3 decoder
std::unique_ptr<TStartUpProbe> gEffectProbe;  // the effect plug-ins of "xcore.dll"
// The font list, which the first window with a text needs: reading it takes milliseconds
// that would otherwise fall on the user-interface thread in the middle of step 14
// (PrefetchFontList). It is read while steps 1 to 13 run and waited for where the forms
// first need it (a window made earlier, a message box, waits inside Qt's font lock
// instead). A list not read in time only costs time: start-up goes on, and the forms
// wait inside that lock.
std::unique_ptr<TStartUpProbe> gFontProbe;
constexpr int FontProbeWaitMs = 10000;
constexpr int FontProbeEndWaitMs = 60000; // at shut-down; fontconfig may be rebuilding its caches
constexpr int DeviceProbeWaitMs = 30000; // the MIDI list's wait for the sound list
constexpr int DecoderProbeWaitMs = 30000;
constexpr int EffectProbeWaitMs = 60000;
// The default list, list index and shortcut files are a few kilobytes.
constexpr uint64_t MaxFirstRunCopyBytes = 16ull << 20;

// Waits for two probes within one bound: true when both finished in time.
bool WaitForBoth(TStartUpProbe &First, TStartUpProbe &Second, int TimeoutMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(TimeoutMs);
    if (!First.Wait(TimeoutMs))
        return false;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return Second.Wait(int(std::max<int64_t>(0, left)));
}

// True when the probe is absent or has finished; what a probe that has not finished
// touches must not be freed (it is left to the end of the process).
bool ProbeSettled(const std::unique_ptr<TStartUpProbe> &Probe)
{
    return !Probe || Probe->Finished();
}
int gStartScreenWidth = 0, gStartScreenHeight = 0;

struct TStartDecks {
    std::unique_ptr<TSoundSource> A, B;
};

TStartDecks MakeStartDecks()
{
    return {std::make_unique<TSoundSource>(true), std::make_unique<TSoundSource>(false)};
}

// The skin a start loads for a stored "SkinNumber": -1 is the default skin (or the first
// when it is not installed); anything else is held to the list. Skins is not empty.
int StartSkinIndex(int Stored, const std::vector<TDataSkin> &Skins)
{
    if (Stored == -1)
        for (size_t i = 0; i < Skins.size(); ++i)
            if (Skins[i].Name == DefaultSkinName)
                Stored = int(i);
    return ClampInt(Stored, 0, int(Skins.size()) - 1);
}

// The stored skin: its file wherever the list now holds it, else the stored place.
int StoredSkinChoice(TRegZQ &Settings)
{
    std::string file;
    Settings.ReadString("SkinFileName", "", file);
    return StoredFileChoice(Settings.ReadInteger("SkinNumber", -1), file, SkinFileNames());
}

// A choice as the settings keep it. An index stored without its file name (by an older
// version) is given the name of the file it points to now, so files added later do not
// move it.
TConfiguration::TKeptChoice ReadKeptChoice(TRegZQ &Settings, const char *NumberName, const char *FileName,
                                           const std::vector<std::string> &Files)
{
    TConfiguration::TKeptChoice c;
    c.Number = Settings.ReadInteger(NumberName, -1);
    Settings.ReadString(FileName, "", c.FileName);
    if (c.FileName.empty() && c.Number >= 0 && c.Number < int(Files.size()))
        c.FileName = Files[size_t(c.Number)];
    return c;
}

// Set while a skin is being changed, so that the skin list's own change signals (the
// list showing the skin now on the window) load nothing.
bool SkinChanging = false;
// The skin list's index of the skin on the window, -1 for none.
int ShownSkin = -1;

// Loads skin i of the skin list, or says why it cannot: wider than the screen, or not
// loadable. True when it is on the window; otherwise the skin before stays.
bool LoadListedSkin(int i)
{
    const TDataSkin &skin = SkinList()[size_t(i)];
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen && skin.Width > screen->size().width()) {
        const std::string text = UIString("config_skinrequireshigherres");
        ShowMessageText(text.empty() ? "This skin requires a higher screen resolution !" : text);
        return false;
    }
    if (!MainForm->LoadSkinFile(skin.BasePath)) {
        ShowMessageText("The skin \"" + skin.BasePath + ".xml\" cannot be loaded; choose another one.", mkWarning);
        return false;
    }
    ShownSkin = i;
    return true;
}

// A documents folder the user set that cannot be used: the user is told where the data
// folder is instead, once for each such setting (a start after it is not asked again).
void TellUnusableDocumentsFolder(TRegZQ &Settings)
{
    std::string why, told;
    const std::string unusable = UnusableDocumentsFolder(why);
    const bool create = Settings.CanCreate();
    Settings.SetCanCreate(false);
    Settings.ReadString("DocumentsFolderTold", "", told);
    Settings.SetCanCreate(create);
    if (unusable.empty() || unusable == told)
        return;
    ShowMessageText("The documents folder \"" + unusable + "\" set for this user cannot be used (" + why +
                        "). Zorvex keeps its song lists, shortcuts and song information in \"" + DataFolder +
                        "\" instead.",
                    mkInformation);
    Settings.WriteString("DocumentsFolderTold", unusable);
}

// A failed start: the message on stderr and in a box, then the end.
bool FailStart(const std::string &Text, TMessageKind Kind = mkWarning)
{
    std::fprintf(stderr, "Zorvex: %s\n", Text.c_str());
    ShowMessageText(Text, Kind);
    ClosingFlag = true;
    return false;
}

// The engine's notices and window messages reach the user-interface thread.
void OutputNoticeToUser(int Kind, const std::string &Text)
{
    if (!Text.empty())
        std::fprintf(stderr, "%s\n", Text.c_str());
    QMetaObject::invokeMethod(qApp, [Text, Kind] { ShowOutputNotice(Kind, Text); }, Qt::QueuedConnection);
}

void PostToWindow(void *Window, uint32_t Message, intptr_t WParam, intptr_t LParam)
{
    QMetaObject::invokeMethod(
        qApp,
        [Window, Message, WParam, LParam] {
            if (Message == AsioWindowMessage && Configuration && Window == Configuration)
                Configuration->PMAsio(WParam, LParam);
        },
        Qt::QueuedConnection);
}

void StartUnits(bool AnotherCopyRuns)
{
    // The hand-over to the user-interface thread comes first: no timer may start
    // without it.
    SetUiPoster([](std::function<void()> Call) {
        QMetaObject::invokeMethod(qApp, std::move(Call), Qt::QueuedConnection);
    });
    // The display tick is timed by the event loop itself: no timer thread wakes per tick.
    SetUiTimedPoster([](int32_t DelayMs, std::function<void()> Call) {
        QTimer::singleShot(DelayMs, qApp, std::move(Call));
    });
    SetOutputNoticeHook(OutputNoticeToUser);
    SetPostMessageHook(PostToWindow);
    gFontProbe = std::make_unique<TStartUpProbe>("Reading the font list", [] { PrefetchFontList(); });
    // The decoder plug-ins and the device lists are only needed once the settings dialog
    // makes the decks and opens the outputs (start-up step 14), where they are waited for.
    gDecoderProbe = std::make_unique<TStartUpProbe>("Loading the decoder plug-ins",
                                                    [folder = ProgramFolder] { InputPluginsStartUp(folder); });
    gDeviceProbe = std::make_unique<TStartUpProbe>("Listing the sound devices", [] {
        gPortAudio = std::make_unique<TPortAudioSession>();
        QORDSoutputInit();
    });
    QORIIRfilterInit();
    InitCdAudio();
    // The MIDI list starts once the sound list is made: PortAudio's JACK client tells
    // whether a JACK server runs, and without one the list does not ask JACK again (a
    // client that fails for want of a server costs milliseconds, and libjack opens one
    // client at a time, so the two would wait for each other). The ASIO drivers are probed
    // after the list, on its thread, so that the JACK driver's probe does not fall on the
    // user-interface thread; without a server it is skipped (JackServer.h). Nothing reads
    // the drivers' table before start-up waits for this probe (step 14).
    gMidiProbe = std::make_unique<TStartUpProbe>(
        "Listing the MIDI devices and the ASIO drivers",
        [devices = gDeviceProbe.get(), folder = ProgramFolder, AnotherCopyRuns] {
            devices->Wait(DeviceProbeWaitMs);
            midiInPrefetchDevices();
            OpenASIOInit(folder);
            QORASIOoutputInit(AnotherCopyRuns);
        });
    gUnitsStarted = true;
}

void StopUnits()
{
    if (!gUnitsStarted)
        return;
    gUnitsStarted = false;
    // A look for an awaited JACK server that is still under way ends first (a stopped
    // server may hold it): libjack's own clean-up at exit must not run under it.
    for (int i = 0; i < 300 && JackServerLookRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A probe still running keeps what it fills.
    if (!gMidiProbe || gMidiProbe->Wait(TStartUpProbe::AbandonWaitMs)) {
        QORASIOoutputFinalize();
        OpenASIOFinalize();
    }
    DoneCdAudio();
    QORIIRfilterDone();
    if (gDeviceProbe && gDeviceProbe->Wait(TStartUpProbe::AbandonWaitMs))
        QORDSoutputFinalize();
    if (gDecoderProbe && gDecoderProbe->Wait(TStartUpProbe::AbandonWaitMs))
        InputPluginsShutDown();
    if (gFontProbe)
        gFontProbe->Wait(FontProbeEndWaitMs);
    if (ProbeSettled(gDeviceProbe) && ProbeSettled(gDecoderProbe) && ProbeSettled(gMidiProbe) &&
        ProbeSettled(gFontProbe)) {
        gPortAudio.reset();
        gDeviceProbe.reset();
        gDecoderProbe.reset();
        gMidiProbe.reset();
        gFontProbe.reset();
    } else {
        gDeviceProbe.release(); // left to the end of the process with its thread
        gDecoderProbe.release();
        gMidiProbe.release();
        gFontProbe.release();
    }
    SetPostMessageHook(nullptr);
    SetOutputNoticeHook(nullptr);
    DropSoundNotice();
    SetUiPoster(nullptr);
    SetUiTimedPoster(nullptr);
}

// Whatever the umask: a folder others may write in would let them put effects,
// skins or languages of their own into the program.
void MakeFolder(const std::string &Path)
{
    MakePrivateFolder(Path);
}

// The start's message when the data folder cannot be made: the given text, then which
// folder and the system's reason.
std::string DataFolderProblem()
{
    std::string text = "Internal error -- access denied to home dir !";
    if (DataFolder.empty())
        return text + "\n\nNo home folder is set (HOME), so Zorvex has no place for its data.";
    errno = 0;
    const bool made = MakePrivateFolder(DataFolder); // once more, for its reason
    const int why = errno;
    return text + "\n\nThe folder \"" + DataFolder + "\" cannot be made (" +
           (made || why == 0 ? std::string("it is not a folder") : std::string(std::strerror(why))) +
           "). Make its documents folder writable, or choose another documents folder, and start Zorvex again.";
}

// A first-run copy into the data folder: written as the program writes its files
// there, so it is the user's alone (0600) whatever the umask and the source's mode.
void CopyWhenMissing(const std::string &From, const std::string &To)
{
    if (FileOrFolderExists(To))
        return;
    std::string bytes;
    if (ReadRegularFile(From, bytes, MaxFirstRunCopyBytes))
        WriteFileAtomically(To, bytes.data(), bytes.size(), 0600);
}

// The request socket is read as its bytes come: a notifier on the socket and one on
// each open connection, and a timer for the earliest deadline. No read ever waits, so
// no peer can hold up the window or a running recording.
std::map<int, QSocketNotifier *> gConnectionNotifiers;
QTimer *gRequestDeadline = nullptr;

void ServeRequests()
{
    if (!gInstance)
        return;
    for (const TInstanceRequest &r : gInstance->TakeRequests())
        if (r.Message == SkinTestMessage && MainForm)
            MainForm->WMSkinTest(r.WParam, r.LParam);
    if (!gInstance)
        return;
    const std::vector<int> open = gInstance->ConnectionDescriptors();
    for (auto it = gConnectionNotifiers.begin(); it != gConnectionNotifiers.end();) {
        if (std::find(open.begin(), open.end(), it->first) == open.end()) {
            it->second->setEnabled(false);
            it->second->deleteLater();
            it = gConnectionNotifiers.erase(it);
        } else {
            ++it;
        }
    }
    for (int fd : open)
        if (!gConnectionNotifiers.count(fd)) {
            auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
            QObject::connect(n, &QSocketNotifier::activated, qApp, [] { ServeRequests(); });
            gConnectionNotifiers[fd] = n;
        }
    const int wait = gInstance->NextDeadlineMs();
    if (wait >= 0)
        gRequestDeadline->start(wait + 1);
    else
        gRequestDeadline->stop();
}

void ListenForRequests()
{
    if (!gInstance || gInstance->ListenDescriptor() < 0)
        return;
    gRequestDeadline = new QTimer(qApp);
    gRequestDeadline->setSingleShot(true);
    QObject::connect(gRequestDeadline, &QTimer::timeout, qApp, [] { ServeRequests(); });
    gRequestNotifier = new QSocketNotifier(gInstance->ListenDescriptor(), QSocketNotifier::Read, qApp);
    QObject::connect(gRequestNotifier, &QSocketNotifier::activated, qApp, [] { ServeRequests(); });
}

void StopListening()
{
    for (auto &entry : gConnectionNotifiers)
        delete entry.second;
    gConnectionNotifiers.clear();
    delete gRequestDeadline;
    gRequestDeadline = nullptr;
    delete gRequestNotifier;
    gRequestNotifier = nullptr;
}

// The temporary copies that a save cut short (a crash, a kill, a power cut) left in our
// own folders, of our own files only; this copy holds the one-copy lock, so no other
// writer of them runs.
bool OurFileName(std::string Name)
{
    if (const size_t at = Name.rfind(".damaged"); at != std::string::npos &&
        Name.find_first_not_of("0123456789", at + 8) == std::string::npos)
        Name.erase(at);
    static const char *const names[] = {"HKEY_CURRENT_USER.hive", "songinfo.ssa", "lists.ssa", "list.html",
                                        "lastest_shortcuts.xml"};
    for (const char *n : names)
        if (Name == n)
            return true;
    return Name.size() > 8 && Name.compare(0, 4, "list") == 0 && Name.compare(Name.size() - 4, 4, ".lst") == 0 &&
           Name.find_first_not_of("0123456789", 4) == Name.size() - 4;
}

void RemoveLeftovers()
{
    const std::string settings = RegistryHiveFile(TRegRoot::CurrentUser);
    std::vector<std::string> folders = {DataFolder, DataFolder + "/lists", DataFolder + "/shortcuts"};
    if (!settings.empty())
        folders.push_back(settings.substr(0, settings.rfind('/')));
    for (const std::string &folder : folders)
        if (const int n = RemoveInterruptedWrites(folder, OurFileName); n > 0)
            std::fprintf(stderr, "Zorvex: removed %d temporary file(s) of an interrupted save in %s\n", n,
                         folder.c_str());
}

} // namespace

TSingleInstance *RunningInstance()
{
    return gInstance.get();
}

bool StartZorvex(const TStartOptions &Options)
{
    InstallFileProblemBoxes();
    WatchTerminationSignals();
    gStartFinished = false;
    ClosingFlag = false;
    AudioRunning.store(false);
    ProgramFolder = Options.ProgramFolder.empty() ? QCoreApplication::applicationDirPath().toStdString()
                                                  : Options.ProgramFolder;
    while (ProgramFolder.size() > 1 && ProgramFolder.back() == '/')
        ProgramFolder.pop_back();

    // The mixer (step 13) and the two decks (made by the settings dialog in step 14) are
    // engine objects alone: buffers, filters and the decks' loader threads, no window and
    // nothing of the steps before them. They are made on two workers while the steps before
    // them run and taken where the order places them; a start that ends earlier frees them
    // here.
    std::future<std::unique_ptr<TQORMixer>> madeMixer =
        std::async(std::launch::async, [] { return std::make_unique<TQORMixer>(); });
    std::future<TStartDecks> madeDecks = std::async(std::launch::async, MakeStartDecks);
    // The skins and languages of step 12 are read and listed likewise; step 12 takes the
    // lists and says what is missing.
    std::future<void> listed = std::async(std::launch::async, [folder = ProgramFolder] {
        EnumerateSkins(folder + "/skins");
        ScanLanguageFiles(folder + "/languages");
    });

    // 1. Single instance.
    gInstance = std::make_unique<TSingleInstance>();
    const bool alone = gInstance->Acquire("zorvxmutex");
    StartUnits(!alone);
    if (!alone) {
        std::fprintf(stderr, "Zorvex: %s\n", gInstance->LastError().c_str());
        const bool another = gInstance->AnotherCopyRuns();
        const std::string why = gInstance->LastError();
        gInstance.reset();
        // A runtime folder we cannot use is named; it is no proof of another copy.
        if (another)
            return FailStart("Zorvex is already opened !", mkPlain); // a plain box, no warning
        return FailStart(why);
    }

    // 2. "xcore.dll", by absolute path, every entry point checked.
    std::string why;
    if (!Xcore.Load(ProgramFolder + "/xcore.dll", why))
        return FailStart("The library \"" + ProgramFolder + "/xcore.dll\" cannot be used (" + why +
                         "). Please reinstall Zorvex.");
    // Its effect plug-ins are looked for now, while the windows are built; the lists are
    // made from them after "vst_init" (step 15).
    gEffectProbe = std::make_unique<TStartUpProbe>("Looking for effect plug-ins (LV2 and LADSPA)", [] {
        PrefetchVstPlugins(Xcore.vst_enumerate_plugins);
    });

    // 3. The settings store.
    Reg = std::make_unique<TRegZQ>();
    Reg->SetRootKeyNumber(2); // HKEY_CURRENT_USER
    Reg->SetPath(SettingsKey);

    // 4. The data folder: an unknown documents folder falls back to $HOME, never "/".
    std::string documents = GetMyDocumentsFolder();
    if (documents.empty()) {
        const char *home = std::getenv("HOME");
        documents = home && *home == '/' ? home : "";
    }
    DataFolder = documents.empty() ? std::string() : documents + "/Zorvex Data";
    // The user's lists, shortcuts and song information are theirs alone: the folders
    // are made 0700 and every file the program writes there is 0600 and never written
    // through a link.
    if (!DataFolder.empty())
        MakePrivateFolder(DataFolder);
    std::error_code ec;
    if (DataFolder.empty() || !fs::is_directory(DataFolder, ec))
        return FailStart(DataFolderProblem());
    SetPrivateFolder(DataFolder);
    TellUnusableDocumentsFolder(*Reg);

    // 5-7.
    Reg->WriteString("LastDirectory", ProgramFolder);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        gStartScreenWidth = screen->size().width();
        gStartScreenHeight = screen->size().height();
    }

    // 8. Installed files.
    bool complete = FileOrFolderExists(QCoreApplication::applicationFilePath().toStdString()) ||
                    !Options.ProgramFolder.empty();
    for (const char *name : InstalledFiles)
        if (!FileOrFolderExists(ProgramFolder + "/" + name)) {
            std::fprintf(stderr, "Zorvex: missing %s/%s\n", ProgramFolder.c_str(), name);
            complete = false;
        }
    if (!complete)
        return FailStart("Some files are missing ! Please reinstall !!!");

    // 9. The sound and media layers are ours (platform/), always present: nothing to ask.

    // 10-11. Folders and first-run copies.
    for (const char *f : {"/lists", "/shortcuts"})
        MakePrivateFolder(DataFolder + f);
    for (const char *f : {"/effects", "/lists", "/skins", "/shortcuts", "/languages", "/tutorial"})
        MakeFolder(ProgramFolder + f);
    for (const char *l : {"/lists/list1.lst", "/lists/list2.lst", "/lists/list3.lst", "/lists/list4.lst"})
        CopyWhenMissing(ProgramFolder + "/lists/default.lst", DataFolder + l);
    CopyWhenMissing(ProgramFolder + "/lists/default_lists.ssa", DataFolder + "/lists/lists.ssa");
    CopyWhenMissing(ProgramFolder + "/shortcuts/default_shortcuts.xml",
                    DataFolder + "/shortcuts/lastest_shortcuts.xml");
    SetSongInfoPath(DataFolder + "/songinfo.ssa");
    RemoveLeftovers();

    // 12. Skins and languages.
    listed.get();
    const std::vector<TDataSkin> &skins = SkinList();
    if (skins.empty())
        ShowMessageText("can NOT find any valid skins !", mkPlain);
    if (LanguageCount == 0)
        ShowMessageText("can NOT find any valid languages !", mkPlain);
    // The skin that step 24 will load is read ahead while the windows are built.
    if (!skins.empty()) {
        const bool create = Reg->CanCreate();
        Reg->SetCanCreate(false); // only a look: step 24 writes a missing value
        const int stored = StoredSkinChoice(*Reg);
        Reg->SetCanCreate(create);
        PrefetchSkin(skins[size_t(StartSkinIndex(stored, skins))].BasePath);
    }

    // 13. The mixer.
    Mixer = madeMixer.get();

    // 14. The forms, in order; the settings dialog starts the engine.
    gFontProbe->Wait(FontProbeWaitMs);
    MainForm = new TMainForm;
    InstallMainFormParts(*MainForm);
    AboutForm = new TAboutForm;
    QCoreApplication::processEvents();
    Configuration = new TConfiguration;
    std::vector<std::string> skinNames;
    for (const auto &s : skins)
        skinNames.push_back(s.Name);
    Configuration->FillSkinAndLanguageLists(skinNames);
    if (!gDecoderProbe->Wait(DecoderProbeWaitMs))
        return FailStart("Loading the decoder plug-ins from \"" + ProgramFolder +
                         "\" did not finish within 30 s. Please reinstall Zorvex and start it again.");
    if (!WaitForBoth(*gDeviceProbe, *gMidiProbe, Options.DeviceListWaitMs))
        return FailStart("The sound and MIDI devices were not listed within " +
                         std::to_string((Options.DeviceListWaitMs + 999) / 1000) +
                         " s (PortAudio and RtMidi over ALSA and JACK). Check that no sound server hangs (a JACK "
                         "server: restart it), then start Zorvex again.");
    // A sound or MIDI library that could not be loaded leaves its devices out of the
    // lists; the user is told once which, and what to install.
    if (const std::string missing = DeviceLibrariesProblem(); !missing.empty())
        OutputNoticeToUser(onError, missing);
    TStartDecks decks = madeDecks.get();
    Configuration->FormCreate(std::move(decks.A), std::move(decks.B));
    gPortAudio.reset(); // the outputs are open: they hold PortAudio themselves
    TLockHooks lockHooks;
    // The window's enabled state is decided in one place, from the lock and the open
    // dialogs: the dialogs only report.
    lockHooks.SetMainWindowEnabled = [](bool enabled) {
        if (MainForm && enabled)
            MainForm->Unlocked();
        else if (MainForm)
            MainForm->UpdateEnabledState();
    };
    lockHooks.SaveSettings = [] {
        if (MainForm && AudioRunning.load())
            MainForm->SaveConfiguration();
    };
    lockHooks.ShowInformation = [](const std::string &text) { ShowMessageText(text, mkInformation); };
    lockHooks.ClosingFlag = [] { return ClosingFlag; };
    lockHooks.UIString = [](std::string_view key) { return UIString(key); };
    LockForm = new TLOCK_K(std::move(lockHooks));
    TAddDIRHooks addDirHooks;
    addDirHooks.SetMainWindowEnabled = [](bool) {
        if (MainForm)
            MainForm->UpdateEnabledState();
    };
    addDirHooks.AddFolder = [](const std::string &folder, bool recursive) {
        if (MainForm && MainForm->AddFolderToList)
            MainForm->AddFolderToList(folder, recursive);
    };
    addDirHooks.ClosingFlag = [] { return ClosingFlag; };
    addDirHooks.UIString = [](std::string_view key) { return UIString(key); };
    AddDirForm = new TAddDIR(std::move(addDirHooks));
    TEditBPMHooks bpmHooks;
    bpmHooks.SetMainWindowEnabled = [](bool) {
        if (MainForm)
            MainForm->UpdateEnabledState();
    };
    bpmHooks.ShowMessage = [](const std::string &text) { ShowMessageText(text); };
    bpmHooks.SelectSlowButton = [](uint8_t deck, bool selected) {
        const int i = FindButtonAction(deck == 1 ? "decka_slow_bpm" : "deckb_slow_bpm");
        if (i >= 0 && ButtonActions[i])
            ButtonActions[i]->SetSelected(selected);
    };
    bpmHooks.SlowBPM = [](uint8_t deck) {
        if (MainForm && MainForm->SlowBPM)
            MainForm->SlowBPM(deck);
    };
    bpmHooks.StoreBPM = [](uint8_t deck, bool locked, int bpm) {
        if (MainForm && MainForm->StoreBPM)
            MainForm->StoreBPM(deck, locked, bpm);
    };
    bpmHooks.ClosingFlag = [] { return ClosingFlag; };
    bpmHooks.UIString = [](std::string_view key) { return UIString(key); };
    EditBPMForm = new TEditBPMform(std::move(bpmHooks));
    QCoreApplication::processEvents();

    // 15. The effect host, then the plug-in host of "xcore.dll".
    if (TMainFormEffects *effects = MainFormEffects())
        effects->StartEffectHost(*MainForm);
    if (!gEffectProbe->Wait(EffectProbeWaitMs))
        return FailStart("Looking for effect plug-ins (the folders of LV2_PATH and LADSPA_PATH) did not finish "
                         "within 60 s; a plug-in may hang. Move it out of those folders and start Zorvex again.");
    gEffectProbe.reset();
    Xcore.vst_init(MainForm);
    if (TMainFormEffects *effects = MainFormEffects())
        effects->BuildEffectLists(*MainForm);

    // 16. The control model with the window's operations.
    for (auto &part : MainForm->Parts())
        part->AddOperations(*MainForm);
    MainForm->AddOperation("Min_buttonClick", [](ISkinControl &) { MainForm->Min_buttonClick(); });
    MainForm->AddOperation("Max_buttonClick", [](ISkinControl &) { MainForm->Max_buttonClick(); });
    MainForm->AddOperation("ExitAppClick", [](ISkinControl &) { MainForm->ExitAppClick(); });
    MainForm->AddOperation("About1Click", [](ISkinControl &) { MainForm->About1Click(); });
    MainForm->AddOperation("show_main_menuClick", [](ISkinControl &sender) {
        const QPoint at = MainForm->SkinToGlobal(QPoint(sender.GetLeft(), sender.GetTop()));
        MainForm->show_main_menuClick(at.x(), at.y());
    });
    CreateActions(MainForm->Operations());
    SetActionUIStrings([](std::string_view key) { return UIString(key); });
    Configuration->FillShortcutList(DataFolder + "/shortcuts/lastest_shortcuts.xml");

    // 18. Start values of the operation state.
    MainForm->SearchTyping = false;
    BendAmount = 1323;
    for (auto &part : MainForm->Parts())
        part->ResetState(*MainForm);

    // 20. Settings read back.
    TRegZQ &r = *Reg;
    Configuration->SetPitchRange(ClampInt(r.ReadInteger("PitchRange", 3), 1, 4));
    {
        std::string password;
        r.ReadString("LockPassword", "PLOVER", password);
        LockForm->SetStoredPassword(password);
    }
    Configuration->SetBendRange(ClampInt(r.ReadInteger("BendRange", 2), 1, 5));
    // Held to its range: 0 would divide by zero in the auto-DJ crossfade.
    MainForm->AutoDjMixingTime =
        ClampInt(r.ReadInteger("AutoDjMixingTime", 100), AutoDjMixingTimeMin, AutoDjMixingTimeMax);
    {
        const int i = FindTextAction("auto_dj_time");
        if (i >= 0 && TextActions[i])
            TextActions[i]->SetText(std::to_string(MainForm->AutoDjMixingTime / 10) + "." +
                                    std::to_string(MainForm->AutoDjMixingTime % 10));
    }
    Configuration->SetCrossFaderCurve(ClampInt(r.ReadInteger("CrossFaderCurve", 50), 40, 120));
    {
        const int i = FindButtonAction("random");
        if (i >= 0 && ButtonActions[i])
            ButtonActions[i]->SetSelected(r.ReadBool("Random", false));
    }
    const bool locked = r.ReadBool("Locked", false);
    const bool masterTempo = r.ReadBool("KeyTempoLock", true);
    const bool showHints = r.ReadBool("ShowHints", true);
    const bool stdWave = r.ReadBool("DisplayStdWave", true);
    const bool beatMatch = r.ReadBool("AutoBeatMatch", true);
    const bool selectCue = r.ReadBool("AutoSelectCue", true);
    const bool resetDeck = r.ReadBool("ResetDeckAfterLoad", true);
    Configuration->SetChecks(masterTempo, showHints, stdWave, beatMatch, selectCue, resetDeck);
    Configuration->SetCrossFaderCutMode(r.ReadBool("CrossFaderCutMode", false));
    for (auto &part : MainForm->Parts())
        part->ReadSettings(*MainForm, r);

    // 21-22. The user lock.
    QCoreApplication::processEvents();
    if (locked)
        LockForm->LockAtStart();

    // 23. The effect bank.
    for (auto &part : MainForm->Parts())
        part->LoadEffectBank(*MainForm, r);

    // 24. Skin: -1 is the default skin (or the first when it is not installed). A stored
    // skin that does not fit the screen or cannot be loaded says so once, and the default
    // skin takes its place: the window never comes up without controls.
    const int storedSkin = StoredSkinChoice(r);
    Configuration->OnSkinChange = [](int i) {
        if (SkinChanging || i < 0 || i >= int(SkinList().size()))
            return;
        SkinChanging = true;
        if (LoadListedSkin(i))
            MainForm->AdaptFormsToResolution();
        else // the list goes back to the skin that stays
            Configuration->SetSkinIndex(SkinLoaded() ? ShownSkin : -1);
        SkinChanging = false;
    };
    if (!skins.empty()) {
        const int stored = StartSkinIndex(storedSkin, skins);
        const int fallback = StartSkinIndex(-1, skins);
        ShownSkin = -1;
        if (!LoadListedSkin(stored) && fallback != stored)
            LoadListedSkin(fallback);
        SkinChanging = true; // the list shows the skin on the window; nothing more to load
        Configuration->SetSkinIndex(ShownSkin);
        SkinChanging = false;
        if (ShownSkin >= 0)
            MainForm->AdaptFormsToResolution();
    }

    // 25. Language: -1 is "english".
    std::string languageFile;
    r.ReadString("LangFileName", "", languageFile);
    int language = StoredFileChoice(r.ReadInteger("LangNumber", -1), languageFile, LanguageFileNames());
    if (language == -1)
        language = EnglishLanguageIndex();
    Configuration->OnLanguageChange = [] {
        if (AboutForm)
            AboutForm->ApplyLanguage();
        if (LockForm)
            LockForm->ApplyLanguage();
        if (AddDirForm)
            AddDirForm->ApplyLanguage();
        if (EditBPMForm)
            EditBPMForm->ApplyLanguage();
    };
    if (LanguageCount > 0)
        Configuration->SetLanguageIndex(ClampInt(language, 0, LanguageCount - 1));
    Configuration->KeepStartChoices(ReadKeptChoice(r, "SkinNumber", "SkinFileName", SkinFileNames()),
                                    ReadKeptChoice(r, "LangNumber", "LangFileName", LanguageFileNames()));
    Configuration->OnApplied = [] { MainForm->SaveConfiguration(); };

    // 26. The windows.
    if (Options.Show) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            MainForm->move(screen->availableGeometry().center() - MainForm->rect().center());
        MainForm->show();
        AboutForm->ShowAsStartPicture();
        // A locked start's lock dialog came up before the window was shown: the window
        // manager took it for transient for a window it did not know, and would let a
        // click on the window raise the window over it. It comes up again, now that
        // the window is there, over the window's middle and with the keyboard.
        if (LockForm->isVisible()) {
            LockForm->hide();
            LockForm->CentreOverMainWindow();
            ShowDialog(LockForm);
        }
    }
    QCoreApplication::processEvents();
    MainForm->setAcceptDrops(true);
    SetCurrentThreadBelowNormal();

    // 27-28. The ticks, then the engine gate.
    MainForm->DisplayTick =
        std::make_unique<TTimerThread>(TThreadPriority::Normal, true, 35, [] { MainForm->MainTick(); });
    MainForm->ScratchTick_ =
        std::make_unique<TTimerThread>(TThreadPriority::Higher, false, 25, [] { MainForm->ScratchTick(); });
    // Nothing to do while no deck is scratched: the tick sleeps until a scratch starts.
    MainForm->ScratchTick_->SetIdleWhile([] {
        return !(DeckA && DeckA->Scratching.load()) && !(DeckB && DeckB->Scratching.load());
    });
    AudioRunning.store(true);

    // 29. Auto-DJ and the other parts.
    {
        const int i = FindButtonAction("autodj");
        if (i >= 0 && ButtonActions[i])
            ButtonActions[i]->SetSelected(r.ReadBool("AutoDj", false));
    }
    for (auto &part : MainForm->Parts())
        part->EngineStarted(*MainForm);
    ListenForRequests();
    gStartFinished = true;
    // From here a termination signal (one that came during the start too) takes the
    // orderly road, and changed lists are saved every few seconds.
    StartSessionGuard();
    return true;
}

namespace {
// Shut-down step 6: the lists and the settings. A file that cannot be written is told
// as during the session (the file and why), and the user may try again, having made
// room or the folder writable, or quit without it; a program ended from outside has
// nobody to ask, so the messages go to the log and the end goes on.
void SaveFilesAtExit(TMainForm &Form)
{
    if (!gStartFinished)
        std::fprintf(stderr, "Zorvex: the start did not finish; the settings file is left as it was\n");
    for (;;) {
        bool listsSaved = true, settingsSaved = true;
        std::vector<std::string> problems;
        {
            TFileProblemCollector collector;
            for (auto &part : Form.Parts())
                listsSaved = part->SaveFiles(Form) && listsSaved;
            // A start that ended early had not read all the settings back (the audio
            // choices at step 14, the rest at step 20): writing them would put defaults
            // over the user's.
            if (gStartFinished)
                settingsSaved = Form.SaveConfiguration();
            problems = collector.Take();
        }
        // A settings file that could not be read at the start is left alone without a
        // word (that was said then): a second try cannot change it.
        const bool failed = !listsSaved || (!settingsSaved && !problems.empty());
        if (!failed) { // what was only worth telling (a damaged file kept aside) is told as always
            for (const std::string &p : problems)
                ReportFileProblemOnce(p);
            return;
        }
        std::string text;
        for (const std::string &p : problems) {
            std::fprintf(stderr, "Zorvex: %s\n", p.c_str());
            text += p + "\n\n";
        }
        MarkFileProblemsTold(problems);
        if (EndedFromOutside())
            return;
        text += "What was not saved is lost if Zorvex quits now. Try again, or quit anyway?";
        if (!ConfirmRetryOrQuit(text))
            return;
    }
}
} // namespace

void TMainForm::FormClose()
{
    if (Closed_)
        return;
    Closed_ = true;
    ClosingFlag = true;
    StopSessionGuard();
    // 1-2. The gate, then the ticks.
    AudioRunning.store(false);
    if (ScratchTick_)
        ScratchTick_->Stop(1000);
    ScratchTick_.reset();
    if (DisplayTick)
        DisplayTick->Stop(3000);
    DisplayTick.reset();
    // 3. What writes files while the outputs run (a recording's header).
    for (auto &part : Parts_)
        part->StopBeforeOutputs(*this);
    // 4. The outputs.
    if (TASIOoutput *o = AsioOutput.load())
        o->Close();
    if (TDSoutput *o = DSMaster.load())
        o->deINIT();
    if (TDSoutput *o = DSMonitor.load())
        o->deINIT();
    // MIDI input and the keyboard hook go before the decks, so that no late event
    // reaches a freed deck.
    if (Configuration)
        Configuration->FormCloseQuery();
    // 5. The mixer, then deck B, then deck A (each saves its song's information).
    Mixer.reset();
    DeckB.reset();
    DeckA.reset();
    // 6. Files and settings.
    SaveFilesAtExit(*this);
    // 7. The display mode back.
    if (isFullScreen())
        showNormal();
    // 8. Outside libraries.
    for (auto &part : Parts_)
        part->ReleaseLibraries(*this);
    if (!ProbeSettled(gEffectProbe))
        return; // the library is still looking for plug-ins: it stays loaded
    if (Xcore.vst_deinit)
        Xcore.vst_deinit();
    Xcore.Unload();
}

void EndZorvex()
{
    StopSessionGuard();
    ClosingFlag = true;
    AudioRunning.store(false);
    if (MainForm && !MainForm->Closed())
        MainForm->FormClose();
    StopListening();
    // 9. The forms.
    delete EditBPMForm;
    EditBPMForm = nullptr;
    delete AddDirForm;
    AddDirForm = nullptr;
    delete LockForm;
    LockForm = nullptr;
    delete Configuration;
    Configuration = nullptr;
    delete AboutForm;
    AboutForm = nullptr;
    // 10. The control model, the main window, the settings store.
    ForgetSkinPrefetch(); // a start that ended before its skin was loaded
    UnloadSkin();
    FreeActions();
    delete MainForm;
    MainForm = nullptr;
    Mixer.reset();
    DeckB.reset();
    DeckA.reset();
    UnloadSkin();
    if (gEffectProbe && gEffectProbe->Wait(TStartUpProbe::AbandonWaitMs))
        gEffectProbe.reset();
    if (ProbeSettled(gEffectProbe)) {
        ForgetVstPlugins();
        // A start that failed before the window's shut-down could run still had the
        // library look for plug-ins: what it keeps of that search goes with vst_deinit.
        if (Xcore.vst_deinit)
            Xcore.vst_deinit();
        Xcore.Unload();
    } else {
        gEffectProbe.release(); // left to the end of the process, with the library it runs in
    }
    Reg.reset();
    StopUnits();
    gInstance.reset();
    FinishFileProblemBoxes();
    ResetUIStringsToEnglish();
}
