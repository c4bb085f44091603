// The deck: construction, the block table, the loader thread's work, opening a song,
// the automatic cue point, the display data and the transport operations.
#include "engine/QORSoundCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Rounding.h"
#include "engine/OutputCallback.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"

std::atomic<uint8_t> TSoundSource::OpenErrorA{0};
std::atomic<uint8_t> TSoundSource::OpenErrorB{0};

namespace {
// A render call is this recent while an output is running; past it, requests that
// would be handed to the render are applied directly.
constexpr int64_t RenderIdleNs = 100'000'000;
// Cue points closer to the start than this keep no extra blocks (block 0 is kept anyway).
constexpr int32_t CuePreloadMinFrames = 88200;
// How long the cue press waits for a running render to take the jump.
constexpr auto CueButtonWait = std::chrono::milliseconds(500);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

TSoundSource::TSoundSource(bool IsDeckA, std::unique_ptr<TSongReader> Reader, bool ManualLoader) : IsDeckA(IsDeckA)
{
    Init(std::move(Reader), ManualLoader);
}

void TSoundSource::Init(std::unique_ptr<TSongReader> Reader, bool ManualLoader)
{
    OpenErrorA = 0;
    OpenErrorB = 0;
    Reader_ = std::move(Reader);
    Blocks_ = std::make_unique<std::atomic<TSongBlock *>[]>(MaxBlocks);
    for (int32_t i = 0; i < MaxBlocks; ++i)
        Blocks_[i].store(nullptr, std::memory_order_relaxed);
    BeatDisplay.assign(DisplayWidth, 0);
    WaveDisplay.assign(DisplayWidth, 0);
    InitAnalysis();
    if (!ManualLoader)
        LoaderThread_ = std::make_unique<TSoundSourceThread>(TThreadPriority::Lowest, [this] { LoaderStep(true); });
}

TSoundSource::~TSoundSource()
{
    // The loader uses the blocks and the decoder: it must have ended before either is
    // freed, however long its current step takes.
    if (LoaderThread_) {
        LoaderThread_->RequestTerminate();
        LoaderEvent_.Set();
        LoaderThread_->Join();
        LoaderThread_.reset();
    }
    SongOpen = 0;
    SaveSongInfo();
    {
        std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
        FreeAllBlocks();
        ReclaimRetired(true);
        if (Reader_)
            Reader_->Close();
    }
}

// --- the block table ----------------------------------------------------------------

TSongBlock *TSoundSource::Block(int32_t Index) const
{
    if (Index < 0 || Index >= MaxBlocks)
        return nullptr;
    return Blocks_[Index].load();
}

bool TSoundSource::IsBlockLoaded(int32_t Index) const
{
    return Block(Index) != nullptr;
}

bool TSoundSource::IsBlockKept(int32_t Index) const
{
    TReaderGuard guard(*this);
    const TSongBlock *b = Block(Index);
    return b && b->Keep.load() != 0;
}

const TSongBlock *TSoundSource::BlockAt(int32_t Index) const
{
    return Block(Index);
}

int32_t TSoundSource::LoadedBlockCount() const
{
    int32_t n = 0;
    for (int32_t i = 0; i < MaxBlocks; ++i)
        n += Blocks_[i].load(std::memory_order_relaxed) != nullptr;
    return n;
}

void TSoundSource::LoadBlock(int32_t Index)
{
    std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
    const int32_t count = BlockCount.load();
    if (Index < 0 || Index >= count || Block(Index) || !Reader_)
        return;
    auto *b = new TSongBlock;
    int32_t got = Reader_->ReadData(Index * BlockBytesConst, b->Samples, BlockBytesConst);
    got = std::clamp(got, 0, BlockBytesConst);
    // The unread tail (the song's last block, or a short read) plays as silence.
    std::memset(reinterpret_cast<uint8_t *>(b->Samples) + got, 0, BlockBytesConst - got);
    b->BytesRead = got;
    std::memset(b->Envelope, 0, sizeof b->Envelope);
    std::memset(b->BeatCurve, 0, sizeof b->BeatCurve);
    const bool keep = Index == 0 || Index == count - 1 || Index == count - 2;
    b->Keep.store(keep ? 1 : 0);
    Blocks_[Index].store(b);
}

void TSoundSource::FreeBlock(int32_t Index, bool Forced)
{
    std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
    if (Index < 0 || Index >= BlockCount.load())
        return;
    TSongBlock *b = Block(Index);
    if (!b)
        return;
    if (!Forced && (b->Keep.load() || Scratching.load()))
        return;
    RetireBlock(Blocks_[Index].exchange(nullptr));
}

void TSoundSource::FreeAllBlocks()
{
    for (int32_t i = 0; i < MaxBlocks; ++i)
        if (TSongBlock *b = Blocks_[i].exchange(nullptr))
            RetireBlock(b);
}

void TSoundSource::RetireBlock(TSongBlock *Block)
{
    if (Block)
        Retired_.push_back(Block);
}

// Blocks taken off the table are freed once no reader is inside a guarded section:
// a reader that enters later can only find the table's new entries.
void TSoundSource::ReclaimRetired(bool Force)
{
    if (Force) {
        // Only at destruction, once the owner has stopped the outputs; a display read
        // in progress ends within microseconds.
        for (int i = 0; i < 2000 && Readers_->Count.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Readers_->Count.load() != 0) {
            // A reader is still inside: the table and every block stay alive for it.
            TBlockReaders *readers = Readers_.release();
            readers->KeptTable = Blocks_.release();
            readers->KeptBlocks = std::move(Retired_);
            readers->Stranded.store(true);
            if (readers->Count.load() == 0)
                readers->Ended.store(true, std::memory_order_release);
            StrandThread("A reader of a deck's blocks", &readers->Ended);
            return;
        }
    } else if (Retired_.empty() || Readers_->Count.load() != 0) {
        return;
    }
    for (TSongBlock *b : Retired_)
        delete b;
    Retired_.clear();
}

int32_t TSoundSource::KeepBlocksAround(double PositionFrames)
{
    TReaderGuard guard(*this);
    const int32_t b = static_cast<int32_t>(std::floor(PositionFrames)) / BlockFramesConst;
    for (int32_t i = b - 1; i <= b + 1; ++i)
        if (TSongBlock *blk = Block(i))
            blk->Keep.store(1);
    return b;
}

void TSoundSource::PreloadEnd()
{
    std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
    const int32_t count = BlockCount.load();
    LoadBlock(count - 1);
    LoadBlock(count - 2);
}

// --- requests handed to the render --------------------------------------------------

bool TSoundSource::RenderIdle() const
{
    return NowNs() - LastRenderNs_.load(std::memory_order_relaxed) > RenderIdleNs;
}

void TSoundSource::RequestPosition(double NewPosition)
{
    PendingPosition_.store(NewPosition);
    PositionRequested_.store(1, std::memory_order_release);
    if (RenderIdle())
        Position.store(NewPosition);
}

// --- the loader ---------------------------------------------------------------------

bool TSoundSource::LoadFile(const std::string &FilePath)
{
    if (LoadRequested.load())
        return false;
    TransportReady = 0;
    SaveSongInfo();
    if (OnUnload)
        OnUnload(*this);
    SettingsShown = 0;
    InfoLoaded_ = 0;
    FileName_ = FilePath;
    SeekRequested = 0;
    LastFrame = 0;
    CuePosition = 0;
    LoadRequested.store(1, std::memory_order_release);
    LoaderEvent_.Set();
    return true;
}

void TSoundSource::SeekTo(int32_t Frame)
{
    if (SeekRequested.load() || !TransportReady.load() || Scratching.load())
        return;
    SeekTarget = Frame;
    SeekRequested.store(1, std::memory_order_release);
    LoaderEvent_.Set();
}

void TSoundSource::LoaderStep(bool Wait)
{
    if (Wait && !LoaderEvent_.Wait(std::chrono::milliseconds(500))) {
        std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
        ReclaimRetired(false);
        return;
    }
    if (Wait && LoaderThread_ && LoaderThread_->Terminated())
        return;
    bool opened = false;
    if (LoadRequested.load(std::memory_order_acquire)) {
        opened = OpenSong(FileName_);
        LoadRequested.store(0, std::memory_order_release);
    }
    if (!SongOpen.load()) {
        std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
        ReclaimRetired(false);
        return;
    }
    const int32_t count = BlockCount.load();
    const bool forward = SpeedCommand.load() > 0;
    int32_t b;
    if (SeekRequested.load(std::memory_order_acquire) && !Scratching.load()) {
        const int32_t target = SeekTarget.load();
        b = target / BlockFramesConst;
        LoadBlock(b);
        LoadBlock(forward ? b + 1 : b - 1);
        ExitLoop();
        RequestPosition(target);
        for (int32_t i = 1; i <= count - 3; ++i)
            if (i < b - 1 || i > b + 1)
                FreeBlock(i, false);
        SeekRequested = 0;
    } else {
        // Right after an open the song starts at frame 0, whatever a render still in
        // its call may write back before it takes the new position.
        b = opened ? 0 : static_cast<int32_t>(std::floor(Position.load())) / BlockFramesConst;
        LoadBlock(b);
        const bool looping = LoopActive.load() || LoopPending.load();
        if (forward) {
            if (!looping)
                FreeBlock(b - 2, false);
            LoadBlock(b + 1);
        } else {
            // A stopped deck counts as backwards.
            if (!looping)
                FreeBlock(b + 2, false);
            LoadBlock(b - 1);
        }
    }
    AnalyseBlock(b);
    AnalyseBlock(forward ? b + 1 : b - 1);
    std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
    ReclaimRetired(false);
}

bool TSoundSource::OpenSong(const std::string &Path)
{
    std::lock_guard<std::recursive_mutex> guard(BlockTableLock_);
    std::atomic<uint8_t> &openError = IsDeckA ? OpenErrorA : OpenErrorB;
    InfoLoaded_ = 0;
    if (Reader_)
        Reader_->Close();
    SongOpen = 0;
    FreeAllBlocks();
    BlockCount = 0;
    SongBytes = 0;
    // A song that cannot be opened leaves the deck empty: nothing of the song before may
    // stay in its length, position or transport (the display tick clears the pictures).
    const auto refuse = [&] {
        if (Reader_)
            Reader_->Close();
        Playing = 0;
        LoopActive = 0;
        LoopPending = 0;
        LastFrame = 0;
        Position.store(0.0);
        RequestPosition(0.0);
        openError = 1;
        return false;
    };
    if (!Reader_ || !Reader_->Open(Path))
        return refuse();
    // Byte positions of the sample stream are 32-bit: a song of 2^31 bytes (3 h 22 min)
    // or more cannot be read and is refused like an empty one.
    const int64_t bytes = Reader_->Length();
    if (bytes < 4 || bytes > INT32_MAX)
        return refuse();
    SongBytes = bytes;
    BlockCount = static_cast<int32_t>(bytes / BlockBytesConst + (bytes % BlockBytesConst ? 1 : 0));

    LoadSongInfo();

    CarriedNormaliser_ = 0.0;
    Playing = 0;
    LoopActive = 0;
    LoopPending = 0;
    LastFrame = static_cast<int32_t>(bytes / 4 - 1);
    // The new song starts at its start at once: the loader's next steps and the display
    // must not see the old song's position. The request also reaches a render that is
    // running now, which would otherwise store its own position back.
    Position.store(0.0);
    RequestPosition(0.0);
    SpeedCommand = 1.0;
    Braking = 0;
    SpinUp = 0;
    StartFromStill = 0;
    LoopSong = 0;
    GotoCueRequest = 0;
    ActualSpeed = 1.0;
    ResetGlide_.store(1, std::memory_order_release);
    Direction = 1;
    Pitch = 0;
    NominalSpeed = 1.0;
    LoadBlock(0);

    bool anyCue = false;
    for (auto &c : CuePoints)
        anyCue = anyCue || c.load() != 0;
    if (!anyCue)
        AutoCue();

    const int32_t last = LastFrame.load();
    for (auto &cp : CuePoints) {
        const int32_t c = cp.load();
        if (c < CuePreloadMinFrames || c >= last)
            continue;
        const int32_t b = c / BlockFramesConst;
        LoadBlock(b);
        if (TSongBlock *blk = Block(b))
            blk->Keep = 1;
        const int32_t nb = std::clamp(c % BlockFramesConst < BlockFramesConst / 2 ? b - 1 : b + 1, 0,
                                      BlockCount.load() - 1);
        LoadBlock(nb);
        if (TSongBlock *blk = Block(nb))
            blk->Keep = 1;
    }
    SongOpen = 1;
    InfoLoaded_ = 1;
    GotoCueRequest.store(1, std::memory_order_release);
    return true;
}

// The first 10-ms window of block 0 louder than -40 dB gives the cue.
void TSoundSource::AutoCue()
{
    const TSongBlock *b = Block(0);
    const int32_t index = std::clamp(CueIndex.load(), 1, 8);
    int32_t cue = 0;
    if (b) {
        const int32_t frames = b->BytesRead / 4;
        int32_t w = 0;
        for (; w < 600; ++w) {
            if ((w + 1) * 441 > frames)
                break; // past the song's end nothing can qualify
            double sum = 0.0;
            const int16_t *s = b->Samples + static_cast<size_t>(w) * 441 * 2;
            for (int32_t k = 0; k < 441; ++k)
                sum += std::abs(static_cast<double>(s[2 * k])) * std::abs(static_cast<double>(s[2 * k + 1]));
            // Digital silence has no level; it never qualifies.
            if (sum > 0.0 && 20.0 * std::log10(std::sqrt(sum / 441.0) / 32767.0) > -40.0)
                break;
        }
        if (w < 600 && (w + 1) * 441 <= frames)
            cue = w * 441;
        else if (BlockFramesConst <= LastFrame.load())
            cue = BlockFramesConst; // six quiet seconds: start of the second block
        // A short song without a loud window keeps its cue at its start.
    }
    CuePoints[index - 1] = cue;
    CuePosition = cue;
}

// --- display ------------------------------------------------------------------------

void TSoundSource::SetDisplayWidth(int32_t Width)
{
    DisplayWidth = std::max(Width, 0);
    BeatDisplay.assign(DisplayWidth, 0);
    WaveDisplay.assign(DisplayWidth, 0);
}

void TSoundSource::ClearDisplay()
{
    std::fill(BeatDisplay.begin(), BeatDisplay.end(), uint16_t(0));
    std::fill(WaveDisplay.begin(), WaveDisplay.end(), uint16_t(0));
}

void TSoundSource::FillDisplay()
{
    if (LastFrame.load() == 0 || LoadRequested.load())
        return;
    TReaderGuard guard(*this);
    const double pos = Position.load();
    const int64_t c = static_cast<int64_t>(std::floor(pos * 200.0 / SampleRate));
    int64_t s = c - DisplayWidth / 2;
    s = s / 2 * 2;
    for (int32_t k = 0; k < DisplayWidth; ++k) {
        const int64_t p = s + k;
        BeatDisplay[k] = 0;
        WaveDisplay[k] = 0;
        if (p < 0 || p / PointsPerBlockConst >= MaxBlocks)
            continue;
        const TSongBlock *b = Block(static_cast<int32_t>(p / PointsPerBlockConst));
        if (b && b->Analysed.load(std::memory_order_acquire)) {
            BeatDisplay[k] = static_cast<uint16_t>(b->BeatCurve[p % PointsPerBlockConst]);
            WaveDisplay[k] = static_cast<uint16_t>(b->Envelope[p % PointsPerBlockConst]);
        }
    }
    const int64_t lo = static_cast<int64_t>(std::floor(pos)) - static_cast<int64_t>(DisplayWidth) * SampleRate / 400;
    const int64_t hi = lo + static_cast<int64_t>(DisplayWidth) * SampleRate / 200;
    auto mark = [&](int64_t at, uint16_t code) {
        if (at < lo || at > hi)
            return;
        const int64_t idx = (at - lo) * 200 / SampleRate;
        if (idx >= 0 && idx < DisplayWidth)
            BeatDisplay[idx] = code;
    };
    if (CuePosition.load() != 0)
        mark(CuePosition.load(), CueMarker);
    if (LoopActive.load() || LoopPending.load()) {
        const TLoop loop = RunningLoop();
        mark(loop.Start, LoopMarker);
        if (!LoopPending.load())
            mark(loop.End, LoopMarker);
    }
}

// --- transport ----------------------------------------------------------------------

int32_t TSoundSource::PositionFrames() const
{
    return static_cast<int32_t>(std::floor(Position.load()));
}

void TSoundSource::PlayPause()
{
    const bool wasPlaying = Playing.load();
    Playing = wasPlaying ? 0 : 1;
    if (wasPlaying) {
        // A pause sets the cue point.
        CuePosition = PositionFrames();
        KeepBlocksAround(CuePosition.load());
    }
}

void TSoundSource::SetPitch(int32_t NewPitch)
{
    Pitch = NewPitch;
    const int32_t dir = Direction.load();
    NominalSpeed = dir * static_cast<double>(NewPitch) / 10000.0 + dir;
    if (!Scratching.load()) {
        SpinUp = 0;
        SpeedCommand = NominalSpeed.load();
    }
}

void TSoundSource::SetDirection(int32_t NewDirection)
{
    Direction = NewDirection;
    NominalSpeed = NewDirection * static_cast<double>(Pitch.load()) / 10000.0 + NewDirection;
    if (!Scratching.load()) {
        SpinUp = 0;
        SpeedCommand = NominalSpeed.load();
    }
}

// The cue position is handed over before the start: the render reads Playing before it
// takes a position request, so a render that sees the deck started also sees where it
// starts, and never plays a buffer of the place the deck stood.
void TSoundSource::CueAndPlay()
{
    ExitLoop();
    RequestPosition(CuePosition.load());
    GotoCueRequest = 0;
    Playing = 1;
}

void TSoundSource::BackToTop()
{
    Playing = 0;
    ExitLoop();
    RequestPosition(0.0);
    GotoCueRequest = 0;
}

void TSoundSource::ApplyGotoCue()
{
    Playing = 0;
    ExitLoop();
    RequestPosition(CuePosition.load());
    TransportReady = 1;
}

// The render takes the jump so that the position never moves under its feet; with no
// render running (no output open) the jump is made here, and a render that stops
// answering within the bound is treated the same way.
void TSoundSource::CueButton()
{
    if (!TransportReady.load())
        return;
    if (RenderIdle()) {
        GotoCueRequest = 0;
        ApplyGotoCue();
        return;
    }
    GotoCueRequest.store(1, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + CueButtonWait;
    while (GotoCueRequest.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline || RenderIdle()) {
            if (GotoCueRequest.exchange(0))
                ApplyGotoCue();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
