// The deck's render routine (audio thread) and master tempo.
#include "engine/QORSoundCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Rounding.h"
#include "media/QORdsp_resampling.h"

namespace {

constexpr double OutputScale = 0.9; // headroom for the cubic's overshoot
constexpr double Pi = 3.14159265358979323846;

template <typename T>
inline int Sign(T v)
{
    return (v > 0) - (v < 0);
}

inline double Hermite(double p0, double p1, double p2, double p3, double t)
{
    const double m1 = (p2 - p0) / 2.0;
    const double m2 = (p3 - p1) / 2.0;
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p1 + (t3 - 2 * t2 + t) * m1 + (t3 - t2) * m2 + (3 * t2 - 2 * t3) * p2;
}

} // namespace

// Runs on the audio thread (or a reader holding a guard): no lock, no allocation.
// Frames of blocks that are not loaded read as 0; the index wraps at the song's end so
// that its ends join. The last block found is remembered for the next read: within one
// guarded call the table's pointers cannot be freed.
void TSoundSource::ReadFrame(int64_t Frame, int16_t &L, int16_t &R) const
{
    const int64_t frames = static_cast<int64_t>(LastFrame.load(std::memory_order_relaxed)) + 1;
    int64_t f = Frame;
    if (f < 0 || f >= frames) {
        f %= frames;
        if (f < 0)
            f += frames;
    }
    const int32_t index = static_cast<int32_t>(f / BlockFramesConst);
    if (index != CachedIndex_) {
        CachedIndex_ = index;
        CachedBlock_ = Block(index);
    }
    if (!CachedBlock_) {
        L = R = 0;
        return;
    }
    const int64_t k = (f - static_cast<int64_t>(index) * BlockFramesConst) * 2;
    L = CachedBlock_->Samples[k];
    R = CachedBlock_->Samples[k + 1];
}

// The match of two 400-frame stretches; the search in MasterTempoAdvance computes the
// same sums from windows read once.
double TSoundSource::Correlation(int32_t Start, int32_t N, int32_t Offset) const
{
    if (SeekRequested.load(std::memory_order_relaxed))
        return 0.0;
    TReaderGuard guard(*this);
    const int64_t frames = static_cast<int64_t>(LastFrame.load(std::memory_order_relaxed)) + 1;
    auto read = [&](int64_t f, int16_t &l, int16_t &r) {
        f %= frames;
        if (f < 0)
            f += frames;
        const TSongBlock *b = Block(static_cast<int32_t>(f / BlockFramesConst));
        l = b ? b->Samples[(f % BlockFramesConst) * 2] : 0;
        r = b ? b->Samples[(f % BlockFramesConst) * 2 + 1] : 0;
    };
    double sum = 0.0;
    for (int32_t k = 0; k < N; ++k) {
        int16_t la, ra, lb, rb;
        read(static_cast<int64_t>(Start) + k, la, ra);
        read(static_cast<int64_t>(Start) + k + Offset, lb, rb);
        sum += static_cast<double>(la) * lb + static_cast<double>(ra) * rb;
    }
    return sum;
}

// Runs on the audio thread.
void TSoundSource::RenderFadeTail(int16_t *Out, int32_t From, int32_t N)
{
    int32_t i = From;
    for (; i < N && FadeCount > 0; ++i) {
        Out[2 * i] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleL));
        Out[2 * i + 1] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleR));
        --FadeCount;
    }
    // A spent fade is silence: a paused deck renders it without rounding every frame.
    if (i < N)
        std::memset(Out + 2 * static_cast<size_t>(i), 0, static_cast<size_t>(N - i) * 4);
}

// Runs on the audio thread (the mixer's output thread). Never allocates, never waits
// for the loader: a block that is not there yet plays as silence.
bool TSoundSource::Render(void *Dest, int32_t Bytes)
{
    if (!Dest || Bytes <= 0)
        return Bytes == 0;
    auto *out = static_cast<int16_t *>(Dest);
    const int32_t n = Bytes / 4;
    // Whatever cannot be delivered is silence, never the caller's stale buffer.
    if (n > MaxRenderFrames || BlockCount.load() == 0) {
        std::memset(Dest, 0, Bytes);
        return false;
    }
    if (Bytes % 4)
        std::memset(static_cast<uint8_t *>(Dest) + n * 4, 0, Bytes % 4);

    TReaderGuard guard(*this);
    CachedIndex_ = -1;
    LastRenderNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count(),
                        std::memory_order_relaxed);
    // Read before the position hand-over: whoever starts a deck at a new place hands the
    // place over first, so a start seen here comes with its position. A start that comes
    // later in this call waits for the next one.
    const bool playing = Playing.load(std::memory_order_acquire);
    if (ResetGlide_.exchange(0, std::memory_order_acquire)) {
        ActualSpeed = 1.0;
        GlideTarget = 1.0;
        GlideStep = 0.0;
        FadeCount = 0;
        PathValid_ = false;
        OldPathFade_ = 0;
    }
    if (PositionRequested_.exchange(0, std::memory_order_acquire)) {
        Position.store(PendingPosition_.load());
        PathValid_ = false; // a jump: nothing to fade from
        OldPathFade_ = 0;
    }

    // Go to the cue point (a load's first render, or the cue press).
    if (GotoCueRequest.exchange(0, std::memory_order_acq_rel)) {
        PathValid_ = false;
        OldPathFade_ = 0;
        Playing = 0;
        ExitLoop();
        Position.store(CuePosition.load());
        TransportReady = 1;
    }
    double pos = Position.load(std::memory_order_relaxed);
    double speed = ActualSpeed.load(std::memory_order_relaxed);
    const int32_t last = LastFrame.load();
    const int32_t count = BlockCount.load();

    // The cue point follows a scratch that started from standstill near it.
    if (Scratching.load() && !ScratchFromPlay.load() && std::abs(CuePosition.load() - pos) < SampleRate) {
        CuePosition = static_cast<int32_t>(std::floor(pos));
        KeepBlocksAround(pos);
    }

    // Every block this call can touch must be there; otherwise the whole call is silence.
    {
        const double reach = (n + 10) * speed;
        int32_t lo = std::clamp(RoundHalfEven(pos - reach), 0, std::max(last, 0));
        int32_t hi = std::clamp(RoundHalfEven(pos + reach), 0, std::max(last, 0));
        if (lo > hi)
            std::swap(lo, hi);
        const int32_t blo = std::clamp(lo / BlockFramesConst, 0, count - 1);
        const int32_t bhi = std::clamp(hi / BlockFramesConst, 0, count - 1);
        for (int32_t b = blo; b <= bhi; ++b) {
            if (LoadRequested.load() || !Block(b)) {
                std::memset(Dest, 0, static_cast<size_t>(n) * 4);
                LastSampleL = LastSampleR = 0;
                PathValid_ = false;
                OldPathFade_ = 0;
                if (playing && Playing.load() && !LoadRequested.load() && TransportReady.load())
                    Position.store(pos + n * speed);
                LoaderEvent_.Set();
                return true;
            }
        }
    }

    const double lastD = last;
    int32_t tailFrom = n;
    for (int32_t i = 0; i < n; ++i) {
        int16_t *frame = out + 2 * i;
        if (!playing || !Playing.load(std::memory_order_relaxed)) {
            frame[0] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleL));
            frame[1] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleR));
            tailFrom = i + 1;
            PathValid_ = false;
            OldPathFade_ = 0;
            break;
        }
        if (StartFromStill.load(std::memory_order_relaxed)) {
            GlideTarget = 0.0;
            speed = 0.0;
            StartFromStill = 0;
        }
        bool spin = SpinUp.load(std::memory_order_relaxed);
        if (spin)
            speed = std::clamp(speed, -4.0, 4.0);
        const bool braking = Braking.load(std::memory_order_relaxed);
        if (braking) {
            SpinUp = 0;
            spin = false;
            SpeedCommand = 0.0;
        }
        const double command = SpeedCommand.load(std::memory_order_relaxed);
        if (command != GlideTarget || spin) {
            const int32_t d = RoundHalfEven(std::abs(speed - command));
            const bool inside = pos > 0 && pos < lastD;
            GlideTarget = command;
            GlideStep = GlideTarget - speed;
            if (braking)
                GlideStep /= 62500.0; // a linear stop in about 1.4 s from any speed
            else if (spin && inside)
                GlideStep /= 75000.0;
            else if (d < 1)
                GlideStep /= std::clamp(std::abs(command) * 30.0, 2.0, 24.0) * 250.0;
            else if (inside)
                GlideStep /= std::clamp(std::abs(command) * 10.0, 2.0, 8.0) * 250.0;
        }
        if (speed != GlideTarget) {
            speed += GlideStep;
            if ((GlideStep > 0 && speed > GlideTarget) || (GlideStep < 0 && speed < GlideTarget))
                speed = GlideTarget;
        }

        const bool scratching = Scratching.load(std::memory_order_relaxed);
        const bool masterTempo = MasterTempo.load(std::memory_order_relaxed) && !scratching && !braking;
        if (PathValid_ && masterTempo != PathMasterTempo_) {
            OldPathMasterTempo_ = PathMasterTempo_;
            OldPathPos_ = pos;
            OldPathFade_ = PathFadeFrames;
        }
        PathMasterTempo_ = masterTempo;
        if (masterTempo)
            pos = MasterTempoAdvance(pos, command);
        else
            pos += speed;
        if (OldPathFade_ > 0)
            OldPathPos_ = OldPathMasterTempo_ ? MasterTempoAdvance(OldPathPos_, command) : OldPathPos_ + speed;
        const double advanced = pos;

        if (!LoopActive.load(std::memory_order_relaxed) || scratching) {
            if (pos > lastD || pos < 0) {
                if (LoopSong.load(std::memory_order_relaxed)) {
                    pos += pos > lastD ? -lastD : lastD;
                } else {
                    frame[0] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleL));
                    frame[1] = static_cast<int16_t>(RoundHalfEven(static_cast<double>(FadeCount) / FadeLength * LastSampleR));
                    pos = pos > lastD ? lastD : 0.0;
                    tailFrom = i + 1;
                    PathValid_ = false;
                    OldPathFade_ = 0;
                    break;
                }
            }
        } else {
            // Each loop is read as one value: start and end always belong together.
            const TLoop next = NextLoop();
            TLoop loop = RunningLoop();
            if (next != loop && next.Start < pos && pos <= next.End) {
                loop = next;
                SetRunningLoop(loop);
            }
            if (pos < loop.Start)
                pos += loop.Length();
            if (pos > loop.End)
                pos -= loop.Length();
        }

        // A loop's wrap moves the fading path's read point along with the position.
        OldPathPos_ += pos - advanced;

        const double fade = static_cast<double>(FadeCount = RoundHalfEven(std::min(std::abs(speed), 1.0) * FadeLength)) /
                            FadeLength * OutputScale;
        if (masterTempo)
            MasterTempoSplice(pos, speed, fade, frame);
        else
            InterpolatedFrame(pos, fade, frame);
        if (OldPathFade_ > 0) {
            int16_t old[2];
            if (OldPathMasterTempo_)
                MasterTempoSplice(OldPathPos_, speed, fade, old);
            else
                InterpolatedFrame(OldPathPos_, fade, old);
            const double w = static_cast<double>(OldPathFade_--) / (PathFadeFrames + 1);
            for (int c = 0; c < 2; ++c)
                frame[c] = static_cast<int16_t>(RoundHalfEven(frame[c] + w * (old[c] - frame[c])));
        }
        PathValid_ = true;
        LastSampleL = frame[0];
        LastSampleR = frame[1];
    }
    RenderFadeTail(out, tailFrom, n);
    Position.store(pos, std::memory_order_relaxed);
    ActualSpeed.store(speed, std::memory_order_relaxed);

    if (++RenderCallCount >= 150) {
        RenderCallCount = 0;
        LoaderEvent_.Set();
    }
    return true;
}

// Runs on the audio thread.
void TSoundSource::InterpolatedFrame(double Pos, double Fade, int16_t *Frame)
{
    const double jf = std::floor(Pos);
    const int64_t j = static_cast<int64_t>(jf);
    const double t = Pos - jf;
    int16_t l[4], r[4];
    for (int k = 0; k < 4; ++k)
        ReadFrame(j - 1 + k, l[k], r[k]);
    Frame[0] = static_cast<int16_t>(ClampToInt16(Fade * Hermite(l[0], l[1], l[2], l[3], t)));
    Frame[1] = static_cast<int16_t>(ClampToInt16(Fade * Hermite(r[0], r[1], r[2], r[3], t)));
}

// Runs on the audio thread. One output frame in master-tempo mode: the read point
// moves one frame; at the end of each 80-ms segment it jumps by what the speed asks
// for, the jump trimmed by a correlation search so the splice matches.
double TSoundSource::MasterTempoAdvance(double Pos, double Command)
{
    const int dir = Sign(Command);
    Pos += dir;
    ++SegmentCounter;
    SegmentLength = 3528;
    SpliceLength = 400;
    if (std::abs(SegmentCounter) >= SegmentLength) {
        Pos += static_cast<double>(dir) * JumpLength;
        SegmentCounter = 0;
        double best = 0.0;
        BestOffset = 0;
        const int32_t wanted = RoundHalfEven((std::abs(Command) - 1.0) * 3528.0);
        JumpLength = wanted - Correction;
        SpliceStart = Sign(JumpLength) * 400 + RoundHalfEven(Pos) + 3528;
        // The windows of every offset tried, read once: the first at SpliceStart, the
        // second from SpliceStart - JumpLength - 103 on. Sums of 16-bit products over
        // 400 frames are exact in 64 bits, so this equals Correlation() term by term.
        const bool seeking = SeekRequested.load(std::memory_order_relaxed);
        const int64_t base = static_cast<int64_t>(SpliceStart) - JumpLength - MtReach;
        for (int32_t k = 0; k < 400; ++k)
            ReadFrame(static_cast<int64_t>(SpliceStart) + k, MtWindowA_[2 * k], MtWindowA_[2 * k + 1]);
        for (int32_t k = 0; k < 400 + 2 * MtReach; ++k)
            ReadFrame(base + k, MtWindowB_[2 * k], MtWindowB_[2 * k + 1]);
        auto test = [&](int32_t o) {
            double c = 0.0;
            if (!seeking) {
                const int16_t *a = MtWindowA_.data();
                const int16_t *b = MtWindowB_.data() + 2 * (o + MtReach);
                int64_t sum = 0;
                for (int32_t k = 0; k < 800; ++k)
                    sum += static_cast<int32_t>(a[k]) * b[k];
                c = static_cast<double>(sum);
            }
            if (c > best) {
                best = c;
                BestOffset = o;
            }
        };
        for (int32_t o = -100; o <= 100; o += 4)
            test(o);
        CoarseOffset = BestOffset;
        for (int32_t o = CoarseOffset - 3; o <= CoarseOffset + 3; ++o)
            test(o);
        CorrectionDelta = -BestOffset - Correction;
        Correction = -BestOffset;
        JumpLength = wanted + CorrectionDelta;
    }
    return Pos;
}

// Runs on the audio thread. The output frame of master-tempo mode: the frame under the
// read point, cross-faded (equal power) into the frame past the jump during the last
// 400 frames of a segment.
void TSoundSource::MasterTempoSplice(double Pos, double Speed, double Fade, int16_t *Frame)
{
    const int64_t j = static_cast<int64_t>(std::floor(Pos));
    int16_t ol, orr, nl, nr;
    ReadFrame(j, ol, orr);
    ReadFrame(j + static_cast<int64_t>(Sign(Speed)) * JumpLength, nl, nr);
    SpliceSpan = Sign(JumpLength) * SpliceLength;
    SpliceRemain = std::abs(SpliceSpan) - (SegmentLength - SegmentCounter);
    double yl = ol, yr = orr;
    if (SpliceRemain >= 0 && JumpLength != 0) {
        const double t = static_cast<double>(SpliceRemain) / std::abs(SpliceSpan);
        const double c = std::cos(Pi * t / 2), s = std::sin(Pi * t / 2);
        yl = c * c * ol + s * s * nl;
        yr = c * c * orr + s * s * nr;
    }
    Frame[0] = static_cast<int16_t>(ClampToInt16(Fade * yl));
    Frame[1] = static_cast<int16_t>(ClampToInt16(Fade * yr));
}
