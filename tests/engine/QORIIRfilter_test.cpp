#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <vector>

#include "engine/QORIIRfilter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The designed response: the 6-pole, 0.5 % ripple Chebyshev of the cut-off filter,
// from its pole positions through the bilinear transform and the low/high-pass mapping,
// evaluated as the cascade's gain at f, divided by the filter's output divisor 6.
double DesignedGain(bool lowPass, double cutOffHz, double f)
{
    const double fc = cutOffHz / 44100.0, w = 2 * kPi * fc;
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / 44100.0);
    std::complex<double> h = 1.0;
    for (int p = 1; p <= 3; ++p) {
        double rp = -std::cos(kPi / 12 + (p - 1) * kPi / 6), ip = std::sin(kPi / 12 + (p - 1) * kPi / 6);
        const double es = std::sqrt(std::pow(100.0 / 99.5, 2) - 1);
        const double vx = std::asinh(1 / es) / 6, kx = std::cosh(std::acosh(1 / es) / 6);
        rp = rp * std::sinh(vx) / kx;
        ip = ip * std::cosh(vx) / kx;
        const double t = 2 * std::tan(0.5), m = rp * rp + ip * ip, d = 4 - 4 * rp * t + m * t * t;
        const double x0 = t * t / d, x1 = 2 * t * t / d, x2 = t * t / d;
        const double y1 = (8 - 2 * m * t * t) / d, y2 = (-4 - 4 * rp * t - m * t * t) / d;
        const double k = lowPass ? std::sin(0.5 - w / 2) / std::sin(0.5 + w / 2)
                                 : -std::cos(w / 2 + 0.5) / std::cos(w / 2 - 0.5);
        const double dd = 1 + y1 * k - y2 * k * k;
        const double a0 = (x0 - x1 * k + x2 * k * k) / dd;
        double a1 = (-2 * x0 * k + x1 + x1 * k * k - 2 * x2 * k) / dd;
        const double a2 = (x0 * k * k - x1 * k + x2) / dd;
        double b1 = (2 * k + y1 + y1 * k * k - 2 * y2 * k) / dd;
        const double b2 = (-k * k - y1 * k + y2) / dd;
        if (!lowPass) {
            a1 = -a1;
            b1 = -b1;
        }
        h *= (a0 + a1 * z1 + a2 * z1 * z1) / (1.0 - b1 * z1 - b2 * z1 * z1);
    }
    return std::abs(h) / 6.0;
}

std::vector<int16_t> StereoSine(double f, double amplitude, int frames)
{
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * f * i / 44100.0)));
        v[2 * i] = s;
        v[2 * i + 1] = static_cast<int16_t>(-s);
    }
    return v;
}

// Amplitude of the f component over the last `count` samples (stride apart), which
// hold whole periods of f.
double Amplitude(const std::vector<int16_t> &v, int stride, int offset, int count, double f)
{
    double a = 0, b = 0;
    const int first = static_cast<int>(v.size()) / stride - count;
    for (int i = first; i < first + count; ++i) {
        const double x = v[static_cast<size_t>(i) * stride + offset];
        a += x * std::sin(2 * kPi * f * i / 44100.0);
        b += x * std::cos(2 * kPi * f * i / 44100.0);
    }
    return 2.0 * std::sqrt(a * a + b * b) / count;
}

void ProcessInChunks(TIIRFilter &filter, std::vector<int16_t> &v, int frames)
{
    for (size_t at = 0; at < v.size(); at += 2 * static_cast<size_t>(frames)) {
        const size_t n = std::min(v.size() - at, 2 * static_cast<size_t>(frames));
        filter.Process(v.data() + at, static_cast<int32_t>(n * 2));
    }
}

} // namespace

TEST(TIIRFilter, StereoResponseFollowsTheDesign)
{
    struct Case {
        bool set, lowPass;
        float cutOff;
        double f;
    };
    const Case cases[] = {
        {false, true, 19000, 1000}, // a new filter: 19000 Hz low-pass, a lift of about 1.09
        {true, true, 1000, 200},    {true, true, 1000, 1000}, {true, true, 1000, 1500},
        {true, true, 1000, 3000},   {true, false, 1000, 500}, {true, false, 1000, 1000},
        {true, false, 1000, 5000},  {true, false, 8000, 12000}, {true, true, 300, 100},
    };
    for (const auto &c : cases) {
        TIIRFilter filter;
        if (c.set)
            filter.SetFilter(c.lowPass, c.cutOff);
        const double amplitude = 8000;
        auto v = StereoSine(c.f, amplitude, 3 * 44100);
        ProcessInChunks(filter, v, 2205);
        const double expected = amplitude * DesignedGain(c.lowPass, c.cutOff, c.f);
        const double tolerance = 0.002 * expected + 1.0; // rounding to 16 bits
        EXPECT_NEAR(Amplitude(v, 2, 0, 44100, c.f), expected, tolerance)
            << (c.lowPass ? "low" : "high") << "-pass " << c.cutOff << " Hz at " << c.f << " Hz";
        EXPECT_NEAR(Amplitude(v, 2, 1, 44100, c.f), expected, tolerance) << "right channel";
    }
    EXPECT_NEAR(DesignedGain(true, 19000, 1000), 1.0898, 0.0005);
}

TEST(TIIRFilter, EnvelopeBlocksFollowTheDesign)
{
    // The BPM detection's two filters over a mono envelope, in fixed blocks.
    struct Case {
        bool lowPass;
        float cutOff;
        double f;
    };
    for (const Case &c : {Case{true, 215, 100}, Case{true, 215, 400}, Case{false, 132, 300}, Case{false, 132, 90}}) {
        TIIRFilter filter;
        filter.SetFilter(c.lowPass, c.cutOff);
        std::vector<int16_t> v(10 * TIIRFilter::MaxBlock);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(std::lrint(9000 * std::sin(2 * kPi * c.f * static_cast<double>(i) / 44100.0)));
        for (size_t at = 0; at < v.size(); at += TIIRFilter::MaxBlock)
            filter.ProcessBlock(v.data() + at);
        const double expected = 9000 * DesignedGain(c.lowPass, c.cutOff, c.f);
        EXPECT_NEAR(Amplitude(v, 1, 0, 44100, c.f), expected, 0.002 * expected + 1.0) << c.cutOff << " Hz at " << c.f;
    }
}

TEST(TIIRFilter, OffPassesEverythingAndRestartsFromRest)
{
    auto input = StereoSine(3000, 20000, 4000);
    TIIRFilter filter;
    filter.SetFilter(true, 500);
    auto first = input;
    filter.Process(first.data(), static_cast<int32_t>(first.size() * 2));

    filter.SetFilter(true, -1);
    auto bypassed = input;
    filter.Process(bypassed.data(), static_cast<int32_t>(bypassed.size() * 2));
    EXPECT_EQ(bypassed, input);

    // On again: the same as a fresh filter, nothing left of the earlier block.
    filter.SetFilter(true, 500);
    auto again = input;
    filter.Process(again.data(), static_cast<int32_t>(again.size() * 2));
    EXPECT_EQ(again, first);
}

TEST(TIIRFilter, ModeSwitchKeepsTheHistories)
{
    auto input = StereoSine(440, 15000, 3000);
    TIIRFilter swept, fresh;
    swept.SetFilter(true, 2000);
    auto block = input;
    swept.Process(block.data(), static_cast<int32_t>(block.size() * 2));
    swept.SetFilter(false, 2000);
    fresh.SetFilter(false, 2000);
    auto a = input, b = input;
    swept.Process(a.data(), static_cast<int32_t>(a.size() * 2));
    fresh.Process(b.data(), static_cast<int32_t>(b.size() * 2));
    EXPECT_NE(a, b);
    // Past the transient both settle to the same high-pass output.
    double worst = 0;
    for (size_t i = a.size() - 2000; i < a.size(); ++i)
        worst = std::max(worst, std::abs(double(a[i]) - b[i]));
    EXPECT_LE(worst, 1.0);
}

TEST(TIIRFilter, ConstantLeftBlockIsLeftAlone)
{
    TIIRFilter filter;
    filter.SetFilter(true, 1000);
    std::vector<int16_t> v = StereoSine(1000, 10000, 1000);
    for (size_t i = 0; i < v.size(); i += 2)
        v[i] = 1234;
    const auto before = v;
    filter.Process(v.data(), static_cast<int32_t>(v.size() * 2));
    EXPECT_EQ(v, before);

    std::vector<int16_t> mono(TIIRFilter::MaxBlock, -77);
    filter.ProcessBlock(mono.data());
    EXPECT_EQ(mono, std::vector<int16_t>(TIIRFilter::MaxBlock, -77));
}

TEST(TIIRFilter, SaturatesSymmetrically)
{
    // A full-scale square wave rings past full scale; the output stops at +-32767.
    TIIRFilter filter;
    std::vector<int16_t> v(2 * 4410);
    for (size_t i = 0; i < v.size() / 2; ++i)
        v[2 * i] = v[2 * i + 1] = (i / 50) % 2 ? -32768 : 32767;
    filter.Process(v.data(), static_cast<int32_t>(v.size() * 2));
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    EXPECT_EQ(*lo, -32767);
    EXPECT_EQ(*hi, 32767);
}

TEST(TIIRFilter, LongCallsRunInPasses)
{
    auto input = StereoSine(700, 12000, 20000);
    TIIRFilter whole, pieces;
    whole.SetFilter(false, 300);
    pieces.SetFilter(false, 300);
    auto a = input, b = input;
    whole.Process(a.data(), static_cast<int32_t>(a.size() * 2));
    ProcessInChunks(pieces, b, TIIRFilter::MaxBlock);
    EXPECT_EQ(a, b);
}

TEST(TIIRFilter, DeckFiltersLiveBetweenInitAndDone)
{
    EXPECT_EQ(IIRFilterA, nullptr);
    QORIIRfilterInit();
    ASSERT_NE(IIRFilterA, nullptr);
    ASSERT_NE(IIRFilterB, nullptr);
    EXPECT_NE(IIRFilterA, IIRFilterB);
    EXPECT_EQ(IIRFilterA->CutOff(), 19000.0f);
    EXPECT_TRUE(IIRFilterA->IsLowPass());
    QORIIRfilterDone();
    EXPECT_EQ(IIRFilterA, nullptr);
    EXPECT_EQ(IIRFilterB, nullptr);
}
