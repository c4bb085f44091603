// Key lock switched while the deck plays: the output thread renders on while this
// thread, as the settings dialog's OK does, flips the deck's MasterTempo byte. The two
// paths (the song read at the speed, and read at the normal rate with spliced jumps)
// give different frames at the same position; the switch must not step between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;
using namespace std::chrono_literals;

namespace {

constexpr int32_t BF = BlockFramesConst;
constexpr int32_t Call = 250; // frames a render call, as the mixer's sub-chunks

// An output thread rendering the deck call after call, every frame kept. It stops
// after the calls listed in PauseAfter until the test says go, so a switch lands at a
// known frame while the thread is alive.
class TRecordingOutput {
public:
    TRecordingOutput(TSoundSource &Deck, int32_t Calls, std::vector<int32_t> PauseAfter)
        : Deck_(Deck), Calls_(Calls), PauseAfter_(std::move(PauseAfter)), Out(2 * static_cast<size_t>(Calls) * Call)
    {
        Thread_ = std::thread([this] {
            size_t next = 0;
            for (int32_t c = 0; c < Calls_; ++c) {
                Deck_.Render(Out.data() + 2 * static_cast<size_t>(c) * Call, Call * 4);
                Done_.store(c + 1, std::memory_order_release);
                if (next < PauseAfter_.size() && PauseAfter_[next] == c + 1) {
                    ++next;
                    const auto limit = std::chrono::steady_clock::now() + 60s;
                    while (Go_.load(std::memory_order_acquire) < static_cast<int>(next) &&
                           std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(100us);
                }
            }
        });
    }
    ~TRecordingOutput() { Join(); }
    // Waits (bounded) until the thread has rendered Calls calls.
    bool WaitCalls(int32_t Calls)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (Done_.load(std::memory_order_acquire) < Calls)
            if (std::chrono::steady_clock::now() > limit)
                return false;
            else
                std::this_thread::sleep_for(100us);
        return true;
    }
    void Go() { Go_.fetch_add(1, std::memory_order_acq_rel); }
    void Join()
    {
        if (Thread_.joinable())
            Thread_.join();
    }

private:
    TSoundSource &Deck_;
    const int32_t Calls_;
    const std::vector<int32_t> PauseAfter_;
    std::atomic<int32_t> Done_{0};
    std::atomic<int> Go_{0};
    std::thread Thread_;

public:
    std::vector<int16_t> Out;
};

} // namespace

// Key lock on at +24 % during play, off again mid-splice, on again mid-splice: each
// switch lands where the two paths disagree most (the spliced path mixes in the frame
// past its jump there, and after a pause with a jump searched for another place). The largest step within a few milliseconds of each
// switch stays at the level of the signal's own steps elsewhere.
TEST(MasterTempoSwitch, KeyLockSwitchedAtPlus24PercentDuringPlayDoesNotStep)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    // Two tones, so that no splice matches the other path exactly.
    lib->Add("s.wav", {2LL * BF, [](int64_t f) {
                           const double t = static_cast<double>(f) / 44100.0;
                           const auto v = static_cast<int16_t>(
                               std::lround(14000 * std::sin(2 * M_PI * 440.0 * t) + 6000 * std::sin(2 * M_PI * 1234.0 * t)));
                           return std::pair<int16_t, int16_t>(v, v);
                       }});
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    ASSERT_TRUE(deck.LoadFile("s.wav"));
    deck.LoaderStep(false);
    deck.PreloadEnd();
    int16_t frame[2];
    deck.Render(frame, 4); // the load's go-to-cue
    deck.SetPitch(2400);
    deck.Playing = 1;

    // On after 1 s (the glide to +24 % is long over), then six times off and on again.
    // Each stretch with key lock on lasts 7000 frames, 56 short of two segments, so
    // every switch off lands in the last 400 frames of a segment, at another point of
    // the splice each time (the counter stands at 3472, 3416, ... 3192); off, the
    // counter rests, so the switch on comes back into the same splice, after an
    // interval that differs from cycle to cycle.
    std::vector<int32_t> switches = {176};
    for (int c = 0; c < 6; ++c) {
        switches.push_back(switches.back() + 28);
        switches.push_back(switches.back() + 40 + 3 * c);
    }
    const int32_t calls = switches.back() + 40;
    TRecordingOutput output(deck, calls, switches);
    for (size_t k = 0; k < switches.size(); ++k) {
        ASSERT_TRUE(output.WaitCalls(switches[k]));
        deck.MasterTempo = k % 2 == 0 ? 1 : 0;
        output.Go();
    }
    output.Join();

    const auto &out = output.Out;
    const auto step = [&](int32_t i) { return std::abs(out[2 * i] - out[2 * (i - 1)]); };
    const auto nearSwitch = [&](int32_t i) {
        for (int32_t s : switches)
            if (i >= s * Call - 10 && i < s * Call + 1000)
                return true;
        return false;
    };
    int32_t elsewhere = 0;
    for (int32_t i = 100 * Call; i < calls * Call; ++i)
        if (!nearSwitch(i))
            elsewhere = std::max(elsewhere, step(i));
    ASSERT_GT(elsewhere, 0);
    for (int32_t s : switches) {
        int32_t largest = 0, at = 0;
        for (int32_t i = s * Call - 10; i < s * Call + 1000; ++i)
            if (step(i) > largest) {
                largest = step(i);
                at = i;
            }
        EXPECT_LE(largest, elsewhere * 5 / 4) << "switch after frame " << s * Call << ": largest step " << largest
                                             << " at frame " << at << " (" << out[2 * (at - 1)] << " to " << out[2 * at]
                                             << "), elsewhere " << elsewhere;
    }
}
