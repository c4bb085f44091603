#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "engine/FFTUnit.h"
#include "engine/QORFFTfilter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(FFTUnit, MatchesTheDefinitionInEveryDirection)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int log2n : {1, 2, 3, 4, 6, 9, 10}) {
        TFFTTables t;
        ASSERT_TRUE(FFTCreateTables(t, log2n));
        const int n = 1 << log2n;
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = value(rng);
            im[i] = value(rng);
        }
        for (int direction : {1, -2, -1}) {
            const double sign = direction == -1 ? 1.0 : -1.0;
            const double scale = direction == 1 ? 1.0 : 1.0 / n;
            std::vector<float> r = re, m = im;
            FFTTransform(t, r.data(), m.data(), direction);
            double worst = 0;
            for (int k = 0; k < n; ++k) {
                std::complex<double> sum = 0;
                for (int j = 0; j < n; ++j)
                    sum += std::complex<double>(re[j], im[j]) * std::polar(1.0, sign * 2 * kPi * j * k / n);
                sum *= scale;
                worst = std::max(worst, std::abs(sum - std::complex<double>(r[k], m[k])));
            }
            EXPECT_LT(worst, 2e-5 * std::sqrt(n) * (direction == 1 ? 1.0 : 1.0 / n) + 1e-6)
                << "N " << n << " direction " << direction;
        }
    }
    TFFTTables t;
    EXPECT_FALSE(FFTCreateTables(t, 0));
    EXPECT_FALSE(FFTCreateTables(t, 31));
}

// The convolution's pair: the forward transform leaves bin BitReverse[i] at index i,
// and the inverse takes that order back to natural order (unscaled).
TEST(FFTUnit, ScrambledPairRoundTrips)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int log2n : {1, 2, 3, 4, 5, 8, 9, 10}) {
        TFFTTables t;
        ASSERT_TRUE(FFTCreateTables(t, log2n));
        const int n = 1 << log2n;
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = value(rng);
            im[i] = value(rng);
        }
        std::vector<float> natRe = re, natIm = im, r = re, m = im;
        FFTTransform(t, natRe.data(), natIm.data(), 1);
        FFTForwardScrambled(t, r.data(), m.data());
        for (int i = 0; i < n; ++i) {
            const int k = (*t.BitReverse)[i];
            ASSERT_NEAR(r[i], natRe[k], 1e-4) << "N " << n << " index " << i;
            ASSERT_NEAR(m[i], natIm[k], 1e-4) << "N " << n << " index " << i;
        }
        FFTInverseScrambled(t, r.data(), m.data());
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(r[i] / n, re[i], 1e-5) << "N " << n << " index " << i;
            ASSERT_NEAR(m[i] / n, im[i], 1e-5) << "N " << n << " index " << i;
        }
    }
}

// The designed response of the equalizer: bins 0-4 low, 4-53 mid, 53-256 high (set in
// that order), each at 10^((dB + 6) / 20); the one-sided response delayed by 128 taps,
// its real part under a Hann window over 257 taps; the taps' gain at f, scaled by 1/512.
double DesignedGain(double low, double mid, double high, double f)
{
    const int n = 512, m = 256;
    std::vector<double> h(m + 1);
    for (int j = 0; j <= 4; ++j)
        h[j] = low;
    for (int j = 4; j <= 53; ++j)
        h[j] = mid;
    for (int j = 53; j <= 256; ++j)
        h[j] = high;
    for (auto &g : h)
        g = std::pow(10.0, (g + 6) / 20);
    h[0] /= 2;
    h[m] /= 2;
    std::complex<double> response = 0;
    for (int k = 0; k <= m; ++k) {
        std::complex<double> tap = 0;
        for (int j = 0; j <= m; ++j)
            tap += h[j] * std::polar(1.0, kPi * j / 2) * std::polar(1.0, -2 * kPi * j * k / n);
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * k / m);
        response += w * tap.real() * std::polar(1.0, -2 * kPi * f * k / 44100.0);
    }
    return std::abs(response) / n;
}

std::vector<int16_t> StereoSine(double f, double amplitude, int frames)
{
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * f * i / 44100.0)));
        v[2 * i] = s;
        v[2 * i + 1] = static_cast<int16_t>(s / 2);
    }
    return v;
}

double Amplitude(const std::vector<int16_t> &v, int channel, int count, double f)
{
    double a = 0, b = 0;
    const int first = static_cast<int>(v.size()) / 2 - count;
    for (int i = first; i < first + count; ++i) {
        const double x = v[2 * static_cast<size_t>(i) + channel];
        a += x * std::sin(2 * kPi * f * i / 44100.0);
        b += x * std::cos(2 * kPi * f * i / 44100.0);
    }
    return 2.0 * std::sqrt(a * a + b * b) / count;
}

bool ProcessInChunks(TFFTFilter &eq, std::vector<int16_t> &v, int frames)
{
    bool clipped = false;
    for (size_t at = 0; at < v.size(); at += 2 * static_cast<size_t>(frames)) {
        const size_t n = std::min(v.size() - at, 2 * static_cast<size_t>(frames));
        clipped = eq.Process(v.data() + at, static_cast<int32_t>(n * 2)) || clipped;
    }
    return clipped;
}

} // namespace

TEST(TFFTFilter, ResponseFollowsTheDesign)
{
    struct Case {
        double low, mid, high, f;
    };
    const Case cases[] = {
        {0, 0, 0, 1000},     {0, 0, 0, 60},      {-20, 0, 0, 100},   {-20, 0, 0, 1000},
        {12, 0, 0, 60},      {0, 6, 0, 1000},    {0, -30, 0, 2000},  {0, 0, -30, 10000},
        {0, 0, 12, 15000},   {-12, 12, -6, 340}, {-12, 12, -6, 4600}, {6, -40, 6, 300},
    };
    for (const auto &c : cases) {
        TFFTFilter eq;
        eq.SetLow(c.low);
        eq.SetMid(c.mid);
        eq.SetHigh(c.high);
        const double amplitude = 6000;
        auto v = StereoSine(c.f, amplitude, 3 * 44100);
        ASSERT_FALSE(ProcessInChunks(eq, v, 2205));
        const double expected = DesignedGain(c.low, c.mid, c.high, c.f);
        for (int ch = 0; ch < 2; ++ch) {
            const double a = amplitude / (ch + 1);
            EXPECT_NEAR(Amplitude(v, ch, 44100, c.f), a * expected, 0.003 * a * expected + 1.0)
                << c.low << "/" << c.mid << "/" << c.high << " dB at " << c.f << " Hz, channel " << ch;
        }
    }
    EXPECT_NEAR(DesignedGain(0, 0, 0, 1000), 0.998, 0.001);
}

// The delay is one block plus the kernel's centre tap, whatever sizes the output asks
// for; a queue that ran short in mid-stream would shift it and leave a gap.
TEST(TFFTFilter, ImpulseComesOutSymmetricAfterAConstantDelay)
{
    for (int callFrames : {1, 100, 250, 256, 441, 2205, 3000}) {
        TFFTFilter eq;
        std::vector<int16_t> v(2 * 8192, 0);
        for (int at : {0, 3000, 6500}) {
            v[2 * at] = 20000;
            v[2 * at + 1] = -20000;
        }
        ProcessInChunks(eq, v, callFrames);
        for (int at : {0, 3000, 6500}) {
            const int peak = at + 512 + 128;
            ASSERT_GT(v[2 * peak], 19000) << "call size " << callFrames << ", impulse at " << at;
            for (int k = 1; k <= 128; ++k) {
                ASSERT_NEAR(v[2 * (peak + k)], v[2 * (peak - k)], 1) << "tap " << k; // linear phase
                ASSERT_NEAR(v[2 * (peak + k) + 1], -v[2 * (peak + k)], 1) << "tap " << k;
            }
            for (int k = 129; k < 400; ++k) { // 257 taps, nothing beyond
                ASSERT_EQ(v[2 * (peak + k)], 0) << "call size " << callFrames << ", frame " << peak + k;
                ASSERT_EQ(v[2 * (peak - k)], 0) << "call size " << callFrames << ", frame " << peak - k;
            }
        }
    }
}

TEST(TFFTFilter, FirstCallsDeliverSilenceUntilABlockIsGathered)
{
    const auto input = StereoSine(440, 10000, 1000);
    // Three calls of 250 frames: two silent, the third with the first filtered frames.
    TFFTFilter small;
    std::vector<int16_t> out;
    for (int call = 0; call < 3; ++call) {
        std::vector<int16_t> piece(input.begin() + call * 500, input.begin() + (call + 1) * 500);
        small.Process(piece.data(), 1000);
        if (call < 2)
            EXPECT_EQ(piece, std::vector<int16_t>(500, 0)) << "call " << call;
        else
            out = piece;
    }
    // One call of 1000 frames: silence first, the filtered frames at its end.
    TFFTFilter large;
    auto whole = input;
    large.Process(whole.data(), 4000);
    for (int i = 0; i < 2 * 512; ++i)
        ASSERT_EQ(whole[i], 0) << "sample " << i;
    for (int i = 0; i < 2 * 12; ++i)
        ASSERT_EQ(out[i], 0) << "sample " << i;
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 2 * 12, out.end()),
              std::vector<int16_t>(whole.begin() + 2 * 512, whole.begin() + 2 * 750));
    EXPECT_NE(out, std::vector<int16_t>(500, 0));
}

TEST(TFFTFilter, SharedBinsTakeTheBandAppliedLast)
{
    const float low = std::pow(10.0f, (-10.0f + 6) / 20), mid = std::pow(10.0f, (5.0f + 6) / 20);
    TFFTFilter eq;
    std::vector<int16_t> v(2 * 256, 0);
    eq.SetMid(5);
    eq.SetLow(-10); // both before one Process: low goes first, mid decides bin 4
    eq.Process(v.data(), 1024);
    const float *gains = eq.Engine().BinGains();
    EXPECT_FLOAT_EQ(gains[3], low);
    EXPECT_FLOAT_EQ(gains[4], mid);
    EXPECT_FLOAT_EQ(gains[5], mid);
    eq.SetLow(-10);
    eq.Process(v.data(), 1024);
    EXPECT_FLOAT_EQ(gains[4], low);
    EXPECT_FLOAT_EQ(gains[53], mid); // high was never set: mid's gain stands
    EXPECT_FLOAT_EQ(gains[54], std::pow(10.0f, 6.0f / 20));
}

TEST(TFFTFilter, ClippingSaturatesAndIsReported)
{
    TFFTFilter eq;
    eq.SetLow(12);
    auto v = StereoSine(80, 30000, 44100);
    EXPECT_TRUE(ProcessInChunks(eq, v, 2205));
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    EXPECT_EQ(*hi, 32767);
    EXPECT_EQ(*lo, -32768);

    TFFTFilter quiet;
    auto w = StereoSine(80, 20000, 44100);
    EXPECT_FALSE(ProcessInChunks(quiet, w, 2205));
}

TEST(TFFTFilter, CallsLargerThanTheQueuesAreFiltered)
{
    TFFTFilter eq;
    eq.SetHigh(-20);
    auto v = StereoSine(1000, 8000, 100000); // 400000 bytes, three times a queue
    ASSERT_FALSE(eq.Process(v.data(), static_cast<int32_t>(v.size() * 2)));
    EXPECT_NEAR(Amplitude(v, 0, 44100, 1000), 8000 * DesignedGain(0, 0, -20, 1000), 25);
    // No gap of silence anywhere after the delay: every stretch longer than a period
    // holds a peak.
    for (size_t frame = 1000; frame + 50 < v.size() / 2; frame += 25) {
        int peak = 0;
        for (size_t i = frame; i < frame + 50; ++i)
            peak = std::max(peak, std::abs(int(v[2 * i])));
        ASSERT_GT(peak, 7000) << "frame " << frame;
    }
}

// A silent block skips the transforms. The output, sample for sample, must be what the
// full convolution gives, in the silence and after the sound comes back: the overlap
// tail a sound leaves behind has to come out of the silent block and nothing more.
namespace {

struct TSilenceCase {
    const char *Name;
    std::vector<int16_t> Left, Right; // one channel each, the same length
};

std::vector<int16_t> Tone(int frames, double f, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * f * i / 44100.0)));
    return v;
}

std::vector<int16_t> Silence(int frames)
{
    return std::vector<int16_t>(static_cast<size_t>(frames), 0);
}

std::vector<int16_t> Join(std::initializer_list<std::vector<int16_t>> parts)
{
    std::vector<int16_t> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<TSilenceCase> SilenceCases()
{
    // Lengths are not block multiples on purpose: sound stops and starts mid-block.
    std::vector<int16_t> click = Silence(3000);
    click[511] = 32767; // the last sample of a block: its tail reaches the next block
    std::vector<int16_t> lsb(3000);
    std::mt19937 rng(7);
    for (auto &s : lsb)
        s = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1); // -1, 0, +1
    std::vector<int16_t> fading = Tone(4000, 60.0, 20000.0);
    for (size_t i = 0; i < fading.size(); ++i)
        fading[i] = static_cast<int16_t>(std::lrint(fading[i] * std::exp(-double(i) / 300.0)));
    return {
        {"silence then tone", Join({Silence(5000), Tone(4000, 440.0, 12000.0)}),
         Join({Silence(5000), Tone(4000, 90.0, 9000.0)})},
        {"tone then silence", Join({Tone(3333, 1000.0, 16000.0), Silence(6000)}),
         Join({Tone(3333, 5000.0, 16000.0), Silence(6000)})},
        {"tone, silence, tone", Join({Tone(2100, 300.0, 30000.0), Silence(2600), Tone(2100, 300.0, 30000.0)}),
         Join({Tone(2100, 70.0, 30000.0), Silence(2600), Tone(2100, 7000.0, 30000.0)})},
        {"one channel silent", Join({Tone(6000, 440.0, 12000.0)}), Silence(6000)},
        {"a click before silence", click, click},
        {"one-bit noise and its decay", Join({lsb, Silence(2000)}), Join({Silence(2000), lsb})},
        {"a fading low tone (tiny tail)", Join({fading, Silence(3000)}), Join({fading, Silence(3000)})},
    };
}

std::vector<int16_t> Interleave(const TSilenceCase &c)
{
    std::vector<int16_t> v(2 * c.Left.size());
    for (size_t i = 0; i < c.Left.size(); ++i) {
        v[2 * i] = c.Left[i];
        v[2 * i + 1] = c.Right[i];
    }
    return v;
}

// Filters the whole signal in calls of Frames frames; the engine's gains as given.
std::vector<int16_t> FilterAll(std::vector<int16_t> v, int frames, bool skip, double lowDb, double highDb,
                               int64_t *skipped = nullptr)
{
    TWaveFormatEx format;
    WaveFormatInit(format, 16, 2, 44100);
    TFFTFilterEngine eng(format, 512, 65536);
    eng.SetWindow(TFFTFilterEngine::WindowHann);
    eng.SetBandHz(TFFTFilter::LowFrom, TFFTFilter::LowTo, static_cast<float>(lowDb));
    eng.SetBandHz(TFFTFilter::HighFrom, TFFTFilter::HighTo, static_cast<float>(highDb));
    eng.SkipSilentBlocks = skip;
    // Two rounds of the signal: the second starts with whatever the first left behind.
    std::vector<int16_t> out;
    for (int round = 0; round < 2; ++round) {
        std::vector<int16_t> w = v;
        for (size_t at = 0; at < w.size(); at += 2 * static_cast<size_t>(frames)) {
            const size_t n = std::min(w.size() - at, 2 * static_cast<size_t>(frames));
            eng.Filter(w.data() + at, static_cast<int32_t>(n * 2));
        }
        out.insert(out.end(), w.begin(), w.end());
    }
    if (skipped)
        *skipped = eng.SkippedBlocks();
    return out;
}

} // namespace

TEST(TFFTFilter, SilentBlocksGiveWhatTheFullConvolutionGives)
{
    const struct {
        int Frames;
        double LowDb, HighDb;
    } settings[] = {{441, 0.0, 0.0}, {1000, 6.0, -30.0}, {256, -90.0, 6.0}, {2205, 12.0, 12.0}};
    for (const TSilenceCase &c : SilenceCases()) {
        const std::vector<int16_t> in = Interleave(c);
        for (const auto &s : settings) {
            int64_t skipped = 0;
            const std::vector<int16_t> full = FilterAll(in, s.Frames, false, s.LowDb, s.HighDb);
            const std::vector<int16_t> fast = FilterAll(in, s.Frames, true, s.LowDb, s.HighDb, &skipped);
            ASSERT_EQ(full.size(), fast.size());
            size_t first = full.size();
            for (size_t i = 0; i < full.size() && first == full.size(); ++i)
                if (full[i] != fast[i])
                    first = i;
            EXPECT_EQ(first, full.size())
                << c.Name << ", calls of " << s.Frames << " frames, low " << s.LowDb << " dB, high " << s.HighDb
                << " dB: frame " << first / 2 << (first % 2 ? " right" : " left") << " is " << fast[first]
                << ", the full convolution gives " << full[first];
            // The case must have taken the shortcut at all, or it proves nothing.
            EXPECT_GT(skipped, 0) << c.Name;
        }
    }
}
