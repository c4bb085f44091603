#include "engine/QORIIRfilter.h"

#include "common/Rounding.h"

#include <cmath>
#include <cstring>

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

inline int16_t ToSample(double y)
{
    const double v = y / kOutputDivisor;
    if (!(v == v))
        return 0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32767.0) // never -32768, so the result can be negated safely
        return -32767;
    return static_cast<int16_t>(RoundHalfEven(v));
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
    std::memset(FWork, 0, sizeof FWork);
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

void TIIRFilter::RunStages(int ch, const int16_t *src, int32_t stride, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        FWork[i] = static_cast<float>(src[static_cast<int64_t>(i) * stride]);
    for (int stage = 0; stage < 3; ++stage) {
        const float *c = FCoefficients[stage];
        float x1 = FInHistory[ch][stage][0], x2 = FInHistory[ch][stage][1];
        float y1 = FOutHistory[ch][stage][0], y2 = FOutHistory[ch][stage][1];
        for (int32_t i = 0; i < n; ++i) {
            const float x = FWork[i];
            const float y = static_cast<float>(static_cast<double>(c[cA0]) * x + static_cast<double>(c[cA1]) * x1 +
                                               static_cast<double>(c[cA2]) * x2 + static_cast<double>(c[cB1]) * y1 +
                                               static_cast<double>(c[cB2]) * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            FWork[i] = y;
        }
        // A filter driven unstable (a wild setting) must not stay poisoned: start again
        // from rest rather than output nothing for ever.
        if (!std::isfinite(y1) || !std::isfinite(y2)) {
            x1 = x2 = y1 = y2 = 0.0f;
        }
        FInHistory[ch][stage][0] = x1;
        FInHistory[ch][stage][1] = x2;
        FOutHistory[ch][stage][0] = y1;
        FOutHistory[ch][stage][1] = y2;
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
            for (int ch = 0; ch < 2; ++ch) {
                RunStages(ch, Buffer + ch, 2, n);
                for (int32_t i = 0; i < n; ++i)
                    Buffer[2 * i + ch] = ToSample(FWork[i]);
            }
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
    for (int32_t i = 0; i < MaxBlock; ++i)
        Buffer[i] = ToSample(FWork[i]);
}
