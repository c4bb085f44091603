// From a control's change on the user-interface thread to the audible change at the
// output, measured on the Null output's own clock: deck A plays a steady tone, the
// control moves (deck A's volume fader, its low-band kill, the crossfader), and the
// output's clock is advanced in small steps until the played sound shows the change.
// Each iteration's time is that delay in output seconds; counters give it in frames,
// beside the output's period and the bound it must keep (one period plus the mixer's
// 147-frame ramp).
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

using zorvex::bench::Session;

namespace {

// Median delay of each run in frames, for the ratios printed at the end.
std::map<std::string, double> MedianFrames;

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

bool Ready()
{
    static bool ready = false;
    if (ready)
        return true;
    if (!Session().LoadDecks())
        return false;
    MoveSlider("crossfader", 0);
    MoveSlider("decka_volume", 127);
    Mixing().Decks[0]->PlayPause();
    Session().Play(44100);
    Session().TakePlayed();
    ready = true;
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
    if (!Ready()) {
        state.SkipWithError("the decks did not load");
        return;
    }
    std::vector<double> frames;
    for (auto _ : state) {
        Restore();
        Change(true);
        Session().Play(8820);
        std::vector<uint8_t> played = Session().TakePlayed();
        const double loud = Level(played, int64_t(played.size() / 4) - 2205, 2205);
        // The change, then the output's clock in small steps.
        const size_t before = 0;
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
        (void)before;
        if (found < 0) {
            state.SkipWithError("the change never reached the output");
            return;
        }
        frames.push_back(double(found));
        state.SetIterationTime(found / 44100.0);
    }
    std::sort(frames.begin(), frames.end());
    MedianFrames[Name] = frames[frames.size() / 2];
    const double period = DSMaster.load() ? DSMaster.load()->BlockBytesInUse() / 4.0 : 0.0;
    state.counters["delay_frames_median"] = frames[frames.size() / 2];
    state.counters["delay_frames_max"] = frames.back();
    state.counters["period_frames"] = period;
    state.counters["bound_frames"] = period + TQORMixer::RampFrames;
}

void BM_VolumeFaderToOutput(benchmark::State &state)
{
    Measure(state, "BM_VolumeFaderToOutput", [](bool on) { MoveSlider("decka_volume", on ? 127 : 0); });
}
BENCHMARK(BM_VolumeFaderToOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(zorvex::bench::SmokeRun() ? 2 : 20);

void BM_CrossfaderToOutput(benchmark::State &state)
{
    Measure(state, "BM_CrossfaderToOutput", [](bool on) { MoveSlider("crossfader", on ? 0 : 127); });
}
BENCHMARK(BM_CrossfaderToOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(zorvex::bench::SmokeRun() ? 2 : 20);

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
BENCHMARK(BM_EqKillToOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(zorvex::bench::SmokeRun() ? 2 : 20);

void BM_MixerSetterReference(benchmark::State &state)
{
    Measure(state, "BM_MixerSetterReference", [](bool on) { ::Mixer->SetVolumeA(on ? 0.0 : -318.0); });
}
BENCHMARK(BM_MixerSetterReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(zorvex::bench::SmokeRun() ? 2 : 20);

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
    const int status = zorvex::bench::RunWithRatios(argc, argv, {});
    const double reference = MedianFrames["BM_MixerSetterReference"];
    std::printf("\nRatios of the delay on the output's clock, ours / reference (below 1.0: ours is faster)\n");
    for (const char *name : {"BM_VolumeFaderToOutput", "BM_CrossfaderToOutput", "BM_EqKillToOutput"}) {
        const double ours = MedianFrames[name];
        if (ours > 0 && reference > 0)
            std::printf("  %-28s / BM_MixerSetterReference = %6.3f  (%.0f / %.0f frames)\n", name, ours / reference,
                        ours, reference);
        else
            std::printf("  %-28s / BM_MixerSetterReference   not measured\n", name);
    }
    EndZorvex();
    return status;
}
