// The equalizer against an FFTW overlap-add of the very same 257-tap kernel, in the
// same run: both filter the same stereo music-like signal, 2205 frames per call (the
// output's piece size), and report frames per second. Goal: ours within 2x of FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/QORFFTfilter.h"
#include "bench/support/BenchRatios.h"

namespace {

constexpr int kChunkFrames = 2205;
constexpr int kChunks = 64;

std::vector<int16_t> Signal()
{
    std::vector<int16_t> v(2 * static_cast<size_t>(kChunkFrames) * kChunks);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 800.0);
    for (size_t i = 0; i < v.size() / 2; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const double s = 6000 * std::sin(2 * M_PI * 55 * t) + 3000 * std::sin(2 * M_PI * 880 * t) + noise(rng);
        v[2 * i] = static_cast<int16_t>(s);
        v[2 * i + 1] = static_cast<int16_t>(-s);
    }
    return v;
}

void SetKnobs(TFFTFilter &eq)
{
    eq.SetLow(6);
    eq.SetMid(-3);
    eq.SetHigh(-12);
}

void BM_Equalizer(benchmark::State &state)
{
    TFFTFilter eq;
    SetKnobs(eq);
    const auto signal = Signal();
    std::vector<int16_t> work(2 * kChunkFrames);
    eq.Process(work.data(), static_cast<int32_t>(work.size() * 2)); // applies the knobs
    size_t chunk = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), signal.data() + 2 * kChunkFrames * chunk, work.size() * 2);
        benchmark::DoNotOptimize(eq.Process(work.data(), static_cast<int32_t>(work.size() * 2)));
        benchmark::ClobberMemory();
        chunk = (chunk + 1) % kChunks;
    }
    state.SetItemsProcessed(state.iterations() * kChunkFrames);
}
BENCHMARK(BM_Equalizer);

// The same with a knob moving before every call, as while a user turns one: each call
// then also redesigns the response and filters the queued output again with it.
void BM_EqualizerKnobMoving(benchmark::State &state)
{
    TFFTFilter eq;
    SetKnobs(eq);
    const auto signal = Signal();
    std::vector<int16_t> work(2 * kChunkFrames);
    eq.Process(work.data(), static_cast<int32_t>(work.size() * 2));
    size_t chunk = 0;
    for (auto _ : state) {
        eq.SetMid(chunk % 2 ? -3.0 : -4.0);
        std::memcpy(work.data(), signal.data() + 2 * kChunkFrames * chunk, work.size() * 2);
        benchmark::DoNotOptimize(eq.Process(work.data(), static_cast<int32_t>(work.size() * 2)));
        benchmark::ClobberMemory();
        chunk = (chunk + 1) % kChunks;
    }
    state.SetItemsProcessed(state.iterations() * kChunkFrames);
}
BENCHMARK(BM_EqualizerKnobMoving);

// The reference: the same response (taken from our design), FFTW's single-precision
// 512-point transforms, two half-blocks per transform, overlap-add, rounding and
// saturation; it works straight on whole blocks (no queues), which favours it a little.
class TFftwOverlapAdd {
public:
    explicit TFftwOverlapAdd(const TFFTFilterEngine &engine)
        : n_(engine.N()), m_(n_ / 2), in_(fftwf_alloc_complex(n_)), out_(fftwf_alloc_complex(n_)),
          response_(fftwf_alloc_complex(n_)), tail_(2 * m_, 0.0f)
    {
        forward_ = fftwf_plan_dft_1d(n_, in_, out_, FFTW_FORWARD, FFTW_MEASURE);
        backward_ = fftwf_plan_dft_1d(n_, out_, in_, FFTW_BACKWARD, FFTW_MEASURE);
        for (int k = 0; k < n_; ++k) { // FFTW's backward transform does not scale
            response_[k][0] = engine.ResponseRe()[k] / n_;
            response_[k][1] = engine.ResponseIm()[k] / n_;
        }
    }
    ~TFftwOverlapAdd()
    {
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(backward_);
        fftwf_free(in_);
        fftwf_free(out_);
        fftwf_free(response_);
    }

    // Filters whole 512-frame blocks of the stereo stream in place.
    void Blocks(int16_t *frames, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            for (int ch = 0; ch < 2; ++ch)
                Block(frames + static_cast<size_t>(b) * n_ * 2 + ch, ch);
    }

private:
    void Block(int16_t *x, int ch)
    {
        for (int i = 0; i < m_; ++i) {
            in_[i][0] = x[2 * i];
            in_[i][1] = x[2 * (m_ + i)];
            in_[m_ + i][0] = in_[m_ + i][1] = 0.0f;
        }
        fftwf_execute(forward_);
        for (int k = 0; k < n_; ++k) {
            const float r = out_[k][0] * response_[k][0] - out_[k][1] * response_[k][1];
            const float m = out_[k][0] * response_[k][1] + out_[k][1] * response_[k][0];
            out_[k][0] = r;
            out_[k][1] = m;
        }
        fftwf_execute(backward_);
        float *tail = tail_.data() + ch * m_;
        for (int i = 0; i < m_; ++i) {
            x[2 * i] = Saturate(in_[i][0] + tail[i]);
            x[2 * (m_ + i)] = Saturate(in_[m_ + i][0] + in_[i][1]);
            tail[i] = in_[m_ + i][1];
        }
    }
    static int16_t Saturate(float v)
    {
        const float r = std::nearbyint(v);
        return static_cast<int16_t>(r > 32767.0f ? 32767.0f : (r < -32768.0f ? -32768.0f : r));
    }

    int n_, m_;
    fftwf_complex *in_, *out_, *response_;
    fftwf_plan forward_, backward_;
    std::vector<float> tail_;
};

void BM_FftwOverlapAdd(benchmark::State &state)
{
    TFFTFilter eq;
    SetKnobs(eq);
    std::vector<int16_t> warm(2 * kChunkFrames);
    eq.Process(warm.data(), static_cast<int32_t>(warm.size() * 2));
    TFftwOverlapAdd reference(eq.Engine());
    // Whole blocks only: 2205 frames a call on average, as 4 or 5 blocks.
    const int blocksPerChunk = kChunkFrames / 512;
    std::vector<int16_t> work(2 * 512 * (blocksPerChunk + 1));
    // Up to 5 blocks start at any chunk, the last one too: the signal goes on past
    // its end with its own beginning, so no read leaves it.
    auto signal = Signal();
    signal.insert(signal.end(), signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(work.size()));
    size_t chunk = 0;
    int64_t frames = 0, carry = 0;
    for (auto _ : state) {
        carry += kChunkFrames;
        const int blocks = static_cast<int>(carry / 512);
        carry -= blocks * 512;
        std::memcpy(work.data(), signal.data() + 2 * kChunkFrames * chunk, static_cast<size_t>(blocks) * 512 * 4);
        reference.Blocks(work.data(), blocks);
        benchmark::ClobberMemory();
        frames += kChunkFrames;
        chunk = (chunk + 1) % kChunks;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_FftwOverlapAdd);

} // namespace

int main(int argc, char **argv)
{
    return zorvex::bench::RunWithRatios(argc, argv,
                                        {{"BM_Equalizer", "BM_FftwOverlapAdd", "2205 frames a call"},
                                         {"BM_EqualizerKnobMoving", "BM_FftwOverlapAdd", "a knob moved before every call"}});
}
