// The deck reading real files through the decoder front end: WAV fixtures written by
// the test, the loader stepped by the test.
#include <gtest/gtest.h>

#include "common/Rounding.h"
#include "engine/QORSoundCore.h"
#include "media/QORInputPlugins.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;

// Builds n interleaved stereo frames: f(k) gives frame k's left and right samples, stored at 2k
// and 2k+1, so the vector holds 2n values.
std::vector<int16_t> Frames(int64_t n, const std::function<std::pair<int16_t, int16_t>(int64_t)> &f)
{
    std::vector<int16_t> s(static_cast<size_t>(n) * 2);
    for (int64_t k = 0; k < n; ++k) {
        auto [l, r] = f(k);
        s[2 * k] = l;
        s[2 * k + 1] = r;
    }
    return s;
}

class WavDeckTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongInfoPath(""); }
    TempDir dir;
    // The deck's loader is stepped by hand, so nothing is read until a test calls LoaderStep, as
    // Open does.
    std::unique_ptr<TSoundSource> deck = std::make_unique<TSoundSource>(true, MakeDataProviderReader(), true);

    std::string Write(const std::string &name, const std::vector<int16_t> &samples)
    {
        const auto p = dir / name;
        writeWav(p, samples, 2, 44100);
        return p.string();
    }
    bool Open(const std::string &path)
    {
        // LoadFile only hands the path over; the single LoaderStep that follows opens the song,
        // and SongOpen tells whether that worked.
        if (!deck->LoadFile(path))
            return false;
        deck->LoaderStep(false);
        return deck->SongOpen.load() != 0;
    }
    std::vector<int16_t> Render(int32_t frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        for (int32_t done = 0; done < frames;) {
            // Render takes bytes, four per stereo 16-bit frame, in chunks of at most 2205 frames:
            // 5000 frames go as 2205, 2205 and 590.
            const int32_t n = std::min(frames - done, 2205);
            EXPECT_TRUE(deck->Render(out.data() + 2 * done, n * 4));
            done += n;
        }
        return out;
    }
};

} // namespace

TEST_F(WavDeckTest, RampPlaysThroughTheBlockBoundary)
{
    const auto path = Write("ramp.wav", Frames(BF + 5000, [](int64_t f) {
                                const auto v = static_cast<int16_t>(f % 30000);
                                return std::pair<int16_t, int16_t>(v, static_cast<int16_t>(v / 2));
                            }));
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(deck->BlockCount.load(), 2);
    EXPECT_EQ(deck->LastFrame.load(), BF + 4999);
    Render(1); // the jump to the cue (a ramp is loud after 10 ms: the cue is at 441)
    EXPECT_EQ(deck->PositionFrames(), 441);
    // Moves the position to 1000 frames before the block boundary; the Render(1) after it advances
    // one frame, so the played output starts at frame BF - 999.
    deck->Nudge(BF - 1000 - deck->Position.load());
    Render(1);
    deck->Playing = 1;
    const auto out = Render(2000);
    for (int32_t i = 0; i < 2000; ++i) {
        const int64_t f = BF - 1000 + i + 1;
        const double v = static_cast<double>(f % 30000);
        ASSERT_EQ(out[2 * i], RoundHalfEven(0.9 * v)) << "frame " << f;
        // The right channel is compared with the value truncated to int16 as it was written, then
        // scaled by 0.9 like the left.
        ASSERT_EQ(out[2 * i + 1], RoundHalfEven(0.9 * static_cast<int16_t>(v / 2))) << "frame " << f;
    }
    const TSongBlock *last = deck->BlockAt(1);
    ASSERT_NE(last, nullptr);
    // The short last block read only its 5000 frames of 4 bytes each; from sample 10000 to its end
    // it holds zeros.
    EXPECT_EQ(last->BytesRead, 5000 * 4);
    EXPECT_EQ(last->Samples[2 * 5000], 0);
    EXPECT_EQ(last->Samples[2 * BF - 1], 0);
}

TEST_F(WavDeckTest, SilenceThenToneGetsItsCueAtTheTone)
{
    const int64_t toneAt = 3 * 44100 + 1000; // a window of 441 frames holds it
    const auto path = Write("intro.wav", Frames(2LL * BF, [&](int64_t f) {
                                const int16_t v = f < toneAt ? 0 : static_cast<int16_t>(f % 2 ? 8000 : -8000);
                                return std::pair<int16_t, int16_t>(v, v);
                            }));
    ASSERT_TRUE(Open(path));
    // 133300 divided by 441 is 302 with 118 left over, so the cue falls at the start of window
    // 302, frame 133182.
    EXPECT_EQ(deck->CuePosition.load(), 302 * 441); // the window holding frame 133300
    const auto quiet = Write("quiet.wav", Frames(2LL * BF, [](int64_t f) {
                                 const int16_t v = f % 2 ? 100 : -100; // -50 dB
                                 return std::pair<int16_t, int16_t>(v, v);
                             }));
    ASSERT_TRUE(Open(quiet));
    // At this level no window counts as sound, and the cue is expected at BF, the first frame of
    // block 1.
    EXPECT_EQ(deck->CuePosition.load(), BF);
}

TEST_F(WavDeckTest, UnreadableFileLeavesTheDeckEmpty)
{
    writeFile(dir / "broken.wav", std::string("RIFF....WAVEjunk"));
    // OpenErrorA is reached through the class, not the deck, so it is cleared before this one
    // failure is counted.
    TSoundSource::OpenErrorA = 0;
    EXPECT_FALSE(Open((dir / "broken.wav").string()));
    EXPECT_EQ(TSoundSource::OpenErrorA.load(), 1);
    EXPECT_EQ(deck->BlockCount.load(), 0);
    EXPECT_FALSE(Open((dir / "missing.wav").string()));
}

TEST_F(WavDeckTest, DrumTrackFileMeasuresItsTempo)
{
    const FakeSong drums = Drums({128.0}, 2LL * BF);
    const auto path = Write("drums.wav", Frames(drums.Frames, drums.Sample));
    ASSERT_TRUE(Open(path)); // the loader's step analyses blocks 0 and 1
    // Each block carries its own measured tempo; both are expected within 0.5 of 128.
    EXPECT_NEAR(deck->BlockAt(0)->Tempo, 128.0, 0.5);
    EXPECT_NEAR(deck->BlockAt(1)->Tempo, 128.0, 0.5);
    EXPECT_EQ(deck->SongBPM.load(), 128);
    EXPECT_EQ(deck->HistogramMax.load(), 2);
}
