// From a control's change on the user-interface thread to the audible change at the
// output, measured on the Null output's own clock: deck A plays a steady tone, the
// control moves (deck A's volume fader, its low-band kill, the crossfader), and the
// output's clock is advanced in small steps until the played sound shows the change.
// Each iteration's time is that delay in output seconds; counters give it in frames,
// beside the output's latency and the bound it must keep: the latency ((count - 1)
// blocks, the audio the output keeps written ahead) plus the mixer's 147-frame ramp.
// Every run is made at the smallest buffer count (2: the latency is one block, so the
// bound is one output period plus the ramp) and at the settings' default (three blocks
// of 5000 bytes).
//
// Reference: the same change made straight on the mixer (its volume setter), without
// the control model and the operations: what the output path alone costs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/MainFormDeck.h"
#include "app/MainFormMixer.h"
#include "app/MainFormUnit.h"
#include "bench/support/BenchRatios.h"
#include "bench/support/MixSession.h"
#include "engine/QORDSoutput.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "engine/QORdynamics.h"
#include "platform/DirectSound.h"

using zorvex::bench::Session;

namespace {

// The settings' default block: 5000 bytes, 1250 frames.
constexpr uint32_t BlockBytes = 5000;
constexpr uint32_t BlockCounts[] = {2, 3};

// Each run's delays in frames, and its bound, for the summary printed at the end.
struct TRunFigures {
    double Median = 0, Max = 0, Bound = 0;
};
std::map<std::string, TRunFigures> Figures;

std::string RunName(const char *Name, uint32_t Count) { return std::string(Name) + "/count:" + std::to_string(Count); }

constexpr int64_t Step = 32; // the clock's step while looking for the change

// Mean absolute level of the left channel over a window of frames.
double Level(const std::vector<uint8_t> &played, int64_t frame, int64_t n)
{
    double sum = 0;
    for (int64_t i = frame; i < frame + n; ++i) {
        int16_t s;
        std::memcpy(&s, played.data() + i * 4, 2);
        sum += std::abs(double(s));
    }
    return sum / double(n);
}

// Deck A playing on air through the master output opened with Count blocks of the
// default size, as the settings dialog opens it.
bool Ready(uint32_t Count)
{
    static bool loaded = false;
    if (!loaded) {
        if (!Session().LoadDecks())
            return false;
        MoveSlider("crossfader", 0);
        MoveSlider("decka_volume", 127);
        Mixing().Decks[0]->PlayPause();
        loaded = true;
    }
    TDSoutput *master = DSMaster.load();
    if (!master)
        return false;
    if (!master->Initialised() || master->BlockCountInUse() != Count || master->BlockBytesInUse() != BlockBytes) {
        AudioRunning.store(false);
        master->deINIT();
        master->INIT(1, nullptr, false, false, ::Mixer->SecondCallback(), ::Mixer->MainCallback(),
                     ::Mixer->MainCallback(), Count, BlockBytes, DSoundNullOutputGuid);
        AudioRunning.store(true);
        if (!master->Initialised())
            return false;
        Session().Play(44100);
        Session().TakePlayed();
    }
    return true;
}

// Every control back where deck A sounds at full level.
void Restore()
{
    MoveSlider("crossfader", 0);
    MoveSlider("decka_volume", 127);
    for (const char *k : {"decka_kill_low", "decka_kill_mid", "decka_kill_high"})
        SetSelected(k, false);
    Mixing().Mixer->KillChanged(0);
    Mixing().Mixer->VolumeChanged(0);
}

// One measurement: loud -> quiet through Change(false), back through Change(true).
void Measure(benchmark::State &state, const char *Name, const std::function<void(bool)> &Change)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    if (!Ready(count)) {
        state.SkipWithError("the decks did not load or the output did not open");
        return;
    }
    std::vector<double> frames;
    int64_t iteration = 0;
    for (auto _ : state) {
        Restore();
        Change(true);
        Session().Play(8820);
        // The change lands at a different point of the block and between the feeder's
        // wakes each time: after the long steps above the feeder has always seen the
        // cursor last, which alone would give the longest delay every time.
        Session().Play(Step * (iteration++ * 7 % 40), Step);
        std::vector<uint8_t> played = Session().TakePlayed();
        const double loud = Level(played, int64_t(played.size() / 4) - 2205, 2205);
        // The change, then the output's clock in small steps.
        Change(false);
        std::vector<uint8_t> after;
        int64_t found = -1;
        for (int64_t t = 0; t < 44100 && found < 0; t += Step) {
            Session().Play(Step, Step);
            std::vector<uint8_t> more = Session().TakePlayed();
            after.insert(after.end(), more.begin(), more.end());
            const int64_t n = int64_t(after.size() / 4);
            // The first 1 ms window (from the change on) whose level is below half.
            for (int64_t f = std::max<int64_t>(0, n - 2 * Step - 44); f + 44 <= n; ++f)
                if (Level(after, f, 44) < loud / 2) {
                    found = f;
                    break;
                }
        }
        if (found < 0) {
            state.SkipWithError("the change never reached the output");
            return;
        }
        frames.push_back(double(found));
        state.SetIterationTime(found / 44100.0);
    }
    std::sort(frames.begin(), frames.end());
    const double period = BlockBytes / 4.0, latency = (count - 1) * period;
    const TRunFigures f{frames[frames.size() / 2], frames.back(), latency + TQORMixer::RampFrames};
    Figures[RunName(Name, count)] = f;
    state.counters["delay_frames_median"] = f.Median;
    state.counters["delay_frames_max"] = f.Max;
    state.counters["period_frames"] = period;
    state.counters["latency_frames"] = latency;
    state.counters["bound_frames"] = f.Bound;
}

void BM_VolumeFaderToOutput(benchmark::State &state)
{
    Measure(state, "BM_VolumeFaderToOutput", [](bool on) { MoveSlider("decka_volume", on ? 127 : 0); });
}

void BM_CrossfaderToOutput(benchmark::State &state)
{
    Measure(state, "BM_CrossfaderToOutput", [](bool on) { MoveSlider("crossfader", on ? 0 : 127); });
}

void BM_EqKillToOutput(benchmark::State &state)
{
    // Every band killed, so the tone and the beat both go.
    Measure(state, "BM_EqKillToOutput", [](bool on) {
        for (const char *k : {"decka_kill_low", "decka_kill_mid", "decka_kill_high"}) {
            SetSelected(k, !on);
        }
        Mixing().Mixer->KillChanged(0);
    });
}

void BM_MixerSetterReference(benchmark::State &state)
{
    Measure(state, "BM_MixerSetterReference", [](bool on) { ::Mixer->SetVolumeA(on ? 0.0 : -318.0); });
}

const char *const Ours[] = {"BM_VolumeFaderToOutput", "BM_CrossfaderToOutput", "BM_EqKillToOutput"};

// Count by count, so that the output is reopened once for each.
void RegisterRuns()
{
    const std::pair<const char *, void (*)(benchmark::State &)> runs[] = {
        {"BM_VolumeFaderToOutput", BM_VolumeFaderToOutput},
        {"BM_CrossfaderToOutput", BM_CrossfaderToOutput},
        {"BM_EqKillToOutput", BM_EqKillToOutput},
        {"BM_MixerSetterReference", BM_MixerSetterReference},
    };
    for (uint32_t count : BlockCounts)
        for (const auto &[name, run] : runs)
            benchmark::RegisterBenchmark(name, run)
                ->Arg(count)
                ->ArgName("count")
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(zorvex::bench::SmokeRun() ? 2 : 20);
}

} // namespace


// Fontconfig keeps its cache for the life of the process; the leak checker of the
// sanitizer build must not count it.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char **argv)
{
    // The figure here is the delay on the output's clock (the iteration time), not CPU
    // time: its ratios are printed from the medians.
    RegisterRuns();
    const int status = zorvex::bench::RunWithRatios(argc, argv, {});
    std::printf("\nDelay from the change to the output, in frames, against the bound (latency + %d-frame ramp)\n",
                TQORMixer::RampFrames);
    for (uint32_t count : BlockCounts)
        for (const char *name : {"BM_VolumeFaderToOutput", "BM_CrossfaderToOutput", "BM_EqKillToOutput",
                                 "BM_MixerSetterReference"}) {
            const auto it = Figures.find(RunName(name, count));
            if (it == Figures.end()) {
                std::printf("  %-38s not measured\n", RunName(name, count).c_str());
                continue;
            }
            const TRunFigures &f = it->second;
            std::printf("  %-38s median %5.0f  max %5.0f  bound %5.0f  %s\n", RunName(name, count).c_str(), f.Median,
                        f.Max, f.Bound, f.Max <= f.Bound ? "within" : "OVER");
        }
    std::printf("\nRatios of the delay on the output's clock, ours / reference (below 1.0: ours is faster)\n");
    for (uint32_t count : BlockCounts) {
        const auto ref = Figures.find(RunName("BM_MixerSetterReference", count));
        for (const char *name : Ours) {
            const auto it = Figures.find(RunName(name, count));
            if (it != Figures.end() && ref != Figures.end() && ref->second.Median > 0)
                std::printf("  %-38s / BM_MixerSetterReference = %6.3f  (%.0f / %.0f frames)\n",
                            RunName(name, count).c_str(), it->second.Median / ref->second.Median,
                            it->second.Median, ref->second.Median);
            else
                std::printf("  %-38s / BM_MixerSetterReference   not measured\n", RunName(name, count).c_str());
        }
    }
    EndZorvex();
    return status;
}
