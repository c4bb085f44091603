// Deck render cost per output frame at several speeds, with and without master tempo,
// against SoundTouch stretching the same audio to the same tempo: with its default
// settings and with its quick settings (quick seek on, no anti-alias filter), the
// cheapest it offers. The ratios at the end are ours (master tempo) / SoundTouch.
//
// Cost alone would let a cheaper, worse method pass for an equal one, so the quality
// is measured beside it (BM_TempoQuality, one run each): a steady 1 kHz tone and a drum
// loop stretched by 0.92 and 1.08, and from the output
// - tone_err_hz: how far the tone's frequency moved (the key must stay);
// - tone_dist_db: energy farther than 30 Hz from the tone, against the whole (lower is
//   cleaner; the phase jumps of a time-stretcher land there);
// - drum_lsd_db: the log-spectral distance between the drum loop's average spectrum
//   before and after (lower keeps its sound better).
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/DeckTestSupport.h"
#include "bench/support/BenchRatios.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;
constexpr int32_t Chunk = 250; // the mixer's piece size
constexpr double Pi = 3.14159265358979323846;

// Music-like material: a bass line, a chord and a little noise.
std::pair<int16_t, int16_t> Music(int64_t f)
{
    const double t = f / 44100.0;
    uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
    x ^= x >> 15;
    const double noise = static_cast<int32_t>(x % 2001) - 1000;
    const double v = 6000 * std::sin(2 * Pi * 55 * t) + 3000 * std::sin(2 * Pi * 440 * t) +
                     2000 * std::sin(2 * Pi * 554.4 * t) + noise;
    return {static_cast<int16_t>(v), static_cast<int16_t>(0.8 * v)};
}

void BM_DeckRender(benchmark::State &state)
{
    const double speed = state.range(0) / 100.0;
    const bool masterTempo = state.range(1) != 0;
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("m.wav", FakeSong{2LL * BF, Music});
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    deck.LoadFile("m.wav");
    deck.LoaderStep(false);
    deck.PreloadEnd();
    std::vector<int16_t> out(2 * Chunk);
    deck.Render(out.data(), Chunk * 4);
    deck.LoopSong = 1;
    deck.Playing = 1;
    deck.MasterTempo = masterTempo ? 1 : 0;
    deck.SpeedCommand = speed;
    for (int i = 0; i < 100; ++i) // past the glide
        deck.Render(out.data(), Chunk * 4);
    for (auto _ : state) {
        deck.Render(out.data(), Chunk * 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/frame"] =
        benchmark::Counter(Chunk, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(masterTempo ? "master tempo" : "varispeed");
}
BENCHMARK(BM_DeckRender)->ArgsProduct({{50, 100, 108, 200}, {0, 1}});

// Quick settings: SoundTouch's cheapest mode.
void SetQuick(soundtouch::SoundTouch &st)
{
    st.setSetting(SETTING_USE_QUICKSEEK, 1);
    st.setSetting(SETTING_USE_AA_FILTER, 0);
}

void BM_SoundTouchTempo(benchmark::State &state)
{
    const double tempo = state.range(0) / 100.0;
    const bool quick = state.range(1) != 0;
    std::vector<float> input(2 * static_cast<size_t>(BF));
    for (int64_t f = 0; f < BF; ++f) {
        auto [l, r] = Music(f);
        input[2 * f] = l / 32768.0f;
        input[2 * f + 1] = r / 32768.0f;
    }
    soundtouch::SoundTouch st;
    st.setSampleRate(44100);
    st.setChannels(2);
    st.setTempo(tempo);
    if (quick)
        SetQuick(st);
    std::vector<float> out(2 * 4096);
    const int32_t feed = static_cast<int32_t>(std::lround(Chunk * tempo));
    int64_t at = 0, produced = 0;
    for (auto _ : state) {
        if (at + feed > BF)
            at = 0;
        st.putSamples(input.data() + 2 * at, feed);
        at += feed;
        produced += st.receiveSamples(out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(produced),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(quick ? "SoundTouch quick" : "SoundTouch default");
}
BENCHMARK(BM_SoundTouchTempo)->ArgsProduct({{50, 100, 108, 200}, {0, 1}});

// The quality material: a steady 1 kHz tone and a drum loop at 120 BPM (kick, snare,
// hats), both made from the frame number.
std::pair<int16_t, int16_t> Tone1k(int64_t f)
{
    const int16_t v = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * Pi * 1000 * f / 44100.0)));
    return {v, v};
}

std::pair<int16_t, int16_t> Drums(int64_t f)
{
    const int64_t beat = 22050; // 120 BPM
    const double t = static_cast<double>(f % beat) / 44100.0;
    const int64_t n = f / beat;
    uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
    x ^= x >> 13;
    const double noise = (static_cast<double>(x % 20001) - 10000.0) / 10000.0;
    double v = 14000 * std::exp(-t * 18) * std::sin(2 * Pi * (50 + 80 * std::exp(-t * 30)) * t); // kick
    if (n % 2 == 1)
        v += 7000 * std::exp(-t * 25) * (0.6 * noise + 0.4 * std::sin(2 * Pi * 190 * t)); // snare
    const double h = std::fmod(t, 0.125);
    v += 2500 * std::exp(-h * 120) * noise; // hats on every eighth
    const int16_t s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    return {s, s};
}

// The left channel of a stretch of our deck's master-tempo output.
std::vector<float> OurStretch(const std::function<std::pair<int16_t, int16_t>(int64_t)> &song, double speed, int frames)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("q.wav", FakeSong{2LL * BF, song});
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    deck.LoadFile("q.wav");
    deck.LoaderStep(false);
    deck.PreloadEnd();
    std::vector<int16_t> out(2 * Chunk);
    deck.Render(out.data(), Chunk * 4);
    deck.LoopSong = 1;
    deck.Playing = 1;
    deck.MasterTempo = 1;
    deck.SpeedCommand = speed;
    for (int i = 0; i < 200; ++i) // past the glide
        deck.Render(out.data(), Chunk * 4);
    std::vector<float> left;
    while (static_cast<int>(left.size()) < frames) {
        deck.Render(out.data(), Chunk * 4);
        for (int i = 0; i < Chunk; ++i)
            left.push_back(out[2 * i]);
    }
    left.resize(static_cast<size_t>(frames));
    return left;
}

std::vector<float> SoundTouchStretch(const std::function<std::pair<int16_t, int16_t>(int64_t)> &song, double speed,
                                     int frames, bool quick)
{
    soundtouch::SoundTouch st;
    st.setSampleRate(44100);
    st.setChannels(2);
    st.setTempo(speed);
    if (quick)
        SetQuick(st);
    std::vector<float> in(2 * 1024), out(2 * 8192), left;
    int64_t at = 0;
    const size_t skip = 44100; // past the start-up
    while (left.size() < static_cast<size_t>(frames) + skip) {
        for (int i = 0; i < 1024; ++i) {
            auto [l, r] = song(at++);
            in[2 * i] = static_cast<float>(l);
            in[2 * i + 1] = static_cast<float>(r);
        }
        st.putSamples(in.data(), 1024);
        for (uint32_t got; (got = st.receiveSamples(out.data(), 8192)) > 0;)
            for (uint32_t i = 0; i < got; ++i)
                left.push_back(out[2 * i]);
    }
    return {left.begin() + static_cast<std::ptrdiff_t>(skip), left.begin() + static_cast<std::ptrdiff_t>(skip) + frames};
}

// Average power spectrum over Hann-windowed frames of n points, half overlapping.
std::vector<double> AverageSpectrum(const std::vector<float> &x, int n)
{
    std::vector<double> power(static_cast<size_t>(n / 2 + 1), 0.0);
    double *in = fftw_alloc_real(static_cast<size_t>(n));
    fftw_complex *out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    for (size_t start = 0; start + static_cast<size_t>(n) <= x.size(); start += static_cast<size_t>(n / 2)) {
        for (int i = 0; i < n; ++i)
            in[i] = x[start + static_cast<size_t>(i)] * (0.5 - 0.5 * std::cos(2 * Pi * i / n));
        fftw_execute(plan);
        for (int k = 0; k <= n / 2; ++k)
            power[static_cast<size_t>(k)] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return power;
}

struct TToneQuality {
    double errorHz, distortionDb;
};

TToneQuality ToneQuality(const std::vector<float> &x)
{
    constexpr int N = 16384;
    const std::vector<double> p = AverageSpectrum(x, N);
    const double binHz = 44100.0 / N;
    // The frequency from the rising zero crossings (interpolated between samples) over
    // the whole stretch: far finer than the spectrum's bins.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    const double freq = crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0.0;
    double near = 0.0, total = 0.0;
    for (size_t k = 1; k < p.size(); ++k) {
        total += p[k];
        if (std::fabs(static_cast<double>(k) * binHz - freq) <= 30.0)
            near += p[k];
    }
    return {std::fabs(freq - 1000.0), 10.0 * std::log10(std::max(total - near, 1e-30) / total)};
}

double DrumSpectralDistance(const std::vector<float> &in, const std::vector<float> &out)
{
    constexpr int N = 2048;
    std::vector<double> a = AverageSpectrum(in, N), b = AverageSpectrum(out, N);
    double ea = 0.0, eb = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        ea += a[k];
        eb += b[k];
    }
    // Compare shapes, not levels, over 30 Hz to 16 kHz.
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        const double hz = static_cast<double>(k) * 44100.0 / N;
        if (hz < 30.0 || hz > 16000.0)
            continue;
        const double d = 10.0 * std::log10((a[k] / ea + 1e-20) / (b[k] / eb + 1e-20));
        sum += d * d;
        ++count;
    }
    return std::sqrt(sum / count);
}

// range(0): 0 ours, 1 SoundTouch default, 2 SoundTouch quick; range(1): speed x 100.
void BM_TempoQuality(benchmark::State &state)
{
    const int method = static_cast<int>(state.range(0));
    const double speed = state.range(1) / 100.0;
    const int frames = zorvex::bench::SmokeRun() ? 16384 : 8 * 44100;
    auto stretch = [&](const std::function<std::pair<int16_t, int16_t>(int64_t)> &song) {
        return method == 0 ? OurStretch(song, speed, frames) : SoundTouchStretch(song, speed, frames, method == 2);
    };
    std::vector<float> drumsIn(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        drumsIn[static_cast<size_t>(i)] = Drums(i).first;
    TToneQuality tone{};
    double lsd = 0.0;
    for (auto _ : state) {
        tone = ToneQuality(stretch(Tone1k));
        lsd = DrumSpectralDistance(drumsIn, stretch(Drums));
    }
    state.counters["tone_err_hz"] = tone.errorHz;
    state.counters["tone_dist_db"] = tone.distortionDb;
    state.counters["drum_lsd_db"] = lsd;
    static const char *const names[] = {"ours (master tempo)", "SoundTouch default", "SoundTouch quick"};
    state.SetLabel(names[method]);
}
BENCHMARK(BM_TempoQuality)->ArgsProduct({{0, 1, 2}, {92, 108}})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    std::vector<zorvex::bench::TRatioPair> pairs;
    for (int speed : {50, 100, 108, 200})
        for (int quick : {0, 1})
            pairs.push_back({"BM_DeckRender/" + std::to_string(speed) + "/1",
                             "BM_SoundTouchTempo/" + std::to_string(speed) + "/" + std::to_string(quick),
                             quick ? "SoundTouch quick settings" : "SoundTouch default settings"});
    return zorvex::bench::RunWithRatios(argc, argv, pairs);
}
