#include "engine/QORIIRfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

TIIRFilter *IIRFilterA = nullptr;
TIIRFilter *IIRFilterB = nullptr;

void QORIIRfilterInit()
{
    if (!IIRFilterA)
        IIRFilterA = new TIIRFilter();
    if (!IIRFilterB)
        IIRFilterB = new TIIRFilter();
}

void QORIIRfilterDone()
{
    delete IIRFilterB;
    IIRFilterB = nullptr;
    delete IIRFilterA;
    IIRFilterA = nullptr;
}

namespace {

constexpr double kRate = 44100.0;
constexpr int kPoles = 6;
constexpr double kRipplePercent = 0.5;
// The three stages pass the pass band with a factor of about 6.54 at every cut-off;
// dividing by 6 leaves the filter's familiar slight lift (about 1.09).
constexpr double kOutputDivisor = 6.0;

// cvtsd2si rounds by the current rounding mode, halves to even in the default one: the
// program's one rounding rule, without the library call that would make the compiler
// spill the filter's histories out of their registers at every sample.
inline int16_t ToSample(double y)
{
    const double v = y / kOutputDivisor;
    if (!(v == v))
        return 0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32767.0) // never -32768, so the result can be negated safely
        return -32767;
    return static_cast<int16_t>(_mm_cvtsd_si32(_mm_set_sd(v)));
}

// ToSample for two values at once (cvtpd2dq rounds as cvtsd2si does).
inline __m128i ToSamples(__m128d y)
{
    __m128d v = _mm_div_pd(y, _mm_set1_pd(kOutputDivisor));
    v = _mm_and_pd(v, _mm_cmpord_pd(v, v)); // NaN gives 0
    v = _mm_max_pd(_mm_min_pd(v, _mm_set1_pd(32767.0)), _mm_set1_pd(-32767.0));
    return _mm_cvtpd_epi32(v);
}

// The high-pass of a pair runs this many samples behind the low-pass, far enough that
// the low-pass output it takes was finished several samples earlier and never holds
// up the two lanes' shared arithmetic.
constexpr int32_t kPairLag = 32;

} // namespace

TIIRFilter::TIIRFilter() = default;

void TIIRFilter::SetFilter(bool LowPass, float CutOffHz)
{
    FSetting.store(Pack(TSetting{CutOffHz, LowPass ? 0.0f : 1.0f}), std::memory_order_relaxed);
    FDirty.store(true, std::memory_order_release);
}

void TIIRFilter::ClearHistories()
{
    std::memset(FInHistory, 0, sizeof FInHistory);
    std::memset(FOutHistory, 0, sizeof FOutHistory);
}

// Chebyshev design by the bilinear transform of each pole pair, then mapped from the
// 0.5 rad/sample prototype to the wanted cut-off (low-pass to low- or high-pass).
void TIIRFilter::Design(const TSetting &s)
{
    const double fc = s.cutOff / kRate;
    const bool highPass = s.mode != 0.0f;
    const double pi = 3.14159265358979323846;
    for (int p = 1; p <= 3; ++p) {
        double rp = -std::cos(pi / (2.0 * kPoles) + (p - 1) * pi / kPoles);
        double ip = std::sin(pi / (2.0 * kPoles) + (p - 1) * pi / kPoles);

        const double es = std::sqrt(std::pow(100.0 / (100.0 - kRipplePercent), 2.0) - 1.0);
        const double vx = (1.0 / kPoles) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) + 1.0));
        double kx = (1.0 / kPoles) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) - 1.0));
        kx = std::cosh(kx);
        rp = rp * std::sinh(vx) / kx;
        ip = ip * std::cosh(vx) / kx;

        const double t = 2.0 * std::tan(0.5);
        const double w = 2.0 * pi * fc;
        const double m = rp * rp + ip * ip;
        double d = 4.0 - 4.0 * rp * t + m * t * t;
        const double x0 = t * t / d;
        const double x1 = 2.0 * t * t / d;
        const double x2 = t * t / d;
        const double y1 = (8.0 - 2.0 * m * t * t) / d;
        const double y2 = (-4.0 - 4.0 * rp * t - m * t * t) / d;

        const double k = highPass ? -std::cos(w / 2.0 + 0.5) / std::cos(w / 2.0 - 0.5)
                                  : std::sin(0.5 - w / 2.0) / std::sin(0.5 + w / 2.0);
        d = 1.0 + y1 * k - y2 * k * k;
        double a0 = (x0 - x1 * k + x2 * k * k) / d;
        double a1 = (-2.0 * x0 * k + x1 + x1 * k * k - 2.0 * x2 * k) / d;
        double a2 = (x0 * k * k - x1 * k + x2) / d;
        double b1 = (2.0 * k + y1 + y1 * k * k - 2.0 * y2 * k) / d;
        double b2 = (-k * k - y1 * k + y2) / d;
        if (highPass) {
            a1 = -a1;
            b1 = -b1;
        }
        float *c = FCoefficients[p - 1];
        c[cA0] = static_cast<float>(a0);
        c[cA1] = static_cast<float>(a1);
        c[cA2] = static_cast<float>(a2);
        c[cB1] = static_cast<float>(b1);
        c[cB2] = static_cast<float>(b2);
    }
}

bool TIIRFilter::PrepareBlock()
{
    if (FDirty.exchange(false, std::memory_order_acquire)) {
        const TSetting s = Setting();
        FOff = s.cutOff == -1.0f;
        if (FOff)
            ClearHistories();
        else
            Design(s);
    }
    return FOff;
}

// Each sample runs through all three stages before the next is read: the stages'
// recursions then overlap in the processor instead of each waiting out its own chain
// over the whole block, and the histories stay in registers. The arithmetic is the
// stage equation's as it stands: single-precision samples and histories (held here
// widened to double, which is exact), the five products summed in double in the order
// written, each stage's output rounded to single precision.
void TIIRFilter::RunStages(int ch, int16_t *samples, int32_t stride, int32_t n)
{
    double c[3][5], x1[3], x2[3], y1[3], y2[3];
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 5; ++k)
            c[s][k] = FCoefficients[s][k];
        x1[s] = FInHistory[ch][s][0];
        x2[s] = FInHistory[ch][s][1];
        y1[s] = FOutHistory[ch][s][0];
        y2[s] = FOutHistory[ch][s][1];
    }
    for (int32_t i = 0; i < n; ++i) {
        int16_t &sample = samples[static_cast<int64_t>(i) * stride];
        double x = sample;
        for (int s = 0; s < 3; ++s) {
            const double y = static_cast<float>(c[s][cA0] * x + c[s][cA1] * x1[s] + c[s][cA2] * x2[s] +
                                                c[s][cB1] * y1[s] + c[s][cB2] * y2[s]);
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            x = y;
        }
        sample = ToSample(x);
    }
    for (int s = 0; s < 3; ++s) {
        FInHistory[ch][s][0] = static_cast<float>(x1[s]);
        FInHistory[ch][s][1] = static_cast<float>(x2[s]);
        FOutHistory[ch][s][0] = static_cast<float>(y1[s]);
        FOutHistory[ch][s][1] = static_cast<float>(y2[s]);
    }
}

// The same stage arithmetic for two independent sequences at once, one in each half of
// the SSE2 registers: it needs half the instructions of two scalar runs.
bool TIIRFilter::RunStagesPaired(const TLane &A, const TLane &B, int32_t stride, int32_t n, int16_t AFirst)
{
    if (n < 3) {
        A.Filter->RunStages(A.Channel, A.Samples, stride, n);
        B.Filter->RunStages(B.Channel, B.Samples, stride, n);
        for (int32_t i = 0; i < n; ++i)
            if (A.Samples[static_cast<int64_t>(i) * stride] != AFirst)
                return true;
        return false;
    }
    __m128d c[3][5], x1[3], x2[3], y1[3], y2[3];
    const float(&inA)[3][2] = A.Filter->FInHistory[A.Channel], (&outA)[3][2] = A.Filter->FOutHistory[A.Channel];
    const float(&inB)[3][2] = B.Filter->FInHistory[B.Channel], (&outB)[3][2] = B.Filter->FOutHistory[B.Channel];
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 5; ++k)
            c[s][k] = _mm_setr_pd(A.Filter->FCoefficients[s][k], B.Filter->FCoefficients[s][k]);
        x1[s] = _mm_setr_pd(inA[s][0], inB[s][0]);
        x2[s] = _mm_setr_pd(inA[s][1], inB[s][1]);
        y1[s] = _mm_setr_pd(outA[s][0], outB[s][0]);
        y2[s] = _mm_setr_pd(outA[s][1], outB[s][1]);
    }
    // One stage's step; the histories advance.
    const auto stage = [&](int s, __m128d x) {
        __m128d sum = _mm_add_pd(_mm_mul_pd(c[s][cA0], x), _mm_mul_pd(c[s][cA1], x1[s]));
        sum = _mm_add_pd(sum, _mm_mul_pd(c[s][cA2], x2[s]));
        sum = _mm_add_pd(sum, _mm_mul_pd(c[s][cB1], y1[s]));
        sum = _mm_add_pd(sum, _mm_mul_pd(c[s][cB2], y2[s]));
        const __m128d y = _mm_cvtps_pd(_mm_cvtpd_ps(sum)); // rounded to single precision
        x2[s] = x1[s];
        x1[s] = x;
        y2[s] = y1[s];
        y1[s] = y;
        return y;
    };
    const auto input = [&](int32_t i) {
        const int64_t at = static_cast<int64_t>(i) * stride;
        return _mm_cvtepi32_pd(_mm_setr_epi32(A.Samples[at], B.Samples[at], 0, 0));
    };
    int varied = 0;
    const auto output = [&](int32_t i, __m128d y) {
        const int64_t at = static_cast<int64_t>(i) * stride;
        const __m128i out = ToSamples(y);
        const auto a = static_cast<int16_t>(_mm_cvtsi128_si32(out));
        varied |= a != AFirst;
        A.Samples[at] = a;
        B.Samples[at] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
    };
    // Skewed by a sample from stage to stage: in one turn the first stage takes sample
    // i, the second the first's output for i - 1, the third the second's for i - 2, and
    // sample i - 3 is written out. A turn's steps then do not wait on one another, only
    // on the turn before, which keeps the processor's window from filling up with steps
    // that wait for a whole sample's chain.
    __m128d z1 = stage(0, input(0));
    __m128d z2 = stage(1, z1);
    z1 = stage(0, input(1));
    __m128d z3 = stage(2, z2);
    z2 = stage(1, z1);
    z1 = stage(0, input(2));
    for (int32_t i = 3; i < n; ++i) {
        const __m128d x = input(i);
        output(i - 3, z3);
        z3 = stage(2, z2);
        z2 = stage(1, z1);
        z1 = stage(0, x);
    }
    output(n - 3, z3);
    z3 = stage(2, z2);
    z2 = stage(1, z1);
    output(n - 2, z3);
    z3 = stage(2, z2);
    output(n - 1, z3);
    float(&inAw)[3][2] = A.Filter->FInHistory[A.Channel], (&outAw)[3][2] = A.Filter->FOutHistory[A.Channel];
    float(&inBw)[3][2] = B.Filter->FInHistory[B.Channel], (&outBw)[3][2] = B.Filter->FOutHistory[B.Channel];
    for (int s = 0; s < 3; ++s) {
        const auto store = [](float(&to)[3][2], float(&toB)[3][2], int s, int k, __m128d v) {
            to[s][k] = static_cast<float>(_mm_cvtsd_f64(v));
            toB[s][k] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
        };
        store(inAw, inBw, s, 0, x1[s]);
        store(inAw, inBw, s, 1, x2[s]);
        store(outAw, outBw, s, 0, y1[s]);
        store(outAw, outBw, s, 1, y2[s]);
    }
    return varied != 0;
}

// A filter driven unstable (a wild setting) must not stay poisoned: at the end of a
// block a stage that ended on an infinite or undefined output starts again from rest,
// rather than output nothing for ever.
void TIIRFilter::SettleHistories(int ch)
{
    for (int s = 0; s < 3; ++s)
        if (!std::isfinite(FOutHistory[ch][s][0]) || !std::isfinite(FOutHistory[ch][s][1]))
            FInHistory[ch][s][0] = FInHistory[ch][s][1] = FOutHistory[ch][s][0] = FOutHistory[ch][s][1] = 0.0f;
}

// Runs on the audio thread: no allocation, no lock.
void TIIRFilter::Process(int16_t *Buffer, int32_t Bytes)
{
    if (PrepareBlock() || !Buffer || Bytes < 4)
        return;
    int32_t frames = Bytes / 4;
    while (frames > 0) {
        const int32_t n = frames < MaxBlock ? frames : MaxBlock;
        bool constant = true;
        for (int32_t i = 1; i < n && constant; ++i)
            constant = Buffer[2 * i] == Buffer[0];
        if (!constant) {
            RunStagesPaired({this, 0, Buffer}, {this, 1, Buffer + 1}, 2, n, 0);
            SettleHistories(0);
            SettleHistories(1);
        }
        Buffer += 2 * n;
        frames -= n;
    }
}

void TIIRFilter::ProcessBlock(int16_t *Buffer)
{
    if (PrepareBlock() || !Buffer)
        return;
    bool constant = true;
    for (int32_t i = 1; i < MaxBlock && constant; ++i)
        constant = Buffer[i] == Buffer[0];
    if (constant)
        return;
    RunStages(0, Buffer, 1, MaxBlock);
    SettleHistories(0);
}

// The two filters share the pass over the block: the second runs kPairLag samples
// behind the first, in the other half of the registers, on the first's finished output.
void TIIRFilter::ProcessBlockPair(TIIRFilter &First, TIIRFilter &Second, int16_t *Buffer)
{
    const bool firstOff = First.PrepareBlock(), secondOff = Second.PrepareBlock();
    if (firstOff || secondOff || !Buffer) {
        First.ProcessBlock(Buffer);
        Second.ProcessBlock(Buffer);
        return;
    }
    bool constant = true;
    for (int32_t i = 1; i < MaxBlock && constant; ++i)
        constant = Buffer[i] == Buffer[0];
    if (constant)
        return; // left alone by the first, so by the second as well
    float savedIn[3][2], savedOut[3][2];
    std::memcpy(savedIn, Second.FInHistory[0], sizeof savedIn);
    std::memcpy(savedOut, Second.FOutHistory[0], sizeof savedOut);

    First.RunStages(0, Buffer, 1, kPairLag);
    const int16_t first = Buffer[0];
    bool varied = false;
    for (int32_t i = 1; i < kPairLag; ++i)
        varied = varied || Buffer[i] != first;
    varied = RunStagesPaired({&First, 0, Buffer + kPairLag}, {&Second, 0, Buffer}, 1, MaxBlock - kPairLag, first) ||
             varied;
    First.SettleHistories(0);
    if (!varied) {
        // The first filter's output is constant, which the second leaves alone: undo the
        // second's share of the pass.
        std::memcpy(Second.FInHistory[0], savedIn, sizeof savedIn);
        std::memcpy(Second.FOutHistory[0], savedOut, sizeof savedOut);
        std::fill(Buffer, Buffer + MaxBlock, first);
        return;
    }
    Second.RunStages(0, Buffer + MaxBlock - kPairLag, 1, kPairLag);
    Second.SettleHistories(0);
}
