// The effect host's cost.
// - Host overhead: an identity LADSPA plug-in (compiled here) in all eight slots
//   through "xcore.dll", against the same plug-in's descriptor called directly on the
//   same blocks with the same 16-bit to float conversion and back (the reference).
//   Goal: at most 1.2 times the reference.
// - Our own tempo echo ("effects/TempoEcho.dll") in four slots of each deck inside the
//   full master callback (two decks of a steady tone), reported as times faster than
//   real time on one core (goal: above 50), beside the same callback with empty slots.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <ladspa.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/BenchRatios.h"
#include "common/QORUtils.h"
#include "common/Rounding.h"
#include "engine/QOReffects.h"
#include "engine/QORmixer.h"
#include "platform/DynamicLibrary.h"
#include "tests/engine/EffectFixtures.h"

namespace fs = std::filesystem;

namespace {

// 441 frames at 44100 Hz is 10 ms; with 4-byte stereo frames a block is 1764 bytes, the byte count
// the host benchmark passes per call.
constexpr int32_t BlockFrames = 441; // 10 ms, a typical mixer part
// Each host/direct pair is registered this many times, one round after another, so the two
// alternate in the run order.
constexpr int Rounds = 5;

// A program folder of its own with the fixture plug-in, and "xcore.dll" bound.
struct TEffectsBench {
    // Temporary program folder, removed with everything in it by the destructor.
    fs::path Dir;
    TDynamicLibrary Xcore;
    // Handle of the fixture opened a second time with dlopen, which the direct reference uses to
    // reach the plug-in's descriptor.
    void *Fixture = nullptr;
    // Bound only after vst_init has run, so the destructor calls it only when initialisation
    // happened.
    void (*Deinit)() = nullptr;
    // Set only on the constructor's last line; every early return leaves it false, and each
    // benchmark skips on false.
    bool Ok = false;

    TEffectsBench()
    {
        char pattern[] = "/tmp/zorvex-fxbench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        Dir = pattern;
        fs::create_directories(Dir / "ladspa");
        std::ofstream(Dir / "exclude_plugins.txt").flush();
        std::ofstream(Dir / "exclude_vst_plugins.txt").flush();
        // The plug-in must exist in the folder before the host is loaded and the plug-in list is
        // built from it.
        if (!zorvex::test::CompileFixture(zorvex::test::LadspaFixtureSource, Dir / "ladspa" / "zfixture.so"))
            return;
        if (!Xcore.Load(std::string(ZORVEX_BIN_DIR) + "/xcore.dll"))
            return;
        TVstHostEntries e;
        int32_t (*init)(void *) = nullptr;
        // If any entry fails to bind, the constructor returns before init runs, and Deinit stays
        // null.
        if (!Xcore.Bind("vst_init", init) || !Xcore.Bind("vst_enumerate_plugins", e.vst_enumerate_plugins) ||
            !Xcore.Bind("vst_load", e.vst_load) || !Xcore.Bind("vst_unload", e.vst_unload) ||
            !Xcore.Bind("vst_process", e.vst_process))
            return;
        init(nullptr);
        Xcore.Bind("vst_deinit", Deinit);
        LoadDxHost(Dir.string(), nullptr);
        SetVstHost(e);
        // The search paths must point at the fixture folder before BuildVstPluginList scans for
        // plug-ins.
        setenv("LADSPA_PATH", (Dir / "ladspa").c_str(), 1);
        setenv("LV2_PATH", (Dir / "ladspa").c_str(), 1);
        BuildVstPluginList();
        Fixture = dlopen((Dir / "ladspa" / "zfixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // Ready only if the fixture opened and the list's first entry is the identity plug-in, so
        // the slots load a known plug-in.
        Ok = Fixture && !VstPluginList().empty() && VstPluginList()[0].Name == "Zorvex Test Identity";
    }
    ~TEffectsBench()
    {
        UnloadDxHost();
        if (Deinit)
            Deinit();
        if (Fixture)
            dlclose(Fixture);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

// A function-local static, built on the first call and destroyed at exit; main calls it before
// registering, so setup happens before any benchmark runs.
TEffectsBench &Bench()
{
    static TEffectsBench b;
    return b;
}

// Interleaved stereo, both channels equal; 0.0627 rad per frame at 44100 Hz is about 440 Hz,
// amplitude 12000.
std::vector<int16_t> ToneBlock(int frames)
{
    std::vector<int16_t> s(2 * frames);
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(0.0627 * i));
    return s;
}

void BM_HostEightSlots(benchmark::State &state)
{
    TEffectsBench &b = Bench();
    if (!b.Ok) {
        state.SkipWithError("the fixture plug-in or xcore.dll is not available");
        return;
    }
    for (int n = 1; n <= 8; ++n) {
        EffectSlot(n)->Load("#0");
        EffectSlot(n)->Switch(true);
    }
    std::vector<int16_t> a = ToneBlock(BlockFrames), bb = ToneBlock(BlockFrames);
    for (auto _ : state) {
        ProcessDeckEffects(1, a.data(), BlockFrames * 4, 120.0);
        ProcessDeckEffects(5, bb.data(), BlockFrames * 4, 120.0);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(bb.data());
    }
    // Unloading lets later benchmarks start with empty slots, which BM_MasterWithEmptySlots relies
    // on.
    for (int n = 1; n <= 8; ++n)
        EffectSlot(n)->Unload();
}

// The reference: eight instances of the same descriptor, each block converted to
// floats, run and converted back (NaN to 0, clamped) by hand.
void BM_DirectEightCalls(benchmark::State &state)
{
    TEffectsBench &b = Bench();
    if (!b.Ok) {
        state.SkipWithError("the fixture plug-in is not available");
        return;
    }
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(b.Fixture, "ladspa_descriptor"));
    const LADSPA_Descriptor *d = fn(0);
    // Ports 0 and 1 read in[] and ports 2 and 3 write out[]; every instance shares these four
    // buffers, refilled before each run.
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].assign(BlockFrames, 0.0f);
        out[c].assign(BlockFrames, 0.0f);
    }
    LADSPA_Handle h[8];
    for (auto &x : h) {
        x = d->instantiate(d, 44100);
        d->connect_port(x, 0, in[0].data());
        d->connect_port(x, 1, in[1].data());
        d->connect_port(x, 2, out[0].data());
        d->connect_port(x, 3, out[1].data());
    }
    // Instances 0-3 process the first block and 4-7 the second; each overwrites its block in
    // place, so the next instance reads the previous one's output.
    std::vector<int16_t> blocks[2] = {ToneBlock(BlockFrames), ToneBlock(BlockFrames)};
    for (auto _ : state) {
        for (int k = 0; k < 8; ++k) {
            int16_t *s = blocks[k / 4].data();
            for (int i = 0; i < BlockFrames; ++i) {
                // A sample of 12000 becomes 0.36; coming back as 0.36 × 32767 it is about 11796,
                // so repeated passes through the identity plug-in shrink the tone slightly.
                in[0][i] = static_cast<float>(s[2 * i] * 0.00003);
                in[1][i] = static_cast<float>(s[2 * i + 1] * 0.00003);
            }
            d->run(h[k], BlockFrames);
            for (int i = 0; i < BlockFrames; ++i)
                for (int c = 0; c < 2; ++c) {
                    const double v = static_cast<double>(out[c][i]) * 32767.0;
                    // v != v holds only for NaN, which becomes 0; other values are rounded half to
                    // even and clamped to the 16-bit range.
                    s[2 * i + c] = static_cast<int16_t>(v != v ? 0 : ClampInt(RoundHalfEven(v), -32768, 32767));
                }
        }
        benchmark::DoNotOptimize(blocks[0].data());
        benchmark::DoNotOptimize(blocks[1].data());
    }
    for (auto &x : h)
        d->cleanup(x);
}

// A deck playing a steady tone at 128 BPM.
struct TToneDeck {
    std::atomic<int32_t> SongBPM{128};
    int64_t Frame = 0;
    bool Render(void *dest, int32_t bytes)
    {
        auto *s = static_cast<int16_t *>(dest);
        for (int32_t i = 0; i < bytes / 4; ++i, ++Frame)
            s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(0.0627 * static_cast<double>(Frame % 100000)));
        return true;
    }
};

void MasterCallback(benchmark::State &state, bool withEchoes)
{
    TEffectsBench &b = Bench();
    const std::string echo = std::string(ZORVEX_BIN_DIR) + "/effects/TempoEcho.dll";
    if (withEchoes)
        for (int n = 1; n <= 8; ++n) {
            if (!EffectSlot(n) || !EffectSlot(n)->Load(echo)) {
                state.SkipWithError("effects/TempoEcho.dll did not load");
                return;
            }
            EffectSlot(n)->Switch(true);
        }
    (void)b;
    TToneDeck a, bb;
    TQORMixer mixer;
    mixer.SetDeckA(DeckSourceOf(&a));
    mixer.SetDeckB(DeckSourceOf(&bb));
    // Set for the duration of the loop and cleared afterwards.
    AudioRunning = true;
    // 2205 frames is 50 ms of audio per callback.
    constexpr int32_t frames = 2205;
    std::vector<int16_t> out(2 * frames);
    int64_t rendered = 0;
    for (auto _ : state) {
        mixer.OutputMain(out.data(), frames * 4);
        benchmark::DoNotOptimize(out.data());
        rendered += frames;
    }
    AudioRunning = false;
    // The seconds of audio rendered, counted as a rate, are divided by the elapsed wall time (the
    // runs use real time), giving how many times faster than real time the callback runs.
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(rendered) / 44100.0, benchmark::Counter::kIsRate);
    for (int n = 1; n <= 8; ++n)
        if (EffectSlot(n))
            EffectSlot(n)->Unload();
}

void BM_MasterWithEightEchoes(benchmark::State &state) { MasterCallback(state, true); }
void BM_MasterWithEmptySlots(benchmark::State &state) { MasterCallback(state, false); }

void Register()
{
    // A smoke run uses a minimum time of 1 ms instead of 0.5 s.
    const double t = zorvex::bench::SmokeRun() ? 0.001 : 0.5;
    for (int r = 0; r < Rounds; ++r) {
        benchmark::RegisterBenchmark(zorvex::bench::RoundName("BM_HostEightSlots", r).c_str(), BM_HostEightSlots)->MinTime(t);
        benchmark::RegisterBenchmark(zorvex::bench::RoundName("BM_DirectEightCalls", r).c_str(), BM_DirectEightCalls)->MinTime(t);
    }
    // The master pair gets three rounds, each with twice the minimum time.
    for (int r = 0; r < 3; ++r) {
        benchmark::RegisterBenchmark(zorvex::bench::RoundName("BM_MasterWithEightEchoes", r).c_str(), BM_MasterWithEightEchoes)
            ->MinTime(t * 2)
            ->UseRealTime();
        benchmark::RegisterBenchmark(zorvex::bench::RoundName("BM_MasterWithEmptySlots", r).c_str(), BM_MasterWithEmptySlots)
            ->MinTime(t * 2)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Builds the plug-in folder and host once, before any run is registered or started.
    Bench();
    Register();
    return zorvex::bench::RunWithRatios(
        argc, argv,
        {{"BM_HostEightSlots", "BM_DirectEightCalls", "goal: at most 1.2"},
         {"BM_MasterWithEightEchoes", "BM_MasterWithEmptySlots", "x_real_time of the echoes: goal above 50"}});
}
