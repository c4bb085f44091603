// Tempo under the position, beat information for beat sync, and the per-block beat
// analysis of the loader thread: an onset curve from the band-passed signal, a bank of
// comb filters over the tempo range, rules against double and 4/3 tempo errors, the
// blocks' votes for the song's tempo, and the beat curve with its beat marks.
#include "engine/QORSoundCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>

#include "common/Rounding.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"

namespace {

constexpr double FramesPerMinute = 60.0 * SampleRate;
// The onset grid: 2000 points a second, 12000 a block.
constexpr int32_t OnsetPoints = 12000;
constexpr double FramesPerOnsetPoint = 22.05;
// A period in onset points is 120000 / BPM.
constexpr double OnsetPointsPerMinute = 120000.0;
// Comb periods below this (tempos above about 151.9 BPM) are not trusted.
constexpr int32_t ShortestTrustedPeriod = 790;
constexpr int32_t StretchSamples = 8820; // the analysis filters' block
constexpr int32_t HistogramLow = 70, HistogramHigh = 160;
constexpr int32_t WindowTaps = 300; // the onset smoothing window

struct TTempoRange {
    int32_t From, To;  // the measured tempos
    double Bound;      // candidates at or above it are octave suspects
    double SwapBound;  // a candidate at or above it yields to one below
};
constexpr TTempoRange NormalRange{120, 159, 155.0, 151.0};
constexpr TTempoRange SlowRangeTable{75, 124, 120.0, 118.0};

// The comb of period P over the onset function S into Out.
void RunComb(const double *S, int32_t P, double *Out)
{
    const int32_t N = OnsetPoints;
    const double a = std::pow(0.5, 1750.0 / P);
    const double b = 1 - a;
    for (int32_t k = 0; k < P && k < N; ++k)
        Out[k] = a * S[N - P + k] + b * S[k];
    for (int32_t k = P; k < N; ++k)
        Out[k] = a * Out[k - P] + b * S[k];
}

// The energy of a comb output: the even and the odd points summed apart, then together.
double CombEnergy(const double *C)
{
    double e0 = 0.0, e1 = 0.0;
    int32_t k = 0;
    for (; k + 2 <= OnsetPoints; k += 2) {
        e0 += C[k] * C[k];
        e1 += C[k + 1] * C[k + 1];
    }
    for (; k < OnsetPoints; ++k)
        e0 += C[k] * C[k];
    return e0 + e1;
}

// The energies of two comb outputs, each summed exactly as CombEnergy sums it. Each
// sum waits on its previous addition, so two outputs side by side take little longer
// than one.
void CombEnergies(const double *C, const double *D, double &EnergyC, double &EnergyD)
{
    static_assert(OnsetPoints % 2 == 0);
    __m128d c = _mm_setzero_pd(), d = c;
    for (int32_t k = 0; k < OnsetPoints; k += 2) {
        const __m128d x = _mm_loadu_pd(C + k), y = _mm_loadu_pd(D + k);
        c = _mm_add_pd(c, _mm_mul_pd(x, x));
        d = _mm_add_pd(d, _mm_mul_pd(y, y));
    }
    EnergyC = _mm_cvtsd_f64(c) + _mm_cvtsd_f64(_mm_unpackhi_pd(c, c));
    EnergyD = _mm_cvtsd_f64(d) + _mm_cvtsd_f64(_mm_unpackhi_pd(d, d));
}

} // namespace

void TSoundSource::InitAnalysis()
{
    // The onset smoothing window rises and falls by 3 % a tap.
    for (int i = 0; i < WindowTaps; ++i)
        Window_[i] = i < WindowTaps / 2 ? std::pow(1.03, i) : std::pow(1.03, WindowTaps - i);
    Mono_.assign(BlockFramesConst, 0);
    Onset_.assign(OnsetPoints, 0);
    Smoothed_.assign(OnsetPoints + 1, 0.0);
    Comb_.assign(OnsetPoints + 1, 0.0);
    ChosenComb_.assign(OnsetPoints + 1, 0.0);
    LowPass_ = std::make_unique<TIIRFilter>();
    LowPass_->SetFilter(true, 215.0f);
    HighPass_ = std::make_unique<TIIRFilter>();
    HighPass_->SetFilter(false, 132.0f);
    Equalizer = std::make_unique<TFFTFilter>();
}

double TSoundSource::GetBPM() const
{
    if (SeekRequested.load())
        return 0.0;
    TReaderGuard guard(*this);
    const TSongBlock *b = Block(PositionFrames() / BlockFramesConst);
    if (!b)
        return 0.0;
    const double tempo = b->Analysed.load(std::memory_order_acquire) ? b->Tempo : 0.0;
    return tempo <= 1.0 ? 120.0 : tempo;
}

bool TSoundSource::AnalysisCancelled() const
{
    return LoadRequested.load(std::memory_order_relaxed) || SeekRequested.load(std::memory_order_relaxed);
}

// On the loader thread. A new song or a jump stops the analysis of a block that is no
// longer wanted; it stays unanalysed and is taken up again when needed.
void TSoundSource::AnalyseBlock(int32_t Index)
{
    if (Index < 0 || Index >= BlockCount.load())
        return;
    // Only this thread frees blocks, so the block stays while we work on it.
    TSongBlock *blk = Block(Index);
    if (!blk || blk->Analysed.load(std::memory_order_acquire))
        return;
    int16_t *m = Mono_.data();
    for (int32_t k = 0; k < BlockFramesConst; ++k)
        m[k] = static_cast<int16_t>((blk->Samples[2 * k] + blk->Samples[2 * k + 1]) / 2);

    for (int32_t p = 0; p < PointsPerBlockConst; ++p) {
        const int32_t from = RoundHalfEven(p * 220.5);
        int32_t s = 0;
        for (int32_t j = 0; j < 110; ++j)
            s += std::abs(static_cast<int32_t>(m[from + 2 * j]));
        blk->Envelope[p] = static_cast<int16_t>(std::min(RoundHalfEven(s / 110.25), 32767));
    }

    for (int32_t i = 0; i < BlockFramesConst / StretchSamples; ++i) {
        if (AnalysisCancelled())
            return;
        TIIRFilter::ProcessBlockPair(*LowPass_, *HighPass_, m + i * StretchSamples);
    }

    for (int32_t i = 0; i < OnsetPoints - 1; ++i) {
        const double x = i * FramesPerOnsetPoint;
        const int32_t j = static_cast<int32_t>(std::floor(x));
        const double f = x - j;
        Onset_[i] = static_cast<int16_t>(RoundHalfEven((1 - f) * m[j] + f * m[j + 1]));
    }
    Onset_[OnsetPoints - 1] = m[BlockFramesConst - 1];

    if (AnalysisCancelled())
        return;
    AnalyseTempo(Index, *blk);
    blk->Analysed.store(1, std::memory_order_release);
}

double TSoundSource::Comb(int32_t P, std::vector<double> &Out) const
{
    RunComb(Smoothed_.data(), P, Out.data());
    return CombEnergy(Out.data());
}

void TSoundSource::AnalyseTempo(int32_t Index, TSongBlock &Block)
{
    const int32_t N = OnsetPoints;
    const TTempoRange &range = SlowRange.load() ? SlowRangeTable : NormalRange;

    // Onset function: the rectified rise of the smoothed magnitude.
    std::vector<double> &S = Smoothed_;
    std::vector<double> &D = Comb_; // a scratch until the combs run
    // The magnitude, then its smoothing. Four partial sums keep the adder busy; the
    // window's 300 taps are summed in a fixed order, so the result does not depend on
    // the machine.
    std::vector<double> &G = ChosenComb_; // a scratch until the chosen comb is kept
    for (int32_t k = 0; k < N; ++k)
        G[k] = std::abs(static_cast<double>(Onset_[k]));
    const double *w = Window_.data();
    const auto smooth = [&](int32_t k) {
        const int32_t taps = std::min(k + 1, WindowTaps);
        const double *g = G.data() + k;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int32_t i = 0;
        for (; i + 4 <= taps; i += 4) {
            s0 += g[-i] * w[i];
            s1 += g[-i - 1] * w[i + 1];
            s2 += g[-i - 2] * w[i + 2];
            s3 += g[-i - 3] * w[i + 3];
        }
        for (; i < taps; ++i)
            s0 += g[-i] * w[i];
        D[k] = (s0 + s1) + (s2 + s3);
    };
    int32_t at = 0;
    for (; at < WindowTaps - 1; ++at)
        smooth(at);
    // With the whole window in reach, two neighbouring points are summed side by side in
    // the two halves of the SSE2 registers, each in exactly the order above.
    static_assert(WindowTaps % 4 == 0);
    __m128d wide[WindowTaps]; // each tap in both halves
    for (int32_t i = 0; i < WindowTaps; ++i)
        wide[i] = _mm_set1_pd(w[i]);
    for (; at + 2 <= N; at += 2) {
        const double *g = G.data() + at;
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int32_t i = 0; i < WindowTaps; i += 4) {
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(g - i), wide[i]));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(g - i - 1), wide[i + 1]));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(g - i - 2), wide[i + 2]));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(g - i - 3), wide[i + 3]));
        }
        _mm_storeu_pd(D.data() + at, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
    }
    for (; at < N; ++at)
        smooth(at);
    D[N] = 0.0;
    for (int32_t k = 0; k < N; ++k) {
        const double d = D[k + 1] - D[k];
        S[k] = d >= 0 ? d : 0.0;
    }
    S[N] = 0.0;

    // Energy of every whole tempo of the range.
    struct TEntry {
        double Energy = 0.0;
        int32_t Tempo = 0;
    };
    TEntry table[HistogramHigh - HistogramLow + 1];
    // Until the chosen comb is kept, its array is a second comb output: the combs run
    // two at a time.
    double *const out[2] = {Comb_.data(), ChosenComb_.data()};
    const auto combs = [&](int32_t P, int32_t Q, double &EnergyP, double &EnergyQ) {
        RunComb(S.data(), P, out[0]);
        RunComb(S.data(), Q, out[1]);
        CombEnergies(out[0], out[1], EnergyP, EnergyQ);
    };
    const auto periodOf = [](int32_t tempo) { return RoundHalfEven(OnsetPointsPerMinute / tempo); };
    int32_t tempo = range.From;
    for (; tempo + 1 <= range.To; tempo += 2) {
        TEntry &e = table[tempo - HistogramLow], &f = table[tempo + 1 - HistogramLow];
        e.Tempo = tempo;
        f.Tempo = tempo + 1;
        combs(periodOf(tempo), periodOf(tempo + 1), e.Energy, f.Energy);
    }
    for (; tempo <= range.To; ++tempo)
        table[tempo - HistogramLow] = {Comb(periodOf(tempo), Comb_), tempo};
    constexpr int32_t Entries = HistogramHigh - HistogramLow + 1;
    for (int32_t i = 0; i < Entries - 1; ++i)
        for (int32_t j = i + 1; j < Entries; ++j)
            if (table[j].Energy > table[i].Energy)
                std::swap(table[i], table[j]);

    // Candidates: the strongest tempo, then every one not within 14 % of a slower one.
    double cand[Entries];
    int32_t candidates = 0;
    cand[candidates++] = table[0].Tempo;
    for (int32_t i = 1; i < Entries; ++i) {
        const double x = table[i].Tempo;
        if (x == 0)
            continue; // outside the measured range
        bool dropped = false;
        for (int32_t c = 0; c < candidates && !dropped; ++c) {
            const double hi = std::max(cand[c], x), lo = std::min(cand[c], x);
            dropped = lo > 0 && hi / lo < 1.14 && cand[c] < range.Bound;
        }
        if (!dropped && x < range.Bound)
            cand[candidates++] = x;
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto &pr : pairs)
        if (pr[1] < candidates && std::min(candidates, 3) > pr[1] && cand[pr[0]] >= range.SwapBound &&
            cand[pr[1]] < range.SwapBound)
            std::swap(cand[pr[0]], cand[pr[1]]);

    double best = cand[0];
    if (candidates > 1 && std::abs(cand[1] * (4.0 / 3.0) - best) < 2)
        best = cand[1];
    if (candidates > 1 && cand[1] != best && std::abs(cand[1] - SongBPM.load()) < 3 && HistogramMax.load() > 2)
        best = cand[1];
    if (BPMLocked.load())
        best = StoredBPM.load();
    if (std::abs(best) < 70)
        best = 160;

    // Fine search over the periods around the chosen tempo.
    int32_t winner = 0;
    double winnerEnergy = -1.0;
    const auto consider = [&](int32_t P, double e) {
        if (e >= winnerEnergy) {
            winnerEnergy = e;
            winner = P;
        }
    };
    const int32_t lastPeriod = RoundHalfEven(OnsetPointsPerMinute / (best - 1));
    int32_t period = RoundHalfEven(OnsetPointsPerMinute / (best + 1)) - 1;
    for (; period + 1 <= lastPeriod; period += 2) {
        double e, f;
        combs(period, period + 1, e, f);
        consider(period, e);
        consider(period + 1, f);
    }
    for (; period <= lastPeriod; ++period)
        consider(period, Comb(period, Comb_));

    if (winner < ShortestTrustedPeriod) {
        // Too fast to trust: the previous block's measure holds.
        const TSongBlock *prev = Index > 0 ? this->Block(Index - 1) : &Block;
        if (prev && prev != &Block && prev->Analysed.load(std::memory_order_acquire)) {
            Block.Tempo = prev->Tempo;
            Block.CombPeriod = prev->CombPeriod;
        } else {
            Block.Tempo = 0.0;
            Block.CombPeriod = 0;
        }
    } else {
        const double tempo = OnsetPointsPerMinute / winner;
        Block.Tempo = tempo;
        Block.CombPeriod = winner;
        const int32_t whole = RoundHalfEven(tempo);
        if (tempo < 150 && whole >= HistogramLow && whole <= HistogramHigh) {
            Histogram[whole - HistogramLow].fetch_add(1);
            int32_t top = HistogramLow, topCount = Histogram[0].load();
            for (int32_t t = HistogramLow + 1; t <= HistogramHigh; ++t)
                if (Histogram[t - HistogramLow].load() > topCount) {
                    topCount = Histogram[t - HistogramLow].load();
                    top = t;
                }
            HistogramMax = topCount;
            SongBPM = top;
        }
    }

    // Beat phase and curve from the winning comb.
    std::vector<double> &C = ChosenComb_;
    Comb(winner, C);
    const int32_t P = winner;
    int32_t k = 0;
    double peak = C[1000];
    for (int32_t i = 1001; i <= N - 1001; ++i)
        if (C[i] > peak) {
            peak = C[i];
            k = i;
        }
    peak = C[k];
    // The best-fitting beat grid near the peak; indices outside the comb are left out.
    const int32_t s0 = k % P;
    int32_t phaseStart = s0;
    double phaseSum = 0.0;
    for (int32_t s = s0 - 25; s <= s0 + 25 + P / 2; ++s) {
        double sum = 0.0;
        for (int32_t i = 0; i <= 8; ++i) {
            const int64_t at = static_cast<int64_t>(s) + static_cast<int64_t>(i) * P;
            if (at >= 0 && at < N)
                sum += C[at];
        }
        if (sum > phaseSum) {
            phaseSum = sum;
            phaseStart = s;
        }
    }
    const int32_t phase = ((phaseStart % P) + P) % P;
    if (peak < CarriedNormaliser_)
        peak = CarriedNormaliser_;
    else
        CarriedNormaliser_ = peak;
    const double norm = peak == 0.0 ? 1.0 : peak;
    Block.PhaseOffset = phase % 10;

    // The curve runs 0..55; 56 marks a beat. Larger values would read as marks or as
    // the display's marker codes.
    auto curve = [&](double v) {
        return static_cast<int16_t>(std::clamp(RoundHalfEven(55.0 * v / norm), 0, 55));
    };
    for (int32_t p = 0; p < PointsPerBlockConst; ++p) {
        if (P >= ShortestTrustedPeriod) {
            const int32_t r = (((10 * p + 9 - phase) % P) + P) % P;
            Block.BeatCurve[p] = r <= 9 ? static_cast<int16_t>(BeatMark) : curve(C[10 * p]);
        } else {
            Block.BeatCurve[p] = curve(S[10 * p]);
        }
    }
}

void TSoundSource::BeatInfo(int32_t &PositionOut, int32_t &BeatLengthOut, double &PhaseOut) const
{
    TReaderGuard guard(*this);
    const int32_t position = PositionFrames();
    const double bpm = GetBPM();
    const int32_t L = bpm == 0.0 ? 22050 : RoundHalfEven(FramesPerMinute / bpm);
    const int64_t n = static_cast<int64_t>(LastFrame.load()) * 2 / 441;
    const int64_t l = static_cast<int64_t>(L) * 2 / 441;
    const int64_t here = static_cast<int64_t>(position) * 2 / 441;
    const int64_t s = std::min(n, here + 17);
    const int64_t e = std::min(n, l * 4 / 3 + s);
    const int64_t ref = std::min(n * 10, here * 10 + 170);
    int64_t mark = ref;
    for (int64_t p = std::max<int64_t>(s, 0); p <= e; ++p) {
        const TSongBlock *b = Block(static_cast<int32_t>(p / PointsPerBlockConst));
        if (!b)
            break;
        if (b->Analysed.load(std::memory_order_acquire) && b->BeatCurve[p % PointsPerBlockConst] == BeatMark) {
            mark = p * 10 + b->PhaseOffset;
            break;
        }
    }
    const int64_t beatPoints = static_cast<int64_t>(L) * 20 / 441;
    double phase = beatPoints == 0 ? 0.0 : 1.0 - static_cast<double>(mark - ref) / beatPoints;
    phase = std::clamp(phase, 0.0, 1.0);
    if (ActualSpeed.load() < 0)
        phase = 1.0 - phase;
    PositionOut = position;
    BeatLengthOut = L;
    PhaseOut = phase;
}
