// The full master callback into memory: both decks playing (pitch +3 %, master tempo on)
// through their cut-off filters and equalizers, the gains ramping, the preview on, the
// headphone mix built. Reports how many times faster
// than real time it runs on one core and the worst single 256-frame call against its
// period (5.8 ms). Beside it, SoundTouch stretching the same two decks' worth of audio
// (made before the timing) shows what a reference time-stretcher costs for the same work.
//
// The worst-call figures cannot be trusted on a virtual machine: a loop of plain
// arithmetic shows 500-990 % of a period there. So a control loop of the same length
// is timed the same way and reported beside them (control_worst_wall_pct); the long
// runs on the Null output and JACK measure on the output's own clock instead
// (stale blocks, xruns).
#include <benchmark/benchmark.h>

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <numeric>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "engine/OpenASIO.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"
#include "engine/QORASIOoutput.h"
#include "engine/QORDSoutput.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "bench/support/BenchRatios.h"
#include "tests/support/TestJackServer.h"

namespace {

constexpr int32_t Frames = 256;
constexpr double Period = Frames / 44100.0;

int16_t Tone(int64_t frame, double hz)
{
    return static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * frame / 44100.0));
}

// Thirty minutes of a tone, made as it is read.
class TToneReader final : public TSongReader {
public:
    explicit TToneReader(double hz) : hz_(hz) {}
    bool Open(const std::string &) override { return true; }
    int64_t Length() override { return 1800LL * 176400; }
    int32_t ReadData(int32_t pos, void *dest, int32_t count) override
    {
        auto *s = static_cast<int16_t *>(dest);
        for (int32_t i = 0; i < count / 4; ++i)
            s[2 * i] = s[2 * i + 1] = Tone(pos / 4 + i, hz_);
        return count;
    }
    void Close() override {}

private:
    double hz_;
};

class TTonePreview final : public TPreviewSource {
public:
    bool Open(const std::string &) override { return true; }
    int32_t Length() const override { return 60 * 176400; }
    int32_t ReadData(int32_t pos, void *dest, int32_t count) override
    {
        auto *s = static_cast<int16_t *>(dest);
        for (int32_t i = 0; i < count / 4; ++i)
            s[2 * i] = s[2 * i + 1] = Tone(pos / 4 + i, 880);
        return count;
    }
    void Close() override {}
};

std::unique_ptr<TSoundSource> PlayingDeck(bool isA, double hz)
{
    auto deck = std::make_unique<TSoundSource>(isA, std::make_unique<TToneReader>(hz), false);
    deck->LoadFile(isA ? "a.wav" : "b.wav");
    for (int i = 0; i < 500 && !deck->SongOpen.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int16_t> first(4);
    deck->Render(first.data(), 4);
    deck->MasterTempo = 1;
    deck->SetPitch(300);
    deck->Playing = 1;
    return deck;
}

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// A deck without a song: a constant frame, for the mixer's own cost.
struct TDcDeck {
    std::atomic<int32_t> SongBPM{128};
    bool Render(void *dest, int32_t bytes)
    {
        auto *s = static_cast<int16_t *>(dest);
        for (int32_t i = 0; i < bytes / 2; ++i)
            s[i] = 5000;
        return true;
    }
};

// Plain arithmetic with no memory traffic, the control for the worst-call figures.
double Spin(int64_t n)
{
    double x = 1.0;
    for (int64_t i = 0; i < n; ++i)
        x = x * 1.0000001 + 1e-9;
    return x;
}

// Runs the master and headphone callbacks one 256-frame period at a time, as an output
// does, with the display tick's work every 64 calls. The worst call is reported both as
// wall time (includes being preempted on a shared machine) and as this thread's CPU time.
void RunMixer(benchmark::State &state, TQORMixer &mixer)
{
    mixer.OutputMode = 1;
    mixer.SubChunkCount = 1;
    mixer.Preview.Load("preview.wav");
    mixer.PreviewOn = true;
    mixer.CueA = true;
    mixer.MasterInCue = 0.5;
    mixer.GainTrimA = 0.9;
    AudioRunning = true;

    std::vector<int16_t> out(Frames * 2), head(Frames * 2);
    std::vector<double> wall;
    wall.reserve(1 << 22);
    double worstCpu = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        // Keep the crossfader moving so the ramps run all the time.
        mixer.SetCrossfaderA(-(calls % 40) * 0.5);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuSeconds();
        mixer.OutputMain(out.data(), Frames * 4);
        mixer.OutputSecond(head.data(), Frames * 4);
        worstCpu = std::max(worstCpu, ThreadCpuSeconds() - c0);
        if (wall.size() < wall.capacity())
            wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(out.data());
        if (++calls % 64 == 0) {
            mixer.LevelA();
            mixer.LevelB();
            double l, r;
            mixer.MasterLevels(l, r);
            mixer.Preview.Refill();
        }
    }
    AudioRunning = false;
    std::sort(wall.begin(), wall.end());
    // The control: a plain arithmetic loop of about the mean call's length, timed the
    // same way as many times. On a virtual machine its worst call reaches several
    // periods too, which says the worst-call figures above measure the host, not us.
    const double meanCall = wall.empty() ? 0.0 : std::accumulate(wall.begin(), wall.end(), 0.0) / double(wall.size());
    int64_t spins = 1000;
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Spin(spins));
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= meanCall || spins > (1 << 30))
            break;
        spins *= 2;
    }
    double controlWorst = 0.0;
    for (size_t i = 0; i < wall.size(); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Spin(spins));
        controlWorst = std::max(controlWorst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["control_worst_wall_pct"] = 100.0 * controlWorst / Period;
    state.SetLabel("worst-call figures are only as steady as the control's");
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(calls) * Period, benchmark::Counter::kIsRate);
    state.counters["worst_cpu_pct"] = 100.0 * worstCpu / Period;
    state.counters["worst_wall_pct"] = wall.empty() ? 0 : 100.0 * wall.back() / Period;
    state.counters["p999_wall_pct"] = wall.empty() ? 0 : 100.0 * wall[wall.size() * 999 / 1000] / Period;
    state.SetItemsProcessed(calls * Frames);
}

TPreviewSource *MakeTonePreview() { return new TTonePreview; }

void BM_MasterCallback(benchmark::State &state)
{
    SetSongInfoPath("");
    SetPreviewSourceFactory(MakeTonePreview);
    TQORMixer mixer;
    SetPreviewSourceFactory(nullptr);
    auto deckA = PlayingDeck(true, 440);
    auto deckB = PlayingDeck(false, 330);
    // Each deck's cut-off filter (on) and equalizer (bands moved off 0 dB).
    TIIRFilter filterA, filterB;
    filterA.SetFilter(true, 8000);
    filterB.SetFilter(false, 200);
    TFFTFilter eqA, eqB;
    eqA.SetLow(3);
    eqA.SetHigh(-6);
    eqB.SetMid(-3);
    mixer.SetDeckA(DeckSourceOf(deckA.get()), DeckStageOf(&filterA), DeckStageOf(&eqA));
    mixer.SetDeckB(DeckSourceOf(deckB.get()), DeckStageOf(&filterB), DeckStageOf(&eqB));
    RunMixer(state, mixer);
}
BENCHMARK(BM_MasterCallback)->MinTime(zorvex::bench::SmokeRun() ? 0.01 : 5.0)->UseRealTime();

void BM_MixerOnly(benchmark::State &state)
{
    SetPreviewSourceFactory(MakeTonePreview);
    TQORMixer mixer;
    SetPreviewSourceFactory(nullptr);
    TDcDeck a, b;
    mixer.SetDeckA(DeckSourceOf(&a));
    mixer.SetDeckB(DeckSourceOf(&b));
    RunMixer(state, mixer);
}
BENCHMARK(BM_MixerOnly)->MinTime(zorvex::bench::SmokeRun() ? 0.01 : 2.0)->UseRealTime();

// The reference: SoundTouch keeping the key of two decks at +3 % (what master tempo does).
void BM_SoundTouchTwoDecks(benchmark::State &state)
{
    soundtouch::SoundTouch st[2];
    for (auto &s : st) {
        s.setSampleRate(44100);
        s.setChannels(2);
        s.setTempo(1.03);
    }
    // The decks' tones made before the timing (one second repeats exactly, whole-hertz
    // tones), so that the loop times SoundTouch and not sin().
    constexpr int64_t Second = 44100;
    std::vector<soundtouch::SAMPLETYPE> tone[2];
    for (int d = 0; d < 2; ++d) {
        tone[d].resize(2 * static_cast<size_t>(Second + Frames));
        for (int64_t i = 0; i < Second + Frames; ++i)
            tone[d][2 * i] = tone[d][2 * i + 1] = static_cast<soundtouch::SAMPLETYPE>(Tone(i, d ? 330 : 440));
    }
    std::vector<soundtouch::SAMPLETYPE> out(Frames * 4);
    int64_t frame = 0, calls = 0;
    for (auto _ : state) {
        for (int d = 0; d < 2; ++d) {
            st[d].putSamples(tone[d].data() + 2 * frame, Frames);
            st[d].receiveSamples(out.data(), Frames * 2);
        }
        frame = (frame + Frames) % Second;
        ++calls;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(calls) * Period, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(calls * Frames);
}
BENCHMARK(BM_SoundTouchTwoDecks)->MinTime(zorvex::bench::SmokeRun() ? 0.01 : 2.0)->UseRealTime();

// Long runs on the real clocks: the Null output (its own clock, the periodic timer, the
// feeder thread) and JACK's dummy driver. They report the output's health, not speed.
int LongRunSeconds() { return zorvex::bench::SmokeRun() ? 1 : 20; }

struct TPlayingMixer {
    TQORMixer Mixer;
    std::unique_ptr<TSoundSource> A, B;
    TPlayingMixer()
    {
        SetSongInfoPath("");
        A = PlayingDeck(true, 440);
        B = PlayingDeck(false, 330);
        Mixer.SetDeckA(DeckSourceOf(A.get()));
        Mixer.SetDeckB(DeckSourceOf(B.get()));
        Mixer.SubChunkCount = 5;
        AudioRunning = true;
    }
    ~TPlayingMixer() { AudioRunning = false; }
};

void BM_NullOutputLongRun(benchmark::State &state)
{
    for (auto _ : state) {
        QORDSoutputInit();
        {
            TPlayingMixer m;
            // The settings' defaults: three blocks of 5000 bytes.
            DSMaster.load()->INIT(1, nullptr, false, false, m.Mixer.SecondCallback(), m.Mixer.MainCallback(),
                                  m.Mixer.MainCallback(), 3, 5000, DSoundNullOutputGuid);
            std::this_thread::sleep_for(std::chrono::seconds(LongRunSeconds()));
            const double fills = DSMaster.load()->Fills(), stale = DSMaster.load()->StaleBlocks();
            DSMaster.load()->deINIT();
            state.counters["blocks"] = fills + stale;
            state.counters["stale_per_1000"] = fills + stale > 0 ? 1000.0 * stale / (fills + stale) : 0;
        }
        QORDSoutputFinalize();
    }
}
BENCHMARK(BM_NullOutputLongRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::atomic<int> gXruns{0};
int CountXrun(void *)
{
    ++gXruns;
    return 0;
}

void BM_JackLongRun(benchmark::State &state)
{
    zorvex::test::TestJackServer server;
    if (!server.start(44100, 256)) {
        state.SkipWithError("jackd could not be started");
        return;
    }
    jack_client_t *watch = nullptr;
    watch = jack_client_open("xrun-watch", JackNoStartServer, nullptr);
    if (!watch) {
        state.SkipWithError("no client could join the JACK server");
        return;
    }
    jack_set_xrun_callback(watch, CountXrun, nullptr);
    jack_activate(watch);
    for (auto _ : state) {
        TPlayingMixer m;
        OpenASIOInit(ZORVEX_BIN_DIR);
        TAsioDriverRecord jack;
        jack.ClassId = JackAsioClassId;
        std::snprintf(jack.Name, sizeof jack.Name, "JACK");
        AsioDriverList = {jack};
        QORASIOoutputCreateAndProbe();
        AsioOutput.load()->Init(nullptr, 0, m.Mixer.SecondCallback(), m.Mixer.MainCallback(), 0, 1, -1, -1);
        gXruns = 0;
        std::this_thread::sleep_for(std::chrono::seconds(LongRunSeconds()));
        state.counters["xruns"] = gXruns.load();
        state.counters["started"] = AsioOutput.load()->Started();
        QORASIOoutputFinalize();
        OpenASIOFinalize();
    }
    jack_client_close(watch);
}
BENCHMARK(BM_JackLongRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return zorvex::bench::RunWithRatios(
        argc, argv,
        {{"BM_MasterCallback/min_time:5.000/real_time", "BM_SoundTouchTwoDecks/min_time:2.000/real_time",
          "whole callback, two decks with master tempo, against SoundTouch on two decks alone"}});
}
