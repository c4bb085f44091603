// The one mixer of the program and its preview player.
//
// TQORMixer renders both decks through their chains (deck render, effect slots,
// cut-off filter, equalizer, gain knob), mixes them with ramped crossfader and volume
// gains into the master, and builds the headphone mix into a ring that the second
// output reads. Level-meter taps and the recording ring are fed on the way.
//
// Threading: OutputMain runs on the master output's thread and OutputSecond on the
// headphone output's (the DirectSound feeders, or the ASIO worker or driver thread);
// they meet only in HeadphoneRing. The user-interface thread writes the gains, cue
// switches, shares, trims and flags (atomics, read per block or per frame) and reads
// the taps, the recording ring and the levels. OutputMode, SubChunkCount and the deck
// chains change only while the outputs are stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/OutputCallback.h"
#include "engine/QORbuffer_S.h"

// The engine gate: while false both output callbacks refuse to deliver. Opened by the
// start-up once the ticks run, closed first at shut-down.
extern std::atomic<bool> AudioRunning;

// One deck as the mixer renders it: the deck's render (16-bit stereo into Dest; runs
// on the audio thread) and its current tempo in BPM for the effects.
struct TDeckSource {
    bool (*Render)(void *Deck, void *Dest, int32_t Bytes) = nullptr;
    double (*BPM)(void *Deck) = nullptr;
    // Optional: true while the deck plays or is scratched (it may sound at any moment).
    bool (*Active)(void *Deck) = nullptr;
    void *Deck = nullptr;
};

// Any deck type with Render(void *, int32_t) and an atomic SongBPM; one with Playing
// and Scratching flags tells when it is active.
template <typename Deck> TDeckSource DeckSourceOf(Deck *d)
{
    TDeckSource s;
    s.Render = [](void *o, void *dest, int32_t bytes) -> bool { return static_cast<Deck *>(o)->Render(dest, bytes); };
    s.BPM = [](void *o) -> double {
        return static_cast<double>(static_cast<Deck *>(o)->SongBPM.load(std::memory_order_relaxed));
    };
    if constexpr (requires(Deck *x) {
                      x->Playing.load();
                      x->Scratching.load();
                  })
        s.Active = [](void *o) -> bool {
            const Deck *x = static_cast<Deck *>(o);
            return x->Playing.load(std::memory_order_relaxed) || x->Scratching.load(std::memory_order_relaxed);
        };
    s.Deck = d;
    return s;
}

// An in-place stage of a deck chain (cut-off filter, equalizer); runs on the audio thread.
struct TDeckStage {
    void (*Process)(void *Object, int16_t *Samples, int32_t Bytes) = nullptr;
    void *Object = nullptr;
};

template <typename Stage> TDeckStage DeckStageOf(Stage *s)
{
    TDeckStage t;
    t.Process = [](void *o, int16_t *samples, int32_t bytes) { static_cast<Stage *>(o)->Process(samples, bytes); };
    t.Object = s;
    return t;
}

// Where the preview player gets its song: its own decoder front end (TDataProvider)
// unless a factory is set (tests). Used on the user-interface thread only.
class TPreviewSource {
public:
    virtual ~TPreviewSource() = default;
    virtual bool Open(const std::string &FileName) = 0;
    // The open song's length in bytes of the sample stream.
    virtual int32_t Length() const = 0;
    virtual int32_t ReadData(int32_t Pos, void *Dest, int32_t Count) = 0;
    virtual void Close() = 0;
};
using TPreviewSourceFactory = TPreviewSource *(*)();
// Tests set a fake before making the player; null goes back to the decoder front end.
void SetPreviewSourceFactory(TPreviewSourceFactory Factory);

// Per channel the RMS of the 16-bit samples of Bytes div 4 frames, in dB of full scale;
// a channel whose sum of squares is 0 gives -96. Note the order: right, then left.
void StereoLevelDB(const void *Buffer, int32_t Bytes, double &RightDb, double &LeftDb);

// Plays a third song for listening ahead: 3-second chunks decoded on the user-interface
// thread into a 6-second ring that the output thread only copies from.
class TPreviewMonitor {
public:
    static constexpr int32_t RingBytes = 1058400;
    static constexpr int32_t ChunkBytes = 529200;

    TPreviewMonitor();
    ~TPreviewMonitor();
    TPreviewMonitor(const TPreviewMonitor &) = delete;
    TPreviewMonitor &operator=(const TPreviewMonitor &) = delete;

    // The song's length in bytes, 0 when it cannot be opened or is empty.
    int32_t Load(const std::string &FilePath);
    void Seek(int32_t Seconds);
    // Runs on the audio thread: N bytes from the ring, or N bytes of silence when the
    // ring holds N bytes or fewer.
    void Fetch(void *Destination, int32_t N);
    // At most one chunk per call.
    void Refill();

    bool Loaded() const { return Loaded_.load(std::memory_order_acquire); }
    int32_t ReadPosition() const { return ReadPosition_.load(std::memory_order_relaxed); }
    int32_t RingFilled() const { return Ring.FilledBytes(); }

private:
    std::atomic<bool> Alive{false};
    std::unique_ptr<TPreviewSource> DataProvider;
    std::atomic<bool> Loaded_{false};
    TBufferSmall Ring;
    std::vector<uint8_t> ChunkBuffer;
    std::atomic<int32_t> ReadPosition_{0};
    int32_t SongLength = 0;
};

class TQORMixer {
public:
    static constexpr int32_t TapBytes = 35280;           // 200 ms
    static constexpr int32_t WorkBytes = MaxMixerRequestBytes; // 2205 frames
    static constexpr int32_t RecordRingBytes = 705600;   // 4 s
    static constexpr int32_t HeadphoneRingBytes = 30000; // more than three full requests
    static constexpr int RampFrames = 147;                // 3.3 ms

    TQORMixer();
    ~TQORMixer();
    TQORMixer(const TQORMixer &) = delete;
    TQORMixer &operator=(const TQORMixer &) = delete;

    // The decks' chains (the program wires its decks, filters and equalizers; until
    // then a deck renders silence and a missing stage is skipped).
    void SetDeckA(TDeckSource Source, TDeckStage Filter = {}, TDeckStage Equalizer = {});
    void SetDeckB(TDeckSource Source, TDeckStage Filter = {}, TDeckStage Equalizer = {});

    void SetCrossfaderA(double Db);
    void SetCrossfaderB(double Db);
    void SetVolumeA(double Db);
    void SetVolumeB(double Db);

    // The output callbacks (audio thread). A request holds at most 2205 frames; a larger
    // one, or one that is not whole frames, is refused (false: the output plays silence).
    bool OutputMain(void *Buffer, int32_t Bytes);
    bool OutputSecond(void *Buffer, int32_t Bytes);
    TOutputCallback MainCallback();
    TOutputCallback SecondCallback();
    // True while the last master block was silence at every input, no deck plays or is
    // scratched and the preview is off: the outputs play silence until one of those
    // flags is raised (which wakes them). The external-mixer mode is never quiet.
    bool Quiet() const;

    // One deck's chain into Buffer (audio thread); always true.
    bool RenderDeckA(void *Buffer, int32_t Bytes);
    bool RenderDeckB(void *Buffer, int32_t Bytes);

    // Level readings for the display tick: each empties its tap.
    double LevelA();
    double LevelB();
    void MasterLevels(double &LeftDb, double &RightDb);

    // Bytes of master the recording ring had no room for since the last reset.
    int64_t RecordDroppedBytes() const { return RecordDropped.load(std::memory_order_relaxed); }
    void ResetRecordDropped() { RecordDropped.store(0, std::memory_order_relaxed); }

    std::atomic<bool> Alive{false};
    TBufferSmall MasterTap{TapBytes};
    TBufferSmall TapA{TapBytes};
    TBufferSmall TapB{TapBytes};

    std::atomic<double> TargetGainA{1.0};
    std::atomic<double> TargetGainB{1.0};
    double RampTargetA = 1.0;
    double RampTargetB = 1.0;
    double GainA = 1.0;
    double GainB = 1.0;
    double RampStepA = 0.0;
    double RampStepB = 0.0;
    std::atomic<double> CrossfaderA{1.0};
    std::atomic<double> CrossfaderB{1.0};
    std::atomic<double> VolumeA{1.0};
    std::atomic<double> VolumeB{1.0};

    std::atomic<bool> CueA{false};
    std::atomic<bool> CueB{true};
    std::atomic<double> CueLevel{1.0};
    std::atomic<double> MasterInCue{0.0};
    TSoundStartFlag<bool> PreviewOn{false};
    std::atomic<bool> Recording{false};
    TBufferSmall RecordRing{RecordRingBytes};
    TBufferSmall HeadphoneRing{HeadphoneRingBytes};
    std::atomic<int32_t> SubChunkCount{0};
    TPreviewMonitor Preview;
    // 0 master only (the preview goes into it), 1 master and headphones, 2 external
    // mixer (output 1 deck A alone, output 2 deck B alone).
    std::atomic<uint8_t> OutputMode{0};
    std::atomic<double> GainTrimA{1.0};
    std::atomic<double> GainTrimB{1.0};

private:
    struct TDeckChain {
        TDeckSource Source;
        TDeckStage Filter;
        TDeckStage Equalizer;
    };
    bool RenderDeck(TDeckChain &Chain, int PitchSlider, double Trim, TBufferSmall &Tap, void *Buffer, int32_t Bytes);
    static bool RequestOk(int32_t Bytes) { return Bytes > 0 && Bytes <= WorkBytes && Bytes % 4 == 0; }

    TDeckChain DeckA;
    TDeckChain DeckB;
    std::atomic<bool> LastSilent_{false};
    int RampLeftA = 0;
    int RampLeftB = 0;
    std::atomic<int64_t> RecordDropped{0};

    alignas(16) int16_t BufferA[WorkBytes / 2];
    alignas(16) int16_t BufferB[WorkBytes / 2];
    alignas(16) int16_t MixBuffer[WorkBytes / 2];
    alignas(16) int16_t PreviewBuffer[WorkBytes / 2];
    alignas(16) int16_t LevelBuffer[TapBytes / 2];
};
