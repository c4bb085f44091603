#include "app/SessionGuard.h"

#include "app/MainFormDeck.h"
#include "app/MainFormLists.h"
#include "app/MainFormListsPart.h"
#include "app/MainFormRecording.h"
#include "app/MainFormUnit.h"
#include "common/ZQReg.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "platform/RegularFile.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lists and song information are written at most this long after a change.
constexpr int PeriodicSaveMs = 2000;

std::mutex gProblemLock;
std::vector<std::string> gProblems; // told, not shown yet
bool gEndedFromOutside = false;
QSocketNotifier *gSignalNotifier = nullptr;
QTimer *gSaveTimer = nullptr;
bool gGuardActive = false;
bool gExitHandlerRegistered = false;
std::thread::id gUiThread;
bool gStarted = false; // the start finished: the window's shut-down can run

// How often an end from outside looks again whether the boxes it closed have let go.
constexpr int EndRetryMs = 50;

// The shut-down, once no box is open. It never runs from the signal's own handler:
// that may be inside a box's event loop, and the code that opened the box would go on
// over freed objects. It is tried again until the main window has closed.
void FinishTheOrderlyEnd()
{
    if (!MainForm || MainForm->Closed()) {
        QCoreApplication::quit();
        return;
    }
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        CloseDialogsAsCancel(); // one that opened since
    else
        MainForm->close(); // does nothing while the window's own close is under way
    if (!MainForm || !MainForm->Closed())
        QTimer::singleShot(EndRetryMs, QCoreApplication::instance(), [] { FinishTheOrderlyEnd(); });
}

// The same road as Exit, without the question: every open box and dialog is closed as
// Cancel (the exit question among them, whose close then goes on by itself), and the
// shut-down follows once their event loops have unwound.
void EndTheOrderlyWay()
{
    ClosingFlag = true;
    CloseDialogsAsCancel();
    QTimer::singleShot(EndRetryMs, QCoreApplication::instance(), [] { FinishTheOrderlyEnd(); });
}

void ShowPendingProblems()
{
    for (;;) {
        std::string text;
        {
            std::lock_guard<std::mutex> guard(gProblemLock);
            if (gProblems.empty())
                return;
            text = std::move(gProblems.front());
            gProblems.erase(gProblems.begin());
        }
        ShowMessageText(text, mkWarning);
    }
}

// What identifies a deck's song information as the user changes it: the song, its
// cue points and the tempo the user set. The detected tempo and the knobs are left
// out: they change all the time while a song plays.
struct TSongInfoStamp {
    std::string File;
    std::array<int32_t, 8> Cues{};
    int32_t CueIndex = 0, StoredBPM = 0;
    uint8_t Locked = 0, Slow = 0;
    bool operator==(const TSongInfoStamp &) const = default;
};
TSongInfoStamp gStamps[2];

TSongInfoStamp StampOf(const TSoundSource &Deck)
{
    TSongInfoStamp s;
    s.File = Deck.FileName();
    for (int i = 0; i < 8; ++i)
        s.Cues[size_t(i)] = Deck.CuePoints[i].load();
    s.CueIndex = Deck.CueIndex.load();
    s.StoredBPM = Deck.StoredBPM.load();
    s.Locked = Deck.BPMLocked.load();
    s.Slow = Deck.SlowRange.load();
    return s;
}

void SaveChangedSongInfo(bool Always)
{
    TSoundSource *decks[2] = {DeckA.get(), DeckB.get()};
    for (int d = 0; d < 2; ++d) {
        if (!decks[d])
            continue;
        const TSongInfoStamp now = StampOf(*decks[d]);
        if (!Always && now == gStamps[d])
            continue;
        // A new song's first stamp is only taken: its record was just read or made.
        const bool sameSong = now.File == gStamps[d].File;
        gStamps[d] = now;
        if (Always || sameSong)
            decks[d]->SaveSongInfo();
    }
}

void SaveLists()
{
    if (TMainFormListsPart *part = MainFormListsPart())
        part->Lists().SaveChangedLists();
}

void SyncRecording()
{
    if (TMainFormRecording *r = Mixing().Recording; r && r->Recording())
        r->Finish();
}

// exit() called while the program runs (Qt calls it when the X connection breaks): the
// engine's threads still run and the static objects (the decks, the mixer, the decoder
// libraries) would be torn down under them. What the user made is saved and the
// process ends here instead.
void OnExit()
{
    if (!gGuardActive)
        return;
    gGuardActive = false;
    std::fprintf(stderr, "Zorvex: ended from inside a library (a lost display?); saving the lists and settings\n");
    if (std::this_thread::get_id() == gUiThread) {
        // An add still running would hold the save back: what it read so far is kept.
        if (TMainFormListsPart *part = MainFormListsPart())
            part->Lists().StopAdding(std::chrono::seconds(1));
        SaveLists();
        SaveChangedSongInfo(true);
        SyncRecording();
        if (MainForm && Reg)
            MainForm->SaveConfiguration();
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

void InstallFileProblemBoxes()
{
    SetFileProblemHandler([](const std::string &Text) {
        std::fprintf(stderr, "Zorvex: %s\n", Text.c_str());
        {
            std::lock_guard<std::mutex> guard(gProblemLock);
            gProblems.push_back(Text);
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { ShowPendingProblems(); }, Qt::QueuedConnection);
    });
}

void FinishFileProblemBoxes()
{
    if (!gEndedFromOutside)
        ShowPendingProblems();
    SetFileProblemHandler(nullptr);
    std::lock_guard<std::mutex> guard(gProblemLock);
    gProblems.clear();
}

void WatchTerminationSignals()
{
    gEndedFromOutside = false;
    gStarted = false;
    const int fd = TerminationSignalDescriptor();
    if (fd < 0 || gSignalNotifier)
        return;
    gSignalNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(gSignalNotifier, &QSocketNotifier::activated, gSignalNotifier, [] {
        const int number = TakeTerminationSignal();
        // Every signal counts until the shut-down runs: one that came while a box was
        // open is not lost, nor is any after it.
        if (number == 0 || (MainForm && MainForm->Closed()))
            return;
        std::fprintf(stderr, "Zorvex: signal %d; saving and ending\n", number);
        gEndedFromOutside = true;
        if (gStarted)
            EndTheOrderlyWay();
        else
            QCoreApplication::exit(0); // a message box of the start gives way; the end follows the start
    });
}

bool EndedFromOutside()
{
    return gEndedFromOutside;
}

void PeriodicSave()
{
    if (ClosingFlag)
        return;
    SaveLists();
    SaveChangedSongInfo(false);
}

void StartSessionGuard()
{
    gUiThread = std::this_thread::get_id();
    for (TSongInfoStamp &s : gStamps)
        s = {};
    QCoreApplication *app = QCoreApplication::instance();
    if (!gSaveTimer) {
        gSaveTimer = new QTimer(app);
        QObject::connect(gSaveTimer, &QTimer::timeout, gSaveTimer, [] { PeriodicSave(); });
    }
    gSaveTimer->start(PeriodicSaveMs);
    static bool sessionWatched = false;
    if (auto *gui = qobject_cast<QGuiApplication *>(app); gui && !sessionWatched) {
        sessionWatched = true;
        QObject::connect(gui, &QGuiApplication::commitDataRequest, gSaveTimer, [](QSessionManager &) { SaveWorkNow(); });
    }
    gGuardActive = true;
    gStarted = true;
    if (gEndedFromOutside) // a signal came while the start ran
        QMetaObject::invokeMethod(app, [] { EndTheOrderlyWay(); }, Qt::QueuedConnection);
    if (!gExitHandlerRegistered)
        gExitHandlerRegistered = std::atexit(OnExit) == 0;
}

void StopSessionGuard()
{
    gGuardActive = false;
    gStarted = false;
    if (gSaveTimer)
        gSaveTimer->stop();
}

void SaveWorkNow()
{
    SaveLists();
    SaveChangedSongInfo(true);
    SyncRecording();
    if (MainForm && !ClosingFlag)
        MainForm->SaveConfiguration();
}
