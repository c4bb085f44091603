// The render routine, on generated songs with the loader stepped by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/Rounding.h"
#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongInfoPath(""); }

    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);

    void OpenAndPlay(FakeSong song)
    {
        lib->Add("s.wav", std::move(song));
        ASSERT_TRUE(deck->LoadFile("s.wav"));
        deck->LoaderStep(false);
        ASSERT_TRUE(deck->SongOpen.load());
        Render(0);
        std::vector<int16_t> one(2);
        deck->Render(one.data(), 4); // the jump to the cue
        ASSERT_TRUE(deck->TransportReady.load());
        deck->Playing = 1;
    }
    // Renders in pieces of at most 2205 frames, as the outputs call the mixer.
    std::vector<int16_t> Render(int32_t frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2 + 2, 0x5555);
        for (int32_t done = 0; done < frames || frames == 0;) {
            const int32_t n = std::min(frames - done, 2205);
            EXPECT_TRUE(deck->Render(out.data() + 2 * done, n * 4));
            done += n;
            if (frames == 0)
                break;
        }
        out.resize(static_cast<size_t>(frames) * 2);
        return out;
    }
    // Renders one frame at a time until the applied speed reaches `target`; the frame
    // count, or -1 when it did not within `limit`.
    int32_t FramesToReach(double target, int32_t limit)
    {
        int16_t frame[2];
        for (int32_t i = 1; i <= limit; ++i) {
            deck->Render(frame, 4);
            if (deck->ActualSpeed.load() == target)
                return i;
        }
        return -1;
    }
    // Moves the position through the render, as the user interface would.
    void MoveTo(double frames)
    {
        deck->Nudge(frames - deck->Position.load());
        const uint8_t playing = deck->Playing.load();
        deck->Playing = 0;
        Render(1);
        deck->Playing = playing;
    }
};

} // namespace

TEST_F(RenderTest, RequestSizes)
{
    OpenAndPlay(ConstantSong(BF, 1000));
    std::vector<int16_t> big(2 * 22052, 0x5555);
    EXPECT_TRUE(deck->Render(big.data(), 22050 * 4));
    std::fill(big.begin(), big.end(), 0x5555);
    EXPECT_FALSE(deck->Render(big.data(), 22051 * 4));
    for (size_t k = 0; k < 2 * 22051; ++k)
        ASSERT_EQ(big[k], 0) << "a refused request must leave silence, not stale audio";
    const double before = deck->Position.load();
    EXPECT_TRUE(deck->Render(big.data(), 0));
    EXPECT_EQ(deck->Position.load(), before);
}

// At normal speed the output is the song at 0.9 of full scale, one frame ahead of the
// position it started from, with the frames between blocks joined seamlessly.
TEST_F(RenderTest, NormalSpeedPlaysTheFramesScaled)
{
    OpenAndPlay(RampSong(2LL * BF));
    MoveTo(BF - 300.0);
    const auto out = Render(600);
    for (int32_t i = 0; i < 600; ++i) {
        const int64_t f = BF - 300 + i + 1;
        const int16_t want = static_cast<int16_t>(RoundHalfEven(0.9 * static_cast<double>(f % 20000)));
        ASSERT_EQ(out[2 * i], want) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], -want) << "frame " << i;
    }
    EXPECT_EQ(deck->Position.load(), BF + 300.0);
}

TEST_F(RenderTest, FirstFrameJoinsTheLast)
{
    // Silence everywhere but the last frame: its neighbour, the first frame, must hear it.
    const int64_t frames = 50000;
    OpenAndPlay(FakeSong{frames, [=](int64_t f) {
                             const int16_t v = f == frames - 1 ? 20000 : 0;
                             return std::pair<int16_t, int16_t>(v, v);
                         }});
    deck->LoopSong = 1;
    MoveTo(frames - 1 - 0.5); // the next frame lands half a frame past the start
    const auto out = Render(1);
    // t = 0.5, p0 = 20000 (the last frame), p1 = p2 = p3 = 0.
    const double y = (0.125 - 0.5 + 0.5) * ((0 - 20000) / 2.0);
    EXPECT_EQ(out[0], RoundHalfEven(0.9 * y));
    EXPECT_NEAR(deck->Position.load(), 0.5, 1e-9);
}

TEST_F(RenderTest, SlowSpeedLowersTheLevelInProportion)
{
    OpenAndPlay(ConstantSong(BF, 10000));
    EXPECT_EQ(Render(10)[0], 9000);
    deck->SetPitch(-5000); // half speed
    Render(5000);          // the glide to 0.5 takes 3750 frames
    ASSERT_EQ(deck->ActualSpeed.load(), 0.5);
    // 0.5 x 441 = 220.5 rounds to the even 220.
    EXPECT_EQ(Render(10)[0], RoundHalfEven(220.0 / 441.0 * 0.9 * 10000));
}

TEST_F(RenderTest, GlideDivisors)
{
    struct Case {
        const char *what;
        double command;
        int32_t frames; // to reach the command from normal speed
    };
    const Case cases[] = {
        {"fine pitch change: 24 x 250", 1.08, 6000},
        {"half speed: k = 15", 0.5, 3750},
        {"slower by 0.8 rounds to 1: k = 2", 0.2, 500},
        {"stop: k = 2", 0.0, 500},
        {"double speed: k = 8", 2.0, 2000},
        {"reverse: k = 8", -1.0, 2000},
    };
    for (const auto &c : cases) {
        OpenAndPlay(ConstantSong(2LL * BF, 1000));
        MoveTo(100000);
        deck->SpeedCommand = c.command;
        const int32_t n = FramesToReach(c.command, 10000);
        EXPECT_GE(n, c.frames) << c.what;
        EXPECT_LE(n, c.frames + 1) << c.what;
    }
}

TEST_F(RenderTest, ChangeAtTheSongsEndIsImmediate)
{
    OpenAndPlay(ConstantSong(BF, 1000));
    // At the start (position 0), a change of 1 or more is taken whole.
    deck->SpeedCommand = -1.0;
    EXPECT_EQ(FramesToReach(-1.0, 10), 1);
}

TEST_F(RenderTest, BrakeStopsLinearlyIn62500Frames)
{
    for (double speed : {1.0, -1.0, 2.0}) {
        OpenAndPlay(ConstantSong(3LL * BF, 1000));
        deck->PreloadEnd();
        MoveTo(BF + 1000);
        deck->SpeedCommand = speed;
        ASSERT_GT(FramesToReach(speed, 3000), 0);
        deck->Braking = 1;
        int16_t frame[2];
        int32_t n = 0;
        double previous = speed;
        bool linear = true;
        while (deck->ActualSpeed.load() != 0.0 && n < 200000) {
            deck->Render(frame, 4);
            ++n;
            const double step = deck->ActualSpeed.load() - previous;
            if (deck->ActualSpeed.load() != 0.0 && std::abs(step + speed / 62500.0) > 1e-12)
                linear = false;
            previous = deck->ActualSpeed.load();
        }
        EXPECT_NEAR(n, 62500, 1) << "from speed " << speed;
        EXPECT_TRUE(linear) << "from speed " << speed;
        EXPECT_EQ(deck->SpeedCommand.load(), 0.0);
        deck->Braking = 0;
    }
}

TEST_F(RenderTest, PauseFadesTheLastSampleAndSetsTheCue)
{
    OpenAndPlay(ConstantSong(2LL * BF, 10000));
    MoveTo(12345.25);
    Render(100);
    const double at = deck->Position.load();
    deck->PlayPause();
    EXPECT_EQ(deck->CuePosition.load(), static_cast<int32_t>(std::floor(at)));
    const auto out = Render(600);
    EXPECT_EQ(out[0], 9000);
    for (int32_t i = 1; i < 600; ++i) {
        const int32_t count = std::max(441 - (i - 1), 0);
        ASSERT_EQ(out[2 * i], RoundHalfEven(count / 441.0 * 9000)) << "frame " << i;
    }
    EXPECT_EQ(out[2 * 442], 0);
    EXPECT_EQ(deck->Position.load(), at);
}

TEST_F(RenderTest, SongEndWithoutLoopRestsSilentAndPlaying)
{
    OpenAndPlay(ConstantSong(50000, 10000));
    MoveTo(50000 - 11);
    const auto out = Render(1000);
    EXPECT_EQ(out[2 * 9], 9000);  // the last frame
    EXPECT_EQ(out[2 * 10], 9000); // held, then faded
    EXPECT_EQ(out[2 * 500], 0);
    EXPECT_EQ(deck->Position.load(), 49999.0);
    EXPECT_TRUE(deck->Playing.load());
}

TEST_F(RenderTest, SongEndWithLoopSongWraps)
{
    OpenAndPlay(RampSong(50000));
    deck->LoopSong = 1;
    MoveTo(49990);
    Render(20);
    // 49990 + 20 = 50010, past the last frame 49999: minus 49999.
    EXPECT_EQ(deck->Position.load(), 11.0);
}

TEST_F(RenderTest, MissingBlockGivesSilenceAndKeepsTime)
{
    OpenAndPlay(ConstantSong(5LL * BF, 10000));
    MoveTo(3.0 * BF - 100); // block 2 is loaded only when the loader follows
    deck->SeekTo(3 * BF - 100);
    deck->LoaderStep(false);
    Render(1);
    // Free the block ahead, then play into it.
    deck->FreeBlock(3, true);
    const double before = deck->Position.load();
    const auto out = Render(200);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(deck->Position.load(), before + 200);
    deck->LoaderStep(false);
    EXPECT_TRUE(deck->IsBlockLoaded(3));
}

TEST_F(RenderTest, ScratchFromStandstillDragsTheCue)
{
    OpenAndPlay(ConstantSong(2LL * BF, 10000));
    deck->Playing = 0;
    MoveTo(50000);
    deck->CuePosition = 50000 + 30000;
    deck->Scratching = 1;
    deck->Playing = 1;
    deck->ScratchFromPlay = 0;
    deck->StartFromStill = 1;
    deck->SpeedCommand = 0.0;
    Render(10);
    EXPECT_EQ(deck->CuePosition.load(), 50000);
    deck->CuePosition = 50000 + 50000; // more than a second away: left alone
    Render(10);
    EXPECT_EQ(deck->CuePosition.load(), 100000);
}

TEST_F(RenderTest, CueButtonWithoutRenderJumpsDirectly)
{
    OpenAndPlay(ConstantSong(2LL * BF, 10000));
    MoveTo(70000);
    deck->CuePosition = 1234;
    // The render ran a moment ago but runs no more: the press waits only until the
    // output counts as stopped, then jumps itself.
    const auto t0 = std::chrono::steady_clock::now();
    deck->CueButton();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
    EXPECT_EQ(deck->PositionFrames(), 1234);
    EXPECT_FALSE(deck->Playing.load());
    EXPECT_FALSE(deck->GotoCueRequest.load());
}

TEST_F(RenderTest, LoopsWrapAndAdoptTheNextLoopInside)
{
    OpenAndPlay(ConstantSong(3LL * BF, 0)); // silence: no tempo, so beats of 120 BPM
    MoveTo(100000);
    deck->LoopHalfBeats(4); // two beats at 120 BPM: 44100 frames
    ASSERT_TRUE(deck->LoopActive.load());
    EXPECT_EQ(deck->RunningLoop().Start, 100000);
    EXPECT_EQ(deck->RunningLoop().End, 144099);
    EXPECT_EQ(deck->RunningLoop().Length(), 44099);
    Render(30000); // into the second half
    // Halving: the running loop keeps its length while the position lies outside the
    // shorter one.
    EXPECT_TRUE(deck->LoopInOut());
    EXPECT_EQ(deck->NextLoop().End, 144099 - 22049);
    EXPECT_EQ(deck->RunningLoop().End, 144099);
    Render(14099); // to the end of the running loop
    EXPECT_EQ(deck->RunningLoop().End, 144099);
    EXPECT_EQ(deck->Position.load(), 144099.0);
    Render(1); // wraps to the start of the running loop
    EXPECT_EQ(deck->Position.load(), 144100.0 - 44099);
    EXPECT_EQ(deck->RunningLoop().End, 144099);
    Render(1); // now inside the next loop: adopted
    EXPECT_EQ(deck->RunningLoop().End, 144099 - 22049);
    EXPECT_EQ(deck->RunningLoop().Length(), 22050);
    Render(22050);
    EXPECT_LE(deck->Position.load(), 144099.0 - 22049);
    EXPECT_GT(deck->Position.load(), 100000.0);
}

// A thrown record: the speed approaches the command exponentially, a 1/75000 of the
// remaining difference a frame, after starting from standstill.
TEST_F(RenderTest, SpinUpApproachesTheCommandExponentially)
{
    OpenAndPlay(ConstantSong(3LL * BF, 1000));
    deck->PreloadEnd();
    MoveTo(1000);
    deck->StartFromStill = 1;
    deck->SpinUp = 1;
    deck->SpeedCommand = 1.0;
    Render(1);
    const double first = deck->ActualSpeed.load();
    EXPECT_NEAR(first, 1.0 / 75000, 1e-12);
    Render(75000 - 1);
    EXPECT_NEAR(deck->ActualSpeed.load(), 1.0 - std::exp(-1.0), 1e-3);
}
