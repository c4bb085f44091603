// TConfiguration: the settings dialog and, through its creation, the switch that
// starts the audio engine (keyboard hook, the two decks, the outputs, the MIDI input).
// Made once at start-up, hidden and shown on demand, closed for good only at shut-down.
//
// The audio page's rules (which output lists, which boxes are enabled, the mixer's
// output mode, the latency text) live in TAudioPageModel, a plain object without
// widgets, so they can be checked by table; the dialog copies the model into its
// controls after every change.
//
// Threading: the user-interface thread only.
#pragma once

#include <QComboBox>
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TMidiInput;
class TShortcuts;
class TKeyboardHook;

// "[ 85 ms ]" for block size 5 (thousands of bytes) and 3 blocks: the time of all
// blocks at 176.4 bytes a millisecond, halves to even.
int32_t LatencyMs(int32_t Size, int32_t Count);
// The ASIO driver's output channels offered in pairs: "L  |  R", or L alone when the
// right one is "end" or empty; the walk ends at "end". At most 64 pairs.
std::vector<std::string> AsioChannelPairNames(const std::vector<std::string> &ChannelNames);
// The mixer's output mode for the choices: 0 one device, 1 master and headphones,
// 2 external mixer; -1 when no output 1 is chosen (the mode is left as it was).
int OutputModeFor(int O1, int O2, bool Split, bool FourChannel, bool ExternalMixer);
// The frames of each part of a deck render for an ASIO buffer of BufferBytes: the
// sub-chunk count that makes each part the divisor of the buffer's frames nearest 250.
int32_t AsioSubChunkCount(int32_t BufferBytes);

// A stored skin or language choice against the files of this run. The settings keep the
// list place and, beside it, the file's name ("english.xml"): the entry of that name is
// taken wherever it now stands, so a file added before it changes nothing; a name that
// no entry has gives -1 (the default choice). Without a stored name (older settings) the
// place stands.
int StoredFileChoice(int StoredIndex, const std::string &StoredFile, const std::vector<std::string> &Files);
// The file names of the installed skins and languages, in list order.
std::vector<std::string> SkinFileNames();
std::vector<std::string> LanguageFileNames();

// The audio page as data. Interface 0 is DirectSound, n >= 1 the ASIO probe entry n - 1.
struct TAudioPageModel {
    // What the page offers: the DirectSound device names, and per ASIO driver its name
    // and channel names (as probed).
    std::vector<std::string> DSoundDevices;
    struct TAsioDriver {
        std::string Name;
        std::vector<std::string> ChannelNames;
    };
    std::vector<TAsioDriver> AsioDrivers;
    std::string NoOutputText = "[ no output ]";

    // The controls' states.
    std::vector<std::string> InterfaceEntries;
    std::vector<std::string> OutputEntries; // both output lists hold the same entries
    int Interface = 0;
    int O1 = 0;
    int O2 = 0;
    bool ExtMixer = false, ExtMixerEnabled = true;
    bool Split = false, SplitEnabled = true;
    bool FourChannel = false, FourChannelEnabled = true;
    bool O2Visible = true;
    bool AsioButtonVisible = false;
    bool BufferControlsVisible = true;
    int BufferSize = 5;
    int BufferCount = 3;
    std::string LatencyText;
    std::string Out1Label, Out2Label, SpecialSettingsText;

    bool AudioSettingsChanged = false;
    bool AudioInterfaceChanged = false;

    // Fills the interface list ("DirectSound", then the drivers, "ASIO: " before a name
    // without "ASIO") and the DirectSound output entries.
    void FillLists();
    void RefreshAudioPage();
    void InterfaceChange(int Choice);
    void O1Change(int Choice);
    void O2Change(int Choice);
    void FourChannelClick(bool Checked);
    void SplitClick(bool Checked);
    void ExtMixerClick(bool Checked);
    void BufferChange(int Size, int Count);
    void SetDefaults();

    // A stored output choice against the entries of this run. The settings keep the
    // entry's place and, beside it, its text (the device's name): when the place now
    // holds another device (one appeared or went before it), the entry of that name is
    // taken; when no entry has the name, Default is, and Gone says so. Without a stored
    // name (older settings) the place stands. A place past the list is no output.
    int StoredOutputChoice(int StoredIndex, const std::string &StoredName, int Default, bool &Gone) const;
    // The text stored beside a choice: the entry's text, empty for no output.
    std::string OutputName(int Choice) const;
};

// Which outputs OK opens again, from the settings in use and the chosen ones: an output
// that plays on settings that did not change is left alone (its sound, and the
// connections other programs made to it, go on). All: every output is closed and opened
// again (the interface, the mode, the block size or count, or the master's device or
// layout changed, or the master does not play); Monitor: the monitor alone (its device
// changed, or it does not play). With ASIO the one driver carries both.
struct TOutputsToOpen {
    bool All = false;
    bool Monitor = false;
};
TOutputsToOpen OutputsToOpen(const TAudioPageModel &InUse, const TAudioPageModel &Chosen, bool MasterPlays,
                             bool MonitorPlays);

class TSoundSource;

// A drop-down list whose shown entry, when wider than the list, is cut in the middle (a
// skin's name keeps its start and its size), with the whole entry as the tool tip; its
// pop-up is as wide as its longest entry.
class TNameList : public QComboBox {
    Q_OBJECT
public:
    explicit TNameList(QWidget *Parent);
    // The current entry as the list draws it.
    QString ShownText() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *Event) override;
};

class TConfiguration : public QDialog {
    Q_OBJECT
public:
    explicit TConfiguration(QWidget *Parent = nullptr);
    ~TConfiguration() override;

    // The creation steps that start the engine (decks, outputs, MIDI input).
    void FormCreate();
    // The same with the two decks made ahead of time (start-up makes them on a worker).
    void FormCreate(std::unique_ptr<TSoundSource> MadeA, std::unique_ptr<TSoundSource> MadeB);
    // Applies the dialog; the first call opens the outputs.
    void OkClick();
    // The ASIO output's requests (window message 2676).
    void PMAsio(intptr_t WParam, intptr_t LParam);
    // Removes the keyboard hook and closes the MIDI input; true when the program is
    // closing (the dialog is never closed before).
    bool FormCloseQuery();
    // The texts of every control from UIStrings.
    void ApplyLanguage();
    // The skin and language lists, from the installed skins and languages.
    void FillSkinAndLanguageLists(const std::vector<std::string> &SkinNames);

    // Settings read back at start-up and written by SaveConfiguration.
    void SetPitchRange(int Position);
    int PitchRangePosition() const;
    void SetBendRange(int Position);
    int BendRangePosition() const;
    void SetCrossFaderCurve(int Value);
    int CrossFaderCurve() const;
    void SetCrossFaderCutMode(bool On);
    bool CrossFaderCutMode() const;
    void SetChecks(bool MasterTempo, bool ShowHints, bool DispStdWave, bool AutoBeatMatch, bool AutoSelectCue,
                   bool ResetDeck);
    bool MasterTempo() const;
    bool ShowHintsOn() const;
    bool DispStdWave() const;
    bool AutoBeatMatching() const;
    bool AutoSelectCue() const;
    bool ResetDeckAfterLoad() const;
    int MidiInterface() const;
    int SkinIndex() const;
    void SetSkinIndex(int Index);
    int LanguageIndex() const;
    void SetLanguageIndex(int Index);
    // The file names stored beside the two indexes; empty for no choice.
    std::string SkinFileName() const;
    std::string LanguageFileName() const;
    // What the settings keep of the skin and language choices: the user's, as read at
    // the start and changed by OK only. A fallback of this run (a skin wider than this
    // screen, a skin or language file that is gone) shows another one without changing
    // them. Before KeepStartChoices, the choices shown.
    struct TKeptChoice {
        int Number = -1;
        std::string FileName;
    };
    void KeepStartChoices(const TKeptChoice &Skin, const TKeptChoice &Language);
    TKeptChoice KeptSkin() const;
    TKeptChoice KeptLanguage() const;

    const TAudioPageModel &AudioPage() const { return Audio; }
    // An output choice as the settings store it: each part by its place and its text.
    struct TStoredOutputs {
        int Interface = 0, O1 = 0, O2 = 0;
        std::string InterfaceName, O1Name, O2Name;
    };
    // What SaveConfiguration stores. While this run plays a fallback for a stored part
    // that was not there at start (a device, a driver), that is the stored choice as it
    // was; once the user applied another choice, the one in use.
    TStoredOutputs OutputsToStore();
    // Called when the skin choice changes (the main window loads the skin).
    std::function<void(int Index)> OnSkinChange;
    // Called when the language choice changes, after the language is loaded.
    std::function<void()> OnLanguageChange;
    // Called after OK, before the dialog hides (the main window saves the settings).
    std::function<void()> OnApplied;

    TMidiInput *MidiIn1() const { return MidiIn1_.get(); }
    // The keyboard and MIDI shortcuts, alive from creation to the end.
    TShortcuts &Shortcuts() { return *Shortcuts_; }
    // Start-up step 16: one row per slider and button, then the shortcut file.
    void FillShortcutList(const std::string &ShortcutFile);
    // The shortcut file written by SaveConfiguration; false when it could not be written
    // (told: the file and why). A file that could not be read is left alone, and that
    // is told once, not as a failed write.
    bool SaveShortcuts(const std::string &ShortcutFile);
    bool MidiAvailable() const { return MidiAvailable_; }

    void setVisible(bool Visible) override;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;

private:
    std::optional<TKeptChoice> keptSkin_, keptLanguage_;
    void BuildForm();
    void ShowAudioPage();
    void ReadAudioSettings();
    // The device and driver lists of the engine into the model.
    void ReadOutputLists();
    // Which stored parts are not among the model's entries, and whether what is missing
    // is a JACK device or driver (whose server may come).
    struct TChoiceGone {
        bool Interface = false, O1 = false, O2 = false, Jack = false;
    };
    // Sets the model's interface and outputs from a stored choice; a part not there gets
    // its fallback.
    TChoiceGone TakeStoredOutputs(const TStoredOutputs &Stored);
    TStoredOutputs ChoiceInUse() const;
    bool PlaysFallback() const;
    // Once a second while a JACK device or driver is awaited: when a look finds the
    // server, the device or driver is listed and the stored choice taken and applied.
    void FollowJackServer();
    void ApplyOutputs();
    // The monitor alone, while the master plays on (the mode and block sizes stay).
    void ApplyMonitor();
    void OpenMidiChoice(int Choice);
    void SetDefaultsClick();
    void SetTabCaptions(const std::array<QString, 3> &Captions);

    class TShortcutRows;
    void LearnClick();
    void EndLearnMode();
    // Esc or the window's close button: hidden without applying anything.
    void CloseWithoutApplying();

    TAudioPageModel Audio;
    // The audio page as the outputs in use were built from (the last apply): a close
    // without OK puts the page back to it, so nothing backed out of is kept or saved.
    TAudioPageModel AudioInUse;
    // The other pages' choices as the dialog opened (what is in use): their controls act
    // at once, so a close without OK sets each one back, and its handler undoes the act.
    struct TChoicesInUse {
        bool MasterTempo = false, ShowHints = true, AutoBeatMatch = true, ResetDeck = true, DispStdWave = false,
             AutoSelectCue = false, CutMode = false;
        int PitchRange = 3, BendRange = 3, CrossFaderCurve = 60, Skin = -1, Language = -1, Midi = 0;
    };
    TChoicesInUse ChoicesInUse;
    // The stored output choice while a fallback plays for it, and that fallback.
    std::optional<TStoredOutputs> KeptOutputs_;
    TStoredOutputs FallbackInUse_;
    bool JackAwaited_ = false;
    static constexpr int JackLookIntervalMs = 1000;
    QTimer *JackTimer_ = nullptr;
    TChoicesInUse CurrentChoices() const;
    void RestoreChoices(const TChoicesInUse &Choices);
    bool Updating = false;
    std::unique_ptr<TShortcutRows> ShortcutRows_;
    std::unique_ptr<TShortcuts> Shortcuts_;
    std::unique_ptr<TKeyboardHook> KeyboardHook_;
    bool MidiAvailable_ = false;
    std::unique_ptr<TMidiInput> MidiIn1_;

    QTabWidget *CfgPageControl = nullptr;
    QGroupBox *GeneralGroupBox = nullptr, *AOStep1_GroupBox = nullptr, *AOStep2_GroupBox = nullptr,
              *MSStep1_GroupBox = nullptr, *MSStep2_GroupBox = nullptr;
    QPushButton *SET_DEFAULTS = nullptr;
    QPushButton *OK = nullptr;
    // General
    QCheckBox *master_tempo = nullptr, *ShowHints = nullptr, *auto_beatmatching = nullptr,
              *ResetDeckAfterLoad_ = nullptr, *disp_std_wave = nullptr, *auto_select_deck_cueing = nullptr,
              *CrossfaderCutModeCheckBox = nullptr;
    QSlider *max_bend_ch = nullptr, *CrossFaderCurveTrackBar = nullptr, *pitch_range = nullptr;
    QLabel *max_bend_ch_cap = nullptr, *pitch_range_cap = nullptr;
    QComboBox *sel_language = nullptr;
    TNameList *sel_skin = nullptr;
    QLabel *SelectSkinLabel = nullptr, *SelectLanguageLabel = nullptr, *CrossFaderCurveLabel = nullptr,
           *SoftHardLabel = nullptr, *PitchRangeLabel = nullptr, *MaxPitchBendLabel = nullptr;
    // Audio
    QComboBox *audio_interface_select = nullptr, *o1_select = nullptr, *o2_select = nullptr;
    QCheckBox *ext_mixer = nullptr, *SplitMode = nullptr, *WDMMode = nullptr;
    QSlider *TrackBar_buffer_size = nullptr, *TrackBar_buffers = nullptr;
    QLabel *lat_cap = nullptr, *out1_label = nullptr, *out2_label = nullptr, *SpecialSettingsLabel = nullptr,
           *SelectInterfaceLabel = nullptr, *SelectOutputLabel = nullptr, *AdjustLatencyLabel = nullptr,
           *BufferSizeLabel = nullptr, *BuffersLabel = nullptr, *HearDroputsLabel = nullptr,
           *MasterMonitorLabel = nullptr;
    QPushButton *AsioCfgButton = nullptr;
    // MIDI / shortcuts
    QComboBox *MIDI_IN_interface_select = nullptr;
    QLabel *SelectMIDILabel = nullptr, *AssignEventsLabel = nullptr, *wait_MIDI_KB_label = nullptr;
    QTreeWidget *ActionsShortcutsList = nullptr;
    QPushButton *learn_MIDI_KB_button = nullptr, *resetMIDIbutton = nullptr, *resetallMIDIbutton = nullptr,
                *loadMIDIbutton = nullptr, *saveMIDIbutton = nullptr;
};

extern TConfiguration *Configuration;
