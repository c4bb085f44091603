// TMainForm: the main window as a window (frameless, its face the skin, fixed keys,
// main menu, minimise, display mode, window drag, paint, the test-skin request,
// SaveConfiguration), and the program's start-up and shut-down (MainFormStartUp.cpp).
//
// The window's operations (decks, mixer, lists, recording, effects, ticks) live in
// parts: each is a TMainFormPart in its own MainForm*.cpp file, added to the list in
// InstallMainFormParts (MainFormParts.cpp). A part names its operations for the control
// model (AddOperation), and is told when start-up reads the settings back, when the
// engine starts and when the program ends, in the places the start-up order gives.
//
// Threading: the user-interface thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/configShortcuts.h"
#include "platform/DynamicLibrary.h"
#include "skin/QORActions.h"
#include "skin/SkinHost.h"

class QMenu;
class TLOCK_K;
class TAddDIR;
class TEditBPMform;
class TQORMixer;
class TRegZQ;
class TSoundSource;
class TTimerThread;
class TSingleInstance;

// ---- Program-wide state, made at start-up and freed at shut-down ---------------------

extern std::string ProgramFolder; // the executable's folder, no trailing "/"
extern std::string DataFolder;    // the documents folder + "/Zorvex Data"
extern bool ClosingFlag;          // set at shut-down and on every failed start
extern std::unique_ptr<TRegZQ> Reg; // the settings store on "\SOFTWARE\KELMAR\ZORVX"
extern std::unique_ptr<TQORMixer> Mixer;
extern std::unique_ptr<TSoundSource> DeckA;
extern std::unique_ptr<TSoundSource> DeckB;

// Written by the settings dialog, read by the mixer operations.
extern int16_t BendAmount;          // bend range x 100
extern int32_t CrossFaderCurveValue; // 40..120
extern bool CrossFaderCutModeOn;
extern bool CrossFaderTableDirty;

// The settings key and the range "AutoDjMixingTime" is held to (0 would divide by zero).
constexpr const char *SettingsKey = "\\SOFTWARE\\KELMAR\\ZORVX";
constexpr int32_t AutoDjMixingTimeMin = 30;
constexpr int32_t AutoDjMixingTimeMax = 200;
// The default skin's shown name, chosen while "SkinNumber" is -1.
constexpr const char *DefaultSkinName = "Zorvex green (800x600) - [multi-language]";
// The test-skin request and its two parameters.
constexpr uint32_t SkinTestMessage = 9787;
constexpr int64_t SkinTestWParam = 7878;
constexpr int64_t SkinTestLParam = 963;

// "xcore.dll": its thirteen entry points, bound by name in this order.
struct TXcore {
    int32_t (*init_audio_io)(void *) = nullptr;
    void (*deinit_audio_io)() = nullptr;
    int32_t (*get_latency)() = nullptr;
    int32_t (*get_mpeg_first_frame_pos)(const char *) = nullptr;
    int32_t (*audio_control_panel)(void *) = nullptr;
    int32_t (*vst_init)(void *) = nullptr;
    void (*vst_deinit)() = nullptr;
    void (*vst_enumerate_plugins)(int32_t (*)(const char *, const char *, int32_t)) = nullptr;
    intptr_t (*vst_load)(int32_t) = nullptr;
    void (*vst_unload)(intptr_t) = nullptr;
    void (*vst_process)(intptr_t, float *, int32_t) = nullptr;
    void (*vst_show_editor)(intptr_t, int32_t) = nullptr;
    void (*vst_gui_idle_refresh)(intptr_t) = nullptr;

    TDynamicLibrary Library;
    // Loads the library and binds every entry point; false (and nothing bound) when it
    // cannot be loaded or an entry point is missing. Missing names the first one absent.
    bool Load(const std::string &Path, std::string &Missing);
    void Unload();
};
extern TXcore Xcore;
extern const std::array<const char *, 13> XcoreEntryNames;

// ---- Message boxes -------------------------------------------------------------------
// The three kinds of the main window's boxes. Tests (and a run without a display)
// install a sink that takes the text instead of a box; it answers questions.
enum TMessageKind { mkPlain, mkWarning, mkInformation };
using TMessageSink = std::function<bool(TMessageKind Kind, const std::string &Text, bool Question)>;
void SetMessageSink(TMessageSink Sink);
void ShowMessageText(const std::string &Text, TMessageKind Kind = mkPlain);
// A question with OK and Cancel, a warning unless Kind says otherwise; true for OK.
bool ConfirmOkCancel(const std::string &Text, TMessageKind Kind = mkWarning);
// A warning with "Retry" and "Quit anyway" (also Escape); true for Retry.
bool ConfirmRetryOrQuit(const std::string &Text);

// ---- Notices of the sound outputs ----------------------------------------------------
// What the outputs tell (OutputNotice), on the user-interface thread. That a device has
// gone, or does not answer, shows in one box that leaves the window running: it neither
// takes the keyboard nor disables the main window, however many such notices come (a new
// text joins it). Once every output that said so plays again (or is no longer wanted),
// the box closes by itself. The other kinds are the usual message boxes. With a message
// sink set the sink takes each text instead of a box.
void ShowOutputNotice(int Kind, const std::string &Text);
// The box while it shows, else null (tests look at it).
QWidget *SoundNoticeBox();
// Frees the box (shut-down, tests).
void DropSoundNotice();

// ---- The window's fixed keys ---------------------------------------------------------
// The keys the main window answers itself (the song list's and the search box's keys,
// Alt+F4), as virtual-key codes and modifier bytes. A shortcut on one of them would
// take the key from the window (the hook sees every key first), so our default layout
// binds none of them.
bool IsMainWindowFixedKey(uint16_t Key, uint8_t Modifiers);

// ---- Dialogs -------------------------------------------------------------------------
// The main window's dialogs are windows of their own, never its children: Qt disables
// a disabled window's child windows with it, and the main window is disabled while a
// dialog is open. Each is made transient for the window it belongs to instead, so the
// window manager keeps it above that window and hands the keyboard back to it when the
// dialog goes away.
void SetDialogOwner(QWidget *Dialog, QWidget *Owner);
// The frame of a dialog of a fixed size: a title and a close button, neither a minimise
// nor a maximise button (the window's Motif hints; a window manager that draws every
// button whatever the hints ask, as openbox does, still shows its own).
inline constexpr Qt::WindowFlags FixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
// Shows a dialog of the main window: transient for it, raised and active, and the main
// window disabled while it is open (TMainForm::UpdateEnabledState). While the program
// is locked no dialog but the lock dialog opens: the call does nothing.
void ShowDialog(QWidget *Dialog);
// A termination signal ends the program: every open box and dialog is closed as
// Cancel, so that no nested event loop is left running under the shut-down.
void CloseDialogsAsCancel();

// ---- The parts of the main window ----------------------------------------------------

class TMainForm;

class TMainFormPart {
public:
    virtual ~TMainFormPart() = default;
    // Start-up step 16: name the operations the control model binds (AddOperation).
    virtual void AddOperations(TMainForm &) {}
    // The main window's keys that the frame does not handle itself (the song list's);
    // true when the part used the key. Modifiers: Shift 1, Alt 2, Ctrl 4.
    virtual bool KeyDown(TMainForm &, int /*Key*/, uint8_t /*Modifiers*/) { return false; }
    virtual bool KeyUp(TMainForm &, int /*Key*/, uint8_t /*Modifiers*/) { return false; }
    // Start-up step 18: the operation state's start values.
    virtual void ResetState(TMainForm &) {}
    // Start-up step 20: read settings back (after the dialog's own).
    virtual void ReadSettings(TMainForm &, TRegZQ &) {}
    // Start-up step 23: the effect bank.
    virtual void LoadEffectBank(TMainForm &, TRegZQ &) {}
    // Start-up step 29, after the engine gate opens.
    virtual void EngineStarted(TMainForm &) {}
    // The display tick (35 ms, user-interface thread) and the scratch tick (25 ms, its
    // own thread: touch no widget there).
    virtual void MainTick(TMainForm &) {}
    virtual void ScratchTick(TMainForm &) {}
    // Shut-down step 3: finish what writes files while the outputs still run (a
    // recording writes its header here).
    virtual void StopBeforeOutputs(TMainForm &) {}
    // Shut-down step 6: save the part's files (the song lists); false when one could not
    // be written (the part has said which).
    virtual bool SaveFiles(TMainForm &) { return true; }
    // SaveConfiguration: the part's settings ("LastListSelected", "Random", "AutoDj",
    // "PluginFileName" n, ...); called in the order of the settings table.
    virtual void WriteSettings(TMainForm &, TRegZQ &) {}
    // Shut-down step 8: release outside libraries (effects).
    virtual void ReleaseLibraries(TMainForm &) {}
    // A language was chosen: the part's texts from UIStrings again.
    virtual void ApplyLanguage(TMainForm &) {}
};

// Fills the main window's part list (MainFormParts.cpp).
void InstallMainFormParts(TMainForm &Form);

class TMainForm : public QWidget, public ISkinHost {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *Parent = nullptr);
    ~TMainForm() override;

    void AddPart(std::unique_ptr<TMainFormPart> Part);
    const std::vector<std::unique_ptr<TMainFormPart>> &Parts() const { return Parts_; }
    // The control model's operations by name.
    void AddOperation(std::string_view Name, TControlHandler Handler);
    void AddMoveOperation(std::string_view Name, TMoveHandler Handler);
    TActionOperations Operations() const;

    // Frame operations.
    void ExitAppClick();
    void Min_buttonClick();
    void Max_buttonClick();
    void About1Click();
    void Setup1Click();
    void LockAccess1Click();
    void show_main_menuClick(int ScreenX, int ScreenY);
    void AdaptFormsToResolution();
    // Where the skin's top-left corner lies in the window: (0, 0), or the middle of the
    // screen while the window fills it.
    QPoint ContentOffset() const { return ContentOffset_; }
    // A point of the skin (a control's corner) on the screen, wherever the skin lies in
    // the window: pop-up menus open there.
    QPoint SkinToGlobal(QPoint SkinPoint) const;
    // The test-skin request; other parameter values do nothing.
    void WMSkinTest(int64_t WParam, int64_t LParam);
    // False when the settings or the shortcut file could not be written (it was told).
    bool SaveConfiguration();
    // The texts of the window and its parts from UIStrings (a language was chosen).
    void ApplyLanguage();
    // After the start picture: an empty current list offers to add a folder of songs. A
    // locked program asks nothing: the question waits for the unlock.
    void AskToAddSongs();
    // The user lock holds (LockForm is locked).
    bool Locked() const;
    // The one place that decides whether the window takes input: enabled exactly when
    // the program is not locked and none of its dialogs is open. Dialogs report their
    // open and close here (and their shows and hides are watched, WatchDialog) instead
    // of enabling the window themselves, so no close re-enables a locked window.
    void UpdateEnabledState();
    // A window that disables this one while it shows (ShowDialog watches its dialogs).
    void WatchDialog(QWidget *Dialog);
    // The lock was left: what waited for it runs now.
    void Unlocked();
    // The skin's screen size (set when a skin is chosen).
    void SetSkinSize(int Width, int Height);
    int SkinWidth() const { return SkinWidth_; }
    int SkinHeight() const { return SkinHeight_; }
    // Loads a skin by its base path (no extension) onto the window; false when it could
    // not be loaded (the skin before stays).
    bool LoadSkinFile(const std::string &BasePath);
    // Counts skin loads: what the display tick last handed to the controls of the skin
    // before is no longer on screen after one.
    uint32_t SkinGeneration() const { return SkinGeneration_; }

    // What the skin loader reaches in the window. The song list, the search box and the
    // browser tree are the song-list part's: until one is added (SetSongListHost) the
    // loader skips those elements.
    QWidget *SkinParent() override { return this; }
    void SetSkinWindowSize(int Width, int Height) override { SetSkinSize(Width, Height); }
    void SkinChanged() override { update(); }
    ISkinSongList *SongList() override { return ListHost ? ListHost->SongList() : nullptr; }
    ISkinSearchBox *SearchBox() override { return ListHost ? ListHost->SearchBox() : nullptr; }
    TQORLevel *LevelMeter(TLevelMeterId Which) override;
    std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *Parent, const TBrowserTreeSkin &Skin,
                                                        const QImage &SkinBitmap) override
    {
        return ListHost ? ListHost->CreateBrowserTree(Parent, Skin, SkinBitmap) : nullptr;
    }
    void ListStartChange() override
    {
        if (ListHost)
            ListHost->ListStartChange();
    }
    void ListEndChange() override
    {
        if (ListHost)
            ListHost->ListEndChange();
    }
    void DoDropList() override
    {
        if (ListHost)
            ListHost->DoDropList();
    }
    // The song-list part's host (it implements the list, search box and tree items of
    // ISkinHost; the window's own items are ignored). Not owned.
    void SetSongListHost(ISkinHost *Host) { ListHost = Host; }

    // Ticks: the display tick runs every part's MainTick, the scratch tick ScratchTick.
    void MainTick();
    void ScratchTick();
    std::unique_ptr<TTimerThread> DisplayTick;
    std::unique_ptr<TTimerThread> ScratchTick_;

    // Start-up and shut-down (MainFormStartUp.cpp).
    void FormClose();
    // The search box takes the typing. Written by the song-list part the moment the
    // search starts or ends: the keyboard hook reads it for the very next key.
    bool SearchTyping = false;
    // Where the keyboard hook's keys go now. The controls take keys only while this
    // window is the active one and enabled (Qt leaves a disabled window active while
    // a dialog or the lock is up).
    TKeyFocus KeyFocus() const;
    int32_t AutoDjMixingTime = 100;
    // "CutoffFilterMode": written for the settings file's readers, never read back; no
    // operation changes it.
    int32_t CutoffFilterMode = 0;
    // What the small dialogs reach in the parts (set by the song-list and deck parts in
    // AddOperations; empty ones do nothing).
    std::function<void(const std::string &Folder, bool Recursive)> AddFolderToList;
    std::function<void(uint8_t Deck)> SlowBPM;
    std::function<void(uint8_t Deck, bool Locked, int BPM)> StoreBPM;
    QMenu *MainMenu = nullptr;
    // How the close request ended: true when shut-down ran.
    bool Closed() const { return Closed_; }

protected:
    bool event(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void keyReleaseEvent(QKeyEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void wheelEvent(QWheelEvent *Event) override;

private:
    std::vector<std::unique_ptr<TMainFormPart>> Parts_;
    std::map<std::string, TControlHandler, std::less<>> Operations_;
    std::map<std::string, TMoveHandler, std::less<>> MoveOperations_;
    std::array<TQORLevel *, LevelMeterCount> LevelMeters{};
    ISkinHost *ListHost = nullptr;
    int SkinWidth_ = 800;
    int SkinHeight_ = 600;
    bool Dragging = false;
    int GrabX = 0, GrabY = 0;
    QPoint ContentOffset_;
    void SetContentOffset(QPoint Offset);
    // Puts the skin in the middle of a full-screen window, at the top-left otherwise.
    void CentreSkin();
    // Wheel steps not yet worth a notch (a touchpad sends many small ones).
    int WheelRest = 0;
    bool Closed_ = false;
    uint32_t SkinGeneration_ = 0;
    std::vector<QPointer<QWidget>> Dialogs_; // watched by WatchDialog
    bool AddSongsAfterUnlock_ = false;
};

extern TMainForm *MainForm;
// The small dialogs (made by the start-up in the form order, freed at shut-down; the
// lock dialog's LockForm is declared with it in LOCK_.h).
extern TAddDIR *AddDirForm;
extern TEditBPMform *EditBPMForm;
// The sender handed to operations that the menu or a key starts (no control).
ISkinControl &MenuSender();

// ---- Start-up and shut-down ----------------------------------------------------------

struct TStartOptions {
    // The program folder; empty: the executable's folder.
    std::string ProgramFolder;
    // Show the windows (false in tests that only look at the state).
    bool Show = true;
    // How long the sound and MIDI device lists may take before the start ends with a
    // message (a hung sound server); tests shorten it.
    int DeviceListWaitMs = 30000;
};

// Runs the start-up up to the message loop; false when it ended early (the reason was
// shown). The QApplication must exist.
bool StartZorvex(const TStartOptions &Options);
// The shut-down of a start that failed early, or after FormClose: the units' own
// steps in reverse order. Safe to call more than once.
void EndZorvex();
// The single-instance lock of the run, for the request socket.
TSingleInstance *RunningInstance();
// The installed files start-up requires beside the program (names relative to it).
extern const std::array<const char *, 9> InstalledFiles;
