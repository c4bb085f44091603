// Deck render cost per output frame at several speeds, with and without master tempo,
// against SoundTouch stretching the same audio to the same tempo.
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <vector>

#include "tests/engine/DeckTestSupport.h"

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

void BM_SoundTouchTempo(benchmark::State &state)
{
    const double tempo = state.range(0) / 100.0;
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
    state.SetLabel("SoundTouch tempo");
}
BENCHMARK(BM_SoundTouchTempo)->Arg(50)->Arg(100)->Arg(108)->Arg(200);

} // namespace
