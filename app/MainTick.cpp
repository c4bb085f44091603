#include "app/MainTick.h"

#include "app/MainFormDeck.h"
#include "app/MainFormDeckRules.h"
#include "app/MainFormMixer.h"
#include "app/MainFormRecording.h"
#include "app/QORLanguages.h"
#include "common/QORUtils.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "skin/QORLevel.h"

#include <QTime>
#include <QTimer>

#include <cmath>
#include <filesystem>

// The bar look does not show the dB level at all, and the VU look, once its falling bar
// and its peak both rest on the segment the level reaches, draws the same segments paint
// after paint. (The segment of a level is the meter's own rule: the highest threshold at
// or below it on the meter's scale, input dB + 11; -1 for none.)
bool LevelMeterShows(const TQORLevel &Meter, double Db)
{
    if (!Meter.VUmeter())
        return true;
    const double level = Db + 11;
    int segment = -1;
    if (level >= 10) {
        segment = TQORLevel::kSegments - 1;
    } else {
        for (int k = 0; k < TQORLevel::kSegments; ++k)
            if (TQORLevel::kThresholds[k] <= level)
                segment = k;
    }
    return Meter.LitIndex() == segment && Meter.PeakIndex() == segment;
}

namespace {

// A lamp is set only when it changes: setting a button's lamp repaints it (and ends the
// mouse's hover light on it), whatever it showed before.
void SetLitWhenChanged(std::string_view Keyword, bool On)
{
    if (Lit(Keyword) != On)
        SetLit(Keyword, On);
}

} // namespace

void TMainTick::ResetState(TMainForm &)
{
    Clock = TTickClock{};
    PhaseOffset = 0;
    for (TShownDisplay &shown : ShownDisplays_)
        shown.Valid = false;
    DeckTexts_ = {};
    // The decks fill as many display values as the bound beat displays show; set before
    // the skin binds its displays.
    SetDisplayLengthSink([](int deck, int length) {
        if (TSoundSource *d = deck == 0 ? DeckA.get() : deck == 1 ? DeckB.get() : nullptr)
            d->SetDisplayWidth(length);
    });
}

void TMainTick::MainTick(TMainForm &Form)
{
    // Nothing in the tick opens a message box; should anything in it still run an event
    // loop, the tick that comes meanwhile is skipped rather than run inside this one.
    if (Running_)
        return;
    Running_ = true;
    TMixing &mix = Mixing();
    TMainFormMixer *mixer = mix.Mixer;

    for (int i = 0; i < 2; ++i) {
        TMainFormDeck *part = mix.Decks[i];
        TSoundSource *d = part ? part->Deck() : nullptr;
        if (!d)
            continue;
        // 1. A song that failed to open: shown once; the deck counts as empty again, and
        // under auto-DJ it takes the next song at once, as a faded-out deck would.
        if ((i == 0 ? TSoundSource::OpenErrorA : TSoundSource::OpenErrorB).exchange(0)) {
            part->ShowFailedLoad(*d);
            if (mixer)
                mixer->ReplaceFailedSong(i);
        }
        // 2-3. Displays.
        if (!d->LoadRequested.load())
            d->FillDisplay();
        ShowDisplay(i, ShownDisplays_[i], i == 0 ? -PhaseOffset : PhaseOffset);
    }

    // 4. Meters.
    if (::Mixer) {
        double left = -96.0, right = -96.0;
        ::Mixer->MasterLevels(left, right);
        const double a = ::Mixer->LevelA(), b = ::Mixer->LevelB();
        const double levels[LevelMeterCount] = {a, b, left, right};
        for (int m = 0; m < LevelMeterCount; ++m)
            if (ShowLevel)
                ShowLevel(m, levels[m]);
            else if (TQORLevel *meter = Form.LevelMeter(TLevelMeterId(m)); meter && !LevelMeterShows(*meter, levels[m]))
                meter->SetValueDB(levels[m]);
    }

    for (int i = 0; i < 2; ++i) {
        TMainFormDeck *part = mix.Decks[i];
        TSoundSource *d = part ? part->Deck() : nullptr;
        if (!d)
            continue;
        // 5. BPM.
        if (!d->LoadRequested.load() && !d->SeekRequested.load())
            SetText(part->Key("bpm"), DeckTexts_[i].Bpm.Of(ShownBpm(d->GetBPM(), SliderPosition(part->Key("pitch"))),
                                                          BpmText));
    }
    // 6. Time texts, one deck a tick.
    TimeTexts(DeckBTick(Clock.Counter) ? 1 : 0);

    for (int i = 0; i < 2; ++i) {
        TMainFormDeck *part = mix.Decks[i];
        TSoundSource *d = part ? part->Deck() : nullptr;
        if (!d || !d->TransportReady.load())
            continue;
        // 7. Song name or loop length.
        SetText(part->Key("songname"), d->LoopLengthText(part->SongTitle));
        // 8. The song's own settings, once after its load.
        if (!d->SettingsShown.load()) {
            if (TSliderAction *pos = SliderOf(part->Key("pos")))
                pos->SetMax(std::max(d->LastFrame.load() / 100 - 1, 0));
            d->SettingsShown = 1;
            if (mixer)
                mixer->SongReady();
            UpdateCueButtons();
            SetSelected(part->Key("slow_bpm"), d->SlowRange.load() != 0);
            SetLit(part->Key("edit_bpm"), d->BPMLocked.load() != 0);
            MoveSlider(part->Key("eq_low"), d->EqKnobValues[0].load());
            MoveSlider(part->Key("eq_mid"), d->EqKnobValues[1].load());
            MoveSlider(part->Key("eq_high"), d->EqKnobValues[2].load());
            MoveSlider(part->Key("gain"), d->GainKnobValue.load());
        }
    }
    // 9. Position slider, one deck a tick.
    {
        const int i = DeckBTick(Clock.Counter) ? 1 : 0;
        TMainFormDeck *part = mix.Decks[i];
        if (TSoundSource *d = part ? part->Deck() : nullptr)
            if (TSliderAction *pos = SliderOf(part->Key("pos"))) {
                const int at = static_cast<int>(std::floor(d->Position.load())) / 100;
                if (pos->GetPosition() != at) // a paused deck's slider is not repainted
                    pos->SetPosition(at);
            }
    }
    // 10. Phase lamps.
    UpdateSyncDisplay();
    // 12. Recording.
    if (mix.Recording && ::Mixer && ::Mixer->Recording.load())
        mix.Recording->WriteRecordingBlock();
    // The auto-DJ switch's pending start.
    if (mixer)
        mixer->ResolvePendingStart();
    // 15-16. Clock, blink, preview.
    if (Clock.Advance() && ::Mixer)
        ::Mixer->Preview.Refill();
    if (Clock.Clock) {
        SetText("time", ClockText ? ClockText() : QTime::currentTime().toString("HH:mm:ss").toStdString());
        if (::Mixer && ::Mixer->Preview.Loaded())
            if (TSliderAction *p = SliderOf("preview"))
                p->SetPosition(::Mixer->Preview.ReadPosition() / 176400);
    }
    // 17. Crossfade.
    if (ThirdTick(Clock.Counter))
        AutoDjStep();
    // 18. Recording lamp.
    const bool recording = mix.Recording && mix.Recording->Recording();
    if (recording)
        SetLit("recording", Clock.Blink);
    else if (Clock.Blink && Clock.Clock)
        SetLit("recording", false);
    // 19. Slow pitch resets.
    for (int i = 0; i < 2; ++i) {
        TMainFormDeck *part = mix.Decks[i];
        if (!part || !part->PitchReset || !PitchResetTick(i, Clock.Counter))
            continue;
        bool finished = false;
        const int next = PitchResetStep(SliderPosition(part->Key("pitch")), finished);
        if (finished)
            part->ResetPitch(); // ends the reset and puts the slider on 0
        else
            MoveSlider(part->Key("pitch"), next);
    }
    // 20.
    Clock.Clock = false;
    Running_ = false;
}

// Handing the arrays over is what redraws the scrolled display; it is done only when the
// picture would change: other arrays, another beat difference or mode, or a new skin.
void TMainTick::ShowDisplay(int Deck, TShownDisplay &Shown, int BeatDifference)
{
    TBeatDisplayAction *b = BeatDisplayActions[Deck].get();
    TMainFormDeck *part = Mixing().Decks[Deck];
    TSoundSource *d = part ? part->Deck() : nullptr;
    if (!b || !d)
        return;
    const std::vector<uint16_t> &beat = d->BeatDisplayData();
    const std::vector<uint16_t> &wave = d->WaveDisplayData();
    const uint32_t generation = MainForm ? MainForm->SkinGeneration() : 0;
    if (Shown.Valid && Shown.SkinGeneration == generation && Shown.BoundIndex == b->BoundIndex() &&
        Shown.Mode == b->GetMode() && Shown.BeatDifference == BeatDifference && Shown.Beat == beat &&
        Shown.Wave == wave)
        return;
    b->SetBeatDifference(BeatDifference);
    b->SetBeatData(&beat);
    b->SetWaveData(&wave);
    Shown.SkinGeneration = generation;
    Shown.BoundIndex = b->BoundIndex();
    Shown.Mode = b->GetMode();
    Shown.BeatDifference = BeatDifference;
    Shown.Beat = beat;
    Shown.Wave = wave;
    Shown.Valid = true;
}

void TMainTick::TimeTexts(int Deck)
{
    TMixing &mix = Mixing();
    TMainFormDeck *part = mix.Decks[Deck];
    TSoundSource *d = part ? part->Deck() : nullptr;
    if (!d)
        return;
    const int64_t t = PositionHundredths(d->Position.load());
    SetText(part->Key("elapsed"), DeckTexts_[Deck].Elapsed.Of(t, HundredthsText));
    const int64_t r = d->SongBytes.load() / 1764 - t;
    TMainFormMixer *mixer = mix.Mixer;
    if (mixer && !mixer->AutoDjActive && MainForm) {
        const int32_t m = MainForm->AutoDjMixingTime;
        const bool autodj = Selected("autodj");
        if (autodj && AutoMixSnapDue(r, m)) {
            const int v = SliderPosition("crossfader");
            MoveSlider("crossfader", v < 64 ? 0 : 127);
        }
        TSoundSource *other = Deck == 0 ? DeckB.get() : DeckA.get();
        const bool atStart = SliderPosition("crossfader") == (Deck == 0 ? 0 : 127);
        if (autodj && other && d->TransportReady.load() && other->TransportReady.load() && atStart &&
            AutoMixStartDue(r, m, d->CuePoints[7].load(), d->Position.load()))
            mixer->MixNext();
    }
    if (r < 3 && !d->LoopSong.load() && d->Playing.load())
        d->Playing = 0;
    SetText(part->Key("remained"), DeckTexts_[Deck].Remained.Of(r, HundredthsText));
}

void TMainTick::UpdateSyncDisplay()
{
    TSoundSource *a = DeckA.get(), *b = DeckB.get();
    if (!a || !b)
        return;
    int32_t pa = 0, la = 0, pb = 0, lb = 0;
    double phaseA = 0.0, phaseB = 0.0;
    const bool both = a->Playing.load() && b->Playing.load();
    if (both) {
        a->BeatInfo(pa, la, phaseA);
        b->BeatInfo(pb, lb, phaseB);
    }
    PhaseOffset = PhaseOffsetOf(phaseA, phaseB, both);
    SetLitWhenChanged("decka_bend_down", PhaseOffset < -3);
    SetLitWhenChanged("deckb_bend_up", PhaseOffset < -3);
    SetLitWhenChanged("decka_bend_up", PhaseOffset > 3);
    SetLitWhenChanged("deckb_bend_down", PhaseOffset > 3);
}

void TMainTick::AutoDjStep()
{
    TMixing &mix = Mixing();
    TMainFormMixer *mixer = mix.Mixer;
    if (!mixer || !mixer->AutoDjActive)
        return;
    const TCrossfadeStep s = CrossfadeStep(mixer->AutoDjPosition, mixer->AutoDjStep, mixer->TowardB);
    mixer->AutoDjPosition = s.Position;
    MoveSlider("crossfader", s.Crossfader);
    const int incoming = mixer->TowardB ? 1 : 0;
    TMainFormDeck *in = mix.Decks[incoming];
    TMainFormDeck *out = mix.Decks[1 - incoming];
    if (TSoundSource *d = in ? in->Deck() : nullptr)
        d->Playing = 1;
    const int v = SliderPosition("crossfader");
    if (in && AutoBeatMatchOn() && (mixer->TowardB ? v < 42 : v > 84) && std::abs(PhaseOffset) > 3)
        in->Sync();
    if (!s.Finished)
        return;
    mixer->AutoDjActive = false;
    if (in)
        in->ResetPitch();
    if (!out)
        return;
    // The faded-out deck may still be heard (an external mixer, a held boost); its load
    // then asks first, and the question waits until the tick is over.
    if (out->ReplaceNeedsQuestion() && MainForm)
        QTimer::singleShot(0, MainForm, [out] { out->LoadNext(); });
    else
        out->LoadNext();
}

std::string DamagedFileText(const std::string &Path)
{
    std::string text = UIString("main_fileisdamaged");
    while (!text.empty() && (text.back() == ':' || text.back() == ' '))
        text.pop_back(); // it led to the name; the name now comes first
    return std::filesystem::path(Path).filename().string() + " - " + text;
}
