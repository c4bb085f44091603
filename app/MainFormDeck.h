// The main window's deck operations, written once and made twice (deck A, deck B):
// transport, the cue button and the eight cue slots, loops, pitch, bend and the pitch
// reset, beat-matching, reverse, whole-song loop, brake, slow BPM range, BPM editing,
// loading from the lists or a file, the position slider, mouse scratching on the beat
// display and storing the detected BPM in the lists.
//
// The mixing parts (the two decks, the mixer, the recording and the display tick) find
// each other through Mixing(); InstallMixingParts adds them to the main window.
//
// Threading: the user-interface thread, except ScratchTick (the scratch tick's own
// thread), which touches only the deck's scratch fields and speed command and reads
// the mouse position the last mouse event left in MouseX.
#pragma once

#include "app/MainFormUnit.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class TMainFormLists;
class TMainFormDeck;
class TMainFormMixer;
class TMainFormRecording;
class TMainTick;
class TButtonAction;
class TSliderAction;
class TTextAction;

// ---- Reaching the control model ------------------------------------------------------
TButtonAction *ButtonOf(std::string_view Keyword);
TSliderAction *SliderOf(std::string_view Keyword);
TTextAction *TextOf(std::string_view Keyword);
bool Selected(std::string_view Keyword);
void SetSelected(std::string_view Keyword, bool On);
void SetLit(std::string_view Keyword, bool On);
bool Lit(std::string_view Keyword);
int SliderPosition(std::string_view Keyword);
void SetText(std::string_view Keyword, const std::string &Text);
std::string TextIn(std::string_view Keyword);
// Moves a slider; its change operation runs when the position changes (a skinned
// slider fires it itself, an unbound one gets it from here).
void MoveSlider(std::string_view Keyword, int Position);

// ---- The mixing parts and what they share ---------------------------------------------
struct TMixing {
    TMainFormDeck *Decks[2] = {nullptr, nullptr};
    TMainFormMixer *Mixer = nullptr;
    TMainFormRecording *Recording = nullptr;
    TMainTick *Tick = nullptr;
    // The song lists, once the lists part has them (loading from a list does nothing
    // while null).
    TMainFormLists *Lists = nullptr;
    // The BPM dialog; empty: the edit does nothing.
    std::function<void(int Deck, const std::string &Caption, int Value, bool Locked)> OpenBpmDialog;
};
TMixing &Mixing();
// Adds the two decks, the mixer, the recording and the tick parts to the main window.
void InstallMixingParts(TMainForm &Form);

// The settings dialog's switches (their defaults while it does not exist).
bool MasterTempoOn();
bool AutoBeatMatchOn();
bool AutoSelectCueOn();
bool ResetDeckAfterLoadOn();
bool ExternalMixerOn();

class TMainFormDeck : public TMainFormPart {
public:
    explicit TMainFormDeck(int Index);

    void AddOperations(TMainForm &Form) override;
    void ResetState(TMainForm &Form) override;
    void EngineStarted(TMainForm &Form) override;
    void ScratchTick(TMainForm &Form) override;

    // The deck (null before the engine made it).
    TSoundSource *Deck() const;
    // This deck's keyword: Key("pitch") is "decka_pitch" for deck A.
    std::string Key(std::string_view Suffix) const;
    int Index() const { return Index_; }
    TMainFormDeck *Other() const;

    // Transport.
    void PlayPause();
    void CueDown();
    void CuePlay();
    void BackToTop();
    // Cue slots 1..8.
    void SelectCue(int Slot);
    void EraseCue(int Slot);
    // Loops.
    void LoopInEnd();
    void LoopOut();
    void LoopShift(int Direction);
    void LoopLess();
    void LoopMore();
    void BeatLoop(int HalfBeats);
    // Pitch.
    void PitchChanged();
    void PitchTrack();
    void ResetPitch();
    void BendDownPress();
    void BendDownRelease();
    void BendUpPress();
    void BendUpRelease();
    // Beat-match this deck to the other; starts the deck.
    void Sync();
    void Reverse();
    void LoopSongClick();
    void BrakeClick();
    void SlowBpm();
    void EditBpm();
    // The BPM dialog's OK: the tempo the user fixed (after SlowBpm).
    void StoreBpm(bool Locked, int Bpm);
    // Loading: the next song of the current list.
    void LoadNext();
    // Row -1 is the next song; a file name loads that file (a drop).
    void Load(int32_t Row, const std::string &File);
    // A load would first ask whether to replace the song: the deck plays in the master
    // with more than a second left.
    bool ReplaceNeedsQuestion() const;
    void PositionTrack();
    // Scratch with the mouse; X in the main window's client coordinates.
    void ScratchPress(int X);
    void ScratchMove(int X);
    void ScratchRelease();
    void MuteDown();
    void MuteUp();
    // The deck's unload hook: the detected BPM into the rows of the song's file.
    void StoreDetectedBpm(TSoundSource &Deck);
    // A song that failed to open: the deck is empty, its pictures clear, and its name
    // line shows the file's name first (a narrow skin cuts the end of a line), with the
    // whole damaged-file text and path as the line's tool tip until the next load.
    void ShowFailedLoad(TSoundSource &Deck);

    // State (user-interface thread).
    bool PitchReset = false;
    bool BendDown = false;
    bool BendUp = false;
    bool Mute = false;
    // No song loaded, or the last load failed; kept here instead of comparing a shown
    // text, which changes with the language.
    bool Empty = true;
    std::string SongTitle;
    // The name line's own tool tip while it shows a failed load's; empty otherwise.
    std::optional<std::string> SongNameHint;
    // The mouse x of the last event over the beat display, for the scratch tick.
    std::atomic<int> MouseX{0};
    std::atomic<bool> MouseScratch{false};

private:
    // Sync's tempo and phase steps: this deck's pitch to the other's tempo, and its
    // position shifted onto the other's beat. Nothing when a tempo is unknown or the
    // pitch range is too small.
    void MatchBeat(TSoundSource &d, TSoundSource &o, TMainFormDeck &other);
    // The speed command it wrote.
    double ApplyScratchMove(TSoundSource &d, int X);
    const int Index_;
};

// Lights the cue slot buttons and the position slider's marker of both decks.
void UpdateCueButtons();
