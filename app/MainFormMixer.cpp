/*
 * Turns the skin's mixer controls into engine settings for the two decks. Each skin event name is
 * bound to a handler that reads a slider position or switch state, converts it with the rules
 * functions, and pushes the result to the deck's equalizer, the IIR filters or the global mixer.
 * Kill, scale, boost and mute flags live in the part, so a later change can recompute a band or
 * the crossfader from them. Auto-DJ snaps the crossfader and loads empty decks, but leaves the
 * actual start to ResolvePendingStart, which the display tick calls until the deck is ready.
 */
#include "app/MainFormMixer.h"

#include "app/MainFormDeck.h"
#include "app/QORLanguages.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"
#include "engine/QORSoundCore.h"
#include "engine/QORdynamics.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "app/MainFormLists.h"
#include "skin/ZQLista.h"

#include <cmath>

namespace {

const char *const BandKey[3] = {"eq_low", "eq_mid", "eq_high"};
const char *const KillKey[3] = {"kill_low", "kill_mid", "kill_high"};
const char *const FaderKey[3] = {"fader_low", "fader_mid", "fader_high"};

// Deck 0 gets the "decka_" prefix and any other deck the "deckb_" prefix; for example, DeckKey(1,
// "eq_low") gives "deckb_eq_low".
std::string DeckKey(int Deck, const char *Suffix) { return std::string(Deck == 0 ? "decka_" : "deckb_") + Suffix; }

TSoundSource *DeckOf(int Deck) { return Deck == 0 ? DeckA.get() : DeckB.get(); }

// A deck part that does not exist also counts as empty.
bool IsEmpty(int Deck)
{
    TMainFormDeck *d = Mixing().Decks[Deck];
    return !d || d->Empty;
}

// Counts the rows of list 0; gives 0 when the lists or that list are absent, which stops MixNext
// and makes ReplaceFailedSong give up.
int CurrentListRows()
{
    TMainFormLists *lists = Mixing().Lists;
    TLista *l = lists ? lists->Lists().GetList(0) : nullptr;
    return l ? l->RowCount() : 0;
}

bool CurrentListHasRows() { return CurrentListRows() > 0; }

} // namespace

void TMainFormMixer::AddOperations(TMainForm &Form)
{
    // Operation names are built from the deck letter; for deck B, band 1, they are "sl1_BChange"
    // and "KILL_MID_BClick". Each lambda captures deck and band by value.
    for (int deck = 0; deck < 2; ++deck) {
        const std::string s = deck == 0 ? "A" : "B";
        for (int band = 0; band < 3; ++band) {
            Form.AddOperation("sl" + std::to_string(band) + "_" + s + "Change",
                              [this, deck, band](ISkinControl &) { EqChanged(deck, band); });
            static const char *const killName[3] = {"KILL_LOW_", "KILL_MID_", "KILL_HIGH_"};
            Form.AddOperation(killName[band] + s + "Click",
                              [this, deck, band](ISkinControl &) { KillClicked(deck, band); });
        }
        Form.AddOperation("FILTER_" + s + "Change", [this, deck](ISkinControl &) { FilterChanged(deck); });
        Form.AddOperation("Volume_" + s + "Change", [this, deck](ISkinControl &) { VolumeChanged(deck); });
        Form.AddOperation("Gain_" + s + "Change", [this, deck](ISkinControl &) { GainChanged(deck); });
        Form.AddOperation("OpenLine" + s + "MouseDown", [this, deck](ISkinControl &) { BoostDown(deck); });
        Form.AddOperation("OpenLine" + s + "MouseUp", [this, deck](ISkinControl &) { BoostUp(deck); });
        Form.AddOperation("MuteLine" + s + "MouseDown", [this, deck](ISkinControl &) { MuteLineDown(deck); });
        Form.AddOperation("MuteLine" + s + "MouseUp", [this, deck](ISkinControl &) { MuteLineUp(deck); });
        Form.AddOperation("monitor_" + s + "Click", [this, deck](ISkinControl &) { MonitorClicked(deck); });
    }
    for (int band = 0; band < 3; ++band)
        Form.AddOperation("CROSS_FADER_sl" + std::to_string(band) + "Change",
                          [this, band](ISkinControl &) { EqFaderChanged(band); });
    Form.AddOperation("CROSS_FADERChange", [this](ISkinControl &) { CrossfaderChanged(); });
    Form.AddOperation("CROSS_FADERTrack", [this](ISkinControl &) { CrossfaderTrack(); });
    Form.AddOperation("CUEPGMmixChange", [this](ISkinControl &) { CuePgmChanged(); });
    Form.AddOperation("auto_DJ_on_Click", [this](ISkinControl &) { AutoDjClicked(); });
    Form.AddOperation("play1Click", [this](ISkinControl &) { MixNext(); });
    Form.AddOperation("mix_time_moreClick", [this](ISkinControl &) { MixTimeMoreClick(); });
    Form.AddOperation("mix_time_lessClick", [this](ISkinControl &) { MixTimeLessClick(); });
}

void TMainFormMixer::ResetState(TMainForm &)
{
    for (int d = 0; d < 2; ++d) {
        for (int b = 0; b < 3; ++b) {
            Kill[d][b] = false;
            // A scale of 10 is neutral, because EqBandDb multiplies by Scale / 10.
            Scale[d][b] = 10;
        }
        Boost[d] = MuteLine[d] = false;
        CutoffHzOf[d] = -1.0;
    }
    AutoDjActive = false;
    TowardB = true;
    AutoDjPosition = 0.0;
    PendingStart = -1;
    FailedOpens = 0;
    // Makes the next CrossfaderChanged rebuild the curve table before using it.
    CrossFaderTableDirty = true;
}

void TMainFormMixer::EngineStarted(TMainForm &)
{
    // The mixer takes the controls' positions as they stand.
    for (int d = 0; d < 2; ++d) {
        for (int b = 0; b < 3; ++b)
            EqChanged(d, b);
        FilterChanged(d);
        VolumeChanged(d);
        GainChanged(d);
        MonitorClicked(d);
    }
    CuePgmChanged();
    CrossfaderChanged();
    // The auto-DJ switch as the settings left it starts its automatic starts.
    if (Selected("autodj"))
        AutoDjClicked();
}

// -- equalizer

void TMainFormMixer::EqChanged(int Deck, int Band)
{
    TSoundSource *d = DeckOf(Deck);
    // The slider position goes through the band's fader scale and kill flag to dB. A deck without
    // an equalizer still records the raw knob position below.
    const double db = EqBandDb(SliderPosition(DeckKey(Deck, BandKey[Band])), Scale[Deck][Band], Kill[Deck][Band]);
    if (d && d->Equalizer) {
        if (Band == 0)
            d->Equalizer->SetLow(db);
        else if (Band == 1)
            d->Equalizer->SetMid(db);
        else
            d->Equalizer->SetHigh(db);
    }
    if (d)
        d->EqKnobValues[Band] = SliderPosition(DeckKey(Deck, BandKey[Band]));
}

void TMainFormMixer::KillClicked(int Deck, int Band)
{
    Kill[Deck][Band] = Selected(DeckKey(Deck, KillKey[Band]));
    EqChanged(Deck, Band);
}

void TMainFormMixer::KillChanged(int Deck)
{
    for (int b = 0; b < 3; ++b)
        KillClicked(Deck, b);
}

void TMainFormMixer::EqFaderChanged(int Band)
{
    // The fader lowers one deck's scale: f = -4 gives A 10 and B 6, and f = 3 gives A 7 and B 10.
    // Both decks' bands are then recomputed.
    EqFaderScales(SliderPosition(FaderKey[Band]), Scale[0][Band], Scale[1][Band]);
    EqChanged(0, Band);
    EqChanged(1, Band);
}

// -- cut-off, volume, gain

void TMainFormMixer::FilterChanged(int Deck)
{
    // Position 0 gives -1 Hz from CutoffHz, which CutoffText shows as the localized "filter off"
    // text.
    const int p = SliderPosition(DeckKey(Deck, "cutoff_filter"));
    CutoffHzOf[Deck] = CutoffHz(p);
    if (TIIRFilter *f = Deck == 0 ? IIRFilterA : IIRFilterB)
        f->SetFilter(CutoffIsLowPass(p), static_cast<float>(CutoffHzOf[Deck]));
    SetText(DeckKey(Deck, "cutoff"), CutoffText(CutoffHzOf[Deck], UIString("main_filteroff")));
}

void TMainFormMixer::VolumeChanged(int Deck)
{
    if (!::Mixer)
        return;
    const double db = VolumeDb(SliderPosition(DeckKey(Deck, "volume")));
    if (Deck == 0)
        ::Mixer->SetVolumeA(db);
    else
        ::Mixer->SetVolumeB(db);
}

void TMainFormMixer::GainChanged(int Deck)
{
    const int g = SliderPosition(DeckKey(Deck, "gain"));
    // The raw gain position goes through DbToFactor to the mixer's trim. It is also kept on the
    // deck as GainKnobValue, even when no mixer exists.
    if (::Mixer)
        (Deck == 0 ? ::Mixer->GainTrimA : ::Mixer->GainTrimB).store(DbToFactor(g));
    if (TSoundSource *d = DeckOf(Deck))
        d->GainKnobValue = g;
}

// -- boost, mute, monitors, crossfader

void TMainFormMixer::BoostDown(int Deck)
{
    // Boost and mute recompute the crossfader only when their state changes, so repeated
    // mouse-downs do nothing.
    if (!Boost[Deck]) {
        Boost[Deck] = true;
        CrossfaderChanged();
    }
}

void TMainFormMixer::BoostUp(int Deck)
{
    if (Boost[Deck]) {
        Boost[Deck] = false;
        CrossfaderChanged();
    }
}

void TMainFormMixer::MuteLineDown(int Deck)
{
    if (!MuteLine[Deck]) {
        MuteLine[Deck] = true;
        CrossfaderChanged();
    }
}

void TMainFormMixer::MuteLineUp(int Deck)
{
    if (MuteLine[Deck]) {
        MuteLine[Deck] = false;
        CrossfaderChanged();
    }
}

void TMainFormMixer::MonitorClicked(int Deck)
{
    if (::Mixer)
        (Deck == 0 ? ::Mixer->CueA : ::Mixer->CueB).store(Selected(DeckKey(Deck, "monitor")));
}

void TMainFormMixer::CrossfaderChanged()
{
    const int v = SliderPosition("crossfader");
    // Auto cue selects the monitor of the deck the crossfader moves away from, and positions 49 to
    // 79 count as the middle and select both. For example, v = 100 selects only deck A's monitor,
    // because deck A reads the table near its end.
    if (AutoSelectCueOn()) {
        const bool middle = std::abs(v - 64) < 16;
        SetSelected("decka_monitor", v >= 64 || middle);
        SetSelected("deckb_monitor", v < 64 || middle);
        MonitorClicked(0);
        MonitorClicked(1);
    }
    // The table is rebuilt only while CrossFaderTableDirty is set, which ResetState does.
    if (CrossFaderTableDirty) {
        Table = BuildCrossfaderTable(CrossFaderCurveValue, CrossFaderCutModeOn);
        CrossFaderTableDirty = false;
    }
    // Deck A reads the table at vc and deck B at the mirrored index 127 - vc. At vc 0, deck A gets
    // entry 0 (0 dB) and deck B gets entry 127.
    const int vc = std::clamp(v, 0, 127);
    double db[2];
    for (int d = 0; d < 2; ++d) {
        // A deck is muted by its mute-line button or by its own Mute flag, and CrossfaderDeckDb
        // lets mute win over boost.
        const bool mute = MuteLine[d] || (Mixing().Decks[d] && Mixing().Decks[d]->Mute);
        db[d] = CrossfaderDeckDb(Table[d == 0 ? vc : 127 - vc], Boost[d], mute);
    }
    if (::Mixer) {
        ::Mixer->SetCrossfaderA(db[0]);
        ::Mixer->SetCrossfaderB(db[1]);
    }
    SetLit("decka_in_master", InMaster(db[0], ExternalMixerOn()));
    SetLit("deckb_in_master", InMaster(db[1], ExternalMixerOn()));
}

// Moving the crossfader by hand stops a running auto-DJ crossfade.
void TMainFormMixer::CrossfaderTrack() { AutoDjActive = false; }

void TMainFormMixer::CuePgmChanged()
{
    // CueMix overwrites both starting values.
    double cue = 1.0, master = 0.0;
    CueMix(SliderPosition("cue_pgm_mix"), cue, master);
    if (::Mixer) {
        ::Mixer->CueLevel = cue;
        ::Mixer->MasterInCue = master;
    }
}

// -- auto-DJ

void TMainFormMixer::MixTimeMoreClick()
{
    if (!MainForm)
        return;
    // The mixing time grows by 5 tenths while it is below 200 and shrinks by 5 while it is above
    // 30.
    MainForm->AutoDjMixingTime = MixTimeMore(MainForm->AutoDjMixingTime);
    SetText("auto_dj_time", MixTimeText(MainForm->AutoDjMixingTime));
}

void TMainFormMixer::MixTimeLessClick()
{
    if (!MainForm)
        return;
    MainForm->AutoDjMixingTime = MixTimeLess(MainForm->AutoDjMixingTime);
    SetText("auto_dj_time", MixTimeText(MainForm->AutoDjMixingTime));
}

void TMainFormMixer::MixNext()
{
    if (!CurrentListHasRows())
        return;
    // Snaps the crossfader to the nearer end and fades toward the other end: v = 30 snaps to 0
    // with TowardB true, and v = 70 snaps to 127 with TowardB false.
    const int v = SliderPosition("crossfader");
    const int snapped = v >= 64 ? 127 : 0;
    MoveSlider("crossfader", snapped);
    TowardB = v < 64;
    if (IsEmpty(1) && Mixing().Decks[1])
        Mixing().Decks[1]->LoadNext();
    // Without the main window, the step is computed for a mixing time of 100 tenths.
    AutoDjStep = AutoDjStepFor(MainForm ? MainForm->AutoDjMixingTime : 100);
    AutoDjPosition = snapped;
    AutoDjActive = true;
}

void TMainFormMixer::AutoDjClicked()
{
    // Switching it off ends the automatic starts (a running crossfade goes on).
    if (!Selected("autodj")) {
        PendingStart = -1;
        return;
    }
    // A new start of auto-DJ forgets earlier failed opens.
    FailedOpens = 0;
    const int v = SliderPosition("crossfader");
    // Uses the same split as v < 64 below, so the deck waited on is the one the snapped crossfader
    // fully opens. For example, v = 30 snaps to 0 and waits on deck A.
    MoveSlider("crossfader", v > 63 ? 127 : 0);
    for (int d = 0; d < 2; ++d)
        if (IsEmpty(d) && Mixing().Decks[d])
            Mixing().Decks[d]->LoadNext();
    // No wait here: the display tick starts the deck once it is ready.
    const int deck = v < 64 ? 0 : 1;
    // No start is pending when that deck is still empty after LoadNext.
    PendingStart = IsEmpty(deck) ? -1 : deck;
    // Tries once now; if the deck is not ready yet, the display tick tries again.
    ResolvePendingStart();
}

void TMainFormMixer::ResolvePendingStart()
{
    if (PendingStart < 0)
        return;
    TSoundSource *d = DeckOf(PendingStart);
    TMainFormDeck *part = Mixing().Decks[PendingStart];
    // A deck that is gone, or whose song failed to open, ends the wait so it does not last
    // forever.
    if (!d || !part || part->Empty) {
        PendingStart = -1;
        return;
    }
    // Starts the deck only when its transport is ready and no load is still requested; otherwise
    // PendingStart stays set for the next call.
    if (d->TransportReady.load() && !d->LoadRequested.load()) {
        d->Playing = 1;
        PendingStart = -1;
    }
}

bool TMainFormMixer::ReplaceFailedSong(int Deck)
{
    TMainFormDeck *part = Mixing().Decks[Deck];
    // Gives up after as many consecutive failures as the list has rows. With 3 rows, the fourth
    // failure returns false; with no rows, it never replaces.
    if (!part || !Selected("autodj") || FailedOpens >= CurrentListRows())
        return false;
    ++FailedOpens;
    part->LoadNext();
    // Returns true only if LoadNext left the deck holding a song.
    return !part->Empty;
}
