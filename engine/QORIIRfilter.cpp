#include "engine/QORIIRfilter.h"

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

} // namespace

TIIRFilter::TIIRFilter() = default;

void TIIRFilter::SetFilter(bool LowPass, float CutOffHz)
{
    FSetting.store(TSetting{CutOffHz, LowPass ? 0.0f : 1.0f}, std::memory_order_relaxed);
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
        const TSetting s = FSetting.load(std::memory_order_relaxed);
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
        // A filter driven unstable (a wild setting) must not stay poisoned: start again
        // from rest rather than output nothing for ever.
        if (!std::isfinite(y1[s]) || !std::isfinite(y2[s]))
            x1[s] = x2[s] = y1[s] = y2[s] = 0.0;
        FInHistory[ch][s][0] = static_cast<float>(x1[s]);
        FInHistory[ch][s][1] = static_cast<float>(x2[s]);
        FOutHistory[ch][s][0] = static_cast<float>(y1[s]);
        FOutHistory[ch][s][1] = static_cast<float>(y2[s]);
    }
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
            for (int ch = 0; ch < 2; ++ch)
                RunStages(ch, Buffer + ch, 2, n);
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
}
