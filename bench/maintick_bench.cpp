// The display tick of the whole program with both decks playing (deck B pitched and
// beat-matched), both beat and wave displays filling, the four meters read, every text
// and position slider updated and the recording draining, the Null output's clock
// advanced 35 ms between ticks. Each iteration is one tick, timed alone; counters give
// the median and the 99th percentile in microseconds (goal: under 1 ms and 3 ms of
// the 35 ms period).
//
// Reference: the same number of texts and values put on plain Qt widgets (twelve
// labels, four progress bars, two sliders) and repainted offscreen, the cost a tick's
// visible changes would have in an ordinary Qt window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/MainFormDeck.h"
#include "app/MainFormRecording.h"
#include "app/MainFormUnit.h"
#include "bench/support/BenchRatios.h"
#include "bench/support/MixSession.h"
#include "engine/QORSoundCore.h"

using zorvex::bench::Session;

namespace {

void Percentiles(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

void BM_MainTick(benchmark::State &state)
{
    if (!Session().LoadDecks()) {
        state.SkipWithError("the decks did not load");
        return;
    }
    static bool playing = false;
    if (!playing) {
        playing = true;
        Mixing().Decks[0]->PlayPause();
        Mixing().Decks[1]->Sync();
        MoveSlider("crossfader", 64);
        Mixing().Recording->Start((Session().Root / "take.wav").string());
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MainForm->MainTick();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
        // The 35 ms between ticks is not the tick's: kept out of the CPU time too.
        state.PauseTiming();
        Session().Play(1543, 1543);
        Session().TakePlayed();
        state.ResumeTiming();
    }
    Percentiles(state, us);
}
BENCHMARK(BM_MainTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(zorvex::bench::SmokeRun() ? 3 : 300);

void BM_QtWidgetsReference(benchmark::State &state)
{
    Session().Start();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    std::vector<QLabel *> labels;
    for (int i = 0; i < 12; ++i)
        labels.push_back(new QLabel(&window)), layout->addWidget(labels.back());
    std::vector<QProgressBar *> meters;
    for (int i = 0; i < 4; ++i)
        meters.push_back(new QProgressBar(&window)), layout->addWidget(meters.back());
    QSlider *sliders[2] = {new QSlider(Qt::Horizontal, &window), new QSlider(Qt::Horizontal, &window)};
    for (QSlider *s : sliders)
        s->setRange(0, 30000), layout->addWidget(s);
    window.resize(400, 600);
    window.show();
    QImage canvas(400, 600, QImage::Format_RGB32);
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        ++n;
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < labels.size(); ++i)
            labels[i]->setText(QString::asprintf("%02d:%02d.%02d", n / 6000, (n / 100) % 60, (n + int(i)) % 100));
        for (size_t i = 0; i < meters.size(); ++i)
            meters[i]->setValue((n * 7 + int(i) * 13) % 100);
        for (QSlider *s : sliders)
            s->setValue(n * 15 % 30000);
        window.render(&canvas);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    Percentiles(state, us);
}
BENCHMARK(BM_QtWidgetsReference)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(zorvex::bench::SmokeRun() ? 3 : 300);

} // namespace


// Fontconfig keeps its cache for the life of the process; the leak checker of the
// sanitizer build must not count it.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char **argv)
{
    const std::string suffix =
        std::string("/iterations:") + (zorvex::bench::SmokeRun() ? "3" : "300") + "/manual_time";
    const int status = zorvex::bench::RunWithRatios(
        argc, argv,
        {{"BM_MainTick" + suffix, "BM_QtWidgetsReference" + suffix, "one display tick, both decks playing"}});
    EndZorvex();
    return status;
}
