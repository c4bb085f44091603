// Cue and loop arithmetic and the song-information cache "songinfo.ssa".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/FaderPositions.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// Short alias for the test support's block size in frames; songs here are built as whole multiples
// of it, such as 3LL * BF.
constexpr int32_t BF = BlockFramesConst;

// Serves slider positions from a plain array that each test fills by slider index; the deck reads
// gain and EQ through it when it saves a record.
class FakeFaders final : public TFaderPositions {
public:
    // The index must lie in 0 .. siSliderCount - 1; every slot starts at 0 through the zero
    // initializer below.
    int GetSliderPosition(int index) const noexcept override { return Positions[index]; }
    int Positions[siSliderCount] = {};
};

// The songs here are silent: silence has no measurable tempo, so every beat length is
// that of 120 BPM.
class CueTest : public ::testing::Test {
protected:
    // Each test gets its own cache path inside a fresh temporary directory, so Cache() stays empty
    // until the deck writes a record.
    void SetUp() override
    {
        SetSongInfoPath(file.string());
        SetFaderPositions(&faders);
    }
    void TearDown() override
    {
        // The deck is reset before the path and faders are cleared, so the save it makes on
        // destruction can still use them.
        deck.reset(); // saves its song first
        SetSongInfoPath("");
        SetFaderPositions(nullptr);
    }

    TempDir dir;
    std::filesystem::path file = dir / "songinfo.ssa";
    FakeFaders faders;
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    // ManualLoader = true: the song is loaded only when a test calls LoaderStep, as Open does.
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);

    // Returns false when LoadFile refuses the name or when one loader step leaves SongOpen unset,
    // as for a name missing from the library. On success, a one-frame render lets the deck take up
    // its start position; 4 bytes is one stereo frame of 16-bit samples.
    bool Open(const std::string &name)
    {
        if (!deck->LoadFile(name))
            return false;
        deck->LoaderStep(false);
        if (!deck->SongOpen.load())
            return false;
        int16_t frame[2];
        deck->Render(frame, 4);
        return true;
    }
    // Nudge receives the difference from the current position. The one-frame render with Playing
    // cleared applies it without advancing, and the earlier Playing value is restored afterwards.
    void MoveTo(double frames)
    {
        deck->Nudge(frames - deck->Position.load());
        int16_t frame[2];
        const uint8_t playing = deck->Playing.load();
        deck->Playing = 0;
        deck->Render(frame, 4);
        deck->Playing = playing;
    }
    // Lets the render take a position handed over by Nudge and the transport operations.
    void Apply()
    {
        int16_t frame[2];
        const uint8_t playing = deck->Playing.load();
        deck->Playing = 0;
        deck->Render(frame, 4);
        deck->Playing = playing;
    }
    // An absent file reads as empty; each record adds 100 bytes, so size / 100 counts the records.
    std::vector<uint8_t> Cache() { return std::filesystem::exists(file) ? readFile(file) : std::vector<uint8_t>{}; }
};

} // namespace

TEST(SongInfoRecord, ByteExactLayout)
{
    TSongInfoRecord r;
    r.Key = "track.mp3";
    r.RangeFlags = 2;
    r.GainByte = 190;
    r.BPM = -128.5;
    r.CueIndex = 3;
    // -2 and 0x01020304 show the sign and the byte order: they come out as FE FF FF FF and 04 03
    // 02 01.
    r.CuePoints = {1, -2, 0x01020304, 0, 0, 0, 0, 0x7fffffff};
    r.EqKnobs = {-5, 0, 300};
    // A record is 100 bytes: a length byte and the key at 0..43, a zero at 44, range flags at 45
    // and the gain byte at 46. The BPM is a little-endian double at 47..54 and the cue index sits
    // at 55. Eight little-endian int32 cue points follow at 56..87 and three int32 EQ knobs at
    // 88..99.
    uint8_t b[100];
    EncodeSongInfoRecord(r, b);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(std::memcmp(b + 1, "track.mp3", 9), 0);
    // The key area after the 9 characters is zero-filled up to byte 43.
    for (int i = 10; i < 44; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[44], 0);
    EXPECT_EQ(b[45], 2);
    EXPECT_EQ(b[46], 190);
    // -128.5 is 0xC060100000000000, little-endian.
    const uint8_t bpm[8] = {0, 0, 0, 0, 0, 0x10, 0x60, 0xC0};
    EXPECT_EQ(std::memcmp(b + 47, bpm, 8), 0);
    EXPECT_EQ(b[55], 3);
    const uint8_t cues[12] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(b + 56, cues, 12), 0);
    const uint8_t last[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    // The eighth cue point lies at 56 + 7 * 4 = 84.
    EXPECT_EQ(std::memcmp(b + 84, last, 4), 0);
    // -5 is FB FF FF FF, and 300 = 0x12C is 2C 01 00 00.
    const uint8_t eq[12] = {0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x2C, 1, 0, 0};
    EXPECT_EQ(std::memcmp(b + 88, eq, 12), 0);

    const TSongInfoRecord back = DecodeSongInfoRecord(b);
    EXPECT_EQ(back.Key, r.Key);
    EXPECT_EQ(back.BPM, r.BPM);
    EXPECT_EQ(back.CuePoints, r.CuePoints);
    EXPECT_EQ(back.EqKnobs, r.EqKnobs);
}

// SongInfoKey keeps only the text after the last '/', cut to at most 43 bytes, which is the key
// area of a record. The cut never splits a UTF-8 sequence.
TEST(SongInfoRecord, KeysAreFileNamesCutAtACharacterBoundary)
{
    struct Case {
        std::string path, key;
    };
    const std::string a43(43, 'a');
    // Traced: with 42 'a's, "é" would take bytes 43 and 44 of the name, past the limit, so it is
    // dropped whole. With 41 'a's it ends at byte 43 and stays. The 4-byte character at bytes
    // 41..44 is dropped.
    const Case cases[] = {
        {"/music/house/Song.mp3", "Song.mp3"},
        {"Song.mp3", "Song.mp3"},
        {"/x/" + a43 + "bcd.mp3", a43},
        // "é" (2 bytes) straddling byte 43 is left out whole.
        {"/x/" + std::string(42, 'a') + "\xC3\xA9" + "z.mp3", std::string(42, 'a')},
        {"/x/" + std::string(41, 'a') + "\xC3\xA9" + "z.mp3", std::string(41, 'a') + "\xC3\xA9"},
        // A 4-byte character starting at byte 41.
        {"/x/" + std::string(40, 'a') + "\xF0\x9F\x8E\xB5" + ".mp3", std::string(40, 'a')},
    };
    for (const auto &c : cases) {
        const std::string key = SongInfoKey(c.path);
        EXPECT_EQ(key, c.key) << c.path;
        EXPECT_LE(key.size(), 43u);
    }
}

// The record for "Song One.wav" is written when the next Open closes it. Keys hold only the file
// name, so "/b/Song One.wav" later finds the same record.
TEST_F(CueTest, SaveWritesTheRecordAndReloadRestoresIt)
{
    lib->Add("/a/Song One.wav", ConstantSong(3LL * BF, 0));
    lib->Add("/b/Song One.wav", ConstantSong(3LL * BF, 0));
    lib->Add("/a/Other.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/a/Song One.wav"));
    deck->CuePoints[0] = 100;
    deck->CuePoints[4] = 200000;
    deck->CueIndex = 5;
    deck->SlowRange = 1;
    deck->StoredBPM = 98;
    deck->BPMLocked = 1;
    // The gain position is saved offset by 200: -20 becomes byte 180.
    faders.Positions[siDeckAGain] = -20;
    faders.Positions[siDeckAEqLow] = 7;
    faders.Positions[siDeckAEqMid] = -8;
    faders.Positions[siDeckAEqHigh] = 9;
    ASSERT_TRUE(Open("/a/Other.wav")); // saves "Song One.wav", then opens a new song
    auto bytes = Cache();
    ASSERT_EQ(bytes.size(), 100u);
    TSongInfoRecord r = DecodeSongInfoRecord(bytes.data());
    EXPECT_EQ(r.Key, "Song One.wav");
    EXPECT_EQ(r.RangeFlags, 1);
    EXPECT_EQ(r.GainByte, 180);
    // A locked tempo is saved negated: StoredBPM 98 becomes -98.
    EXPECT_EQ(r.BPM, -98.0);
    EXPECT_EQ(r.CueIndex, 5);
    EXPECT_EQ(r.CuePoints[4], 200000);
    EXPECT_EQ(r.EqKnobs, (std::array<int32_t, 3>{7, -8, 9}));

    // The same name in another folder shares the record; its values come back.
    ASSERT_TRUE(Open("/b/Song One.wav"));
    EXPECT_EQ(Cache().size(), 200u); // "Other.wav" appended
    EXPECT_EQ(deck->CueIndex.load(), 5);
    // CueIndex counts from 1: index 5 makes CuePoints[4], 200000, the cue position.
    EXPECT_EQ(deck->CuePosition.load(), 200000);
    EXPECT_EQ(deck->CuePoints[0].load(), 100);
    EXPECT_EQ(deck->StoredBPM.load(), 98);
    EXPECT_TRUE(deck->BPMLocked.load());
    EXPECT_TRUE(deck->SlowRange.load());
    EXPECT_EQ(deck->GainKnobValue.load(), -20);
    EXPECT_EQ(deck->EqKnobValues[1].load(), -8);

    // Saving again replaces it in place.
    deck->CuePoints[1] = 4242;
    ASSERT_TRUE(Open("/a/Other.wav"));
    bytes = Cache();
    ASSERT_EQ(bytes.size(), 200u);
    EXPECT_EQ(DecodeSongInfoRecord(bytes.data()).CuePoints[1], 4242);
    EXPECT_EQ(DecodeSongInfoRecord(bytes.data() + 100).Key, "Other.wav");
    // The rewrite leaves no "songinfo.ssa~" file beside the cache.
    EXPECT_FALSE(std::filesystem::exists(dir / "songinfo.ssa~"));
}

// Broken.wav is not in the library, so its open fails. The cache then holds one record, Good.wav's
// with its cue point, and none under Broken.wav's name.
TEST_F(CueTest, FailedOpenSavesNoRecordUnderItsName)
{
    lib->Add("/a/Good.wav", ConstantSong(3LL * BF, 0));
    lib->Add("/a/Next.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/a/Good.wav"));
    deck->CuePoints[0] = 777;
    EXPECT_FALSE(Open("/a/Broken.wav"));
    ASSERT_TRUE(Open("/a/Next.wav"));
    const auto bytes = Cache();
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(DecodeSongInfoRecord(bytes.data()).Key, "Good.wav");
    EXPECT_EQ(DecodeSongInfoRecord(bytes.data()).CuePoints[0], 777);
}

// 128 with 4 votes is saved over the stored 100, while with 3 votes the stored 100 stays. A locked
// deck saves the voted tempo negated, -128.
TEST_F(CueTest, SongBpmIsSavedOnlyWhenWellVoted)
{
    lib->Add("/a/S.wav", ConstantSong(3LL * BF, 0));
    struct Case {
        int32_t songBpm, votes, stored;
        bool locked;
        double saved;
    };
    const Case cases[] = {
        {128, 4, 100, false, 128.0}, {128, 3, 100, false, 100.0}, {0, 0, 100, false, 100.0},
        {128, 9, 100, true, -128.0}, {0, 0, 0, false, 0.0},
    };
    for (const auto &c : cases) {
        // Removing the file makes each row's save the only record, read at offset 0.
        std::filesystem::remove(file);
        ASSERT_TRUE(Open("/a/S.wav"));
        deck->SongBPM = c.songBpm;
        // The histogram starts at 70 BPM: 128 votes into bucket 58.
        if (c.songBpm >= 70)
            deck->Histogram[c.songBpm - 70] = c.votes;
        deck->StoredBPM = c.stored;
        deck->BPMLocked = c.locked;
        deck->SaveSongInfo();
        const auto bytes = Cache();
        ASSERT_EQ(bytes.size(), 100u);
        EXPECT_EQ(DecodeSongInfoRecord(bytes.data()).BPM, c.saved) << c.songBpm << "/" << c.votes;
    }
}

// Flag 1 sets the slow range and flag 2 clears it, while 0 or 3 leave it to the tempo. Gain bytes
// 168..255 read as the byte minus 200 (168 gives -32, 255 gives 55), and 167 reads as 0. A cue
// index outside 1..8 reads as 1. A negative tempo locks at its magnitude, clamped so -1e9 gives
// 150 and -3 gives 75; -0.4, NaN and -infinity lock nothing.
TEST_F(CueTest, ReadingDamagedAndUnusualRecords)
{
    struct Case {
        const char *what;
        uint8_t flags, gain, cueIndex;
        double bpm;
        bool slow, locked;
        int32_t stored, gainValue, index;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"slow flag", 1, 200, 1, 140.0, true, false, 140, 0, 1},
        {"fast flag", 2, 200, 1, 90.0, false, false, 90, 0, 1},
        {"both flags: the tempo decides", 3, 200, 1, 90.0, true, false, 90, 0, 1},
        {"no flag: the tempo decides", 0, 200, 1, 120.0, false, false, 120, 0, 1},
        {"gain 167 reads as 0", 0, 167, 1, 0.0, false, false, 0, 0, 1},
        {"gain 168 reads as -32", 0, 168, 1, 0.0, false, false, 0, -32, 1},
        {"gain 255", 0, 255, 1, 0.0, false, false, 0, 55, 1},
        {"cue index 0", 0, 200, 0, 0.0, false, false, 0, 0, 1},
        {"cue index 9", 0, 200, 9, 0.0, false, false, 0, 0, 1},
        {"cue index 8", 0, 200, 8, 0.0, false, false, 0, 0, 8},
        {"fixed tempo", 0, 200, 1, -126.0, false, true, 126, 0, 1},
        {"fixed -0.4 is not fixed", 0, 200, 1, -0.4, false, false, 0, 0, 1},
        {"damaged fixed tempo is clamped", 0, 200, 1, -1e9, false, true, 150, 0, 1},
        {"damaged small fixed tempo", 0, 200, 1, -3.0, false, true, 75, 0, 1},
        {"NaN is no tempo", 0, 200, 1, nan, false, false, 0, 0, 1},
        {"-infinity is not fixed", 0, 200, 1, -inf, false, false, 0, 0, 1},
    };
    for (const auto &c : cases) {
        TSongInfoRecord r;
        r.Key = "S.wav";
        r.RangeFlags = c.flags;
        r.GainByte = c.gain;
        r.CueIndex = c.cueIndex;
        r.BPM = c.bpm;
        r.CuePoints = {11, 22, 33, 44, 55, 66, 77, 88};
        // "S.wav" is written second, after a default "T.wav" record, so the lookup has to step
        // past another key.
        std::vector<uint8_t> bytes(200);
        TSongInfoRecord other;
        other.Key = "T.wav";
        EncodeSongInfoRecord(other, bytes.data());
        EncodeSongInfoRecord(r, bytes.data() + 100);
        deck.reset(); // saves the previous case's song: before the file is written
        writeFile(file, bytes);
        // The new deck finds the rewritten cache when it opens the song.
        deck = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), true);
        lib->Add("/z/S.wav", ConstantSong(3LL * BF, 0));
        ASSERT_TRUE(Open("/z/S.wav")) << c.what;
        EXPECT_EQ(deck->SlowRange.load() != 0, c.slow) << c.what;
        EXPECT_EQ(deck->BPMLocked.load() != 0, c.locked) << c.what;
        EXPECT_EQ(deck->StoredBPM.load(), c.stored) << c.what;
        EXPECT_EQ(deck->GainKnobValue.load(), c.gainValue) << c.what;
        EXPECT_EQ(deck->CueIndex.load(), c.index) << c.what;
        // The cue points are 11, 22 .. 88, so the cue position is 11 times the 1-based index read
        // back: index 8 gives 88.
        EXPECT_EQ(deck->CuePosition.load(), 11 * c.index) << c.what;
        // Detection starts afresh; on silence only a fixed tempo gives votes, near itself.
        EXPECT_NEAR(deck->SongBPM.load(), c.locked ? c.stored : 0, 2) << c.what;
        deck->ExitLoop();
    }
}

// Of the 150 bytes only the first 100 form a whole record. Opening T.wav saves S.wav in place, and
// the rewritten file keeps just that record, dropping the torn tail.
TEST_F(CueTest, TornCacheFileIsReadUpToItsLastWholeRecord)
{
    TSongInfoRecord r;
    r.Key = "S.wav";
    r.CuePoints[0] = 5000;
    std::vector<uint8_t> bytes(150, 0xEE);
    EncodeSongInfoRecord(r, bytes.data());
    writeFile(file, bytes);
    lib->Add("/z/S.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/z/S.wav"));
    EXPECT_EQ(deck->CuePosition.load(), 5000);
    lib->Add("/z/T.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/z/T.wav"));
    EXPECT_EQ(Cache().size(), 100u);
}

// A running loop's length reads as a power-of-two fraction or multiple of the 22050-frame beat.
// With no loop active, the given text comes back, here "-".
TEST_F(CueTest, LoopLengthTexts)
{
    lib->Add("/a/S.wav", ConstantSong(20LL * BF, 0));
    ASSERT_TRUE(Open("/a/S.wav"));
    MoveTo(100000);
    EXPECT_EQ(deck->LoopLengthText("-"), "-");
    struct Case {
        int32_t length;
        const char *text;
    };
    // Lengths a frame under the exact value still match: 344 for 22050 / 64 = 344.53, and 88199
    // for four beats of 88200.
    const Case cases[] = {
        {344, "1 / 64  BEAT"},  {689, "1 / 32  BEAT"}, {1378, "1 / 16  BEAT"}, {2756, "1 / 8  BEAT"},
        {5512, "1 / 4  BEAT"},  {11025, "1 / 2  BEAT"}, {22050, "1  BEAT"},     {44100, "2  BEATS"},
        {88200, "4  BEATS"},    {88199, "4  BEATS"},    {705600, "32  BEATS"},
    };
    for (const auto &c : cases) {
        deck->LoopActive = 1;
        deck->SetRunningLoop({0, c.length});
        EXPECT_EQ(deck->LoopLengthText("-"), c.text) << c.length;
        EXPECT_EQ(deck->BeatLength.load(), 22050); // 120 BPM while nothing is measured
    }
}

// The first LoopInOut sets a pending in point at the position. The second makes a loop whose frame
// count is the smallest power-of-two fraction or multiple of the beat strictly above the distance.
// That count is at least a sixteenth of a beat, 22050 / 16 = 1378.125, kept as 1378.
TEST_F(CueTest, LoopInOutMeasuresThePowerOfTwoAboveTheDistance)
{
    // 22.6 M frames: long enough for a loop of 1024 beats at 120 BPM.
    lib->Add("/a/Long.wav", ConstantSong(86LL * BF, 0));
    struct Case {
        double distance;
        int32_t length;
    };
    const Case cases[] = {
        {100, 1378},            // under a sixteenth: the shortest loop
        {1378.125, 2756},       // one sixteenth: the next power above
        {22050, 44100},         // one beat: two beats
        {22049, 22050},         // just under a beat
        {600.0 * 22050, 22579200}, // 600 beats: 1024 beats, past 32-bit shifting
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Open("/a/Long.wav"));
        MoveTo(1000);
        ASSERT_TRUE(deck->LoopInOut()); // the in point (no beat marks: under the position)
        EXPECT_TRUE(deck->LoopPending.load());
        EXPECT_EQ(deck->NextLoop().Start, 1000);
        MoveTo(1000 + c.distance);
        ASSERT_TRUE(deck->LoopInOut()) << c.distance;
        EXPECT_TRUE(deck->LoopActive.load());
        // Length() is End minus Start, so a loop of c.length frames reports one less: a two-beat
        // loop of 44100 frames from 1000 ends at 45099.
        EXPECT_EQ(deck->RunningLoop().Length(), c.length - 1) << c.distance;
        EXPECT_EQ(deck->NextLoop().Length(), c.length - 1) << c.distance;
        EXPECT_EQ(deck->RunningLoop().End, 1000 + c.length - 1) << c.distance;
        deck->ExitLoop();
    }
    // A loop that would end past the song is refused.
    ASSERT_TRUE(Open("/a/Long.wav"));
    // The in point is 30000 frames before the end. At 29900 frames away the loop would take two
    // beats, 44100 frames, past the song, so the second press is refused.
    MoveTo(86.0 * BF - 30000);
    ASSERT_TRUE(deck->LoopInOut());
    MoveTo(86.0 * BF - 100);
    EXPECT_FALSE(deck->LoopInOut());
    EXPECT_FALSE(deck->LoopActive.load());
    // After the refusal no next loop is left either: its End reads 0.
    EXPECT_EQ(deck->NextLoop().End, 0);
}

// Resizes and shifts act on the next loop, and a result under 400 frames or past the song is
// refused. The running loop keeps its bounds while the position stays inside it.
TEST_F(CueTest, ResizeAndShiftKeepTheNextLoopConsistent)
{
    lib->Add("/a/S.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/a/S.wav"));
    MoveTo(100000);
    deck->LoopHalfBeats(2); // one beat: 100000 .. 122049
    ASSERT_EQ(deck->RunningLoop().Length(), 22049);
    // 399 frames would be too short.
    EXPECT_FALSE(deck->ResizeLoop(-(22049 - 399)));
    // This shortens the one-beat loop to exactly 400 frames, the shortest accepted.
    EXPECT_TRUE(deck->ResizeLoop(-(22049 - 400)));
    EXPECT_EQ(deck->NextLoop().Length(), 400);
    EXPECT_FALSE(deck->ResizeLoop(3 * BF));
    // Back to 22049, so the shift below starts from a one-beat next loop.
    EXPECT_TRUE(deck->ResizeLoop(22049 - 400));

    // Shift the next loop away from the position: the running loop stays.
    MoveTo(100010);
    // The position 100010 lies inside the running loop, so only the next loop moves by 50000.
    EXPECT_TRUE(deck->ShiftLoop(50000));
    EXPECT_EQ(deck->NextLoop().Start, 150000);
    EXPECT_EQ(deck->RunningLoop().Start, 100000);
    // Its length is its own end minus its own start.
    EXPECT_TRUE(deck->ResizeLoop(1000));
    // 22049 + 1000 = 23049, measured on the shifted next loop.
    EXPECT_EQ(deck->NextLoop().Length(), deck->NextLoop().End - deck->NextLoop().Start);
    EXPECT_EQ(deck->NextLoop().Length(), 23049);
    // 150000 - 200000 would start before the song.
    EXPECT_FALSE(deck->ShiftLoop(-200000));
    EXPECT_FALSE(deck->ShiftLoop(3 * BF));

    // Fixed loops while one runs: the new length waits as the next loop.
    deck->ExitLoop();
    deck->LoopHalfBeats(4);
    const int32_t end = deck->RunningLoop().End;
    deck->LoopHalfBeats(1);
    EXPECT_EQ(deck->RunningLoop().End, end);
    // Half a beat is 11025 frames, reported by Length() as 11024.
    EXPECT_EQ(deck->NextLoop().Length(), 11024);
    // One that would end past the song leaves a running loop alone.
    deck->LoopHalfBeats(400);
    EXPECT_EQ(deck->NextLoop().Length(), 11024);
    EXPECT_TRUE(deck->LoopActive.load());
}

// The loop spans 100000 .. 144099, and a nudge landing before its start is moved one beat on:
// 100100 - 200 = 99900 becomes 99900 + 22050 = 121950. A nudge inside the loop is taken as it is,
// and after ExitLoop a nudge before the song is ignored.
TEST_F(CueTest, NudgeInsideALoopTakesTheOtherBeat)
{
    lib->Add("/a/S.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/a/S.wav"));
    MoveTo(100000);
    deck->LoopHalfBeats(4); // 100000 .. 144099, beat 22050
    MoveTo(100100);
    deck->Nudge(-200); // before the loop: a beat later instead
    Apply();
    EXPECT_EQ(deck->Position.load(), 100100 - 200 + 22050);
    deck->Nudge(50);
    Apply();
    EXPECT_EQ(deck->Position.load(), 100100 - 200 + 22050 + 50);
    deck->ExitLoop();
    deck->Nudge(-1e9); // before the song: nothing
    Apply();
    EXPECT_EQ(deck->Position.load(), 100100 - 200 + 22050 + 50);
}

// CueAndPlay jumps to the cue and starts playing, while BackToTop goes to frame 0 and stops. Both
// end a running loop.
TEST_F(CueTest, TransportOperations)
{
    lib->Add("/a/S.wav", ConstantSong(3LL * BF, 0));
    ASSERT_TRUE(Open("/a/S.wav"));
    MoveTo(50000);
    deck->CuePosition = 7000;
    deck->LoopHalfBeats(2);
    deck->CueAndPlay();
    Apply();
    EXPECT_EQ(deck->PositionFrames(), 7000);
    EXPECT_TRUE(deck->Playing.load());
    EXPECT_FALSE(deck->LoopActive.load());
    deck->LoopHalfBeats(2);
    deck->BackToTop();
    Apply();
    EXPECT_EQ(deck->PositionFrames(), 0);
    EXPECT_FALSE(deck->Playing.load());
    EXPECT_FALSE(deck->LoopActive.load());

    // The pitch counts hundredths of a percent: 800 gives 1 + 800 / 10000 = 1.08.
    deck->SetPitch(800);
    EXPECT_DOUBLE_EQ(deck->NominalSpeed.load(), 1.08);
    EXPECT_DOUBLE_EQ(deck->SpeedCommand.load(), 1.08);
    // The direction only sets the sign: -1 turns 1.08 into -1.08.
    deck->SetDirection(-1);
    EXPECT_DOUBLE_EQ(deck->NominalSpeed.load(), -1.08);
    EXPECT_EQ(deck->GetDirection(), -1);
    deck->Scratching = 1;
    deck->SpeedCommand = 0.25;
    // During a scratch, SetPitch still updates NominalSpeed and keeps the negative direction, but
    // it leaves SpeedCommand alone.
    deck->SetPitch(0);
    EXPECT_DOUBLE_EQ(deck->NominalSpeed.load(), -1.0);
    EXPECT_DOUBLE_EQ(deck->SpeedCommand.load(), 0.25); // a scratch keeps its own speed
}
