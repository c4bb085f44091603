/*
 * Implements the two-deck mixer and its preview player. OutputMain renders both deck chains into
 * work buffers and fetches the preview. It ramps each deck's gain frame by frame toward targets
 * the UI setters compute, then saturates the sum into the master, which feeds the master tap, the
 * recording ring and, in mode 1, the headphone mix ring that OutputSecond drains. In mode 2 each
 * output instead renders one deck alone. The preview monitor's ring is filled by Load, Seek and
 * Refill, while Fetch on the audio thread only copies from it.
 */
#include "engine/QORmixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "engine/FaderPositions.h"
#include "engine/QORdynamics.h"
#include "engine/QOReffects.h"
#include "media/QORInputPlugins.h"

std::atomic<bool> AudioRunning{false};

namespace {

// Read once by each TPreviewMonitor constructor, so a factory set later does not affect a monitor
// that already exists; null selects the built-in TDataProviderSource.
std::atomic<TPreviewSourceFactory> gPreviewFactory{nullptr};

// The program's preview source: the player's own decoder front end.
class TDataProviderSource final : public TPreviewSource {
public:
    bool Open(const std::string &FileName) override { return Provider.Open(FileName); }
    int32_t Length() const override { return Provider.Length; }
    int32_t ReadData(int32_t Pos, void *Dest, int32_t Count) override { return Provider.ReadData(Pos, Dest, Count); }
    void Close() override { Provider.Close(); }

private:
    TDataProvider Provider;
};

constexpr double SilentDb = -96.0;

inline int16_t Saturate(double x)
{
    // Values outside -32768..32767 are clamped, so an overloaded mix clips instead of wrapping:
    // 40000.0 becomes 32767.
    return static_cast<int16_t>(ClampInt(RoundHalfEven(x), -32768, 32767));
}

// Starts a new 147-frame ramp when the target moved (audio thread).
inline void SetUpRamp(double target, double &rampTarget, double gain, double &step, int &left)
{
    // A ramp only restarts when the target moves; the step is taken from the current gain, so a
    // change mid-ramp covers the remaining distance in a fresh 147 frames. Example: gain 1.0,
    // target 0.5 gives step -0.5/147, about -0.0034 per frame.
    if (target != rampTarget) {
        rampTarget = target;
        step = (rampTarget - gain) / TQORMixer::RampFrames;
        left = TQORMixer::RampFrames;
    }
}

// One frame of a ramp: the last of its 147 steps lands exactly on the target, so a
// sum of steps that rounding left a hair short never lingers (audio thread).
inline void StepRamp(double &gain, double rampTarget, double step, int &left)
{
    // With no ramp running (left 0) this falls to the else branch and only rewrites the gain with
    // its own target. It also snaps early when one more step would overshoot.
    if (left > 1 && std::fabs(rampTarget - gain) >= std::fabs(step)) {
        gain += step;
        --left;
    } else {
        gain = rampTarget;
        left = 0;
    }
}

// True when the first Count samples are all 0 (audio thread).
inline bool AllSilent(const int16_t *Samples, int32_t Count)
{
    // The OR of all samples is zero only when every sample is zero; there is no early exit, so
    // each call reads all Count samples.
    int16_t any = 0;
    for (int32_t i = 0; i < Count; ++i)
        any |= Samples[i];
    return any == 0;
}

} // namespace

void SetPreviewSourceFactory(TPreviewSourceFactory Factory)
{
    gPreviewFactory = Factory;
}

void StereoLevelDB(const void *Buffer, int32_t Bytes, double &RightDb, double &LeftDb)
{
    const auto *s = static_cast<const int16_t *>(Buffer);
    // A trailing partial frame is ignored; with Bytes below 4 both sums stay 0, so both channels
    // get SilentDb and nothing is divided by zero frames.
    const int32_t frames = Bytes / 4;
    int64_t sumL = 0, sumR = 0;
    for (int32_t i = 0; i < frames; ++i) {
        // Squares go into int64: a square is at most 32768², so even the 8820 frames of a full tap
        // cannot overflow the sum.
        sumL += static_cast<int64_t>(s[2 * i]) * s[2 * i];
        sumR += static_cast<int64_t>(s[2 * i + 1]) * s[2 * i + 1];
    }
    // A channel whose sum is zero gets SilentDb directly instead of passing 0 to AmplitudeToDb.
    LeftDb = sumL == 0 ? SilentDb : AmplitudeToDb(std::sqrt(static_cast<double>(sumL) / frames));
    RightDb = sumR == 0 ? SilentDb : AmplitudeToDb(std::sqrt(static_cast<double>(sumR) / frames));
}

// ---------------------------------------------------------------------------------
// TPreviewMonitor

TPreviewMonitor::TPreviewMonitor() : Ring(RingBytes), ChunkBuffer(ChunkBytes)
{
    TPreviewSourceFactory factory = gPreviewFactory.load();
    // The unique_ptr owns whatever the factory returns and deletes it with the monitor.
    DataProvider.reset(factory ? factory() : new TDataProviderSource);
    Alive = true;
}

TPreviewMonitor::~TPreviewMonitor()
{
    // Alive is cleared first, so Load, Seek, Refill and Fetch all return early from this point on.
    Alive = false;
    Loaded_ = false;
    ReadPosition_ = 0;
    if (DataProvider)
        DataProvider->Close();
}

int32_t TPreviewMonitor::Load(const std::string &FilePath)
{
    if (!Alive)
        return 0;
    // Cleared before the source and ring are touched, so Fetch on the audio thread plays silence
    // while the song changes; the release pairs with the acquire in Loaded().
    Loaded_.store(false, std::memory_order_release);
    int32_t length = 0;
    if (DataProvider) {
        DataProvider->Close();
        if (DataProvider->Open(FilePath))
            length = std::max<int32_t>(0, DataProvider->Length());
    }
    ReadPosition_ = 0;
    Ring.Reset();
    SongLength = length;
    // An empty or unopenable song leaves Loaded false: Fetch plays silence and Seek and Refill do
    // nothing. Otherwise one chunk is decoded at once.
    if (length != 0) {
        Loaded_.store(true, std::memory_order_release);
        Refill();
    }
    return length;
}

void TPreviewMonitor::Seek(int32_t Seconds)
{
    if (!Alive || !Loaded())
        return;
    // One second is 176400 bytes, since a 3-second chunk is 529200 bytes; int64 keeps large
    // Seconds from overflowing. Example: 10 s gives 1764000, and in a 2000000-byte song that
    // leaves less than a chunk, so p becomes 2000000 − 529200 = 1470800.
    int64_t p = static_cast<int64_t>(std::max(Seconds, 0)) * 176400;
    if (p + ChunkBytes > SongLength)
        p = static_cast<int64_t>(SongLength) - ChunkBytes; // the last whole chunk
    // A song shorter than one chunk has no whole chunk: it stays at its start (silent).
    ReadPosition_ = static_cast<int32_t>(std::max<int64_t>(p, 0));
    // Dropping the buffered audio keeps the old position from playing after the seek; Refill then
    // loads the chunk at the new one.
    Ring.Reset();
    Refill();
}

// Runs on the audio thread.
void TPreviewMonitor::Fetch(void *Destination, int32_t N)
{
    // Only a whole request is served, and only when more than N bytes are buffered; a short ring
    // or a failed read gives a full block of silence.
    if (Alive && Loaded() && Ring.FilledBytes() > N && Ring.Read(Destination, N))
        return;
    std::memset(Destination, 0, N);
}

void TPreviewMonitor::Refill()
{
    if (!Alive || !Loaded() || !DataProvider)
        return;
    const int32_t pos = ReadPosition_.load();
    // A chunk is read only when the ring has room for all of it and the song still holds a whole
    // chunk from pos, so a tail shorter than a chunk is never played.
    if (Ring.FreeBytes() > ChunkBytes && static_cast<int64_t>(pos) + ChunkBytes <= SongLength) {
        std::fill(ChunkBuffer.begin(), ChunkBuffer.end(), 0); // a short read is padded with silence
        DataProvider->ReadData(pos, ChunkBuffer.data(), ChunkBytes);
        Ring.Write(ChunkBuffer.data(), ChunkBytes);
        // The position advances by a full chunk whatever ReadData returned, matching the padded
        // chunk just written.
        ReadPosition_ = pos + ChunkBytes;
    }
}

// ---------------------------------------------------------------------------------
// TQORMixer

TQORMixer::TQORMixer()
{
    std::memset(BufferA, 0, sizeof BufferA);
    std::memset(BufferB, 0, sizeof BufferB);
    std::memset(MixBuffer, 0, sizeof MixBuffer);
    std::memset(PreviewBuffer, 0, sizeof PreviewBuffer);
    std::memset(LevelBuffer, 0, sizeof LevelBuffer);
    Alive = true;
}

TQORMixer::~TQORMixer()
{
    Alive = false;
}

void TQORMixer::SetDeckA(TDeckSource Source, TDeckStage Filter, TDeckStage Equalizer)
{
    DeckA = {Source, Filter, Equalizer};
}

void TQORMixer::SetDeckB(TDeckSource Source, TDeckStage Filter, TDeckStage Equalizer)
{
    DeckB = {Source, Filter, Equalizer};
}

void TQORMixer::SetCrossfaderA(double Db)
{
    // Each setter stores its factor and recomputes the product target; OutputMain picks it up at
    // its next block through SetUpRamp.
    CrossfaderA = DbToFactor(Db);
    TargetGainA = VolumeA.load() * CrossfaderA.load();
}

void TQORMixer::SetCrossfaderB(double Db)
{
    CrossfaderB = DbToFactor(Db);
    TargetGainB = VolumeB.load() * CrossfaderB.load();
}

void TQORMixer::SetVolumeA(double Db)
{
    VolumeA = DbToFactor(Db);
    TargetGainA = VolumeA.load() * CrossfaderA.load();
}

void TQORMixer::SetVolumeB(double Db)
{
    VolumeB = DbToFactor(Db);
    TargetGainB = VolumeB.load() * CrossfaderB.load();
}

TOutputCallback TQORMixer::MainCallback()
{
    // Captureless lambdas convert to plain function pointers with the mixer as context, so the
    // mixer must outlive any output holding this callback.
    return {[](void *o, void *b, int32_t n) { return static_cast<TQORMixer *>(o)->OutputMain(b, n); }, this,
            [](void *o) { return static_cast<const TQORMixer *>(o)->Quiet(); }};
}

TOutputCallback TQORMixer::SecondCallback()
{
    return {[](void *o, void *b, int32_t n) { return static_cast<TQORMixer *>(o)->OutputSecond(b, n); }, this,
            [](void *o) { return static_cast<const TQORMixer *>(o)->Quiet(); }};
}

// Runs on an output thread.
bool TQORMixer::Quiet() const
{
    auto active = [](const TDeckChain &c) {
        // A deck with a render but no Active hook always counts as active and keeps the outputs
        // awake.
        return c.Source.Render && (!c.Source.Active || c.Source.Active(c.Source.Deck));
    };
    return LastSilent_.load(std::memory_order_acquire) && OutputMode.load(std::memory_order_relaxed) != 2 &&
           !PreviewOn.load(std::memory_order_relaxed) && !active(DeckA) && !active(DeckB);
}

// Runs on the audio thread.
bool TQORMixer::RenderDeck(TDeckChain &Chain, int PitchSlider, double Trim, TBufferSmall &Tap, void *Buffer,
                           int32_t Bytes)
{
    auto *out = static_cast<uint8_t *>(Buffer);
    if (!Chain.Source.Render) {
        std::memset(out, 0, Bytes);
    } else {
        // Equal parts of whole frames; the last part takes what the division left over,
        // so no byte of the request goes unrendered.
        const int32_t count = std::max<int32_t>(1, SubChunkCount.load(std::memory_order_relaxed));
        // Parts are rounded down to whole frames. Example: 8820 bytes in 4 parts gives 2204, 2204,
        // 2204 and a last part of 8820 − 6612 = 2208. If count exceeds the frames (8 bytes, 5
        // parts) part is 0 and one call renders everything.
        int32_t part = (Bytes / count) & ~3;
        int32_t parts = count;
        if (part == 0) {
            part = Bytes;
            parts = 1;
        }
        for (int32_t i = 0; i < parts; ++i) {
            const int32_t offset = i * part;
            const int32_t len = i == parts - 1 ? Bytes - offset : part;
            if (len > 0)
                Chain.Source.Render(Chain.Source.Deck, out + offset, len);
        }
    }
    auto *samples = reinterpret_cast<int16_t *>(out);
    const double bpm = Chain.Source.BPM ? Chain.Source.BPM(Chain.Source.Deck) : 0.0;
    const double tempo = (1.0 - FaderPosition(PitchSlider) / 10000.0) * bpm;
    ProcessDeckEffects(PitchSlider == siDeckAPitch ? 1 : 5, samples, Bytes, tempo);
    if (Chain.Filter.Process)
        Chain.Filter.Process(Chain.Filter.Object, samples, Bytes);
    if (Chain.Equalizer.Process)
        Chain.Equalizer.Process(Chain.Equalizer.Object, samples, Bytes);
    // A trim of exactly 1.0 skips the pass; any other value scales each sample with saturation.
    if (Trim != 1.0)
        for (int32_t i = 0; i < Bytes / 2; ++i)
            samples[i] = Saturate(samples[i] * Trim);
    // The tap receives the block after every stage, so LevelA and LevelB measure what the deck
    // contributes before its crossfader and volume gain.
    Tap.Write(out, Bytes);
    return true;
}

bool TQORMixer::RenderDeckA(void *Buffer, int32_t Bytes)
{
    return RenderDeck(DeckA, siDeckAPitch, GainTrimA.load(std::memory_order_relaxed), TapA, Buffer, Bytes);
}

bool TQORMixer::RenderDeckB(void *Buffer, int32_t Bytes)
{
    return RenderDeck(DeckB, siDeckBPitch, GainTrimB.load(std::memory_order_relaxed), TapB, Buffer, Bytes);
}

// Runs on the master output's thread.
bool TQORMixer::OutputMain(void *Buffer, int32_t Bytes)
{
    if (!AudioRunning.load(std::memory_order_relaxed) || !RequestOk(Bytes))
        return false;
    const uint8_t mode = OutputMode.load(std::memory_order_relaxed);
    // In external-mixer mode the master output carries deck A with no gains, preview, master tap
    // or recording.
    if (mode == 2) {
        LastSilent_.store(false, std::memory_order_release);
        return RenderDeckA(Buffer, Bytes);
    }
    // Both decks render every block even when a gain is zero, so their taps keep filling.
    RenderDeckA(BufferA, Bytes);
    RenderDeckB(BufferB, Bytes);
    if (PreviewOn.load(std::memory_order_relaxed))
        Preview.Fetch(PreviewBuffer, Bytes);
    else
        std::memset(PreviewBuffer, 0, Bytes);

    // Targets are sampled once per block, so a change made mid-block starts ramping at the next
    // block.
    SetUpRamp(TargetGainA.load(std::memory_order_relaxed), RampTargetA, GainA, RampStepA, RampLeftA);
    SetUpRamp(TargetGainB.load(std::memory_order_relaxed), RampTargetB, GainB, RampStepB, RampLeftB);
    const int32_t frames = Bytes / 4;
    // Silence at every input mixes to silence whatever the gains: only the ramps move
    // on (once both have ended, each further step only keeps the gain on its target).
    const bool silent = AllSilent(BufferA, frames * 2) && AllSilent(BufferB, frames * 2) &&
                        AllSilent(PreviewBuffer, frames * 2);
    if (silent) {
        for (int32_t f = 0; f < frames; ++f) {
            StepRamp(GainA, RampTargetA, RampStepA, RampLeftA);
            StepRamp(GainB, RampTargetB, RampStepB, RampLeftB);
            if (RampLeftA == 0 && RampLeftB == 0)
                break;
        }
        std::memset(MixBuffer, 0, Bytes);
        LastSilent_.store(true, std::memory_order_release);
    } else {
        LastSilent_.store(false, std::memory_order_release);
        for (int32_t f = 0; f < frames; ++f) {
            StepRamp(GainA, RampTargetA, RampStepA, RampLeftA);
            StepRamp(GainB, RampTargetB, RampStepB, RampLeftB);
            for (int c = 0; c < 2; ++c) {
                const int i = 2 * f + c;
                // Decks are weighted by their ramped gains; the preview is added unscaled and only
                // in mode 0, in mode 1 it reaches the headphones instead.
                double m = BufferA[i] * GainA + BufferB[i] * GainB;
                if (mode == 0)
                    m = m + PreviewBuffer[i];
                MixBuffer[i] = Saturate(m);
            }
        }
    }
    // The tap and recording take the master from MixBuffer before the headphone mix below
    // overwrites it.
    std::memcpy(Buffer, MixBuffer, Bytes);
    MasterTap.Write(MixBuffer, Bytes);
    // A full recording ring never blocks the audio thread; the block is counted as dropped.
    if (Recording.load(std::memory_order_relaxed) && !RecordRing.Write(MixBuffer, Bytes))
        RecordDropped.fetch_add(Bytes, std::memory_order_relaxed);

    if (mode == 1) {
        const double ca = CueA.load(std::memory_order_relaxed) ? 1.0 : 0.0;
        const double cb = CueB.load(std::memory_order_relaxed) ? 1.0 : 0.0;
        const double cueLevel = CueLevel.load(std::memory_order_relaxed);
        const double masterInCue = MasterInCue.load(std::memory_order_relaxed);
        // The master is read back from Buffer because MixBuffer is about to be reused for the
        // headphone mix.
        const auto *master = static_cast<const int16_t *>(Buffer);
        // On the silent path MixBuffer was already zeroed, so the ring receives silence.
        if (!silent) // else the master and the headphone mix are silence as well
            for (int32_t i = 0; i < frames * 2; ++i) {
                // Cue switches act as 0/1 factors on the raw deck buffers, so the cue ignores
                // crossfader and volume; every term is divided by 1.2. Example: deck B sample
                // 12000, CueB on, CueLevel 1, all else silent gives 10000.
                const double h = ((BufferA[i] * ca / 1.2 + BufferB[i] * cb / 1.2) * cueLevel) +
                                 master[i] * masterInCue / 1.2 + PreviewBuffer[i] / 1.2;
                MixBuffer[i] = Saturate(h);
            }
        HeadphoneRing.Write(MixBuffer, Bytes);
    }
    return true;
}

// Runs on the headphone output's thread.
bool TQORMixer::OutputSecond(void *Buffer, int32_t Bytes)
{
    if (!AudioRunning.load(std::memory_order_relaxed) || !RequestOk(Bytes))
        return false;
    switch (OutputMode.load(std::memory_order_relaxed)) {
    case 1:
        // An underrun is heard as a gap, never as the block played before.
        if (!HeadphoneRing.Read(Buffer, Bytes))
            std::memset(Buffer, 0, Bytes);
        return true;
    case 2:
        // Deck B renders on the headphone output's thread here, so its chain and TapB are driven
        // from that thread.
        return RenderDeckB(Buffer, Bytes);
    default:
        // Nothing feeds a second output in this mode, but a device may still be open on
        // it: it plays silence, never the block it was given before.
        std::memset(Buffer, 0, Bytes);
        return true;
    }
}

double TQORMixer::LevelA()
{
    // Only whole frames are read; the tap never holds more than TapBytes, which is exactly the
    // size of LevelBuffer.
    const int32_t n = TapA.FilledBytes() & ~3;
    double l = SilentDb, r = SilentDb;
    if (n > 0 && TapA.Read(LevelBuffer, n))
        StereoLevelDB(LevelBuffer, n, r, l);
    // The result is the average of the two dB values, not the level of the combined power: left
    // -96 and right -20 give -58.
    return (l + r) / 2;
}

double TQORMixer::LevelB()
{
    const int32_t n = TapB.FilledBytes() & ~3;
    double l = SilentDb, r = SilentDb;
    if (n > 0 && TapB.Read(LevelBuffer, n))
        StereoLevelDB(LevelBuffer, n, r, l);
    return (l + r) / 2;
}

void TQORMixer::MasterLevels(double &LeftDb, double &RightDb)
{
    const int32_t n = MasterTap.FilledBytes() & ~3;
    LeftDb = SilentDb;
    RightDb = SilentDb;
    if (n > 0 && MasterTap.Read(LevelBuffer, n))
        StereoLevelDB(LevelBuffer, n, RightDb, LeftDb);
}
