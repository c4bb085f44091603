// Tempo and beat detection on drum tracks the test synthesizes at known tempos.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/Rounding.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;
class BpmTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongInfoPath((dir / "songinfo.ssa").string()); }
    void TearDown() override { SetSongInfoPath(""); }
    TempDir dir;
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);

    // Opens the song with its tempo range (and fixed tempo) from the cache, as the user
    // would have left them, and analyses each of its blocks in order, as a deck playing
    // it through would.
    void Analyse(FakeSong song, bool slow, double storedBpm = 0.0)
    {
        deck.reset();
        TSongInfoRecord r;
        r.Key = "d.wav";
        r.RangeFlags = slow ? 1 : 2;
        r.BPM = storedBpm;
        std::vector<uint8_t> bytes(SongInfoRecordBytes);
        EncodeSongInfoRecord(r, bytes.data());
        writeFile(dir / "songinfo.ssa", bytes);
        deck = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), true);
        lib->Add("d.wav", std::move(song));
        ASSERT_TRUE(deck->LoadFile("d.wav"));
        deck->LoaderStep(false);
        ASSERT_EQ(deck->SlowRange.load() != 0, slow);
        for (int32_t b = 0; b < deck->BlockCount.load(); ++b) {
            deck->LoadBlock(b);
            deck->AnalyseBlock(b);
        }
    }
};

} // namespace

TEST_F(BpmTest, DrumPatternsAtKnownTempos)
{
    struct Case {
        const char *what;
        Pattern pattern;
        bool slow;
        int32_t expect;
    };
    const Case cases[] = {
        {"clicks 120", {120.0, false, false, 0, false, 0, true}, false, 120},
        {"clicks 128", {128.0, false, false, 0, false, 0, true}, false, 128},
        {"house 125", {125.0}, false, 125},
        {"house 128", {128.0}, false, 128},
        {"house 133", {133.0}, false, 133},
        {"techno 140", {140.0}, false, 140},
        {"fast 145", {145.0}, false, 145},
        {"swing 122", {122.0, true, true, 0.16}, false, 122},
        {"noisy 126", {126.0, true, true, 0.0, true, 2500.0}, false, 126},
        {"slow clicks 96", {96.0, false, false, 0, false, 0, true}, true, 96},
        {"slow 75", {75.0}, true, 75},
        {"slow 84", {84.0}, true, 84},
        {"slow 90 is not 180", {90.0}, true, 90},
        {"slow 110", {110.0}, true, 110},
        {"slow swing 95", {95.0, true, true, 0.12}, true, 95},
        // The slow range stops below 120: a fast song reads at half its tempo.
        {"160 in the slow range", {160.0}, true, 80},
        // The 4/3 rule prefers the slower of two candidates 4:3 apart.
        {"100 in the slow range reads as 75", {100.0}, true, 75},
    };
    for (const auto &c : cases) {
        Analyse(Drums(c.pattern, 4LL * BF), c.slow);
        EXPECT_NEAR(deck->SongBPM.load(), c.expect, 1) << c.what;
        EXPECT_GE(deck->HistogramMax.load(), 4) << c.what;
        for (int32_t b = 0; b < 4; ++b)
            EXPECT_NEAR(deck->BlockAt(b)->Tempo, c.expect, 1.0) << c.what << ", block " << b;
    }
}

// Above about 151.9 BPM a block's period is not trusted: it takes the previous block's
// tempo and never votes. At 150 and up a block measures but does not vote.
TEST_F(BpmTest, FastBlocksDoNotVote)
{
    Analyse(Drums({150.0}, 2LL * BF), false);
    EXPECT_EQ(deck->SongBPM.load(), 0);
    EXPECT_NEAR(deck->BlockAt(0)->Tempo, 150.0, 0.5);
    EXPECT_EQ(deck->HistogramMax.load(), 0);
}

TEST_F(BpmTest, TempoUnderThePositionAndBeforeAnyVote)
{
    lib->Add("s.wav", ConstantSong(2LL * BF, 0));
    ASSERT_TRUE(deck->LoadFile("s.wav"));
    EXPECT_EQ(deck->GetBPM(), 0.0); // nothing loaded yet
    deck->LoaderStep(false);
    EXPECT_EQ(deck->SongBPM.load(), 0);
    EXPECT_EQ(deck->BlockAt(0)->Tempo, 0.0);
    EXPECT_EQ(deck->GetBPM(), 120.0); // a block of tempo 0 reads as 120
    deck->SeekRequested = 1;
    EXPECT_EQ(deck->GetBPM(), 0.0);
    deck->SeekRequested = 0;
}

TEST_F(BpmTest, FixedTempoDrivesTheMeasure)
{
    // A 128 BPM song whose user fixed it at 126 (a stored negative tempo).
    Analyse(Drums({128.0}, 2LL * BF), false, -126.0);
    EXPECT_TRUE(deck->BPMLocked.load());
    EXPECT_NEAR(deck->BlockAt(0)->Tempo, 126.0, 1.5); // the fine search spans about one BPM each side
    // A damaged fixed tempo is held inside the measured range.
    Analyse(Drums({128.0}, 2LL * BF), false, -1e12);
    EXPECT_EQ(deck->StoredBPM.load(), 150);
    EXPECT_NEAR(deck->BlockAt(0)->Tempo, 150.0, 1.5);
}

TEST_F(BpmTest, BeatMarksFollowTheBeatsAndTheCurveStaysInRange)
{
    const double bpm = 120.0;
    Analyse(Drums({bpm, false, false, 0, false, 0, true}, 3LL * BF), false);
    for (int32_t b = 0; b < 3; ++b) {
        const TSongBlock *blk = deck->BlockAt(b);
        ASSERT_TRUE(blk->Analysed.load());
        EXPECT_EQ(blk->CombPeriod, 1000);
        std::vector<int32_t> marks;
        for (int32_t p = 0; p < PointsPerBlockConst; ++p) {
            ASSERT_GE(blk->BeatCurve[p], 0) << "block " << b << " point " << p;
            ASSERT_LE(blk->BeatCurve[p], 56) << "block " << b << " point " << p;
            if (blk->BeatCurve[p] == BeatMark)
                marks.push_back(p);
        }
        // One beat every 100 display points (0.5 s), each a little after its click: the
        // curve runs behind the audio.
        ASSERT_EQ(marks.size(), 12u) << "block " << b;
        for (size_t i = 1; i < marks.size(); ++i)
            EXPECT_EQ(marks[i] - marks[i - 1], 100) << "block " << b;
        EXPECT_GE(marks[0] % 100, 5) << "block " << b;
        EXPECT_LE(marks[0] % 100, 30) << "block " << b;
        EXPECT_GE(blk->PhaseOffset, 0);
        EXPECT_LE(blk->PhaseOffset, 9);
    }
    // The envelope shows the clicks: loud at a beat, quiet between.
    const TSongBlock *blk = deck->BlockAt(1);
    EXPECT_GT(blk->Envelope[0], 2000);
    EXPECT_LT(blk->Envelope[60], 100);

    // A loop in point snaps to the beat mark near the position; beat info agrees.
    int16_t frame[2];
    deck->Render(frame, 4); // the jump to the cue after the load
    deck->Nudge(BF + 22050.0 * 3 + 100 - deck->Position.load());
    deck->Render(frame, 4);
    deck->SetDisplayWidth(100);
    int32_t pos, length;
    double phase;
    deck->BeatInfo(pos, length, phase);
    EXPECT_EQ(length, 22050);
    EXPECT_GE(phase, 0.0);
    EXPECT_LE(phase, 1.0);
    const int32_t snapped = deck->SnapToBeat(3 * 22050 / 4);
    EXPECT_NE(snapped, deck->PositionFrames());
    EXPECT_LE(std::abs(snapped - (BF + 22050 * 3)), 22050 * 3 / 4);
}

TEST_F(BpmTest, SeekStopsTheAnalysisOfABlock)
{
    lib->Add("d.wav", Drums({128.0}, 3LL * BF));
    ASSERT_TRUE(deck->LoadFile("d.wav"));
    deck->LoaderStep(false);
    deck->LoadBlock(2);
    deck->SeekRequested = 1;
    deck->AnalyseBlock(2);
    EXPECT_FALSE(deck->BlockAt(2)->Analysed.load());
    deck->SeekRequested = 0;
    deck->AnalyseBlock(2);
    EXPECT_TRUE(deck->BlockAt(2)->Analysed.load());
}
