// The main window's mixer operations: equalizer bands with their kills and faders, the
// cut-off filters and their texts, volume, gain, the crossfader with its curve, cut
// mode, boost and mute, the headphone mix, the monitor switches, and auto-DJ (its
// switch, the next mix, the mixing time). The crossfade itself steps in the display
// tick (MainTick).
//
// Threading: the user-interface thread.
#pragma once

#include "app/MainFormMixerRules.h"
#include "app/MainFormUnit.h"

class TMainFormMixer : public TMainFormPart {
public:
    void AddOperations(TMainForm &Form) override;
    void ResetState(TMainForm &Form) override;
    void EngineStarted(TMainForm &Form) override;

    // Band 0 low, 1 mid, 2 high.
    void EqChanged(int Deck, int Band);
    // The kill buttons' states into the flags, then every band of the deck.
    void KillChanged(int Deck);
    void KillClicked(int Deck, int Band);
    void EqFaderChanged(int Band);
    void FilterChanged(int Deck);
    void VolumeChanged(int Deck);
    void GainChanged(int Deck);
    void BoostDown(int Deck);
    void BoostUp(int Deck);
    void MuteLineDown(int Deck);
    void MuteLineUp(int Deck);
    void MonitorClicked(int Deck);
    void CrossfaderChanged();
    void CrossfaderTrack();
    void CuePgmChanged();
    // Auto-DJ.
    void AutoDjClicked();
    void MixNext();
    void MixTimeMoreClick();
    void MixTimeLessClick();
    // The pending start of the auto-DJ switch, resolved by the display tick: a deck that
    // becomes ready starts; one whose song failed to open ends the wait.
    void ResolvePendingStart();
    // Auto-DJ over a song that failed to open on a deck: while "autodj" is selected the
    // deck takes the list's next song, so the set goes on (and a pending start waits for
    // that one). True when a load was asked for.
    bool ReplaceFailedSong(int Deck);
    // A deck has become ready with a song: the count of failed opens starts again.
    void SongReady() { FailedOpens = 0; }

    bool Kill[2][3] = {};
    int32_t Scale[2][3] = {{10, 10, 10}, {10, 10, 10}};
    bool Boost[2] = {};
    bool MuteLine[2] = {};
    double CutoffHzOf[2] = {-1.0, -1.0};
    TCrossfaderTable Table{};
    // Auto-DJ.
    bool AutoDjActive = false;
    bool TowardB = true;
    double AutoDjPosition = 0.0;
    double AutoDjStep = 1.4;
    // The deck the auto-DJ switch waits on to start (-1 none).
    int PendingStart = -1;
    // Songs that failed to open one after the other under auto-DJ; once there have been
    // as many as the list has rows, the list holds nothing playable and no more are tried.
    int FailedOpens = 0;
};
