// Beat analysis cost per minute of audio, against aubio's tempo tracker on the same
// drum tracks; both systems' detected tempo is reported beside the time.
#include <benchmark/benchmark.h>
#include <aubio/aubio.h>

#include <vector>

#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;
constexpr int32_t BlocksPerMinute = 10;

struct Fixture {
    double Bpm;
    bool Slow;
};
// Indexed by state.range(0), so DenseRange(0, 3) below runs all four tracks; only the 90 BPM track
// sets the deck's SlowRange.
const Fixture Fixtures[] = {{90.0, true}, {120.0, false}, {128.0, false}, {140.0, false}};

// One minute of the drum track, generated once: the reader then only copies.
std::shared_ptr<std::vector<int16_t>> Minute(double bpm)
{
    const FakeSong song = Drums({bpm}, int64_t(BlocksPerMinute) * BF);
    // Stereo interleaved: frame f's left sample sits at 2f and its right at 2f + 1, so the vector
    // holds 2 × Frames values.
    auto samples = std::make_shared<std::vector<int16_t>>(2 * static_cast<size_t>(song.Frames));
    for (int64_t f = 0; f < song.Frames; ++f) {
        auto [l, r] = song.Sample(f);
        (*samples)[2 * f] = l;
        (*samples)[2 * f + 1] = r;
    }
    return samples;
}

void BM_DeckBeatAnalysis(benchmark::State &state)
{
    const Fixture &fx = Fixtures[state.range(0)];
    const auto samples = Minute(fx.Bpm);
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("m.wav", FakeSong{BlocksPerMinute * int64_t(BF), [samples](int64_t f) {
                                   return std::pair<int16_t, int16_t>((*samples)[2 * f], (*samples)[2 * f + 1]);
                               }});
    // Loading and block decoding happen before the timed loop, so only AnalyseBlock is measured.
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    deck.LoadFile("m.wav");
    deck.LoaderStep(false);
    deck.SlowRange = fx.Slow ? 1 : 0;
    for (int32_t b = 0; b < BlocksPerMinute; ++b)
        deck.LoadBlock(b);
    for (auto _ : state) {
        // Measure every block afresh (the votes keep adding up, which costs nothing).
        for (int32_t b = 0; b < BlocksPerMinute; ++b)
            const_cast<TSongBlock *>(deck.BlockAt(b))->Analysed = 0;
        for (int32_t b = 0; b < BlocksPerMinute; ++b)
            deck.AnalyseBlock(b);
    }
    state.counters["true_bpm"] = fx.Bpm;
    // Read after the last iteration, so it reflects the votes of every pass.
    state.counters["detected_bpm"] = deck.SongBPM.load();
    state.SetLabel("per minute of audio");
}
BENCHMARK(BM_DeckBeatAnalysis)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_AubioTempo(benchmark::State &state)
{
    const Fixture &fx = Fixtures[state.range(0)];
    const auto samples = Minute(fx.Bpm);
    constexpr uint_t Win = 1024, Hop = 512;
    const size_t frames = samples->size() / 2;
    double bpm = 0.0;
    for (auto _ : state) {
        // The tracker is made and freed inside the loop, so each pass starts with no tempo history
        // and its setup is timed as well; aubio is told the samples run at 44100 per second.
        aubio_tempo_t *tempo = new_aubio_tempo("default", Win, Hop, 44100);
        fvec_t *in = new_fvec(Hop);
        fvec_t *out = new_fvec(2);
        // Trailing frames short of one 512-frame hop are not fed.
        for (size_t at = 0; at + Hop <= frames; at += Hop) {
            // Left and right are summed and divided by 65536, a mono average in about -1..1: full
            // scale 32767 on both gives 65534 / 65536 ≈ 0.99997.
            for (uint_t k = 0; k < Hop; ++k)
                in->data[k] = ((*samples)[2 * (at + k)] + (*samples)[2 * (at + k) + 1]) / 65536.0f;
            aubio_tempo_do(tempo, in, out);
        }
        bpm = aubio_tempo_get_bpm(tempo);
        del_fvec(out);
        del_fvec(in);
        del_aubio_tempo(tempo);
    }
    state.counters["true_bpm"] = fx.Bpm;
    state.counters["detected_bpm"] = bpm;
    state.SetLabel("aubio, per minute of audio");
}
BENCHMARK(BM_AubioTempo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
