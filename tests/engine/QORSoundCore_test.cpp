// The deck with its loader stepped by the test: blocks, opening, the automatic cue,
// display data and the transport operations.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/FaderPositions.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;

class DeckTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongInfoPath(""); }
    void TearDown() override { SetSongInfoPath(""); }

    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);

    bool Open(const std::string &name)
    {
        if (!deck->LoadFile(name))
            return false;
        deck->LoaderStep(false);
        return deck->SongOpen.load() != 0;
    }
    std::vector<int16_t> Render(int32_t frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
        EXPECT_TRUE(deck->Render(out.data(), frames * 4));
        return out;
    }
    // Opens, takes the first render (the jump to the cue) and starts playing.
    void OpenAndPlay(const std::string &name)
    {
        ASSERT_TRUE(Open(name));
        Render(1);
        deck->Playing = 1;
    }
    std::set<int32_t> Loaded()
    {
        std::set<int32_t> s;
        for (int32_t i = 0; i < deck->BlockCount.load(); ++i)
            if (deck->IsBlockLoaded(i))
                s.insert(i);
        return s;
    }
};

} // namespace

TEST_F(DeckTest, BlockCountAtExactMultiples)
{
    struct Case {
        int64_t frames;
        int32_t blocks;
        int32_t lastFrame;
    };
    const Case cases[] = {
        {1, 1, 0},
        {BF, 1, BF - 1},
        {BF + 1, 2, BF},
        {3LL * BF, 3, 3 * BF - 1},
        {3LL * BF + 1, 4, 3 * BF},
    };
    for (const auto &c : cases) {
        lib->Add("s.wav", ConstantSong(c.frames, 1));
        ASSERT_TRUE(Open("s.wav")) << c.frames;
        EXPECT_EQ(deck->BlockCount.load(), c.blocks) << c.frames << " frames";
        EXPECT_EQ(deck->LastFrame.load(), c.lastFrame) << c.frames << " frames";
    }
}

TEST_F(DeckTest, ShortLastBlockTailIsSilence)
{
    lib->Add("s.wav", ConstantSong(BF + 1000, 1234));
    ASSERT_TRUE(Open("s.wav"));
    deck->PreloadEnd();
    const TSongBlock *b = deck->BlockAt(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BytesRead, 4000);
    EXPECT_EQ(b->Samples[1999], 1234);
    for (int32_t k = 2000; k < BF * 2; ++k)
        ASSERT_EQ(b->Samples[k], 0) << "sample " << k;
}

TEST_F(DeckTest, RefusesEmptyMissingAndOversizedSongs)
{
    FakeSong huge = ConstantSong(10, 1);
    huge.ReportedBytes = int64_t(1) << 31; // 3 h 22 min and more: beyond 32-bit positions
    lib->Add("huge.wav", huge);
    lib->Add("empty.wav", ConstantSong(0, 0));
    for (const char *name : {"missing.wav", "empty.wav", "huge.wav"}) {
        TSoundSource::OpenErrorA = 0;
        EXPECT_FALSE(Open(name)) << name;
        EXPECT_EQ(TSoundSource::OpenErrorA.load(), 1) << name;
        EXPECT_EQ(deck->BlockCount.load(), 0) << name;
        EXPECT_EQ(deck->LoadedBlockCount(), 0) << name;
        // A deck without blocks renders silence and says so.
        std::vector<int16_t> out(200, 0x5555);
        EXPECT_FALSE(deck->Render(out.data(), 400));
        for (int16_t v : out)
            ASSERT_EQ(v, 0);
    }
    FakeSong largest = ConstantSong(10, 1);
    largest.ReportedBytes = INT32_MAX - 3;
    lib->Add("largest.wav", largest);
    EXPECT_TRUE(Open("largest.wav"));
    EXPECT_EQ(deck->BlockCount.load(), 2029);
}

TEST_F(DeckTest, SecondLoadIsRefusedUntilTheLoaderTookTheFirst)
{
    lib->Add("a.wav", ConstantSong(1000, 1));
    lib->Add("b.wav", ConstantSong(2000, 1));
    EXPECT_TRUE(deck->LoadFile("a.wav"));
    EXPECT_FALSE(deck->LoadFile("b.wav"));
    deck->LoaderStep(false);
    EXPECT_EQ(deck->LastFrame.load(), 999);
    EXPECT_TRUE(deck->LoadFile("b.wav"));
    deck->LoaderStep(false);
    EXPECT_EQ(deck->LastFrame.load(), 1999);
}

TEST_F(DeckTest, SeekKeepsStartEndAndTheBlocksAroundTheTarget)
{
    lib->Add("s.wav", ConstantSong(10LL * BF, 1000)); // loud: the cue is at 0
    OpenAndPlay("s.wav");
    deck->LoaderStep(false); // follows the position: blocks 0 and 1
    EXPECT_EQ(Loaded(), (std::set<int32_t>{0, 1}));
    deck->PreloadEnd();
    EXPECT_EQ(Loaded(), (std::set<int32_t>{0, 1, 8, 9}));

    deck->SeekTo(5 * BF + 10);
    deck->LoaderStep(false);
    EXPECT_EQ(Loaded(), (std::set<int32_t>{0, 5, 6, 8, 9}));
    Render(1);
    EXPECT_NEAR(deck->Position.load(), 5 * BF + 11, 1e-9);

    // Backwards, the block behind the target is read instead of the one ahead.
    deck->SpeedCommand = -1.0;
    deck->SeekTo(3 * BF + 10);
    deck->LoaderStep(false);
    EXPECT_EQ(Loaded(), (std::set<int32_t>{0, 2, 3, 8, 9}));
}

TEST_F(DeckTest, StoppedDeckReadsTheBlockBehind)
{
    lib->Add("s.wav", ConstantSong(10LL * BF, 1));
    OpenAndPlay("s.wav");
    deck->SeekTo(4 * BF + 100);
    deck->LoaderStep(false);
    Render(1);
    deck->SpeedCommand = 0.0;
    deck->LoaderStep(false);
    EXPECT_TRUE(deck->IsBlockLoaded(3));
    EXPECT_TRUE(deck->IsBlockLoaded(4));
}

TEST_F(DeckTest, CuePointsPreloadTheirBlocks)
{
    lib->Add("s.wav", ConstantSong(10LL * BF, 1));
    TempDir dir;
    SetSongInfoPath((dir / "songinfo.ssa").string());
    TSongInfoRecord r;
    r.Key = "s.wav";
    r.CuePoints = {88199, 3 * BF + 10, 6 * BF + BF / 2 + 1, 10 * BF, 0, 0, 0, 0};
    std::vector<uint8_t> bytes(100);
    EncodeSongInfoRecord(r, bytes.data());
    writeFile(dir / "songinfo.ssa", bytes);
    ASSERT_TRUE(Open("s.wav"));
    // 88199 is below 2 s and 10 * BF is past the last frame: they preload nothing.
    // Block 1 is the one ahead of the start, read by the loader's first step.
    EXPECT_EQ(Loaded(), (std::set<int32_t>{0, 1, 2, 3, 6, 7}));
    for (int32_t b : {2, 3, 6, 7})
        EXPECT_TRUE(deck->IsBlockKept(b)) << b;
}

TEST_F(DeckTest, AutomaticCuePoint)
{
    struct Case {
        const char *what;
        FakeSong song;
        int32_t cue;
    };
    auto silenceThenTone = [](int64_t frames, int64_t toneAt, int16_t level) {
        return FakeSong{frames, [=](int64_t f) {
                            const int16_t v = f >= toneAt ? level : 0;
                            return std::pair<int16_t, int16_t>(v, v);
                        }};
    };
    const Case cases[] = {
        {"loud from the start", ConstantSong(3LL * BF, 10000), 0},
        {"tone after 1.5 s", silenceThenTone(3LL * BF, 66150, 10000), 66150},
        {"tone late inside a window", silenceThenTone(3LL * BF, 66150 + 400, 1000), 66150 + 441},
        {"too quiet (-40 dB is 327)", ConstantSong(3LL * BF, 320), BF},
        {"just loud enough", ConstantSong(3LL * BF, 330), 0},
        {"six silent seconds", ConstantSong(3LL * BF, 0), BF},
        {"short silent song", ConstantSong(44100, 0), 0},
    };
    for (const auto &c : cases) {
        lib->Add("s.wav", c.song);
        ASSERT_TRUE(Open("s.wav")) << c.what;
        EXPECT_EQ(deck->CuePosition.load(), c.cue) << c.what;
        EXPECT_EQ(deck->CuePoints[0].load(), c.cue) << c.what;
        Render(1);
        EXPECT_EQ(deck->PositionFrames(), c.cue) << c.what;
        EXPECT_TRUE(deck->TransportReady.load()) << c.what;
        EXPECT_FALSE(deck->Playing.load()) << c.what;
    }
}

TEST_F(DeckTest, DisplayArraysFollowTheDisplayWidth)
{
    lib->Add("s.wav", ConstantSong(3LL * BF, 1));
    OpenAndPlay("s.wav");
    for (int32_t width : {100, 600, 601, 1600}) {
        deck->SetDisplayWidth(width);
        ASSERT_EQ(deck->BeatDisplayData().size(), size_t(width));
        // A cue exactly at the window's upper bound lands one past the last point.
        const int32_t lo = deck->PositionFrames() - width * 44100 / 400;
        deck->CuePosition = lo + width * 44100 / 200;
        deck->FillDisplay();
        deck->CuePosition = lo + (width - 1) * 441 / 2 + 1;
        deck->FillDisplay();
        EXPECT_EQ(deck->BeatDisplayData()[width - 1], CueMarker) << width;
    }
}

TEST_F(DeckTest, DisplayShowsCueAndLoopMarkers)
{
    lib->Add("s.wav", ConstantSong(3LL * BF, 1));
    OpenAndPlay("s.wav");
    deck->Nudge(100000.0);
    Render(1);
    const int32_t p = deck->PositionFrames();
    deck->SetDisplayWidth(400);
    deck->CuePosition = p - 441;
    deck->LoopHalfBeats(2); // one beat at 120 BPM, starting under the position
    ASSERT_TRUE(deck->LoopActive.load());
    deck->FillDisplay();
    const auto &d = deck->BeatDisplayData();
    const int32_t lo = p - 400 * 44100 / 400;
    EXPECT_EQ(d[(p - 441 - lo) * 200 / 44100], CueMarker);
    EXPECT_EQ(d[(p - lo) * 200 / 44100], LoopMarker);
    EXPECT_EQ(d[(deck->RunningLoop().End - lo) * 200 / 44100], LoopMarker);
    // An in point alone shows only the start.
    deck->ExitLoop();
    deck->LoopPending = 1;
    deck->FillDisplay();
    EXPECT_EQ(d[(p - lo) * 200 / 44100], LoopMarker);
    EXPECT_NE(d[(deck->RunningLoop().End - lo) * 200 / 44100], LoopMarker);
}

// A deck that has been playing deep into a song loads another while its output runs:
// the load puts the position at the new song's start at once, so the loader's first
// step reads and analyses the new song's first blocks, not the block at the old
// song's position.
TEST_F(DeckTest, ALoadWhileRenderingStartsTheNewSongAtItsStart)
{
    lib->Add("old.wav", RampSong(6LL * BF));
    lib->Add("new.wav", RampSong(6LL * BF));
    OpenAndPlay("old.wav");
    deck->SeekTo(4 * BF + 1000);
    deck->LoaderStep(false);
    Render(256); // the output is running: requests go through the render
    ASSERT_GE(deck->PositionFrames(), 4 * BF + 1000);

    ASSERT_TRUE(deck->LoadFile("new.wav"));
    deck->LoaderStep(false);
    EXPECT_EQ(deck->PositionFrames(), 0);
    const TSongBlock *first = deck->BlockAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Analysed.load());
    EXPECT_FALSE(deck->IsBlockLoaded(4)) << "the old song's position was read in the new song";
    EXPECT_FALSE(deck->IsBlockLoaded(3));
}
