// Cue points, loops and the song-information cache "songinfo.ssa".
#include "engine/QORSoundCore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/Rounding.h"
#include "engine/FaderPositions.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace {

constexpr int32_t MinLoopFrames = 400;
// Frames in a minute, in a sixteenth of a beat at 1 BPM, and in half a beat at 1 BPM.
constexpr double FramesPerMinute = 60.0 * SampleRate;
constexpr double SixteenthAt1Bpm = FramesPerMinute / 16.0;
constexpr double HalfBeatAt1Bpm = FramesPerMinute / 2.0;
// The beat curve runs 17 display points (85 ms) behind the audio.
constexpr int32_t BeatCurveDelay = 17;

std::mutex g_songInfoLock;
std::mutex g_songInfoPathLock;
std::string g_songInfoPath;

void PutLE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

size_t CharacterCount(const std::string &Text)
{
    size_t n = 0;
    for (unsigned char c : Text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

// --- the record ---------------------------------------------------------------------

std::string SongInfoKey(const std::string &Path)
{
    const size_t slash = Path.find_last_of('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (name.size() > SongInfoKeyMax) {
        size_t cut = SongInfoKeyMax;
        // Never split a UTF-8 character: back up to the start of the one cut through.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

void EncodeSongInfoRecord(const TSongInfoRecord &Record, uint8_t *Out)
{
    std::memset(Out, 0, SongInfoRecordBytes);
    const size_t len = std::min(Record.Key.size(), SongInfoKeyMax);
    Out[0] = static_cast<uint8_t>(len);
    std::memcpy(Out + 1, Record.Key.data(), len);
    Out[44] = Record.Zero;
    Out[45] = Record.RangeFlags;
    Out[46] = Record.GainByte;
    uint64_t bits;
    std::memcpy(&bits, &Record.BPM, 8);
    PutLE32(Out + 47, static_cast<uint32_t>(bits));
    PutLE32(Out + 51, static_cast<uint32_t>(bits >> 32));
    Out[55] = Record.CueIndex;
    for (int i = 0; i < 8; ++i)
        PutLE32(Out + 56 + 4 * i, static_cast<uint32_t>(Record.CuePoints[i]));
    for (int i = 0; i < 3; ++i)
        PutLE32(Out + 88 + 4 * i, static_cast<uint32_t>(Record.EqKnobs[i]));
}

TSongInfoRecord DecodeSongInfoRecord(const uint8_t *In)
{
    TSongInfoRecord r;
    const size_t len = std::min<size_t>(In[0], SongInfoKeyMax);
    r.Key.assign(reinterpret_cast<const char *>(In + 1), len);
    r.Zero = In[44];
    r.RangeFlags = In[45];
    r.GainByte = In[46];
    const uint64_t bits = GetLE32(In + 47) | (static_cast<uint64_t>(GetLE32(In + 51)) << 32);
    std::memcpy(&r.BPM, &bits, 8);
    r.CueIndex = In[55];
    for (int i = 0; i < 8; ++i)
        r.CuePoints[i] = static_cast<int32_t>(GetLE32(In + 56 + 4 * i));
    for (int i = 0; i < 3; ++i)
        r.EqKnobs[i] = static_cast<int32_t>(GetLE32(In + 88 + 4 * i));
    return r;
}

bool FindSongInfoRecord(const uint8_t *Data, size_t Size, const std::string &Key, TSongInfoRecord &Out, size_t *Index)
{
    for (size_t i = 0; (i + 1) * SongInfoRecordBytes <= Size; ++i) {
        const uint8_t *rec = Data + i * SongInfoRecordBytes;
        const size_t len = std::min<size_t>(rec[0], SongInfoKeyMax);
        if (len == Key.size() && std::memcmp(rec + 1, Key.data(), len) == 0) {
            Out = DecodeSongInfoRecord(rec);
            if (Index)
                *Index = i;
            return true;
        }
    }
    return false;
}

void SetSongInfoPath(const std::string &Path)
{
    std::lock_guard<std::mutex> guard(g_songInfoPathLock);
    g_songInfoPath = Path;
}

std::string SongInfoPath()
{
    std::lock_guard<std::mutex> guard(g_songInfoPathLock);
    return g_songInfoPath;
}

std::mutex &SongInfoLock()
{
    return g_songInfoLock;
}

namespace {

// The largest cache read: a million songs. Anything larger is no cache of ours (a
// link to a device, a wrong file) and is left alone.
constexpr uint64_t MaxSongInfoBytes = 100 * 1000 * 1000;

enum class TCacheRead { Missing, Sound, TornTail, Unreadable };

// Pre: the song-information lock is held. The cache is read through the non-blocking
// regular-file reader: a folder, FIFO or device in its place is refused at once.
TCacheRead ReadSongInfoFile(const std::string &Path, std::vector<uint8_t> &Data)
{
    Data.clear();
    std::string bytes;
    if (!ReadRegularFile(Path, bytes, MaxSongInfoBytes)) {
        if (PathKind(Path) == TPathKind::Missing)
            return TCacheRead::Missing;
        ReportFileProblemOnce("The song-information cache \"" + Path +
                              "\" cannot be read, so cue points and tempos are neither loaded from it nor saved "
                              "to it. Make it a readable file (or remove it) and start Zorvex again.");
        return TCacheRead::Unreadable;
    }
    Data.assign(bytes.begin(), bytes.end());
    return Data.size() % SongInfoRecordBytes == 0 ? TCacheRead::Sound : TCacheRead::TornTail;
}

} // namespace

// Replaces the song's record, or appends one. The whole file is rewritten through a
// temporary copy, so a crash never leaves a half-written cache.
void TSoundSource::SaveSongInfo()
{
    // Only a song that opened has a record of its own; after a failed open the fields
    // still hold the previous song's cues.
    if (!InfoLoaded_.load())
        return;
    const std::string key = SongInfoKey(FileName_);
    if (CharacterCount(key) < 2)
        return;
    const std::string path = SongInfoPath();
    if (path.empty())
        return;

    TSongInfoRecord r;
    r.Key = key;
    r.RangeFlags = SlowRange.load() ? 1 : 2;
    const int32_t gain = FaderPosition(IsDeckA ? siDeckAGain : siDeckBGain);
    r.GainByte = static_cast<uint8_t>(((gain + 200) % 256 + 256) % 256);
    const int32_t song = SongBPM.load();
    double bpm = (song >= 70 && song <= 160 && Histogram[song - 70].load() >= 4) ? std::abs(song)
                                                                                   : std::abs(StoredBPM.load());
    if (BPMLocked.load())
        bpm = -bpm;
    r.BPM = bpm;
    if (CueIndex.load() < 1 || CueIndex.load() > 8)
        CueIndex = 1;
    r.CueIndex = static_cast<uint8_t>(CueIndex.load());
    for (int i = 0; i < 8; ++i)
        r.CuePoints[i] = CuePoints[i].load();
    const int eq[3] = {IsDeckA ? siDeckAEqLow : siDeckBEqLow, IsDeckA ? siDeckAEqMid : siDeckBEqMid,
                       IsDeckA ? siDeckAEqHigh : siDeckBEqHigh};
    for (int i = 0; i < 3; ++i)
        r.EqKnobs[i] = FaderPosition(eq[i]);

    std::lock_guard<std::mutex> guard(g_songInfoLock);
    std::vector<uint8_t> data;
    const TCacheRead read = ReadSongInfoFile(path, data);
    if (read == TCacheRead::Unreadable)
        return; // never overwrite what could not be read
    if (read == TCacheRead::TornTail) {
        // Every whole record is kept; the file as it was goes aside first.
        const std::string aside = path + ".damaged";
        if (!WriteFileAtomically(aside, data.data(), data.size()))
            return;
        ReportFileProblemOnce("The song-information cache \"" + path +
                              "\" ended in a broken record; the whole records were kept. The file as it was is "
                              "kept as \"" + aside + "\".");
        data.resize(data.size() / SongInfoRecordBytes * SongInfoRecordBytes);
    }
    TSongInfoRecord found;
    size_t index = data.size() / SongInfoRecordBytes;
    FindSongInfoRecord(data.data(), data.size(), key, found, &index);
    if ((index + 1) * SongInfoRecordBytes > data.size())
        data.resize((index + 1) * SongInfoRecordBytes);
    EncodeSongInfoRecord(r, data.data() + index * SongInfoRecordBytes);
    if (!WriteFileAtomically(path, data.data(), data.size()))
        ReportFileProblemOnce("The song-information cache \"" + path + "\" cannot be written (" +
                              std::strerror(errno) + "); cue points and tempos are not saved until it can be. " +
                              "Free some space on the disk (or make the folder writable).");
}

// On the loader thread, while a song opens.
void TSoundSource::LoadSongInfo()
{
    const std::string key = SongInfoKey(FileName_);
    const std::string path = SongInfoPath();
    TSongInfoRecord r; // the defaults
    if (!path.empty()) {
        std::lock_guard<std::mutex> guard(g_songInfoLock);
        std::vector<uint8_t> data;
        ReadSongInfoFile(path, data);
        TSongInfoRecord found;
        if (FindSongInfoRecord(data.data(), data.size(), key, found))
            r = found;
    }
    ApplySongInfo(r);
}

// The record's values become the deck's, each read defensively: the file comes from
// disk and may be damaged.
void TSoundSource::ApplySongInfo(const TSongInfoRecord &r)
{
    double bpm = r.BPM;
    bool locked = false;
    if (!std::isfinite(bpm)) {
        bpm = 0.0; // a damaged tempo is no tempo, and never a fixed one
    } else {
        locked = std::nearbyint(bpm) < 0;
        bpm = std::abs(bpm);
    }
    bool slow = bpm > 30 && bpm < 120;
    if ((r.RangeFlags & 3) == 1)
        slow = true;
    else if ((r.RangeFlags & 3) == 2)
        slow = false;
    SlowRange = slow ? 1 : 0;
    int32_t stored = RoundHalfEven(bpm);
    // A fixed tempo drives the beat detection; keep it inside the measurable range.
    if (locked)
        stored = std::clamp(stored, 75, 150);
    StoredBPM = stored;
    BPMLocked = locked ? 1 : 0;
    const int32_t gain = r.GainByte < 168 ? 200 : r.GainByte;
    GainKnobValue = gain - 200;
    for (int i = 0; i < 8; ++i)
        CuePoints[i] = r.CuePoints[i];
    const int32_t index = (r.CueIndex == 0 || r.CueIndex > 8) ? 1 : r.CueIndex;
    CueIndex = index;
    CuePosition = CuePoints[index - 1].load();
    for (int i = 0; i < 3; ++i)
        EqKnobValues[i] = r.EqKnobs[i];
    for (auto &h : Histogram)
        h = 0;
    HistogramMax = 0;
    SongBPM = 0;
}

// --- loops --------------------------------------------------------------------------

double TSoundSource::TempoOr120() const
{
    const double t = GetBPM();
    return t == 0.0 ? 120.0 : t;
}

void TSoundSource::SetBeatLength()
{
    const double t = GetBPM();
    BeatLength = t == 0.0 ? 22050 : RoundHalfEven(FramesPerMinute / t);
}

void TSoundSource::ExitLoop()
{
    SetNextLoop({NextLoop().Start, 0});
    LoopPending = 0;
    LoopActive = 0;
}

// The loop operations run on the user-interface thread. Each builds the loop it wants
// whole and publishes it as one value; a loop is made active only after it is published.
bool TSoundSource::LoopInOut()
{
    if (!SongOpen.load())
        return false;
    if (LoopActive.load())
        return ResizeLoop(-(RunningLoop().Length() / 2));
    SetBeatLength();
    if (!LoopPending.load()) {
        const int32_t in = SnapToBeat(3 * BeatLength.load() / 4);
        SetNextLoop({in, NextLoop().End});
        SetRunningLoop({in, RunningLoop().End});
        LoopPending = 1;
        return true;
    }
    LoopPending = 0;
    const TLoop next = NextLoop();
    const double d = std::abs(Position.load() - next.Start);
    const double sixteenths = std::floor(d / (BeatLength.load() / 16.0));
    // The power-of-two multiple of a sixteenth above the distance; closer than a
    // sixteenth gives the shortest loop. In floating point: past 512 beats the frame
    // count no longer fits 32 bits.
    const int shift = sixteenths >= 1 ? static_cast<int>(std::floor(std::log2(sixteenths))) + 1 : 0;
    const double length = std::ldexp(SixteenthAt1Bpm, shift) / TempoOr120();
    const double start = next.Start;
    if (std::nearbyint(start + length) > LastFrame.load()) {
        SetNextLoop({next.Start, 0});
        return false;
    }
    const TLoop loop{next.Start, RoundHalfEven(start + length - 1)};
    SetNextLoop(loop);
    SetRunningLoop(loop);
    LoopActive = 1;
    return true;
}

void TSoundSource::LoopHalfBeats(int32_t HalfBeats)
{
    if (!SongOpen.load())
        return;
    LoopPending = 0;
    const double length = HalfBeats * HalfBeatAt1Bpm / TempoOr120();
    SetBeatLength();
    const bool running = LoopActive.load();
    TLoop next = NextLoop();
    if (!running)
        next.Start = PositionFrames();
    const double start = next.Start;
    if (std::nearbyint(start + length) > LastFrame.load()) {
        if (!running) {
            SetRunningLoop({next.Start, RunningLoop().End});
            SetNextLoop({next.Start, 0});
        }
        return;
    }
    next.End = RoundHalfEven(start + length - 1);
    SetNextLoop(next);
    if (!running)
        SetRunningLoop(next);
    LoopActive = 1;
}

// The next loop changes at once; the running one too when the position lies inside
// the new loop, else the render adopts it once the position gets there.
bool TSoundSource::ResizeLoop(int32_t Delta)
{
    if (!LoopActive.load())
        return false;
    TLoop next = NextLoop();
    const int64_t e = static_cast<int64_t>(next.End) + Delta;
    if (e > LastFrame.load() || static_cast<int64_t>(next.Length()) + Delta < MinLoopFrames)
        return false;
    next.End = static_cast<int32_t>(e);
    SetNextLoop(next);
    const double pos = Position.load();
    if (next.Start < pos && pos < next.End)
        SetRunningLoop(next);
    return true;
}

bool TSoundSource::ShiftLoop(int32_t Delta)
{
    if (!LoopActive.load())
        return false;
    TLoop next = NextLoop();
    if (static_cast<int64_t>(next.End) + Delta > LastFrame.load() || static_cast<int64_t>(next.Start) + Delta < 0)
        return false;
    next.Start += Delta;
    next.End += Delta;
    SetNextLoop(next);
    const double pos = Position.load();
    if (next.Start < pos && pos < next.End)
        SetRunningLoop(next);
    return true;
}

void TSoundSource::Nudge(double Delta)
{
    const double pos = Position.load();
    const double p = pos + Delta;
    if (LoopActive.load()) {
        const TLoop next = NextLoop();
        const double ns = next.Start, ne = next.End;
        if (ns <= p && p <= ne) {
            RequestPosition(p);
            return;
        }
        // Outside the loop the shift is taken a beat the other way.
        const double q = p < ns ? pos + Delta + BeatLength.load() : pos - (BeatLength.load() - Delta);
        if (ns <= q && q <= ne)
            RequestPosition(q);
        return;
    }
    if (p >= 0 && p <= LastFrame.load())
        RequestPosition(p);
}

std::string TSoundSource::LoopLengthText(const std::string &DefaultText)
{
    if (!LoopActive.load())
        return DefaultText;
    SetBeatLength();
    static const char *const Fractions[] = {"1 / 64  BEAT", "1 / 32  BEAT", "1 / 16  BEAT", "1 / 8  BEAT",
                                            "1 / 4  BEAT",  "1 / 2  BEAT",  "1  BEAT"};
    const double ratio = RunningLoop().Length() / (BeatLength.load() / 64.0);
    const int32_t e = ratio > 0 ? RoundHalfEven(std::log2(ratio)) : 0;
    const uint32_t k = 1u << (static_cast<uint32_t>(e) & 31);
    for (int i = 0; i < 7; ++i)
        if (k == (1u << i))
            return Fractions[i];
    return std::to_string(k / 64) + "  BEATS";
}

int32_t TSoundSource::SnapToBeat(int32_t Window) const
{
    TReaderGuard guard(*this);
    const int32_t p = PositionFrames();
    const int32_t from = std::max(p - Window, 0);
    const int32_t to = std::min(p + Window, LastFrame.load());
    for (int32_t f = from; f <= to; ++f) {
        const TSongBlock *b = Block(f / BlockFramesConst);
        if (!b || !b->Analysed.load(std::memory_order_acquire))
            continue;
        const int32_t point = static_cast<int32_t>(static_cast<int64_t>(f % BlockFramesConst) * 200 / SampleRate) +
                              BeatCurveDelay;
        if (point <= PointsPerBlockConst - 1 && b->BeatCurve[point] == BeatMark)
            return f;
    }
    return p;
}
