// Master tempo: the song read at the normal rate with 80-ms segments spliced, so the
// tempo follows the speed while the pitch stays.
#include <gtest/gtest.h>

#include <cmath>

#include "common/Rounding.h"
#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;

namespace {

// Block size in frames, taken from the test support.
constexpr int32_t BF = BlockFramesConst;
constexpr double Pi = 3.14159265358979323846;

// A fixed pseudo-random signal: its correlation peaks only at offset 0.
int16_t Noise(int64_t f)
{
    uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<int16_t>(static_cast<int32_t>(x % 20001) - 10000);
}

class MasterTempoTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongInfoPath(""); }
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);

    // Loads the song and takes the position `at` through a nudge and a one-frame render. Playing
    // and master tempo are switched on only after that positioning.
    void OpenAndPlay(FakeSong song, double at)
    {
        lib->Add("s.wav", std::move(song));
        ASSERT_TRUE(deck->LoadFile("s.wav"));
        deck->LoaderStep(false);
        deck->PreloadEnd();
        int16_t frame[2];
        deck->Render(frame, 4);
        deck->Nudge(at - deck->Position.load());
        deck->Render(frame, 4);
        deck->Playing = 1;
        deck->MasterTempo = 1;
    }
    // Render sizes are in bytes, 4 per stereo frame, and each piece of at most 250 frames must be
    // accepted.
    std::vector<int16_t> Render(int32_t frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(frames - done, 250);
            EXPECT_TRUE(deck->Render(out.data() + 2 * done, n * 4));
            done += n;
        }
        return out;
    }
};

} // namespace

// At speed 1 no segment jumps, so output frame i is song frame 1000 + i + 1 at 0.9 of full scale,
// rounded half to even. 4 x 3528 frames span four 80-ms segments at 44100 Hz.
TEST_F(MasterTempoTest, NormalSpeedWithoutJumpPlaysTheFramesExactly)
{
    OpenAndPlay({2LL * BF, [](int64_t f) { return std::pair<int16_t, int16_t>(Noise(f), Noise(f + 7)); }}, 1000);
    const auto out = Render(4 * 3528);
    EXPECT_EQ(deck->JumpLength, 0);
    for (int32_t i = 0; i < 4 * 3528; ++i) {
        ASSERT_EQ(out[2 * i], RoundHalfEven(0.9 * Noise(1000 + i + 1))) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], RoundHalfEven(0.9 * Noise(1000 + i + 1 + 7))) << "frame " << i;
    }
    EXPECT_EQ(deck->Position.load(), 1000.0 + 4 * 3528);
}

TEST_F(MasterTempoTest, ReverseStepsBackOneFrameAFrame)
{
    OpenAndPlay({2LL * BF, [](int64_t f) { return std::pair<int16_t, int16_t>(Noise(f), Noise(f)); }}, 200000);
    // Reversing at -1 moves the position back one frame per output frame: 3000 frames end at
    // 197000.
    deck->SpeedCommand = -1.0;
    Render(3000);
    EXPECT_EQ(deck->Position.load(), 200000.0 - 3000);
}

TEST_F(MasterTempoTest, DcStaysConstantThroughTheCrossFades)
{
    OpenAndPlay(ConstantSong(2LL * BF, 10000), 1000);
    // A constant 10000 must come out as 9000 in every sample, even though 1.08 makes the segments
    // jump (JumpLength nonzero).
    deck->SpeedCommand = 1.08;
    const auto out = Render(10 * 3528);
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], 9000) << "sample " << k;
    EXPECT_NE(deck->JumpLength, 0);
}

TEST_F(MasterTempoTest, SineKeepsItsPitchAtATempoOf108)
{
    OpenAndPlay({2LL * BF,
                 [](int64_t f) {
                     const auto v = static_cast<int16_t>(RoundHalfEven(10000 * std::sin(2 * Pi * 1000 * f / 44100.0)));
                     return std::pair<int16_t, int16_t>(v, v);
                 }},
                1000);
    deck->SpeedCommand = 1.08;
    Render(3528); // the glide and the first segment
    const double start = deck->Position.load();
    const int32_t frames = 44100;
    const auto out = Render(frames);
    // Tempo: the read point moved 1.08 times the output, within one segment's jump.
    EXPECT_NEAR(deck->Position.load() - start, 1.08 * frames, 300);
    // The last search agrees with the correlation taken frame by frame.
    const int32_t wanted = RoundHalfEven(0.08 * 3528);
    const int32_t jump = wanted - (-deck->BestOffset - deck->CorrectionDelta);
    double best = 0.0;
    int32_t bestOffset = 0;
    auto test = [&](int32_t o) {
        const double c = deck->Correlation(deck->SpliceStart, 400, o - jump);
        if (c > best) {
            best = c;
            bestOffset = o;
        }
    };
    // A coarse pass every 4 frames over -100 .. 100 is followed by a fine pass 3 frames either
    // side of its best. The deck's own search must land on the same coarse and fine offsets.
    for (int32_t o = -100; o <= 100; o += 4)
        test(o);
    const int32_t coarse = bestOffset;
    for (int32_t o = coarse - 3; o <= coarse + 3; ++o)
        test(o);
    EXPECT_EQ(deck->BestOffset, bestOffset);
    EXPECT_EQ(deck->CoarseOffset, coarse);
    // Pitch: the number of rising zero crossings in one second.
    int crossings = 0;
    // A 1000 Hz sine at 44100 Hz has 1000 rising zero crossings a second. The count staying near
    // that at 1.08 shows the pitch is kept.
    for (int32_t i = 1; i < frames; ++i)
        crossings += out[2 * (i - 1)] < 0 && out[2 * i] >= 0;
    EXPECT_NEAR(crossings, 1000, 10);
}

TEST_F(MasterTempoTest, SearchIntoAMissingBlockReadsSilence)
{
    lib->Add("s.wav", ConstantSong(4LL * BF, 10000));
    ASSERT_TRUE(deck->LoadFile("s.wav"));
    deck->LoaderStep(false); // blocks 0 and 1 only
    int16_t frame[2];
    deck->Render(frame, 4);
    // 5528 = 3528 + 2000: one segment plus 2000 frames before block 2.
    deck->Nudge(2.0 * BF - 5528 - deck->Position.load());
    deck->Render(frame, 4);
    ASSERT_FALSE(deck->IsBlockLoaded(2));
    deck->Playing = 1;
    deck->MasterTempo = 1;
    deck->SpeedCommand = 1.08;
    // The segment ends 2000 frames before block 2; its search window lies inside it.
    const auto out = Render(3600);
    // The splice ends up in block 2, which is still missing. The last frame still plays 9000, and
    // a correlation taken there reads 0, as silence would.
    EXPECT_EQ(deck->SpliceStart / BF, 2);
    EXPECT_EQ(out[2 * 3599], 9000);
    const double c = deck->Correlation(2 * BF + 10, 400, 0);
    EXPECT_EQ(c, 0.0);
}
