// The engine's two thread classes (the periodic ticks and a deck's loader) and the
// deck itself, TSoundSource.
//
// The engine has no user-interface library. A timer whose callback must run on the
// user-interface thread hands it over through a poster that the application installs
// (SetUiPoster); the timer thread then waits on a ticket that Stop can cancel, so a
// stop never deadlocks against a call still queued for the user-interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/OutputCallback.h"
#include "platform/Event.h"

class TIIRFilter;
class TFFTFilter;

// Thread priorities as the callers name them; each thread applies its own through the
// platform layer (SetCurrentThreadPriority takes this order).
enum class TThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// Hands a call to the user-interface thread's event loop and returns at once (it must
// not run the call inline). The application installs one at start-up; null removes it.
using TUiPoster = std::function<void(std::function<void()>)>;
void SetUiPoster(TUiPoster Poster);
// True when a poster is installed.
bool HaveUiPoster();
// Optional: runs a call on the user-interface thread once a delay (ms) has passed,
// timed by that thread's own event loop. Must not run the call inline; null removes it.
// With one installed, a synchronized timer lets each call arm the next one from the
// user-interface thread, and its own thread no longer wakes at every tick.
using TUiTimedPoster = std::function<void(int32_t DelayMs, std::function<void()>)>;
void SetUiTimedPoster(TUiTimedPoster Poster);

// The program's periodic ticks: waits the interval, then calls the callback (on the
// user-interface thread when synchronized), until stopped. Unsynchronized, the period
// is the interval plus the callback's run time.
//
// Synchronized, with a timed poster (SetUiTimedPoster): the first call is handed over
// after the interval, and each call, once its callback has returned, arms the next one
// an interval later on the user-interface thread's own clock; the timer thread then
// only waits for the end (and takes the timing back if the timed poster goes away).
// The period is the interval plus the call's time, and no call ever overlaps another.
//
// Synchronized, with a poster alone: the call is handed over and the next interval
// starts at once, so that the timer thread wakes once a tick instead of also waking
// when the call is done: the period is the interval while the call takes less. A call
// is never handed over while the one before is still queued or running: when the
// interval ends first, the timer waits for that call and then a whole interval, so a
// slow call is still followed by an interval of its own.
//
// Threading: Create/Stop/destruction from one owning thread (usually the
// user-interface thread, which may also be the thread a synchronized callback runs on).
class TTimerThread {
public:
    TTimerThread(TThreadPriority Priority, bool Synchronized, int32_t IntervalMs,
                 std::function<void()> Callback);
    // Stops (bounded) and joins.
    ~TTimerThread();
    TTimerThread(const TTimerThread &) = delete;
    TTimerThread &operator=(const TTimerThread &) = delete;

    // Requests termination and waits at most TimeoutMs for the thread to end. A call
    // still queued for the user-interface thread is cancelled and never runs once Stop
    // has returned, whatever the answer. True: the thread has ended (or Stop was called
    // from inside the callback, which then is its last run). False: the callback was
    // still running when the bound passed; the destructor joins it. Never call the
    // destructor from inside the callback.
    bool Stop(int32_t TimeoutMs = 1000);

    // Unsynchronized timers: while Idle answers true (asked before each interval, on
    // the timer thread, so it must only read plain flags), the thread sleeps until Wake
    // or Stop instead of ticking for nothing; the next tick comes an interval after the
    // wake. Whoever makes Idle false calls Wake afterwards.
    void SetIdleWhile(std::function<bool()> Idle);
    void Wake();

    bool Synchronized() const { return Synchronized_; }
    // False when the timer refused to start (synchronized without a hand-over).
    bool Started() const { return Thread_.joinable(); }
    int32_t Interval() const { return IntervalMs_; }
    TThreadPriority Priority() const { return Priority_; }

private:
    struct TTicket;
    void Execute();
    // Hands the callback to the user-interface thread and returns at once (Pending_).
    void HandOver();
    // On the user-interface thread, for a call that has won the right to run: runs it,
    // then, when the user-interface thread times the ticks, arms the next one.
    void RunHandedOver(const std::shared_ptr<TTicket> &Ticket);
    // Waits until the handed-over call has run or been cancelled; false when it had
    // not yet when called.
    bool AwaitHandedOver(const std::shared_ptr<TTicket> &Ticket);

    std::function<void()> Callback_;
    const int32_t IntervalMs_;
    const bool Synchronized_;
    const TThreadPriority Priority_;

    std::mutex Lock_;
    std::condition_variable Wake_;  // the timer's wait, and the end of the thread
    bool Terminate_ = false;
    bool Finished_ = false;
    bool UiTimed_ = false; // the user-interface thread arms each next call itself
    std::function<bool()> Idle_;
    bool WakeRequested_ = false;
    std::shared_ptr<TTicket> Pending_; // the last call handed to the user-interface thread
    std::thread Thread_;
};

// A deck's loader: calls the callback again and again until termination is requested
// (the callback itself waits on the deck's event, so the owner wakes it after
// RequestTerminate). Join waits without a time-out: the loader uses the deck's blocks
// and decoder, which may be freed only after it has ended.
class TSoundSourceThread {
public:
    TSoundSourceThread(TThreadPriority Priority, std::function<void()> Callback);
    ~TSoundSourceThread(); // requests termination and joins
    TSoundSourceThread(const TSoundSourceThread &) = delete;
    TSoundSourceThread &operator=(const TSoundSourceThread &) = delete;

    void RequestTerminate() { Terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return Terminated_.load(std::memory_order_acquire); }
    void Join();
    TThreadPriority Priority() const { return Priority_; }

private:
    void Execute();

    std::function<void()> Callback_;
    const TThreadPriority Priority_;
    std::atomic<bool> Terminated_{false};
    std::thread Thread_;
};

// ---------------------------------------------------------------------------------
// The deck.

#include <array>
#include <string>
#include <vector>

// Deck geometry: a song is held in blocks of 6 s of sample stream (44100 Hz, 16-bit
// stereo, 4 bytes a frame), at most MaxBlocks of them.
constexpr int32_t SampleRate = 44100;
constexpr int32_t BlockFramesConst = 264600;
constexpr int32_t BlockBytesConst = BlockFramesConst * 4;
constexpr int32_t MaxBlocks = 10000;
// Envelope and beat curve: 200 points a second.
constexpr int32_t PointsPerBlockConst = 1200;
// The largest request Render accepts, in frames.
constexpr int32_t MaxRenderFrames = 22050;
// Beat-display codes: 0..55 the beat curve, 56 a beat, and the two markers.
constexpr uint16_t BeatMark = 56;
constexpr uint16_t CueMarker = 65531;
constexpr uint16_t LoopMarker = 65534;

// What the deck needs of its decoder. In the program this is the deck's TDataProvider
// (MakeDataProviderReader); tests may hand in their own.
class TSongReader {
public:
    virtual ~TSongReader() = default;
    virtual bool Open(const std::string &FileName) = 0;
    // The open song's length in bytes of the sample stream.
    virtual int64_t Length() = 0;
    virtual int32_t ReadData(int32_t Pos, void *Dest, int32_t Count) = 0;
    virtual void Close() = 0;
};
std::unique_ptr<TSongReader> MakeDataProviderReader();

// One loaded block. Samples, BytesRead and the zeroed tail are written before the
// block is published; Envelope, BeatCurve and the analysis results are written by the
// loader and read by others only once Analysed is set (release/acquire).
struct TSongBlock {
    int16_t Samples[BlockFramesConst * 2];
    int32_t BytesRead = 0;
    std::atomic<uint8_t> Keep{0};
    int16_t Envelope[PointsPerBlockConst];
    int16_t BeatCurve[PointsPerBlockConst];
    std::atomic<uint8_t> Analysed{0};
    int32_t PhaseOffset = 0;
    double Tempo = 0.0;
    int32_t CombPeriod = 0;
};

// The song-information cache "songinfo.ssa": packed 100-byte records, no header.
constexpr size_t SongInfoRecordBytes = 100;
constexpr size_t SongInfoKeyMax = 43;
struct TSongInfoRecord {
    std::string Key;        // at most 43 bytes, whole UTF-8 characters
    uint8_t Zero = 0;       // byte 44
    uint8_t RangeFlags = 0; // bit 0 slow range on, bit 1 slow range off
    uint8_t GainByte = 200; // gain knob + 200, modulo 256
    double BPM = 0.0;       // negative when the user fixed it
    uint8_t CueIndex = 1;
    std::array<int32_t, 8> CuePoints{};
    std::array<int32_t, 3> EqKnobs{};
};
// The key of a song: its file name without the folder, cut to 43 bytes at a character
// boundary.
std::string SongInfoKey(const std::string &Path);
void EncodeSongInfoRecord(const TSongInfoRecord &Record, uint8_t *Out);
TSongInfoRecord DecodeSongInfoRecord(const uint8_t *In);
// Finds the first record with that key in a file image; false when none.
bool FindSongInfoRecord(const uint8_t *Data, size_t Size, const std::string &Key, TSongInfoRecord &Out,
                        size_t *Index = nullptr);
// The file's full path (the data folder's "songinfo.ssa"), set at start-up; empty
// means no cache. Every read and write of the file holds SongInfoLock().
void SetSongInfoPath(const std::string &Path);
std::string SongInfoPath();
std::mutex &SongInfoLock();

// An auto-reset event: one waiter (the loader), any number of setters, including the
// audio thread (Set takes no lock and never waits).
class TAutoResetEvent {
public:
    void Set() { Event_.Set(); }
    // True when set within the time-out (and resets it).
    bool Wait(std::chrono::milliseconds Timeout) { return Event_.Wait(static_cast<int>(Timeout.count())); }

private:
    TWakeEvent Event_;
};

// One deck.
//
// Threading contract:
//  - Render runs on the audio thread; it never allocates, never waits and never takes
//    a lock that another thread holds for long.
//  - The loader thread (or, in manual-loader mode, the test calling LoaderStep) is the
//    only writer of the song's geometry; the block table is changed under
//    BlockTableLock_ by the loader and by PreloadEnd, never by Render. A block taken off
//    the table is freed only once no reader (Render, the display) can still hold it.
//  - Position is written by Render. The user-interface thread and the loader hand a
//    new position over as a request that Render applies at the start of its next call;
//    while no render runs they apply it themselves. An operation that starts the deck
//    at a new place hands the place over before it sets Playing, and Render reads
//    Playing before it takes a request, so a start never plays where the deck stood.
//  - Every other shared field is an atomic written whole.
class TSoundSource {
public:
    // The program's deck: its own TDataProvider and loader thread.
    explicit TSoundSource(bool IsDeckA);
    // With ManualLoader no thread is started: the owner calls LoaderStep.
    TSoundSource(bool IsDeckA, std::unique_ptr<TSongReader> Reader, bool ManualLoader = false);
    ~TSoundSource();
    TSoundSource(const TSoundSource &) = delete;
    TSoundSource &operator=(const TSoundSource &) = delete;

    // --- loading and the loader
    bool LoadFile(const std::string &FilePath);
    void SeekTo(int32_t Frame);
    void PreloadEnd();
    int32_t KeepBlocksAround(double PositionFrames);
    void LoadBlock(int32_t Index);
    void FreeBlock(int32_t Index, bool Forced);
    // One loader step; Wait false skips the wait for the event (manual mode).
    void LoaderStep(bool Wait = true);
    bool IsBlockLoaded(int32_t Index) const;
    bool IsBlockKept(int32_t Index) const;
    int32_t LoadedBlockCount() const;
    // The loaded block (nullptr when not loaded). The caller must be the loader or hold
    // a reader guard; tests use it between steps.
    const TSongBlock *BlockAt(int32_t Index) const;

    // --- display
    void SetDisplayWidth(int32_t Width);
    void FillDisplay();
    // The beat and wave pictures of an empty deck (a song that failed to open).
    void ClearDisplay();
    const std::vector<uint16_t> &BeatDisplayData() const { return BeatDisplay; }
    const std::vector<uint16_t> &WaveDisplayData() const { return WaveDisplay; }

    // --- render and transport
    // Runs on the audio thread. Fills Bytes div 4 frames of Dest; False (and silence)
    // when more than 22050 frames are asked for or the deck has no blocks.
    bool Render(void *Dest, int32_t Bytes);
    void PlayPause();
    void SetPitch(int32_t NewPitch);
    void SetDirection(int32_t NewDirection);
    int32_t GetDirection() const { return Direction.load(); }
    void CueAndPlay();
    void BackToTop();
    void CueButton();
    int32_t PositionFrames() const;

    // --- tempo and beats
    double GetBPM() const;
    void AnalyseBlock(int32_t Index);
    void BeatInfo(int32_t &PositionOut, int32_t &BeatLengthOut, double &PhaseOut) const;

    // --- cues and loops
    bool LoopInOut();
    void LoopHalfBeats(int32_t HalfBeats);
    bool ResizeLoop(int32_t Delta);
    bool ShiftLoop(int32_t Delta);
    void ExitLoop();
    void Nudge(double Delta);
    std::string LoopLengthText(const std::string &DefaultText);
    int32_t SnapToBeat(int32_t Window) const;
    void SaveSongInfo();
    void LoadSongInfo();
    // The record's values become the deck's (clamped where a damaged file could harm).
    void ApplySongInfo(const TSongInfoRecord &Record);
    void AutoCue();

    // The owner's hook, called before a song is replaced.
    std::function<void(TSoundSource &)> OnUnload;

    // --- shared state (see the threading contract above)
    const bool IsDeckA;
    std::atomic<int32_t> Direction{1};
    std::atomic<int32_t> Pitch{0};
    std::atomic<uint8_t> MasterTempo{0};
    std::atomic<int32_t> EqKnobValues[3]{};
    std::atomic<int32_t> GainKnobValue{0};
    std::atomic<int32_t> SongBPM{0};
    std::atomic<int32_t> StoredBPM{0};
    std::atomic<int32_t> Histogram[91]{}; // whole BPM 70..160
    std::atomic<int32_t> HistogramMax{0};
    std::atomic<uint8_t> BPMLocked{0};
    std::atomic<uint8_t> SongOpen{0};
    TSoundStartFlag<uint8_t> Playing{0};
    std::atomic<int32_t> BlockCount{0};
    std::atomic<int64_t> SongBytes{0};
    std::atomic<uint8_t> LoopSong{0};
    std::atomic<uint8_t> SlowRange{0};
    std::atomic<uint8_t> LoadRequested{0};
    std::atomic<uint8_t> SeekRequested{0};
    std::atomic<int32_t> SeekTarget{0};
    std::atomic<uint8_t> Braking{0}, SpinUp{0}, StartFromStill{0}, ScratchFromPlay{0};
    TSoundStartFlag<uint8_t> Scratching{0};
    std::atomic<double> Position{0.0};
    std::atomic<int32_t> LastFrame{0};
    std::atomic<double> SpeedCommand{1.0};
    std::atomic<double> NominalSpeed{1.0};
    std::atomic<double> ActualSpeed{1.0};
    std::atomic<uint8_t> LoopActive{0}, LoopPending{0};
    std::atomic<int32_t> BeatLength{0};
    // A loop: its first and last frame; its length is End - Start. The running loop
    // (what the render wraps in) and the next loop (what the user has set, adopted by
    // the render once the position lies inside it) are each one 64-bit word, written
    // and read whole, so no thread ever sees the start of one loop with the end of
    // another.
    struct TLoop {
        int32_t Start = 0, End = 0;
        int32_t Length() const { return End - Start; }
        bool operator==(const TLoop &) const = default;
    };
    TLoop RunningLoop() const { return UnpackLoop(RunningLoop_.load(std::memory_order_acquire)); }
    TLoop NextLoop() const { return UnpackLoop(NextLoop_.load(std::memory_order_acquire)); }
    void SetRunningLoop(TLoop Loop) { RunningLoop_.store(PackLoop(Loop), std::memory_order_release); }
    void SetNextLoop(TLoop Loop) { NextLoop_.store(PackLoop(Loop), std::memory_order_release); }
    std::atomic<uint8_t> GotoCueRequest{0};
    std::atomic<int32_t> CuePosition{0};
    std::atomic<int32_t> CuePoints[8]{}; // cue 1 at [0]
    std::atomic<int32_t> CueIndex{1};
    std::atomic<uint8_t> SettingsShown{0};
    std::atomic<uint8_t> TransportReady{0};
    const int32_t CueMode = 1;

    // Scratch bookkeeping, written by the main window's scratch operations and tick.
    std::atomic<int64_t> ScratchPressTime{0}, ScratchFrequency{0};
    std::atomic<int32_t> LastMouseX{0}, ScratchTarget{0}, AnchorX{0}, AnchorPosition{0}, MouseTravel{0};

    // Master-tempo state; carried across songs and mode switches.
    int32_t SegmentCounter = 0, SegmentLength = 3528, SpliceRemain = 0, JumpLength = 0, SpliceSpan = 0,
            BestOffset = 0, CorrectionDelta = 0, SpliceStart = 0, SpliceLength = 400, CoarseOffset = 0,
            Correction = 0;
    double Correlation(int32_t Start, int32_t N, int32_t Offset) const;

    const std::string &FileName() const { return FileName_; }
    std::string FileName_;

    // Per-deck open-error flags (deck A, deck B): set by a failed open, cleared by the
    // display tick after it has shown the message.
    static std::atomic<uint8_t> OpenErrorA, OpenErrorB;

private:
    static uint64_t PackLoop(TLoop Loop)
    {
        return static_cast<uint64_t>(static_cast<uint32_t>(Loop.Start)) << 32 | static_cast<uint32_t>(Loop.End);
    }
    static TLoop UnpackLoop(uint64_t Word)
    {
        return {static_cast<int32_t>(static_cast<uint32_t>(Word >> 32)), static_cast<int32_t>(static_cast<uint32_t>(Word))};
    }
    std::atomic<uint64_t> RunningLoop_{0}, NextLoop_{0};

    // Who is reading blocks right now. Apart from the deck so that, should a reader
    // still be inside when the deck goes, it and the blocks it may hold stay alive.
    struct TBlockReaders {
        std::atomic<bool> Ended{false}; // first: the stranded list points here
        std::atomic<int32_t> Count{0};
        std::atomic<bool> Stranded{false};
        std::atomic<TSongBlock *> *KeptTable = nullptr;
        std::vector<TSongBlock *> KeptBlocks;
        void Leave()
        {
            if (Count.fetch_sub(1) == 1 && Stranded.load())
                Ended.store(true, std::memory_order_release);
        }
    };
    std::unique_ptr<TBlockReaders> Readers_ = std::make_unique<TBlockReaders>();

public:
    // Held by whoever reads block data (the render, the display, a caller of BlockAt):
    // a block taken off the table is freed only once no guard is held.
    struct TReaderGuard {
        explicit TReaderGuard(const TSoundSource &S) : R(*S.Readers_) { R.Count.fetch_add(1); }
        ~TReaderGuard() { R.Leave(); }
        TReaderGuard(const TReaderGuard &) = delete;
        TReaderGuard &operator=(const TReaderGuard &) = delete;
        TBlockReaders &R;
    };

private:


    void Init(std::unique_ptr<TSongReader> Reader, bool ManualLoader);
    void InitAnalysis();
    bool OpenSong(const std::string &Path);
    void FreeAllBlocks();
    void RetireBlock(TSongBlock *Block);
    void ReclaimRetired(bool Force);
    // Hands a new position to the render (and applies it at once when none runs).
    void RequestPosition(double NewPosition);
    bool RenderIdle() const;
    void ApplyGotoCue();
    TSongBlock *Block(int32_t Index) const;
    void ReadFrame(int64_t Frame, int16_t &L, int16_t &R) const;
    void SetBeatLength();
    double TempoOr120() const;
    double MasterTempoAdvance(double Pos, double Command);
    void MasterTempoSplice(double Pos, double Speed, double Fade, int16_t *Frame);
    void RenderFadeTail(int16_t *Out, int32_t From, int32_t N);
    // The frame at Pos by the ordinary path: the cubic between four frames, faded.
    void InterpolatedFrame(double Pos, double Fade, int16_t *Frame);

    std::unique_ptr<TSongReader> Reader_;
    std::unique_ptr<TSoundSourceThread> LoaderThread_;
    TAutoResetEvent LoaderEvent_;
    std::unique_ptr<std::atomic<TSongBlock *>[]> Blocks_;
    std::recursive_mutex BlockTableLock_; // loader and PreloadEnd; never the render
    std::vector<TSongBlock *> Retired_;

    // Render-thread state.
    int16_t LastSampleL = 0, LastSampleR = 0;
    double GlideTarget = 1.0, GlideStep = 0.0;
    int32_t FadeCount = 0;
    const int32_t FadeLength = 441;
    int32_t RenderCallCount = 0;
    std::atomic<int64_t> LastRenderNs_{INT64_MIN / 2};
    // The render's last block lookup (valid within one guarded call).
    mutable int32_t CachedIndex_ = -1;
    mutable const TSongBlock *CachedBlock_ = nullptr;
    // Master tempo's search windows: 400 frames, and 400 plus the search's reach each side.
    static constexpr int32_t MtReach = 103;
    std::array<int16_t, 2 * 400> MtWindowA_{};
    std::array<int16_t, 2 * (400 + 2 * MtReach)> MtWindowB_{};
    // A change between the ordinary path and master tempo's (key lock switched, or a
    // scratch or brake suspending it) while the deck plays: the two read different
    // frames at one position, so the path left keeps sounding from its own read point
    // and fades out under the new one over PathFadeFrames (about 6 ms).
    static constexpr int32_t PathFadeFrames = 256;
    bool PathMasterTempo_ = false; // the path of the last frame rendered
    bool PathValid_ = false;       // the last frame came from a path (not a stop or a miss)
    bool OldPathMasterTempo_ = false;
    int32_t OldPathFade_ = 0;      // frames left of the fade; 0: none
    double OldPathPos_ = 0.0;
    // Position and glide resets handed to the render.
    std::atomic<double> PendingPosition_{0.0};
    std::atomic<uint8_t> PositionRequested_{0};
    std::atomic<uint8_t> ResetGlide_{0};

    // Set once a song has opened and its record was read: only then is a record saved.
    std::atomic<uint8_t> InfoLoaded_{0};

    int32_t DisplayWidth = 100;
    std::vector<uint16_t> BeatDisplay, WaveDisplay;

    // Beat analysis (loader thread only).
    // Runs the comb filter of period P over the onset function into Out; its energy.
    double Comb(int32_t P, std::vector<double> &Out) const;
    // The tempo, period and beat curve of a block whose onset grid is ready.
    void AnalyseTempo(int32_t Index, TSongBlock &Block);
    bool AnalysisCancelled() const;

    std::vector<int16_t> Mono_;
    std::vector<int16_t> Onset_;
    std::vector<double> Smoothed_, Comb_, ChosenComb_;
    std::array<double, 300> Window_{};
    double CarriedNormaliser_ = 0.0;
    std::unique_ptr<TIIRFilter> LowPass_, HighPass_;

public:
    // The deck's equalizer, run by the mixer on the output thread.
    std::unique_ptr<TFFTFilter> Equalizer;
};
