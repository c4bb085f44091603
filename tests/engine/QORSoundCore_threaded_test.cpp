// The deck with its own loader thread, an output thread calling Render and the test
// acting as the user-interface thread: requests cross threads without races, blocks
// are freed only when no reader holds them, and destruction joins the loader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/OutputCallback.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace std::chrono_literals;

namespace {

constexpr int32_t BF = BlockFramesConst;

// Calls Render in mixer-sized pieces until stopped, like an output's feeder thread.
class OutputThread {
public:
    explicit OutputThread(TSoundSource &Deck) : deck_(Deck)
    {
        thread_ = std::thread([this] {
            std::vector<int16_t> buf(2 * 250);
            while (!stop_) {
                deck_.Render(buf.data(), 250 * 4);
                ++calls_;
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~OutputThread() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int64_t Calls() const { return calls_; }

private:
    TSoundSource &deck_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> calls_{0};
    std::thread thread_;
};

template <typename Pred>
bool WaitFor(Pred p, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

FakeSong Tone(int64_t frames)
{
    return {frames, [](int64_t f) {
                const auto v = static_cast<int16_t>((f % 100) * 200 - 10000);
                return std::pair<int16_t, int16_t>(v, v);
            }};
}

} // namespace

TEST(DeckThreads, LoadPlaySeekCueAndLoopWhileRendering)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", Tone(6LL * BF));
    lib->Add("b.wav", Tone(4LL * BF));
    TSoundSource deck(true, std::make_unique<FakeReader>(lib));
    OutputThread output(deck);

    ASSERT_TRUE(deck.LoadFile("a.wav"));
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));
    EXPECT_EQ(deck.PositionFrames(), deck.CuePosition.load());
    deck.PlayPause();
    ASSERT_TRUE(WaitFor([&] { return deck.PositionFrames() > 5000; }));

    deck.SeekTo(3 * BF + 500);
    ASSERT_TRUE(WaitFor([&] { return deck.PositionFrames() >= 3 * BF + 500 && !deck.SeekRequested.load(); }));
    deck.LoopHalfBeats(2);
    EXPECT_TRUE(deck.LoopActive.load());
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(deck.PositionFrames(), deck.RunningLoop().Start);
    EXPECT_LE(deck.PositionFrames(), deck.RunningLoop().End + 1);
    deck.PreloadEnd();

    // The cue press is taken by the running render.
    deck.CuePosition = 10000;
    deck.CueButton();
    EXPECT_FALSE(deck.GotoCueRequest.load());
    EXPECT_FALSE(deck.Playing.load());
    EXPECT_FALSE(deck.LoopActive.load());
    ASSERT_TRUE(WaitFor([&] { return deck.PositionFrames() == 10000; }));

    // Another song while the output runs.
    deck.PlayPause();
    ASSERT_TRUE(deck.LoadFile("b.wav"));
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0 && deck.BlockCount.load() == 4; }));
    EXPECT_GT(output.Calls(), 0);
    output.Stop();
}

TEST(DeckThreads, PreloadEndAndTheLoaderNeverBothCreateABlock)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", Tone(5LL * BF));
    for (int round = 0; round < 3; ++round) {
        TSoundSource deck(true, std::make_unique<FakeReader>(lib));
        OutputThread output(deck);
        ASSERT_TRUE(deck.LoadFile("a.wav"));
        for (int k = 0; k < 20; ++k) {
            deck.PreloadEnd(); // races the loader's opening and stepping
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));
        deck.PreloadEnd();
        EXPECT_TRUE(deck.IsBlockLoaded(4));
        EXPECT_TRUE(deck.IsBlockLoaded(3));
        output.Stop();
    } // a block made twice would leak, and the leak checker would say so
}

// A reader slow enough that destruction arrives in the middle of a block read.
TEST(DeckThreads, DestroyJoinsALoaderInTheMiddleOfAnOpen)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("slow.wav", {3LL * BF, [](int64_t f) {
                              if (f % 50000 == 0)
                                  std::this_thread::sleep_for(2ms);
                              return std::pair<int16_t, int16_t>(1000, 1000);
                          }});
    for (int round = 0; round < 3; ++round) {
        auto deck = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib));
        ASSERT_TRUE(deck->LoadFile("slow.wav"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * round));
        deck.reset();
    }
}

// Blocks freed by the loader while the output reads them are reclaimed only later.
TEST(DeckThreads, SeeksFreeBlocksUnderARunningRender)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", Tone(8LL * BF));
    TSoundSource deck(true, std::make_unique<FakeReader>(lib));
    OutputThread output(deck);
    ASSERT_TRUE(deck.LoadFile("a.wav"));
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));
    deck.PlayPause();
    for (int k = 0; k < 30; ++k) {
        const int32_t target = (k * 3 % 8) * BF + 1000;
        deck.SeekTo(target);
        ASSERT_TRUE(WaitFor([&] { return !deck.SeekRequested.load(); }));
        deck.FillDisplay();
        (void)deck.GetBPM();
    }
    output.Stop();
}

// The program's own deck: its TDataProvider and loader thread on a WAV file.
TEST(DeckThreads, ProgramDeckPlaysAWavFile)
{
    SetSongInfoPath("");
    TempDir dir;
    const FakeSong drums = Drums({128.0}, 2LL * BF);
    std::vector<int16_t> samples(2 * static_cast<size_t>(drums.Frames));
    for (int64_t f = 0; f < drums.Frames; ++f) {
        auto [l, r] = drums.Sample(f);
        samples[2 * f] = l;
        samples[2 * f + 1] = r;
    }
    writeWav(dir / "drums.wav", samples, 2, 44100);
    TSoundSource deck(false);
    OutputThread output(deck);
    ASSERT_TRUE(deck.LoadFile((dir / "drums.wav").string()));
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));
    EXPECT_EQ(deck.BlockCount.load(), 2);
    ASSERT_TRUE(WaitFor([&] { return deck.SongBPM.load() != 0; }));
    EXPECT_EQ(deck.SongBPM.load(), 128);
    deck.PlayPause();
    ASSERT_TRUE(WaitFor([&] { return deck.PositionFrames() > 10000; }));
    output.Stop();
}

// The user-interface thread moves a running loop back and forth while the output thread
// renders: the render only ever plays a loop that was set, never the start of one with
// the end of the other, and the position stays inside the loops.
TEST(DeckThreads, LoopsMovedWhileRenderingAreAlwaysWhole)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", Tone(3LL * BF));
    TSoundSource deck(true, std::make_unique<FakeReader>(lib));
    TSoundSource::TLoop a, b;
    auto isSet = [&](const TSoundSource::TLoop &l) { return l == a || l == b; };
    std::atomic<bool> stop{false}, checking{false};
    std::atomic<int64_t> torn{0}, outside{0}, renders{0};
    std::thread output([&] {
        std::vector<int16_t> buf(2 * 256);
        while (!stop.load()) {
            deck.Render(buf.data(), 256 * 4);
            if (!checking.load()) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            ++renders;
            if (!isSet(deck.RunningLoop()) || !isSet(deck.NextLoop()))
                ++torn;
            const int32_t p = deck.PositionFrames();
            if (p < a.Start || p > b.End + 1)
                ++outside;
        }
    });
    ASSERT_TRUE(deck.LoadFile("a.wav"));
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));
    deck.PlayPause();
    deck.LoopHalfBeats(4); // two beats at 120 BPM from the position
    a = deck.RunningLoop();
    b = {a.Start + 400, a.End + 400};
    checking = true;
    for (int k = 0; k < 20000; ++k)
        EXPECT_TRUE(deck.ShiftLoop(k % 2 == 0 ? 400 : -400));
    WaitFor([&] { return renders.load() > 100; });
    stop = true;
    output.join();
    EXPECT_EQ(a.Length(), 44099);
    EXPECT_GT(renders.load(), 100);
    EXPECT_EQ(torn.load(), 0) << "a loop made of two loops was seen";
    EXPECT_EQ(outside.load(), 0);
}

// A reader still holding a block when the deck goes (an output or display the owner
// failed to stop): after the bounded wait the deck goes, but the block it reads, and
// the count it leaves, stay alive for it.
TEST(DeckThreads, AReaderStillInsideWhenTheDeckGoesKeepsItsBlock)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", Tone(2LL * BF));
    auto deck = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    ASSERT_TRUE(deck->LoadFile("a.wav"));
    deck->LoaderStep(false);
    const int strandedBefore = StrandedThreadsRunning();
    std::atomic<bool> holding{false}, deckGone{false};
    std::atomic<int64_t> sum{0};
    std::thread reader([&] {
        TSoundSource::TReaderGuard guard(*deck);
        const TSongBlock *block = deck->BlockAt(0);
        holding = true;
        while (!deckGone.load())
            std::this_thread::sleep_for(1ms);
        int64_t s = 0;
        for (int32_t i = 0; i < 2 * BF; i += 997)
            s += block ? block->Samples[i] : 0;
        sum = s;
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    deck.reset(); // waits its bound, then leaves the blocks to the reader
    EXPECT_EQ(StrandedThreadsRunning(), strandedBefore + 1);
    deckGone = true;
    reader.join();
    EXPECT_NE(sum.load(), 0);
    EXPECT_EQ(StrandedThreadsRunning(), strandedBefore);
}

// CUE-PLAY from a paused deck standing elsewhere starts at the cue: the output, woken
// the moment the deck starts (as an output idling on silence is), never renders a
// frame of the place where the deck stood.
TEST(DeckThreads, CuePlayFromAPausedDeckElsewhereNeverPlaysWhereItStood)
{
    SetSongInfoPath("");
    constexpr int64_t Second = 44100;
    constexpr int16_t Away = 9000, Elsewhere = 2000; // the level tells the place
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("a.wav", {20 * Second, [](int64_t f) {
                           const int16_t v = f >= 8 * Second && f < 12 * Second ? Away : Elsewhere;
                           return std::pair<int16_t, int16_t>(v, v);
                       }});
    TSoundSource deck(true, std::make_unique<FakeReader>(lib));
    ASSERT_TRUE(deck.LoadFile("a.wav"));

    std::atomic<bool> stop{false};
    std::atomic<int64_t> awayFrames{0}, firstAwayPress{-1};
    std::atomic<int64_t> press{0};
    std::thread output([&] {
        constexpr int32_t Chunk = 250;
        std::vector<int16_t> buf(2 * Chunk);
        while (!stop) {
            // While the deck is paused, the output waits a little for a start (and is
            // woken by it); while it plays, it renders in a tight loop.
            const auto until = std::chrono::steady_clock::now() + 100us;
            while (!deck.Playing.load() && !stop && std::chrono::steady_clock::now() < until) {
            }
            deck.Render(buf.data(), Chunk * 4);
            for (int32_t i = 0; i < Chunk; ++i)
                if (buf[2 * i] > (Away + Elsewhere) / 2) {
                    ++awayFrames;
                    int64_t none = -1;
                    firstAwayPress.compare_exchange_strong(none, press.load());
                }
        }
    });
    struct TJoin {
        std::atomic<bool> &Stop;
        std::thread &Thread;
        ~TJoin()
        {
            Stop = true;
            Thread.join();
        }
    } join{stop, output};
    ASSERT_TRUE(WaitFor([&] { return deck.TransportReady.load() != 0; }));

    constexpr int Presses = 300;
    for (int k = 0; k < Presses; ++k) {
        // Paused, moved to 10 s with the position slider, the cue at 2 s.
        if (deck.Playing.load())
            deck.PlayPause();
        deck.SeekTo(static_cast<int32_t>(10 * Second));
        deck.CuePosition = static_cast<int32_t>(2 * Second);
        ASSERT_TRUE(WaitFor([&] { return !deck.SeekRequested.load() && deck.PositionFrames() == 10 * Second; }))
            << "press " << k << " at " << deck.PositionFrames();
        press = k;
        deck.CueAndPlay();
        ASSERT_TRUE(WaitFor([&] {
            const int32_t p = deck.PositionFrames();
            return p > 2 * Second + 500 && p < 8 * Second;
        })) << "press " << k << " at " << deck.PositionFrames();
    }
    EXPECT_EQ(awayFrames.load(), 0) << "frames of the old place rendered, first at press " << firstAwayPress.load()
                                    << " of " << Presses;
}
