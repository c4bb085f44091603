#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "engine/QORIIRfilter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The three stages' coefficients A0, A1, A2, B1, B2 of the 6-pole, 0.5 % ripple
// Chebyshev: its pole positions through the bilinear transform and the low/high-pass
// mapping.
std::array<std::array<double, 5>, 3> StageCoefficients(bool lowPass, double cutOffHz)
{
    std::array<std::array<double, 5>, 3> stages{};
    const double w = 2 * kPi * (cutOffHz / 44100.0);
    for (int p = 1; p <= 3; ++p) {
        double rp = -std::cos(kPi / 12 + (p - 1) * kPi / 6), ip = std::sin(kPi / 12 + (p - 1) * kPi / 6);
        const double es = std::sqrt(std::pow(100.0 / 99.5, 2) - 1);
        const double vx = (1.0 / 6) * std::log(1 / es + std::sqrt(1 / (es * es) + 1));
        const double kx = std::cosh((1.0 / 6) * std::log(1 / es + std::sqrt(1 / (es * es) - 1)));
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
        stages[p - 1] = {a0, a1, a2, b1, b2};
    }
    return stages;
}

// The designed response: the cascade's gain at f, divided by the filter's output
// divisor 6.
double DesignedGain(bool lowPass, double cutOffHz, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / 44100.0);
    std::complex<double> h = 1.0;
    for (const auto &[a0, a1, a2, b1, b2] : StageCoefficients(lowPass, cutOffHz))
        h *= (a0 + a1 * z1 + a2 * z1 * z1) / (1.0 - b1 * z1 - b2 * z1 * z1);
    return std::abs(h) / 6.0;
}

// The filter as written down, one channel: each stage runs over the whole block in
// turn, values and histories in single precision, the five products summed in double
// in the order of the stage equation; then each output is y / 6 rounded (halves to
// even) and saturated to +-32767.
class ReferenceChannel {
public:
    ReferenceChannel(bool lowPass, float cutOffHz) { Set(lowPass, cutOffHz); }
    // A new setting keeps the histories.
    void Set(bool lowPass, float cutOffHz)
    {
        const auto stages = StageCoefficients(lowPass, cutOffHz);
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i < 5; ++i)
                c_[s][i] = static_cast<float>(stages[s][i]);
    }
    // A mono block; one equal to its first sample is left alone.
    void Block(int16_t *samples, size_t n)
    {
        if (std::any_of(samples, samples + n, [&](int16_t v) { return v != samples[0]; }))
            Run(samples, n, 1);
    }
    // n samples, stride apart.
    void Run(int16_t *samples, size_t n, size_t stride)
    {
        std::vector<float> work(n);
        for (size_t i = 0; i < n; ++i)
            work[i] = samples[i * stride];
        for (int s = 0; s < 3; ++s) {
            const double a0 = c_[s][0], a1 = c_[s][1], a2 = c_[s][2], b1 = c_[s][3], b2 = c_[s][4];
            float &x1 = in_[s][0], &x2 = in_[s][1], &y1 = out_[s][0], &y2 = out_[s][1];
            for (float &v : work) {
                const float y = static_cast<float>(a0 * v + a1 * x1 + a2 * x2 + b1 * y1 + b2 * y2);
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = y;
            }
            if (!std::isfinite(y1) || !std::isfinite(y2))
                x1 = x2 = y1 = y2 = 0;
        }
        for (size_t i = 0; i < n; ++i) {
            const double v = work[i] / 6.0;
            samples[i * stride] = std::isnan(v) ? 0 : static_cast<int16_t>(std::nearbyint(std::clamp(v, -32767.0, 32767.0)));
        }
    }

private:
    float c_[3][5] = {};
    float in_[3][2] = {}, out_[3][2] = {};
};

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

// Signals for the exact comparisons: loud noise (which rings past full scale), a
// drum-like train of decaying bursts, and a tone.
std::vector<int16_t> TestSignal(int kind, size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        if (kind == 0)
            v[i] = static_cast<int16_t>(noise(random));
        else if (kind == 1)
            v[i] = static_cast<int16_t>(std::lrint(30000 * std::exp(-40 * std::fmod(t, 0.5)) *
                                                   std::sin(2 * kPi * 60 * t) + noise(random) / 64));
        else
            v[i] = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * kPi * 180 * t)));
    }
    return v;
}

TEST(TIIRFilter, BlocksMatchTheStageByStageCascadeExactly)
{
    struct Setting {
        bool lowPass;
        float cutOff;
    };
    struct Case {
        const char *what;
        int signal;
        std::vector<Setting> settings; // one per block, in turn
    };
    const Case cases[] = {
        {"215 Hz low-pass over noise", 0, {{true, 215}}},
        {"132 Hz high-pass over bursts", 1, {{false, 132}}},
        {"knob sweep keeps the histories", 2, {{true, 215}, {true, 3000}, {false, 3000}, {false, 40}}},
        // Settings that drive the filter unstable or make no filter at all: it must
        // start again from rest, as the plain cascade does.
        {"unstable setting, then a sane one", 0, {{true, 30000}, {true, 37082}, {true, 30000}, {false, 132}}},
    };
    constexpr size_t B = TIIRFilter::MaxBlock;
    for (const Case &c : cases) {
        TIIRFilter filter;
        ReferenceChannel reference(true, 19000);
        auto got = TestSignal(c.signal, 8 * B, 7);
        auto want = got;
        for (size_t b = 0; b < 8; ++b) {
            const Setting &s = c.settings[std::min(b, c.settings.size() - 1)];
            if (b < c.settings.size()) {
                filter.SetFilter(s.lowPass, s.cutOff);
                reference.Set(s.lowPass, s.cutOff);
            }
            filter.ProcessBlock(got.data() + b * B);
            reference.Block(want.data() + b * B, B);
        }
        EXPECT_EQ(got, want) << c.what;
    }
}

// Drum-like blocks for the pair: the input falls silent half way through block 2, so
// that in block 3 (silence and a single step of 1) the 215 Hz low-pass gives a
// constant block while a slow filter after it still rings; blocks 12 and 13 are
// constant.
std::vector<int16_t> PairSignal()
{
    constexpr size_t B = TIIRFilter::MaxBlock;
    auto v = TestSignal(1, 30 * B, 11);
    std::fill(v.begin() + 2 * B + B / 2, v.begin() + 4 * B, int16_t{0});
    v[3 * B + 100] = 1;
    std::fill(v.begin() + 12 * B, v.begin() + 14 * B, int16_t{5});
    return v;
}

TEST(TIIRFilter, PairMatchesTheTwoFiltersInTurnExactly)
{
    struct Setting {
        bool lowPass;
        float cutOff;
    };
    struct Case {
        const char *what;
        Setting first, second;
    };
    const Case cases[] = {
        {"the deck's band-pass", {true, 215}, {false, 132}},
        {"a constant block from the first while the second rings", {true, 215}, {true, 20}},
        {"second filter unstable", {true, 215}, {true, 30000}},
        {"first filter unstable", {true, 37082}, {false, 132}},
        {"first filter off", {true, -1}, {false, 132}},
        {"second filter off", {true, 215}, {false, -1}},
    };
    constexpr size_t B = TIIRFilter::MaxBlock;
    for (const Case &c : cases) {
        TIIRFilter first, second, firstAlone, secondAlone;
        first.SetFilter(c.first.lowPass, c.first.cutOff);
        second.SetFilter(c.second.lowPass, c.second.cutOff);
        firstAlone.SetFilter(c.first.lowPass, c.first.cutOff);
        secondAlone.SetFilter(c.second.lowPass, c.second.cutOff);
        auto got = PairSignal();
        auto want = got;
        for (size_t b = 0; b < 30; ++b) {
            TIIRFilter::ProcessBlockPair(first, second, got.data() + b * B);
            firstAlone.ProcessBlock(want.data() + b * B);
            secondAlone.ProcessBlock(want.data() + b * B);
        }
        EXPECT_EQ(got, want) << c.what;
        if (c.first.cutOff == 215 && c.second.cutOff != -1) {
            EXPECT_EQ(std::vector<int16_t>(want.begin() + 3 * B, want.begin() + 4 * B), std::vector<int16_t>(B, 0))
                << c.what << ": block 3 comes out of the first filter constant";
        }
    }

    // ... and the deck's two filters in turn are the plain cascade.
    TIIRFilter low, high;
    low.SetFilter(true, 215);
    high.SetFilter(false, 132);
    ReferenceChannel lowRef(true, 215), highRef(false, 132);
    auto got = PairSignal();
    auto want = got;
    for (size_t b = 0; b < 30; ++b) {
        TIIRFilter::ProcessBlockPair(low, high, got.data() + b * B);
        lowRef.Block(want.data() + b * B, B);
        highRef.Block(want.data() + b * B, B);
    }
    EXPECT_EQ(got, want);
}

TEST(TIIRFilter, StereoCallsMatchTheStageByStageCascadeExactly)
{
    // Calls of assorted lengths, longer ones in passes of MaxBlock; a pass whose left
    // channel is constant leaves both channels alone.
    constexpr size_t B = TIIRFilter::MaxBlock;
    const size_t lengths[] = {1, 441, 2, B, 3 * B + 17, 500, 7};
    // A high-pass, and a setting that drives the filter unstable.
    for (const auto &[lowPass, cutOff] : {std::pair{false, 700.0f}, std::pair{true, 30000.0f}}) {
        TIIRFilter filter;
        filter.SetFilter(lowPass, cutOff);
        ReferenceChannel left(lowPass, cutOff), right(lowPass, cutOff);
        const auto l = TestSignal(1, 5 * B, 3), r = TestSignal(0, 5 * B, 4);
        std::vector<int16_t> got(2 * l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            got[2 * i] = i >= B + 441 && i < 2 * B + 441 + 3 ? int16_t{0} : l[i];
            got[2 * i + 1] = r[i];
        }
        auto want = got;
        size_t at = 0;
        for (size_t n : lengths) {
            filter.Process(got.data() + 2 * at, static_cast<int32_t>(4 * n));
            for (size_t pass = 0; pass < n; pass += B) {
                const size_t frames = std::min(B, n - pass);
                int16_t *frame = want.data() + 2 * (at + pass);
                bool constant = true;
                for (size_t i = 1; i < frames; ++i)
                    constant = constant && frame[2 * i] == frame[0];
                if (constant)
                    continue;
                left.Run(frame, frames, 2);
                right.Run(frame + 1, frames, 2);
            }
            at += n;
        }
        EXPECT_EQ(got, want) << cutOff << " Hz";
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
