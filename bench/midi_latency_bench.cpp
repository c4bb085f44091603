// MIDI latency over JACK, from a client's send to the handler that sees the event.
//  - BM_OnMidiInput: the whole road of the program: JACK -> RtMidi -> driver callback ->
//    ring -> posted message -> Qt event loop -> OnMidiInput -> NextEvent.
//  - BM_RtMidiCallback (reference): the same send to RtMidi's own callback on the JACK
//    thread, the least any RtMidi-based input can do.
// Each send waits a random part of a period first, so sends fall anywhere in the JACK
// cycle as a player's do. Goal: median of BM_OnMidiInput under one period + 1 ms.
#include <benchmark/benchmark.h>

#include "bench/support/BenchRatios.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <rtmidi/RtMidi.h>
#include <thread>
#include <vector>

#include "app/MidiIn.h"
#include "tests/app/JackMidiSender.h"
#include "tests/support/TestJackServer.h"

namespace {

using Clock = std::chrono::steady_clock;
// A period of 256 frames at 44100 Hz lasts 5.805 ms, so the goal is about 6.805 ms.
constexpr int kPeriodFrames = 256;
constexpr int kRate = 44100;

// One server and one sender shared by both benchmarks. ok is true only when the server started and
// the sender reports Ok.
struct TBenchWorld {
    zorvex::test::TestJackServer server; // stopped at exit
    std::unique_ptr<zorvex::test::JackMidiSender> sender;
    bool ok = false;
};

// The made flag builds the application, the server and the sender once. If the server fails, ok
// stays false and each benchmark skips.
TBenchWorld &World()
{
    static TBenchWorld world;
    static bool made = false;
    if (!made) {
        made = true;
        static int argc = 1;
        static char name[] = "midi_latency_bench";
        static char *argv[] = {name, nullptr};
        // Never destroyed: Qt's own statics are gone by the time ours are.
        new QCoreApplication(argc, argv);
        if (world.server.start(kRate, kPeriodFrames)) {
            world.sender = std::make_unique<zorvex::test::JackMidiSender>("zorvex-bench-keys");
            world.ok = world.sender->Ok();
        }
    }
    return world;
}

double PeriodMs() { return 1000.0 * kPeriodFrames / kRate; }

// The p90 index is size × 9 / 10. With 400 samples it is 360, and with 20 it is 18.
void Report(benchmark::State &state, std::vector<double> &ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
    state.counters["period_ms"] = PeriodMs();
    state.counters["goal_ms"] = PeriodMs() + 1.0;
}

void RandomPhase(std::mt19937 &rng)
{
    // 5804.98 µs truncates to 5804, so each wait is 0 to 5804 µs.
    std::uniform_int_distribution<int> us(0, static_cast<int>(PeriodMs() * 1000));
    std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
}

void BM_OnMidiInput(benchmark::State &state)
{
    TBenchWorld &w = World();
    if (!w.ok) {
        state.SkipWithError("no JACK server");
        return;
    }
    TMidiInput midi;
    // Set before OpenDevice so that the device opened is the sender's port.
    midi.SetProductName(w.sender->PortName());
    Clock::time_point arrived;
    bool received = false;
    // Drains every queued event and keeps the time of the last one. It runs on this thread from
    // processEvents, so arrived and received need no locking.
    midi.OnMidiInput = [&](TMidiInput &sender) {
        while (sender.NextEvent()) {
            arrived = Clock::now();
            received = true;
        }
    };
    midi.OpenDevice();
    midi.StartInput();
    if (!w.sender->WaitConnected(std::chrono::seconds(5))) {
        state.SkipWithError("the input port was not connected");
        return;
    }
    QTimer tick; // bounds each wait if an event were lost
    // The timer wakes WaitForMoreEvents at least every 50 ms, so the deadline gets checked.
    tick.start(50);
    std::mt19937 rng(1);
    std::vector<double> ms;
    uint8_t note = 0;
    for (auto _ : state) {
        RandomPhase(rng);
        received = false;
        const auto sent = Clock::now();
        // A note-on at velocity 100. The note steps through 0..127 so that events differ.
        w.sender->Send({0x90, static_cast<uint8_t>(note++ & 0x7F), 100});
        const auto deadline = sent + std::chrono::seconds(2);
        while (!received && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!received) {
            state.SkipWithError(("an event was lost after " + std::to_string(ms.size()) + " sends, sender cycles " + std::to_string(w.sender->Cycles())).c_str());
            break;
        }
        // The latency counts from just before Send to the handler's reading of the event.
        const double seconds = std::chrono::duration<double>(arrived - sent).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000.0);
    }
    midi.CloseDevice();
    Report(state, ms);
}
BENCHMARK(BM_OnMidiInput)->UseManualTime()->Iterations(zorvex::bench::SmokeRun() ? 20 : 400)->Unit(benchmark::kMillisecond);

struct TRawArrival {
    // Written on JACK's thread and read by the benchmark thread. 0 means nothing has arrived yet.
    std::atomic<int64_t> ns{0};
};

void OnRawMessage(double, std::vector<unsigned char> *, void *user)
{
    // Stamps steady_clock ticks in the callback itself, so the 20 µs polling below adds nothing to
    // the figure.
    static_cast<TRawArrival *>(user)->ns.store(Clock::now().time_since_epoch().count());
}

void BM_RtMidiCallback(benchmark::State &state)
{
    TBenchWorld &w = World();
    if (!w.ok) {
        state.SkipWithError("no JACK server");
        return;
    }
    TRawArrival arrival;
    RtMidiIn in(RtMidi::UNIX_JACK, "reference");
    // Starts at getPortCount, meaning "not found". If several ports match, the last one wins.
    unsigned index = in.getPortCount();
    for (unsigned i = 0; i < in.getPortCount(); ++i)
        if (in.getPortName(i) == w.sender->PortName())
            index = i;
    if (index == in.getPortCount()) {
        state.SkipWithError("sender port not found");
        return;
    }
    // The callback is set before the port opens, so no message can come in without it.
    in.setCallback(&OnRawMessage, &arrival);
    in.openPort(index, "in");
    if (!w.sender->WaitConnected(std::chrono::seconds(5))) {
        state.SkipWithError("the input port was not connected");
        return;
    }
    std::mt19937 rng(1);
    std::vector<double> ms;
    for (auto _ : state) {
        RandomPhase(rng);
        arrival.ns.store(0);
        const auto sent = Clock::now();
        w.sender->Send({0x90, 60, 100});
        const auto deadline = sent + std::chrono::seconds(2);
        while (arrival.ns.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (arrival.ns.load() == 0) {
            state.SkipWithError(("an event was lost after " + std::to_string(ms.size()) + " sends, sender cycles " + std::to_string(w.sender->Cycles())).c_str());
            break;
        }
        const double seconds =
            std::chrono::duration<double>(Clock::time_point(Clock::duration(arrival.ns.load())) - sent).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000.0);
    }
    in.closePort();
    Report(state, ms);
}
BENCHMARK(BM_RtMidiCallback)->UseManualTime()->Iterations(zorvex::bench::SmokeRun() ? 20 : 400)->Unit(benchmark::kMillisecond);

} // namespace
