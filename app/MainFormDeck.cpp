/*
 * Ties the skin's controls to the two decks and the shared mixing parts. Buttons, sliders and text
 * lines are found by keyword, and every helper quietly does nothing when the current skin lacks
 * that control. MoveSlider moves a slider from code and, for an unbound slider, runs the same
 * change operation a user move would, so the engine follows. InstallMixingParts builds both deck
 * parts, the mixer, recording and tick parts, keeps plain pointers to them in the Mixing()
 * registry and gives ownership to the form. Each TMainFormDeck registers its operations under an
 * "A" or "B" name, turns them into calls on its TSoundSource, and hands scratch state to
 * ScratchTick through the deck's atomic fields.
 */
#include "app/MainFormDeck.h"

#include "app/MainFormDeckRules.h"
#include "app/MainFormLists.h"
#include "app/MainFormMixer.h"
#include "app/MainFormRecording.h"
#include "app/MainTick.h"
#include "app/QORLanguages.h"
#include "app/TAG.h"
#include "app/config.h"
#include "common/Rounding.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "skin/ZQLista.h"

#include <QCursor>

#include <chrono>
#include <cmath>
#include <random>

// ---- Control model -------------------------------------------------------------------

TButtonAction *ButtonOf(std::string_view Keyword)
{
    // A negative index means the skin has no control with this keyword, and the answer is then
    // null.
    const int i = FindButtonAction(Keyword);
    return i >= 0 ? ButtonActions[i].get() : nullptr;
}

TSliderAction *SliderOf(std::string_view Keyword)
{
    const int i = FindSliderAction(Keyword);
    return i >= 0 ? SliderActions[i].get() : nullptr;
}

TTextAction *TextOf(std::string_view Keyword)
{
    const int i = FindTextAction(Keyword);
    return i >= 0 ? TextActions[i].get() : nullptr;
}

// Reads false both for an unselected button and for a button the skin does not have.
bool Selected(std::string_view Keyword)
{
    TButtonAction *b = ButtonOf(Keyword);
    return b && b->GetSelected();
}

void SetSelected(std::string_view Keyword, bool On)
{
    if (TButtonAction *b = ButtonOf(Keyword))
        b->SetSelected(On);
}

// The lit state is kept as the button's hover lock, so Lit reads back what SetLit wrote; a missing
// button ignores the write.
void SetLit(std::string_view Keyword, bool On)
{
    if (TButtonAction *b = ButtonOf(Keyword))
        b->SetHoverLock(On);
}

bool Lit(std::string_view Keyword)
{
    TButtonAction *b = ButtonOf(Keyword);
    return b && b->GetHoverLock();
}

// A missing slider reads as 0.
int SliderPosition(std::string_view Keyword)
{
    TSliderAction *s = SliderOf(Keyword);
    return s ? s->GetPosition() : 0;
}

// The text is written only when it differs, so repeated calls with the same text do not reach
// SetText.
void SetText(std::string_view Keyword, const std::string &Text)
{
    if (TTextAction *t = TextOf(Keyword))
        if (t->GetText() != Text)
            t->SetText(Text);
}

// A missing line reads as an empty string.
std::string TextIn(std::string_view Keyword)
{
    TTextAction *t = TextOf(Keyword);
    return t ? t->GetText() : std::string();
}

namespace {

// The change operation of each slider keyword whose moves other operations make.
std::string ChangeOperationOf(std::string_view Keyword)
{
    // Linear search of 19 pairs, e.g. "decka_volume" gives "Volume_AChange"; a keyword not in the
    // table gives an empty string, which MoveSlider takes as no operation to run.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"crossfader", "CROSS_FADERChange"}, {"cue_pgm_mix", "CUEPGMmixChange"},
        {"decka_volume", "Volume_AChange"},  {"deckb_volume", "Volume_BChange"},
        {"fader_low", "CROSS_FADER_sl0Change"}, {"fader_mid", "CROSS_FADER_sl1Change"},
        {"fader_high", "CROSS_FADER_sl2Change"}, {"decka_pitch", "Pitch_Mod_AChange"},
        {"deckb_pitch", "Pitch_Mod_BChange"}, {"decka_eq_low", "sl0_AChange"},
        {"decka_eq_mid", "sl1_AChange"},     {"decka_eq_high", "sl2_AChange"},
        {"deckb_eq_low", "sl0_BChange"},     {"deckb_eq_mid", "sl1_BChange"},
        {"deckb_eq_high", "sl2_BChange"},    {"decka_cutoff_filter", "FILTER_AChange"},
        {"deckb_cutoff_filter", "FILTER_BChange"}, {"decka_gain", "Gain_AChange"},
        {"deckb_gain", "Gain_BChange"}};
    for (const auto &[key, op] : table)
        if (key == Keyword)
            return std::string(op);
    return {};
}

// The sender of an operation that a control did not start, carrying the slot's tag.
class TTagSender : public ISkinControl {
public:
    // Only the tag carries anything: geometry reads as zero and hints are dropped, so a handler
    // that reads GetTag, such as "OnFX" in Load, gets the slot number it is given.
    explicit TTagSender(int Tag) : tag_(Tag) {}
    void SetHint(const std::string &) override {}
    int GetTag() const override { return tag_; }
    void SetTag(int Tag) override { tag_ = Tag; }
    int GetLeft() const override { return 0; }
    int GetTop() const override { return 0; }
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }

private:
    int tag_;
};

} // namespace

void MoveSlider(std::string_view Keyword, int Position)
{
    TSliderAction *s = SliderOf(Keyword);
    if (!s)
        return;
    // The old position is kept so that a move that changes nothing (same value, or one the slider
    // clamps back) can be told apart.
    const int before = s->GetPosition();
    const bool bound = s->BoundIndex() >= 0;
    s->SetPosition(Position);
    // A bound slider, an unchanged position or no main form ends here. Otherwise, e.g.
    // MoveSlider("decka_pitch", 0) from 12 runs "Pitch_Mod_AChange", which reads the slider back
    // through PitchChanged.
    if (bound || s->GetPosition() == before || !MainForm)
        return;
    const std::string op = ChangeOperationOf(Keyword);
    if (op.empty())
        return;
    if (TControlHandler h = MainForm->Operations().Click(op))
        h(MenuSender());
}

// ---- The mixing parts -----------------------------------------------------------------

TMixing &Mixing()
{
    // A function-local static, so there is one registry for the whole program, built on first use.
    static TMixing mixing;
    return mixing;
}

void InstallMixingParts(TMainForm &Form)
{
    // The registry is set back to its default values first, so no pointer from an earlier install
    // survives into this one.
    Mixing() = TMixing{};
    auto a = std::make_unique<TMainFormDeck>(0);
    auto b = std::make_unique<TMainFormDeck>(1);
    auto mixer = std::make_unique<TMainFormMixer>();
    auto recording = std::make_unique<TMainFormRecording>();
    auto tick = std::make_unique<TMainTick>();
    // The pointers are taken before the parts are moved into the form; they stay valid only as
    // long as the form keeps the parts, and the registry owns nothing.
    Mixing().Decks[0] = a.get();
    Mixing().Decks[1] = b.get();
    Mixing().Mixer = mixer.get();
    Mixing().Recording = recording.get();
    Mixing().Tick = tick.get();
    Form.AddPart(std::move(a));
    Form.AddPart(std::move(b));
    Form.AddPart(std::move(mixer));
    Form.AddPart(std::move(recording));
    Form.AddPart(std::move(tick));
}

// With no configuration loaded, each of these options reads as on.
bool MasterTempoOn() { return Configuration ? Configuration->MasterTempo() : true; }
bool AutoBeatMatchOn() { return Configuration ? Configuration->AutoBeatMatching() : true; }
bool AutoSelectCueOn() { return Configuration ? Configuration->AutoSelectCue() : true; }
bool ResetDeckAfterLoadOn() { return Configuration ? Configuration->ResetDeckAfterLoad() : true; }
// True only when a mixer exists and its output mode is 2.
bool ExternalMixerOn() { return ::Mixer && ::Mixer->OutputMode.load() == 2; }

// ---- The deck part --------------------------------------------------------------------

TMainFormDeck::TMainFormDeck(int Index) : Index_(Index) {}

// Index 0 is deck A; any other index is deck B.
TSoundSource *TMainFormDeck::Deck() const { return Index_ == 0 ? DeckA.get() : DeckB.get(); }

// Example: Key("pitch") on deck 1 gives "deckb_pitch".
std::string TMainFormDeck::Key(std::string_view Suffix) const
{
    return std::string(Index_ == 0 ? "decka_" : "deckb_") + std::string(Suffix);
}

// 1 - Index_ picks the other deck; the entry is null until InstallMixingParts has filled it.
TMainFormDeck *TMainFormDeck::Other() const { return Mixing().Decks[1 - Index_]; }

void TMainFormDeck::AddOperations(TMainForm &Form)
{
    // Operation names are built from this letter, e.g. "Play_but_AClick"; some names put it
    // elsewhere, such as "BackToTopA" or "pitch_ATrack", and must match the skin's names exactly.
    const std::string s = Index_ == 0 ? "A" : "B";
    // The lambda holds Form by reference and is used only during this call.
    auto op = [&](const std::string &name, std::function<void(ISkinControl &)> f) { Form.AddOperation(name, f); };
    op("Play_but_" + s + "Click", [this](ISkinControl &) { PlayPause(); });
    op("SetCUE_" + s + "Click", [this](ISkinControl &) { CueDown(); });
    op("SetCUE_" + s + "UnClick", [](ISkinControl &) {}); // cue mode 1: the release does nothing
    op("CUP_" + s + "Click", [this](ISkinControl &) { CuePlay(); });
    op("BackToTop" + s, [this](ISkinControl &) { BackToTop(); });
    // The control's tag is the cue slot; SelectCue and EraseCue ignore tags outside 1 to 8.
    op("CUE_1_" + s + "Click", [this](ISkinControl &c) { SelectCue(c.GetTag()); });
    op("CUE_1_" + s + "MouseDown", [this](ISkinControl &c) { EraseCue(c.GetTag()); });
    op("Loop_In_End_" + s + "Click", [this](ISkinControl &) { LoopInEnd(); });
    op("ExitLOOP_" + s + "Click", [this](ISkinControl &) { LoopOut(); });
    op("LOOP_PREV_" + s + "Click", [this](ISkinControl &) { LoopShift(-1); });
    op("LOOP_NEXT_" + s + "Click", [this](ISkinControl &) { LoopShift(+1); });
    op("LOOP_LESS_" + s + "Click", [this](ISkinControl &) { LoopLess(); });
    op("LOOP_MORE_" + s + "Click", [this](ISkinControl &) { LoopMore(); });
    // The control's tag is passed on as the number of half beats.
    op("loop1p2_" + s + "Click", [this](ISkinControl &c) { BeatLoop(c.GetTag()); });
    op("Pitch_Mod_" + s + "Change", [this](ISkinControl &) { PitchChanged(); });
    op(std::string("pitch_") + s + "Track", [this](ISkinControl &) { PitchTrack(); });
    op("Reset_pitch_" + s + "Click", [this](ISkinControl &) { ResetPitch(); });
    op("bendDOWN_" + s + "Click", [this](ISkinControl &) { BendDownPress(); });
    op("bendDOWN_" + s + "UnClick", [this](ISkinControl &) { BendDownRelease(); });
    op("bendUP_" + s + "Click", [this](ISkinControl &) { BendUpPress(); });
    op("bendUP_" + s + "UnClick", [this](ISkinControl &) { BendUpRelease(); });
    op("SyncBUTT_" + s + "Click", [this](ISkinControl &) { Sync(); });
    op("ReversePlay" + s + "Click", [this](ISkinControl &) { Reverse(); });
    op("LoopSong" + s + "Click", [this](ISkinControl &) { LoopSongClick(); });
    op("Brake" + s + "Click", [this](ISkinControl &) { BrakeClick(); });
    op("SlowBPM" + s, [this](ISkinControl &) { SlowBpm(); });
    op("EditBPM" + s, [this](ISkinControl &) { EditBpm(); });
    op("Load" + s, [this](ISkinControl &) { LoadNext(); });
    op("Position_" + s + "Track", [this](ISkinControl &) { PositionTrack(); });
    op("QORdisp" + s + "LeftClick", [this](ISkinControl &) {
        // The press takes the cursor's x in main-window coordinates, or 0 when there is no main
        // form.
        ScratchPress(MainForm ? MainForm->mapFromGlobal(QCursor::pos()).x() : 0);
    });
    // The move event gives x inside the control, so the control's left edge is added before the
    // value reaches ScratchMove.
    Form.AddMoveOperation("QORdisp" + s + "MOVE",
                          [this](ISkinControl &c, int x, int) { ScratchMove(c.GetLeft() + x); });
    op("QORdisp" + s + "LeftUnClick", [this](ISkinControl &) { ScratchRelease(); });
    op("QORdisp" + s + "RightClick", [this](ISkinControl &) { MuteDown(); });
    op("QORdisp" + s + "RightUnClick", [this](ISkinControl &) { MuteUp(); });
}

void TMainFormDeck::ShowFailedLoad(TSoundSource &Deck)
{
    // The hint is saved only when none is saved yet, so a second failed load does not save the
    // damaged-file hint in place of the line's own; Load puts the saved hint back.
    Empty = true;
    SongTitle = DamagedFileText(Deck.FileName());
    SetText(Key("songname"), SongTitle);
    if (TTextAction *line = TextOf(Key("songname"))) {
        if (!SongNameHint)
            SongNameHint = line->GetHint();
        line->SetHint(UIString("main_fileisdamaged") + " " + Deck.FileName());
    }
    Deck.ClearDisplay();
}

void TMainFormDeck::ResetState(TMainForm &)
{
    // Clears the press, bend and mute flags and the scratch flag, and marks the deck empty with no
    // title.
    PitchReset = BendDown = BendUp = Mute = false;
    Empty = true;
    SongTitle.clear();
    MouseScratch = false;
}

void TMainFormDeck::EngineStarted(TMainForm &)
{
    if (TSoundSource *d = Deck())
        d->OnUnload = [this](TSoundSource &deck) { StoreDetectedBpm(deck); };
    if (TBeatDisplayAction *b = BeatDisplayActions[Index_].get())
        if (TSoundSource *d = Deck()) {
            // The beat display is pointed at data the deck itself holds, for the deck with the
            // same index.
            b->SetBeatData(&d->BeatDisplayData());
            b->SetWaveData(&d->WaveDisplayData());
        }
}

// -- transport

void TMainFormDeck::PlayPause()
{
    if (TSoundSource *d = Deck())
        d->PlayPause();
    // Every transport action ends by bringing the cue buttons of both decks up to date.
    UpdateCueButtons();
}

void TMainFormDeck::CueDown()
{
    // The deck bounds its wait for the render's jump to the cue point.
    if (TSoundSource *d = Deck())
        d->CueButton();
    UpdateCueButtons();
}

void TMainFormDeck::CuePlay()
{
    if (TSoundSource *d = Deck())
        d->CueAndPlay();
    UpdateCueButtons();
}

void TMainFormDeck::BackToTop()
{
    if (TSoundSource *d = Deck())
        d->BackToTop();
    UpdateCueButtons();
}

void UpdateCueButtons()
{
    // Works over both decks, so either deck's action refreshes the other's buttons too; a deck not
    // yet made is skipped.
    for (int i = 0; i < 2; ++i) {
        TMainFormDeck *part = Mixing().Decks[i];
        TSoundSource *d = part ? part->Deck() : nullptr;
        if (!d)
            continue;
        const int index = d->CueIndex.load();
        // The active slot takes the deck's current cue position, so a cue set by CueButton lands
        // in it. Example: CueIndex 3 and CuePosition 88200 store 88200 in CuePoints[2].
        if (index >= 1 && index <= 8)
            d->CuePoints[index - 1] = d->CuePosition.load();
        for (int n = 1; n <= 8; ++n) {
            const std::string key = part->Key("cue" + std::to_string(n));
            // The active slot shows as selected, and every slot holding a point shows as lit; 0
            // means an empty slot.
            SetSelected(key, n == index);
            SetLit(key, d->CuePoints[n - 1].load() != 0);
        }
        if (TSliderAction *pos = SliderOf(part->Key("pos"))) {
            const int point = index >= 1 && index <= 8 ? d->CuePoints[index - 1].load() : 0;
            // The marker is in slider units, position / 100: a point of 88200 gives 882. -1 is
            // passed when the active slot has no point.
            pos->SetMarker(point != 0 ? point / 100 : -1);
        }
    }
}

void TMainFormDeck::SelectCue(int Slot)
{
    TSoundSource *d = Deck();
    if (!d || Slot < 1 || Slot > 8)
        return;
    // The first refresh saves the current cue position into the slot that was active before, and
    // the second shows the new slot.
    UpdateCueButtons();
    d->CueIndex = Slot;
    d->CuePosition = d->CuePoints[Slot - 1].load();
    UpdateCueButtons();
}

void TMainFormDeck::EraseCue(int Slot)
{
    TSoundSource *d = Deck();
    if (!d || Slot < 1 || Slot > 8)
        return;
    UpdateCueButtons();
    d->CueIndex = Slot;
    // The question is asked only when the slot holds a point. Cancel keeps the point, yet the slot
    // still becomes active and the cue position moves to it.
    if (d->CuePoints[Slot - 1].load() != 0 && ConfirmOkCancel("Are you sure you want to erase the CUE point?"))
        d->CuePoints[Slot - 1] = 0;
    d->CuePosition = d->CuePoints[Slot - 1].load();
    UpdateCueButtons();
}

// -- loops

void TMainFormDeck::LoopInEnd()
{
    if (TSoundSource *d = Deck())
        d->LoopInOut();
}

void TMainFormDeck::LoopOut()
{
    if (TSoundSource *d = Deck())
        d->ExitLoop();
}

void TMainFormDeck::LoopShift(int Direction)
{
    if (TSoundSource *d = Deck())
        d->ShiftLoop(Direction * 441);
}

void TMainFormDeck::LoopLess()
{
    if (TSoundSource *d = Deck())
        d->ResizeLoop(HalveLoopDelta(d->NextLoop().Length()));
}

void TMainFormDeck::LoopMore()
{
    if (TSoundSource *d = Deck())
        d->ResizeLoop(d->NextLoop().Length());
}

void TMainFormDeck::BeatLoop(int HalfBeats)
{
    if (TSoundSource *d = Deck())
        d->LoopHalfBeats(HalfBeats);
}

// -- pitch and bend

void TMainFormDeck::PitchChanged()
{
    // The slider's position is negated: a slider at 20 sets pitch -20, and the pitch line shows
    // PitchText(-20).
    const int p = -SliderPosition(Key("pitch"));
    if (TSoundSource *d = Deck())
        d->SetPitch(p);
    SetText(Key("pitch"), PitchText(p));
}

// A hand move of the pitch slider disarms a pending reset, so the next reset press only arms it
// again.
void TMainFormDeck::PitchTrack() { PitchReset = false; }

// Reset takes two presses: the first arms it and returns, the second moves the slider to 0. Both
// presses cancel any bend flag, so a following bend release does not move the slider.
void TMainFormDeck::ResetPitch()
{
    BendDown = BendUp = false;
    if (!PitchReset) {
        PitchReset = true;
        return;
    }
    PitchReset = false;
    MoveSlider(Key("pitch"), 0);
}

void TMainFormDeck::BendDownPress()
{
    TSliderAction *s = SliderOf(Key("pitch"));
    // Only one bend at a time, and none while a reset is armed.
    if (!s || PitchReset || BendDown || BendUp)
        return;
    // Bend down moves toward the maximum, and only when more than BendAmount remains. Example: max
    // 100, BendAmount 10, position 95: 90 > 95 fails, BendDown stays false and the release does
    // nothing.
    if (s->GetMax() - BendAmount > s->GetPosition()) {
        BendDown = true;
        MoveSlider(Key("pitch"), s->GetPosition() + BendAmount);
    }
}

void TMainFormDeck::BendDownRelease()
{
    if (PitchReset || !BendDown)
        return;
    BendDown = false;
    // The release subtracts from the current position rather than restoring the old one, so a hand
    // move made during the bend is kept.
    MoveSlider(Key("pitch"), SliderPosition(Key("pitch")) - BendAmount);
}

void TMainFormDeck::BendUpPress()
{
    TSliderAction *s = SliderOf(Key("pitch"));
    if (!s || PitchReset || BendDown || BendUp)
        return;
    // Mirror of bend down: moves toward the minimum, and only when more than BendAmount remains.
    if (s->GetMin() + BendAmount < s->GetPosition()) {
        BendUp = true;
        MoveSlider(Key("pitch"), s->GetPosition() - BendAmount);
    }
}

void TMainFormDeck::BendUpRelease()
{
    // Only a bend that happened is undone: a press refused at the slider's end leaves
    // the slider where it is.
    if (PitchReset || !BendUp)
        return;
    BendUp = false;
    MoveSlider(Key("pitch"), SliderPosition(Key("pitch")) + BendAmount);
}

// -- sync

void TMainFormDeck::Sync()
{
    TSoundSource *d = Deck();
    TMainFormDeck *other = Other();
    TSoundSource *o = other ? other->Deck() : nullptr;
    if (!d || !o)
        return;
    PitchReset = false;
    other->PitchReset = false;
    // Both reset presses are disarmed first, so neither deck's reset button acts on a pitch this
    // match has set.
    MatchBeat(*d, *o, *other);
    // Sync starts the deck, and starts it last: a stopped deck's new place is handed
    // over first, so it never plays a buffer from where it stood.
    d->Playing = 1;
}

void TMainFormDeck::MatchBeat(TSoundSource &d, TSoundSource &o, TMainFormDeck &other)
{
    // A deck that is loading or seeking reads as tempo 0, and a 0 on either side ends the match
    // with nothing moved.
    auto bpmOf = [](TSoundSource &s) { return s.LoadRequested.load() || s.SeekRequested.load() ? 0.0 : s.GetBPM(); };
    const double bpmThis = bpmOf(d), bpmOther = bpmOf(o);
    if (bpmThis == 0.0 || bpmOther == 0.0)
        return;
    // The new pitch comes from the other deck's pitch slider and the two tempos; a value whose
    // size exceeds the slider's maximum is refused.
    const int v = SyncPitch(SliderPosition(other.Key("pitch")), bpmThis, bpmOther);
    TSliderAction *pitch = SliderOf(Key("pitch"));
    if (!pitch || pitch->GetMax() < std::abs(v))
        return;
    // Written negated, because the slider holds the negated pitch (see PitchChanged).
    MoveSlider(Key("pitch"), -v);
    int32_t posThis = 0, lenThis = 0, posOther = 0, lenOther = 0;
    double phaseThis = 0.0, phaseOther = 0.0;
    d.BeatInfo(posThis, lenThis, phaseThis);
    o.BeatInfo(posOther, lenOther, phaseOther);
    // The phase difference is wrapped, and the nudge takes the sign of the commanded speed, which
    // is 0 when the deck is still.
    const double dphase = WrapPhase(phaseThis - phaseOther);
    const double sign = d.SpeedCommand.load() > 0 ? 1.0 : d.SpeedCommand.load() < 0 ? -1.0 : 0.0;
    d.Nudge(BeatShift(dphase, sign, lenThis, posThis, d.LastFrame.load()));
}

// -- reverse, loop song, brake, slow range, BPM

void TMainFormDeck::Reverse()
{
    TSoundSource *d = Deck();
    if (!d || !d->TransportReady.load())
        return;
    // Reverses the direction; the reverse button shows selected exactly when the direction is -1.
    d->SetDirection(-d->GetDirection());
    SetSelected(Key("reverse"), d->GetDirection() == -1);
}

void TMainFormDeck::LoopSongClick()
{
    TSoundSource *d = Deck();
    if (!d || !d->TransportReady.load())
        return;
    // PreloadEnd is called before the loop-song flag flips.
    d->PreloadEnd();
    d->LoopSong = d->LoopSong.load() ? 0 : 1;
    SetSelected(Key("loop_song"), d->LoopSong.load() != 0);
}

void TMainFormDeck::BrakeClick()
{
    TSoundSource *d = Deck();
    if (!d || !d->TransportReady.load())
        return;
    d->Braking = d->Braking.load() ? 0 : 1;
    SetSelected(Key("brake"), d->Braking.load() != 0);
    // Releasing the brake puts the commanded speed back to the nominal speed.
    if (!d->Braking.load())
        d->SpeedCommand = d->NominalSpeed.load();
}

void TMainFormDeck::SlowBpm()
{
    TSoundSource *d = Deck();
    if (!d)
        return;
    // The range follows the button's current state. Then every block is marked unanalysed while
    // the reader guard holds the block list, and the histogram, tempo and lock are cleared, so
    // detection starts again in the new range.
    d->SlowRange = Selected(Key("slow_bpm")) ? 1 : 0;
    {
        TSoundSource::TReaderGuard guard(*d);
        for (int32_t i = 0; i < d->BlockCount.load(); ++i)
            if (const TSongBlock *b = d->BlockAt(i))
                const_cast<TSongBlock *>(b)->Analysed.store(0, std::memory_order_release);
    }
    for (auto &h : d->Histogram)
        h = 0;
    d->HistogramMax = 0;
    d->SongBPM = 0;
    d->BPMLocked = 0;
    SetLit(Key("edit_bpm"), false);
}

void TMainFormDeck::StoreBpm(bool Locked, int Bpm)
{
    TSoundSource *d = Deck();
    if (!d)
        return;
    d->BPMLocked = Locked ? 1 : 0;
    d->StoredBPM = Bpm;
    // The edit-BPM button is lit exactly when a tempo is locked.
    SetLit(Key("edit_bpm"), Locked);
}

void TMainFormDeck::EditBpm()
{
    TSoundSource *d = Deck();
    if (!d || !Mixing().OpenBpmDialog)
        return;
    const int song = d->SongBPM.load();
    // The histogram starts at 70, so tempo 128 reads Histogram[58]; a detected tempo counts as
    // sure only when that bin holds more than 3. Otherwise the dialog opens with the stored tempo.
    const bool sure = song >= 70 && song <= 160 && d->Histogram[song - 70].load() > 3;
    const int value = song != 0 && sure ? song : d->StoredBPM.load();
    Mixing().OpenBpmDialog(Index_, UIString("main_editlockbpm") + (Index_ == 0 ? " A" : " B"), value,
                           d->BPMLocked.load() != 0);
}

// -- loading

void TMainFormDeck::LoadNext() { Load(-1, std::string()); }

bool TMainFormDeck::ReplaceNeedsQuestion() const
{
    const TSoundSource *d = Deck();
    // Asks only while playing, with the in-master button lit, and when at least 44100 remain
    // before the last frame. Example: LastFrame 1000000 and Position 990000 give 955900 >= 990000,
    // false, so no question.
    return d && d->Playing.load() && Lit(Key("in_master")) && d->LastFrame.load() - 44100 >= d->Position.load();
}

void TMainFormDeck::Load(int32_t Row, const std::string &File)
{
    TSoundSource *d = Deck();
    if (!d)
        return;
    TMainFormLists *lists = Mixing().Lists;

    // Replace check, then the load itself.
    auto loadSong = [&](const std::string &path, const std::string &shownName) {
        // Returns false when the user refuses the replace or the file does not load; the caller
        // then stops and leaves the lists alone.
        if (ReplaceNeedsQuestion() &&
            !ConfirmOkCancel(UIString("main_loadsong") + "\n" +
                             UIString(Index_ == 0 ? "main_deckaplaying" : "main_deckbplaying")))
            return false;
        if (!d->LoadFile(path))
            return false;
        Empty = false;
        if (ResetDeckAfterLoadOn()) {
            // Arming the reset first sends ResetPitch straight to its second-press path, so the
            // pitch slider goes to 0 at once.
            PitchReset = true;
            ResetPitch();
            // Each kill button that is on is turned off, and the mixer is told for this deck.
            for (const char *kill : {"kill_low", "kill_mid", "kill_high"})
                if (Selected(Key(kill))) {
                    SetSelected(Key(kill), false);
                    if (Mixing().Mixer)
                        Mixing().Mixer->KillChanged(Index_);
                }
            MoveSlider(Key("cutoff_filter"), 0);
            // The volume slider is set to 127.
            MoveSlider(Key("volume"), 127);
            for (int n = 1; n <= 4; ++n) {
                const std::string fx = Key("fx_on" + std::to_string(n));
                if (!Selected(fx))
                    continue;
                SetSelected(fx, false);
                if (MainForm)
                    if (TControlHandler h = MainForm->Operations().Click("OnFX")) {
                        // Slots are numbered per deck: deck A's effects 1 to 4 are tags 1 to 4,
                        // and deck B's are 5 to 8. OnFX runs after its button is already
                        // deselected.
                        TTagSender slot(Index_ * 4 + n);
                        h(slot);
                    }
            }
        }
        // These three buttons are cleared whether or not the reset option is on.
        for (const char *k : {"loop_song", "reverse", "brake"})
            SetSelected(Key(k), false);
        // The upper-cased name is kept in SongTitle, while the line shows the loading text until
        // the load is done.
        SongTitle = UpperUtf8(shownName);
        if (SongNameHint) { // the failed load's tool tip gives way to the line's own
            if (TTextAction *line = TextOf(Key("songname")))
                line->SetHint(*SongNameHint);
            SongNameHint.reset();
        }
        SetText(Key("songname"), UIString("main_deckloading"));
        return true;
    };

    // A named file loads directly once it exists, and the song is then written into row 2.
    if (!File.empty()) {
        if (!TMainFormLists::SongExists(File))
            return;
        const TSongTitle title = GetSongTitle(File, true);
        if (!loadSong(File, title.ShownName))
            return;
        if (lists) {
            lists->SetSongRow(2, File, false, title.Genre, title.Comment, title.Album, title.ShownName);
            lists->RefreshCount();
        }
        return;
    }
    if (!lists)
        return;
    // Without a file, the rows come from list 0.
    TLista *list = lists->Lists().GetList(0);
    if (!list || list->RowCount() < 1)
        return;
    const int32_t count = list->RowCount();
    const bool next = Row == -1;
    // Row -1 means the next song: the row under cursor 1 when it is active, otherwise row 1.
    if (next) {
        TCursorX *c = list->Cursor(1);
        Row = c && c->Active ? c->GetRow() : 1;
        if (Row < 1)
            Row = 1;
    }
    if (Row > count)
        return;
    // In random mode any row 1 to count; otherwise the next row, wrapping round. With count 5: 3
    // gives 4, and 5 gives (6 % 6) = 0, which becomes 1.
    auto rowAfter = [&](int32_t row) {
        if (Selected("random")) {
            static std::mt19937 random{std::random_device{}()};
            return int32_t(random() % uint32_t(count)) + 1;
        }
        const int32_t after = (row + 1) % (count + 1);
        return after == 0 ? 1 : after;
    };
    // The next song skips rows whose file is gone, so that auto-DJ never stalls on one
    // (a row asked for by the user is left as it is).
    for (int32_t tried = 1; next && tried < count && !TMainFormLists::SongExists(list->GetCell(Row, ColPath)); ++tried)
        Row = rowAfter(Row);
    const std::string name = list->GetCell(Row, ColName), path = list->GetCell(Row, ColPath);
    if (!TMainFormLists::SongExists(path))
        return;
    if (!loadSong(path, name))
        return;
    // The loaded row is copied into row 2, and in next-song mode cursor 1 moves to the row after
    // it, so the next call loads that one.
    lists->CopyRow(lists->Lists().CurrentList(), Row, 2);
    if (next)
        list->SetCursor(1, rowAfter(Row));
    lists->RefreshCount();
}

void TMainFormDeck::PositionTrack()
{
    // The slider position times 100 is the seek target, the inverse of the cue marker's division
    // by 100.
    if (TSoundSource *d = Deck())
        d->SeekTo(SliderPosition(Key("pos")) * 100);
}

// -- scratch

void TMainFormDeck::ScratchPress(int X)
{
    TSoundSource *d = Deck();
    if (!d || d->LoadRequested.load() || d->SeekRequested.load())
        return;
    // The press time is kept in steady-clock ticks.
    d->ScratchPressTime = std::chrono::steady_clock::now().time_since_epoch().count();
    MouseX = X;
    d->LastMouseX = X;
    d->AnchorX = X;
    // The anchor is the deck's current position rounded down, matched to the press's x.
    d->AnchorPosition = static_cast<int32_t>(std::floor(d->Position.load()));
    d->SpinUp = 0;
    d->ScratchFromPlay = d->Playing.load();
    d->MouseTravel = 0;
    if (!d->Playing.load())
        d->StartFromStill = 1;
    // Commanded speed 0 with Playing on lets the scratch speed drive the deck from here on.
    d->SpeedCommand = 0.0;
    d->Playing = 1;
    MouseScratch = true;
    // Scratching is set after the anchors and speed are written, so a tick that finds it on reads
    // the new anchors.
    d->Scratching = 1;
    if (MainForm && MainForm->ScratchTick_)
        MainForm->ScratchTick_->Wake(); // it sleeps while nothing is scratched
}

double TMainFormDeck::ApplyScratchMove(TSoundSource &d, int X)
{
    // ScratchMove gives the target, the travel and the speed for this x; all three are written
    // back, and the x becomes the next move's previous x.
    const TScratchMove m =
        ::ScratchMove(d.AnchorPosition.load(), d.AnchorX.load(), d.LastMouseX.load(), X, d.Position.load(),
                      d.LastFrame.load());
    d.ScratchTarget = m.Target;
    d.MouseTravel = m.Travel;
    d.LastMouseX = X;
    d.SpeedCommand = m.Speed;
    return m.Speed;
}

void TMainFormDeck::ScratchMove(int X)
{
    MouseX = X;
    TSoundSource *d = Deck();
    if (d && MouseScratch && d->Scratching.load())
        ApplyScratchMove(*d, X);
}

void TMainFormDeck::ScratchTick(TMainForm &)
{
    TSoundSource *d = Deck();
    if (!d || !MouseScratch || !d->Scratching.load())
        return;
    // Uses the last x stored by ScratchMove, so the scratch keeps being driven even when the mouse
    // is still.
    double written = ApplyScratchMove(*d, MouseX.load());
    // A release may have come between the test above and the write, and its speed must
    // not be overwritten by a scratch that has ended. The release ends the scratch
    // before it writes its speed: when the scratch is still on here, a release's speed
    // comes after ours; when it is off, ours goes back to the nominal speed unless
    // something else has been written since.
    if (!d->Scratching.load())
        d->SpeedCommand.compare_exchange_strong(written, d->NominalSpeed.load());
}

void TMainFormDeck::ScratchRelease()
{
    TSoundSource *d = Deck();
    if (!d || !MouseScratch || !d->Scratching.load())
        return;
    // The release rule decides whether the deck spins up and whether it keeps playing, from the
    // commanded speed, whether the scratch began while playing, the mouse travel and the
    // master-tempo flag.
    const TScratchRelease r = ::ScratchRelease(d->SpeedCommand.load(), d->ScratchFromPlay.load() != 0,
                                               d->MouseTravel.load(), d->MasterTempo.load() != 0);
    if (r.SpinUp)
        d->SpinUp = 1;
    d->ScratchFromPlay = r.Play ? 1 : 0;
    // The scratch ends before the speed is written back, so that the scratch tick can
    // tell that its own write may have come after this one (see ScratchTick).
    d->Scratching = 0;
    MouseScratch = false;
    d->SpeedCommand = d->NominalSpeed.load();
    // Playing is written last, after the speed has gone back to nominal.
    d->Playing = r.Play ? 1 : 0;
}

void TMainFormDeck::MuteDown()
{
    // The mixer recomputes the crossfade after the mute flag changes, as MuteUp does after
    // clearing it.
    Mute = true;
    if (Mixing().Mixer)
        Mixing().Mixer->CrossfaderChanged();
}

void TMainFormDeck::MuteUp()
{
    Mute = false;
    if (Mixing().Mixer)
        Mixing().Mixer->CrossfaderChanged();
}

// -- detected BPM

void TMainFormDeck::StoreDetectedBpm(TSoundSource &d)
{
    TMainFormLists *lists = Mixing().Lists;
    const int32_t bpm = d.SongBPM.load();
    // The histogram bin's count goes with the tempo; outside 70 to 160 the count is 0, and an
    // empty text from DetectedBpmText stores nothing.
    const int32_t count = bpm >= 70 && bpm <= 160 ? d.Histogram[bpm - 70].load() : 0;
    const std::string text = DetectedBpmText(bpm, count);
    const std::string path = d.FileName();
    // A song that failed to open has no tempo of its own: the deck still holds the one
    // it had before.
    if (!lists || text.empty() || path.empty() || !d.SongOpen.load())
        return;
    // Rows are matched by their file, not by their shown name: two songs of one title
    // keep their own tempo.
    TListeZQ &all = lists->Lists();
    // Lists are numbered from 1, and every row of every list whose file matches gets the text.
    for (int32_t i = 1; i <= all.ListCount(); ++i) {
        TLista *l = all.GetList(i);
        for (int32_t r = 1; l && r <= l->RowCount(); ++r)
            if (l->GetCell(r, ColPath) == path)
                l->SetCell(r, ColBpm, text);
    }
    lists->RefreshCount();
}
