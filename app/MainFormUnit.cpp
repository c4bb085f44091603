#include "app/MainFormUnit.h"
#include "app/MainFormDeck.h"
#include "app/MainFormRecording.h"
#include "app/MainFormListsPart.h"

#include "app/AboutUnit.h"
#include "app/ChooseFolder.h"
#include "app/LOCK_.h"
#include "app/QORLanguages.h"
#include "app/config.h"
#include "common/QORUtils.h"
#include "common/ZQReg.h"
#include "platform/Display.h"
#include "platform/Registry.h"
#include "engine/OutputCallback.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "skin/QORLevel.h"
#include "skin/QORgraphics.h"
#include "skin/QORskins.h"
#include "skin/ZQLista.h"
#include "app/configShortcuts.h"
#include "platform/RegularFile.h"
#include "app/MainFormLists.h"
#include "app/TAGEditor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::string ProgramFolder;
std::string DataFolder;
bool ClosingFlag = false;
std::unique_ptr<TRegZQ> Reg;
std::unique_ptr<TQORMixer> Mixer;
std::unique_ptr<TSoundSource> DeckA;
std::unique_ptr<TSoundSource> DeckB;
int16_t BendAmount = 1323;
int32_t CrossFaderCurveValue = 50;
bool CrossFaderCutModeOn = false;
bool CrossFaderTableDirty = true;
TMainForm *MainForm = nullptr;
TAddDIR *AddDirForm = nullptr;
TEditBPMform *EditBPMForm = nullptr;
TXcore Xcore;

const std::array<const char *, 13> XcoreEntryNames = {
    "init_audio_io", "deinit_audio_io", "get_latency", "get_mpeg_first_frame_pos", "audio_control_panel",
    "vst_init", "vst_deinit", "vst_enumerate_plugins", "vst_load", "vst_unload",
    "vst_process", "vst_show_editor", "vst_gui_idle_refresh"};

// ---- "xcore.dll" ---------------------------------------------------------------------

bool TXcore::Load(const std::string &Path, std::string &Missing)
{
    Missing.clear();
    if (!Library.Load(Path)) {
        Missing = Library.LastError();
        return false;
    }
    // Every entry is checked: a missing one would be a call through null later.
    bool ok = Library.Bind(XcoreEntryNames[0], init_audio_io) && Library.Bind(XcoreEntryNames[1], deinit_audio_io) &&
              Library.Bind(XcoreEntryNames[2], get_latency) &&
              Library.Bind(XcoreEntryNames[3], get_mpeg_first_frame_pos) &&
              Library.Bind(XcoreEntryNames[4], audio_control_panel) && Library.Bind(XcoreEntryNames[5], vst_init) &&
              Library.Bind(XcoreEntryNames[6], vst_deinit) &&
              Library.Bind(XcoreEntryNames[7], vst_enumerate_plugins) && Library.Bind(XcoreEntryNames[8], vst_load) &&
              Library.Bind(XcoreEntryNames[9], vst_unload) && Library.Bind(XcoreEntryNames[10], vst_process) &&
              Library.Bind(XcoreEntryNames[11], vst_show_editor) &&
              Library.Bind(XcoreEntryNames[12], vst_gui_idle_refresh);
    if (!ok) {
        for (const char *name : XcoreEntryNames)
            if (!Library.Symbol(name)) {
                Missing = std::string("the entry point \"") + name + "\" is missing";
                break;
            }
        Unload();
    }
    return ok;
}

void TXcore::Unload()
{
    init_audio_io = nullptr;
    deinit_audio_io = nullptr;
    get_latency = nullptr;
    get_mpeg_first_frame_pos = nullptr;
    audio_control_panel = nullptr;
    vst_init = nullptr;
    vst_deinit = nullptr;
    vst_enumerate_plugins = nullptr;
    vst_load = nullptr;
    vst_unload = nullptr;
    vst_process = nullptr;
    vst_show_editor = nullptr;
    vst_gui_idle_refresh = nullptr;
    Library.Unload();
}

// ---- Message boxes -------------------------------------------------------------------

namespace {
TMessageSink gMessageSink;

// The start picture while it fades: on top of the main window, so whatever opens
// during the start is made its own (transient for it) and goes in front of it.
QWidget *StartPicture()
{
    return AboutForm && AboutForm->isVisible() && AboutForm->Fading() ? AboutForm : nullptr;
}

// The window a box belongs to: the dialog the user is in, else the main window; the
// start picture in the main window's place while it stands over it.
QWidget *BoxOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow(); active && active != MainForm && active->isVisible())
        return active;
    if (QWidget *picture = StartPicture())
        return picture;
    return MainForm && MainForm->isVisible() ? MainForm : nullptr;
}

// A box of its own, transient for its owner: a child of a disabled window would be
// disabled with it (a box over the BPM dialog, while the main window is off, could
// then be neither answered nor closed).
QMessageBox::StandardButton RunBox(QMessageBox::Icon Icon, const std::string &Text,
                                   QMessageBox::StandardButtons Buttons, QMessageBox::StandardButton Default)
{
    QMessageBox box(Icon, "Zorvex", QString::fromStdString(Text), Buttons);
    box.setDefaultButton(Default);
    box.setWindowModality(Qt::ApplicationModal);
    SetDialogOwner(&box, BoxOwner());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
} // namespace

void SetMessageSink(TMessageSink Sink)
{
    gMessageSink = std::move(Sink);
}

void ShowMessageText(const std::string &Text, TMessageKind Kind)
{
    if (gMessageSink) {
        gMessageSink(Kind, Text, false);
        return;
    }
    const QMessageBox::Icon icon = Kind == mkWarning       ? QMessageBox::Warning
                                   : Kind == mkInformation ? QMessageBox::Information
                                                           : QMessageBox::NoIcon;
    RunBox(icon, Text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ConfirmOkCancel(const std::string &Text, TMessageKind Kind)
{
    // Only the password leaves the lock: no question opens over it. Every question here
    // is a confirmation where only OK goes on, so Cancel is the answer that does nothing.
    if (MainForm && MainForm->Locked() && !ClosingFlag)
        return false;
    if (gMessageSink)
        return gMessageSink(Kind, Text, true);
    const QMessageBox::Icon icon = Kind == mkInformation ? QMessageBox::Information : QMessageBox::Warning;
    return RunBox(icon, Text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

bool ConfirmRetryOrQuit(const std::string &Text)
{
    if (gMessageSink)
        return gMessageSink(mkWarning, Text, true);
    QMessageBox box(QMessageBox::Warning, "Zorvex", QString::fromStdString(Text),
                    QMessageBox::Retry | QMessageBox::Cancel);
    box.button(QMessageBox::Cancel)->setText("Quit anyway");
    box.setDefaultButton(QMessageBox::Retry);
    box.setWindowModality(Qt::ApplicationModal);
    SetDialogOwner(&box, BoxOwner());
    return box.exec() == QMessageBox::Retry;
}

// ---- Notices of the sound outputs ----------------------------------------------------

namespace {
QPointer<QMessageBox> gSoundNotice;
// Outputs that told of a going and have not played again since.
int gDevicesGone = 0;

void CloseSoundNotice()
{
    gDevicesGone = 0;
    if (gSoundNotice) {
        gSoundNotice->hide();
        gSoundNotice->setText(QString());
    }
}
} // namespace

void ShowOutputNotice(int Kind, const std::string &Text)
{
    if (Kind == onDeviceBack) {
        if (gDevicesGone > 0 && --gDevicesGone == 0)
            CloseSoundNotice();
        if (!Text.empty() && gMessageSink)
            gMessageSink(mkInformation, Text, false);
        return;
    }
    if (Kind != onDeviceGone && Kind != onDeviceNote) {
        ShowMessageText(Text, Kind == onError ? mkWarning : Kind == onInformation ? mkInformation : mkPlain);
        return;
    }
    if (Kind == onDeviceGone)
        ++gDevicesGone;
    if (gMessageSink) {
        gMessageSink(mkWarning, Text, false);
        return;
    }
    if (!gSoundNotice) {
        gSoundNotice = new QMessageBox(QMessageBox::Warning, "Zorvex", QString(), QMessageBox::Ok);
        gSoundNotice->setWindowModality(Qt::NonModal);
        // Shown, it leaves the keyboard where it is: the DJ's keys keep going to the window.
        gSoundNotice->setAttribute(Qt::WA_ShowWithoutActivating);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, gSoundNotice.data(), &QObject::deleteLater);
    }
    // Outputs that go together (both on one JACK server) are told in the one box.
    const QString text = QString::fromStdString(Text);
    if (!gSoundNotice->isVisible() || gSoundNotice->text().isEmpty())
        gSoundNotice->setText(text);
    else if (!gSoundNotice->text().contains(text))
        gSoundNotice->setText(gSoundNotice->text() + "\n\n" + text);
    SetDialogOwner(gSoundNotice.data(), MainForm);
    gSoundNotice->show();
    gSoundNotice->raise();
}

QWidget *SoundNoticeBox()
{
    return gSoundNotice && gSoundNotice->isVisible() ? gSoundNotice.data() : nullptr;
}

void DropSoundNotice()
{
    gDevicesGone = 0;
    delete gSoundNotice.data();
}

// ---- The window's fixed keys ---------------------------------------------------------

namespace {
// A key matches when (modifiers & Mask) == Value.
struct TFixedKey {
    uint16_t Key;
    uint8_t Mask;
    uint8_t Value;
};
constexpr TFixedKey FixedKeys[] = {
    {115, kmShift | kmAlt | kmCtrl, kmAlt}, // Alt+F4: exit
    {32, 0, 0},                             // Space: the search starts
    {27, 0, 0},                             // Esc: the search ends
    {38, 0, 0},                             // Up: cursor row up, with Ctrl the row moves
    {40, 0, 0},                             // Down
    {'3', kmShift | kmAlt | kmCtrl, kmAlt}, // Alt+3: tag information
    {46, 0, 0},                             // Delete: remove, with Ctrl clear
    {45, 0, 0},                             // Insert: mark, with Ctrl mark all
    {'A', kmCtrl, kmCtrl},                  // Ctrl+A: mark all
    {13, kmCtrl, 0},                        // Enter without Ctrl: the next-song cursor
    {36, 0, 0},                             // Home
    {35, 0, 0},                             // End
    {33, 0, 0},                             // Page Up
    {34, 0, 0},                             // Page Down
    {93, 0, 0},                             // the context-menu key
};
} // namespace

bool IsMainWindowFixedKey(uint16_t Key, uint8_t Modifiers)
{
    for (const TFixedKey &k : FixedKeys)
        if (k.Key == Key && (Modifiers & k.Mask) == k.Value)
            return true;
    return false;
}

// ---- Dialogs -------------------------------------------------------------------------

void SetDialogOwner(QWidget *Dialog, QWidget *Owner)
{
    if (!Dialog || !Owner)
        return;
    QWidget *owner = Owner->window();
    if (owner == Dialog->window())
        return;
    // The native windows are made now, so the hint is in place before the first map.
    Dialog->winId();
    owner->winId();
    if (QWindow *w = Dialog->windowHandle())
        w->setTransientParent(owner->windowHandle());
}

void ShowDialog(QWidget *Dialog)
{
    if (!Dialog)
        return;
    if (MainForm && MainForm->Locked() && Dialog != LockForm)
        return;
    // Over the start picture while it fades (a locked start's lock dialog), else over the
    // main window.
    QWidget *picture = StartPicture();
    SetDialogOwner(Dialog, picture && picture != Dialog ? picture : MainForm);
    if (MainForm)
        MainForm->WatchDialog(Dialog);
    Dialog->show();
    Dialog->raise();
    Dialog->activateWindow();
}

void CloseDialogsAsCancel()
{
    // A modal box's or dialog's own event loop ends with its reject; the modeless
    // dialogs are only hidden (nothing they hold is applied before their OK).
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == MainForm || !w->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->hide();
    }
}

// ---- The window ----------------------------------------------------------------------

TMainForm::TMainForm(QWidget *Parent) : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName("MainForm");
    setWindowTitle("Zorvex");
    setFixedSize(SkinWidth_, SkinHeight_);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    MainMenu = new QMenu(this);
    // The window's own meters, placed and shown by the skin.
    for (auto &m : LevelMeters) {
        m = new TQORLevel(this);
        m->hide();
    }
}

TQORLevel *TMainForm::LevelMeter(TLevelMeterId Which)
{
    return Which >= 0 && Which < LevelMeterCount ? LevelMeters[Which] : nullptr;
}

bool TMainForm::LoadSkinFile(const std::string &BasePath)
{
    // The skin places its controls in its own coordinates; the window's adaptation
    // after the load moves them to the middle again when the window fills the screen.
    SetContentOffset(QPoint());
    ++SkinGeneration_;
    if (!LoadSkin(BasePath, *this))
        return false;
    SetSkinSize(SkinWindowWidth(), SkinWindowHeight());
    update();
    return true;
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::AddPart(std::unique_ptr<TMainFormPart> Part)
{
    Parts_.push_back(std::move(Part));
}

void TMainForm::AddOperation(std::string_view Name, TControlHandler Handler)
{
    Operations_[std::string(Name)] = std::move(Handler);
}

void TMainForm::AddMoveOperation(std::string_view Name, TMoveHandler Handler)
{
    MoveOperations_[std::string(Name)] = std::move(Handler);
}

TActionOperations TMainForm::Operations() const
{
    TActionOperations ops;
    ops.Click = [this](std::string_view name) -> TControlHandler {
        auto it = Operations_.find(name);
        return it == Operations_.end() ? TControlHandler() : it->second;
    };
    ops.Move = [this](std::string_view name) -> TMoveHandler {
        auto it = MoveOperations_.find(name);
        return it == MoveOperations_.end() ? TMoveHandler() : it->second;
    };
    return ops;
}

void TMainForm::ExitAppClick()
{
    // The same road as any close request: the question, then FormClose.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainForm::Min_buttonClick()
{
    showMinimized();
    UpdateEnabledState();
}

void TMainForm::Max_buttonClick()
{
    QScreen *screen = this->screen();
    const QSize start = screen ? screen->size() : QSize(SkinWidth_, SkinHeight_);
    if (isFullScreen()) {
        showNormal();
    } else if (start == QSize(SkinWidth_, SkinHeight_)) {
        ShowMessageText("The skin is already maximized !", mkPlain);
        return;
    } else {
        const std::string question = UIString("main_changeresolution") + " " + std::to_string(SkinWidth_) + "x" +
                                     std::to_string(SkinHeight_) + " ?";
        if (!ConfirmOkCancel(question))
            return;
        // The screen's own mode is never changed: the window fills the screen, the
        // skin at its size in the middle. The fixed size would hold it at the skin's.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Full screen is the window manager's to grant; without one the window covers
        // the screen by its own geometry, set before the state (a geometry set after it
        // would end it).
        if (screen && !WindowManagerRunning())
            setGeometry(screen->geometry());
        showFullScreen();
    }
    AdaptFormsToResolution();
}

void TMainForm::SetContentOffset(QPoint Offset)
{
    if (Offset == ContentOffset_)
        return;
    // Every child sits where the skin puts it, plus the offset.
    const QPoint by = Offset - ContentOffset_;
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            w->move(w->pos() + by);
    ContentOffset_ = Offset;
    update();
}

void TMainForm::CentreSkin()
{
    // From the window's own size, not the screen's: the window manager makes a window
    // full-screen some time after it was asked to.
    const QPoint room((width() - SkinWidth_) / 2, (height() - SkinHeight_) / 2);
    SetContentOffset(isFullScreen() ? QPoint(std::max(0, room.x()), std::max(0, room.y())) : QPoint());
}

QPoint TMainForm::SkinToGlobal(QPoint SkinPoint) const
{
    return mapToGlobal(SkinPoint + ContentOffset_);
}

void TMainForm::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    CentreSkin();
    // Qt keeps which part of the window its opaque children (the skin's surface, the
    // list) cover, clipped to the window's size when it was worked out, and paints the
    // window's own face everywhere else. A window that grew since would paint the skin's
    // background over every control beyond its old size at the next repaint (a menu or
    // dialog closing): it is worked out again.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    update();
}

void TMainForm::AdaptFormsToResolution()
{
    QScreen *screen = this->screen();
    if (!isFullScreen()) {
        SetContentOffset(QPoint());
        setFixedSize(SkinWidth_, SkinHeight_);
        if (screen)
            move(screen->availableGeometry().center() - rect().center());
    }
    CentreSkin();
    TMainFormListsPart *lists = MainFormListsPart();
    for (QWidget *w : {static_cast<QWidget *>(AboutForm), static_cast<QWidget *>(LockForm),
                       static_cast<QWidget *>(AddDirForm), lists ? static_cast<QWidget *>(&lists->TagEditor()) : nullptr})
        if (w && (w != AboutForm || AudioRunning.load()))
            if (QScreen *screen = w->screen())
                w->move(screen->availableGeometry().center() - w->rect().center());
    if (Configuration && Configuration->isVisible())
        Configuration->raise();
    UpdateEnabledState();
    update();
}

void TMainForm::About1Click()
{
    // While the start picture fades the box is that picture: showing it as the about
    // box now would disable the window, and the fade's end would hide the box and leave
    // the window disabled for good. The click waits for the fade's end instead.
    if (AboutForm && !AboutForm->Fading())
        AboutForm->ShowAsAboutBox();
}

void TMainForm::Setup1Click()
{
    if (!Configuration)
        return;
    ShowDialog(Configuration);
    UpdateEnabledState();
}

void TMainForm::LockAccess1Click()
{
    if (LockForm)
        LockForm->Open();
}

void TMainForm::show_main_menuClick(int ScreenX, int ScreenY)
{
    MainMenu->clear();
    MainMenu->addAction("About", this, [this] { About1Click(); });
    MainMenu->addAction("Settings", this, [this] { Setup1Click(); });
    MainMenu->addAction(QString::fromStdString(UIString("mainmenu_lockaccess")), this, [this] { LockAccess1Click(); });
    auto recording = Operations_.find("StartRecording1Click");
    if (recording != Operations_.end() && recording->second) {
        // The caption follows the recording; with an external mixer nothing reaches it.
        const bool on = Mixing().Recording && Mixing().Recording->Recording();
        QAction *item = MainMenu->addAction(QString::fromStdString(UIString(on ? "main_stoprec" : "main_startrec")),
                                            this, [this] {
            auto it = Operations_.find("StartRecording1Click");
            if (it != Operations_.end())
                it->second(MenuSender());
        });
        item->setEnabled(on || !ExternalMixerOn());
    }
    MainMenu->addSeparator();
    MainMenu->addAction(QString::fromStdString(UIString("mainmenu_exitapp")), this, [this] { ExitAppClick(); });
    MainMenu->popup(QPoint(ScreenX, ScreenY));
}

void TMainForm::WMSkinTest(int64_t WParam, int64_t LParam)
{
    if (WParam != SkinTestWParam || LParam != SkinTestLParam || !Reg)
        return;
    // The sender wrote "SkinTest" to the settings file just before asking: it is taken
    // from the file, not from what this process read at its start.
    std::string base;
    TRegistry settings;
    if (settings.OpenKeyReadOnly(SettingsKey)) {
        settings.Reload();
        settings.ReadString("SkinTest", base);
    }
    if (base.empty() || !FileOrFolderExists(base + ".bmp") || !FileOrFolderExists(base + ".xml"))
        return;
    if (LoadSkinFile(base))
        AdaptFormsToResolution();
    QCoreApplication::processEvents();
    update();
}

void TMainForm::SetSkinSize(int Width, int Height)
{
    SkinWidth_ = Width;
    SkinHeight_ = Height;
    if (!isFullScreen())
        setFixedSize(Width, Height);
}

bool TMainForm::SaveConfiguration()
{
    if (!Reg || !Configuration)
        return true;
    TRegZQ &r = *Reg;
    const auto buttonState = [](const char *keyword) {
        const int i = FindButtonAction(keyword);
        return i >= 0 && ButtonActions[i] ? ButtonActions[i]->GetSelected() : false;
    };
    const TAudioPageModel &audio = Configuration->AudioPage();
    const bool shortcutsSaved = Configuration->SaveShortcuts(DataFolder + "/shortcuts/lastest_shortcuts.xml");
    r.WriteInteger("MajorVersion", 5);
    r.WriteInteger("MinorVersion", 6);
    if (LockForm)
        r.WriteString("LockPassword", LockForm->StoredPassword());
    r.WriteInteger("PitchRange", Configuration->PitchRangePosition());
    r.WriteInteger("BendRange", Configuration->BendRangePosition());
    r.WriteInteger("AutoDjMixingTime", AutoDjMixingTime);
    r.WriteInteger("CrossFaderCurve", Configuration->CrossFaderCurve());
    r.WriteInteger("CutoffFilterMode", CutoffFilterMode);
    r.WriteInteger("MidiInInterface", Configuration->MidiInterface());
    r.WriteBool("Random", buttonState("random"));
    r.WriteBool("AutoDj", buttonState("autodj"));
    r.WriteBool("Locked", LockForm && LockForm->Locked());
    r.WriteBool("KeyTempoLock", Configuration->MasterTempo());
    r.WriteBool("ShowHints", Configuration->ShowHintsOn());
    r.WriteBool("DisplayStdWave", Configuration->DispStdWave());
    r.WriteBool("AutoBeatMatch", Configuration->AutoBeatMatching());
    r.WriteBool("ResetDeckAfterLoad", Configuration->ResetDeckAfterLoad());
    r.WriteBool("AutoSelectCue", Configuration->AutoSelectCue());
    r.WriteBool("CrossFaderCutMode", Configuration->CrossFaderCutMode());
    const TConfiguration::TStoredOutputs outputs = Configuration->OutputsToStore();
    r.WriteInteger("AudioInterface", outputs.Interface);
    r.WriteString("AudioInterfaceName", outputs.InterfaceName);
    r.WriteInteger("AudioOutput1", outputs.O1);
    r.WriteString("AudioOutput1Name", outputs.O1Name);
    r.WriteInteger("AudioOutput2", outputs.O2);
    r.WriteString("AudioOutput2Name", outputs.O2Name);
    r.WriteInteger("AudioBufferSize", audio.BufferSize);
    r.WriteInteger("AudioBuffers", audio.BufferCount);
    r.WriteBool("AudioUseExternalMixer", audio.ExtMixer);
    r.WriteBool("AudioUseSplitMode", audio.Split);
    r.WriteBool("AudioUseWDMMode", audio.FourChannel);
    const TConfiguration::TKeptChoice skin = Configuration->KeptSkin(), language = Configuration->KeptLanguage();
    r.WriteInteger("SkinNumber", skin.Number);
    r.WriteString("SkinFileName", skin.FileName);
    r.WriteInteger("LangNumber", language.Number);
    r.WriteString("LangFileName", language.FileName);
    // The parts write theirs (the selected list, the effect slots).
    for (auto &part : Parts_)
        part->WriteSettings(*this, r);
    // On the disk now, not when the store closes at exit: a crash or a kill keeps them.
    const bool settingsSaved = r.Flush();
    return shortcutsSaved && settingsSaved;
}

void TMainForm::MainTick()
{
    if (!AudioRunning.load())
        return;
    if (AboutForm && AboutForm->Fading()) {
        AboutForm->FadeStep();
        // Asked once the tick is over, so the display runs on while the box is open.
        if (AboutForm->FadeFinished())
            QTimer::singleShot(0, this, [this] { AskToAddSongs(); });
    }
    for (auto &part : Parts_)
        part->MainTick(*this);
}

void TMainForm::AskToAddSongs()
{
    TMainFormListsPart *lists = MainFormListsPart();
    if (!lists || lists->ListControl().GetList(0)->RowCount() > 0)
        return;
    if (Locked()) {
        AddSongsAfterUnlock_ = true;
        return;
    }
    if (ConfirmOkCancel(UIString("main_addsongsquestion"), mkInformation) && AddDirForm)
        AddDirForm->Open();
}

bool TMainForm::Locked() const
{
    return LockForm && LockForm->Locked();
}

void TMainForm::Unlocked()
{
    UpdateEnabledState();
    if (AddSongsAfterUnlock_ && !Locked()) {
        AddSongsAfterUnlock_ = false;
        QTimer::singleShot(0, this, [this] { AskToAddSongs(); });
    }
}

void TMainForm::UpdateEnabledState()
{
    if (Closed_)
        return; // the forms are being freed
    bool open = false;
    for (const QPointer<QWidget> &d : Dialogs_)
        // The about box is the start picture while it fades: the window stays in use.
        if (d && d->isVisible() && !(d == AboutForm && AboutForm->Fading()))
            open = true;
    setEnabled(!Locked() && !open);
}

void TMainForm::WatchDialog(QWidget *Dialog)
{
    if (!Dialog || std::find(Dialogs_.begin(), Dialogs_.end(), Dialog) != Dialogs_.end())
        return;
    Dialogs_.emplace_back(Dialog);
    Dialog->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject *Watched, QEvent *Event)
{
    if (!Closed_ && (Event->type() == QEvent::Show || Event->type() == QEvent::Hide))
        UpdateEnabledState();
    // The last dialog closed with the keyboard: the keyboard is the window's again. A
    // window manager hands it to the dialog's owner by itself; without one the X server
    // gives it to the root window, where no key reaches the program until the window is
    // clicked. (Until the server says otherwise, the dialog keeps the focus window.)
    if (!Closed_ && Event->type() == QEvent::Hide && Watched->isWidgetType() &&
        QGuiApplication::focusWindow() == static_cast<QWidget *>(Watched)->windowHandle() && isVisible() &&
        isEnabled())
        activateWindow();
    return QWidget::eventFilter(Watched, Event);
}

void TMainForm::ApplyLanguage()
{
    for (auto &part : Parts_)
        part->ApplyLanguage(*this);
}

void TMainForm::ScratchTick()
{
    for (auto &part : Parts_)
        part->ScratchTick(*this);
}

TKeyFocus TMainForm::KeyFocus() const
{
    TKeyFocus focus;
    const bool active = isEnabled() && QApplication::activeWindow() == this;
    focus.MainWindowHasFocus = active;
    focus.SearchTyping = SearchTyping;
    const auto *box = ListHost ? dynamic_cast<const QWidget *>(ListHost->SearchBox()) : nullptr;
    focus.SearchBoxHasFocus = active && box && box->hasFocus();
    return focus;
}

bool TMainForm::event(QEvent *Event)
{
    // Back from a dialog, a message box or another program: the keys belong to the
    // window again, not to a search left open or to the search box as the first child
    // that takes the focus (Qt's choice when a window gains activation with no focus
    // of its own). Qt sends the activation before it moves the focus, so the focus set
    // here is the one that holds.
    // A click on the disabled window makes it active (the window manager does not know
    // it takes no input): the keyboard goes back to the dialog that holds it.
    if (Event->type() == QEvent::WindowActivate && !isEnabled()) {
        for (auto d = Dialogs_.rbegin(); d != Dialogs_.rend(); ++d)
            if (*d && (*d)->isVisible() && !(*d == AboutForm && AboutForm->Fading())) {
                QWidget *dialog = *d;
                QTimer::singleShot(0, dialog, [dialog] {
                    dialog->raise();
                    dialog->activateWindow();
                });
                break;
            }
    }
    if (Event->type() == QEvent::WindowActivate) {
        if (TMainFormListsPart *lists = MainFormListsPart(); lists && SearchTyping)
            lists->EndSearch();
        setFocus(Qt::ActiveWindowFocusReason);
    }
    return QWidget::event(Event);
}

void TMainForm::closeEvent(QCloseEvent *Event)
{
    if (Closed_) {
        Event->accept();
        return;
    }
    // Locked, only an end from outside (a termination signal, the session's logout)
    // closes: Alt+F4 and the window manager's close ask nothing and do nothing.
    if (!ClosingFlag && Locked()) {
        Event->ignore();
        return;
    }
    // A termination signal that came while the question was open answered it Cancel
    // and set ClosingFlag: the end goes on.
    if (!ClosingFlag && !ConfirmOkCancel(UIString("main_confirmexit")) && !ClosingFlag) {
        Event->ignore();
        return;
    }
    ClosingFlag = true;
    FormClose();
    Event->accept();
    QCoreApplication::quit();
}

namespace {
// The sender of operations started from the menu: no control, an empty rectangle.
class TMenuSender : public ISkinControl {
public:
    void SetHint(const std::string &) override {}
    int GetTag() const override { return 0; }
    void SetTag(int) override {}
    int GetLeft() const override { return 0; }
    int GetTop() const override { return 0; }
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }
};
} // namespace

ISkinControl &MenuSender()
{
    static TMenuSender sender;
    return sender;
}

namespace {
uint8_t ModifierByte(Qt::KeyboardModifiers m)
{
    return uint8_t((m & Qt::ShiftModifier ? kmShift : 0) | (m & Qt::AltModifier ? kmAlt : 0) |
                   (m & Qt::ControlModifier ? kmCtrl : 0));
}
} // namespace

void TMainForm::keyPressEvent(QKeyEvent *Event)
{
    const uint8_t mods = ModifierByte(Event->modifiers());
    const int key = Event->key();
    if (key == Qt::Key_F4 && mods == kmAlt) {
        ExitAppClick();
    } else {
        for (auto &part : Parts_)
            if (part->KeyDown(*this, key, mods))
                break;
    }
    Event->accept(); // every key is consumed
}

void TMainForm::keyReleaseEvent(QKeyEvent *Event)
{
    const uint8_t mods = ModifierByte(Event->modifiers());
    for (auto &part : Parts_)
        if (part->KeyUp(*this, Event->key(), mods))
            break;
    Event->accept();
}

void TMainForm::mousePressEvent(QMouseEvent *Event)
{
    QScreen *screen = this->screen();
    if (Event->button() == Qt::LeftButton && screen && screen->size().width() > SkinWidth_ && !isFullScreen()) {
        Dragging = true;
        GrabX = int(Event->position().x());
        GrabY = int(Event->position().y());
    }
}

void TMainForm::mouseMoveEvent(QMouseEvent *Event)
{
    QScreen *screen = this->screen();
    if (Dragging && (Event->buttons() & Qt::LeftButton) && screen && screen->size().width() >= 801) {
        const QPoint p = Event->globalPosition().toPoint();
        move(p.x() - GrabX, p.y() - GrabY);
    }
}

void TMainForm::mouseReleaseEvent(QMouseEvent *)
{
    Dragging = false;
}

void TMainForm::wheelEvent(QWheelEvent *Event)
{
    // Whatever no control of its own scrolls (the decks, the mixer) scrolls the list. A
    // touchpad's small steps are summed until they make a notch.
    TMainFormListsPart *lists = MainFormListsPart();
    if (!lists)
        return;
    WheelRest += Event->angleDelta().y();
    const int notches = WheelRest / 120;
    if (notches == 0)
        return;
    WheelRest -= notches * 120;
    lists->Lists().Wheel(notches * 120, false);
}

void TMainForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (SkinLoaded() && !SkinBitmap().isNull()) {
        // The bitmap holds the faces below the screen's picture: only the screen shows.
        if (!ContentOffset_.isNull())
            p.fillRect(rect(), Qt::black);
        p.drawImage(ContentOffset_, SkinBitmap(), QRect(0, 0, SkinWidth_, SkinHeight_));
        return;
    }
    // No skin: a plain face, so the window is never left unpainted.
    p.fillRect(rect(), QColor(0x14, 0x1c, 0x17));
    p.setPen(QColor(0x9c, 0xc8, 0xa9));
    p.drawText(rect(), Qt::AlignCenter, "Zorvex");
}
