#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Rounding.h"
#include "engine/QORmixer.h"
#include "tests/support/TestSupport.h"

namespace {

// A deck that plays one constant frame and remembers the size of every render call.
struct TDcDeck {
    int16_t L = 0, R = 0;
    std::atomic<int32_t> SongBPM{0};
    std::vector<int32_t> Calls;
    bool Render(void *dest, int32_t bytes)
    {
        Calls.push_back(bytes);
        auto *s = static_cast<int16_t *>(dest);
        for (int32_t i = 0; i < bytes / 4; ++i) {
            s[2 * i] = L;
            s[2 * i + 1] = R;
        }
        return true;
    }
};

// A song whose sample stream is known at every byte: frame k holds (k & 0x7FFF, -(k & 0x7FFF)).
int16_t SongSample(int64_t byte)
{
    const int64_t frame = byte / 4;
    const int16_t v = static_cast<int16_t>(frame & 0x7FFF);
    return (byte / 2) % 2 == 0 ? v : static_cast<int16_t>(-v);
}

struct TFakeSongConfig {
    int32_t Length = 0;
    bool OpenOk = true;
    int16_t Dc = 0; // when not 0, every sample is this value
    int Reads = 0;
};
TFakeSongConfig gSong;

class TFakeSong : public TPreviewSource {
public:
    bool Open(const std::string &) override { return gSong.OpenOk; }
    int32_t Length() const override { return gSong.Length; }
    int32_t ReadData(int32_t pos, void *dest, int32_t count) override
    {
        ++gSong.Reads;
        auto *s = static_cast<int16_t *>(dest);
        const int32_t n = std::max(0, std::min(count, gSong.Length - pos));
        for (int32_t i = 0; i < n / 2; ++i)
            s[i] = gSong.Dc ? static_cast<int16_t>((i % 2) ? -gSong.Dc : gSong.Dc) : SongSample(pos + 2 * i);
        return n;
    }
    void Close() override {}
};
TPreviewSource *MakeFakeSong() { return new TFakeSong; }

std::vector<int16_t> Call(bool (TQORMixer::*fn)(void *, int32_t), TQORMixer &m, int32_t frames, bool *answer = nullptr,
                          int16_t fill = 0x7777)
{
    std::vector<int16_t> out(frames * 2, fill);
    const bool a = (m.*fn)(out.data(), frames * 4);
    if (answer)
        *answer = a;
    return out;
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSong = {};
        SetPreviewSourceFactory(MakeFakeSong);
        mixer = std::make_unique<TQORMixer>();
        SetPreviewSourceFactory(nullptr);
        deckA.L = 1200;
        deckA.R = -2400;
        deckB.L = 2400;
        deckB.R = 600;
        mixer->SetDeckA(DeckSourceOf(&deckA));
        mixer->SetDeckB(DeckSourceOf(&deckB));
        AudioRunning = true;
    }
    void TearDown() override { AudioRunning = false; }

    void LoadDcPreview(int16_t dc)
    {
        gSong.Length = 20 * TPreviewMonitor::ChunkBytes;
        gSong.Dc = dc;
        ASSERT_EQ(mixer->Preview.Load("preview.wav"), gSong.Length);
    }

    TDcDeck deckA, deckB;
    std::unique_ptr<TQORMixer> mixer;
};

TEST_F(MixerTest, RoutingTable)
{
    // Deck A (1200, -2400), deck B (2400, 600), preview (600, -600 x 2 = -1200 on the right).
    struct Case {
        uint8_t Mode;
        bool Preview, CueA, CueB;
        double CueLevel, MasterInCue;
        int16_t MainL, MainR;
        int16_t SecondL, SecondR;
    } cases[] = {
        // One output: the preview is in the master at full level; a second device still
        // open plays silence, never what its buffer held before.
        {0, false, false, true, 1.0, 0.0, 3600, -1800, 0, 0},
        {0, true, false, true, 1.0, 0.0, 4200, -2400, 0, 0},
        // Headphones: the preview only there, at 1 / 1.2.
        {1, true, false, true, 1.0, 0.0, 3600, -1800, 2500, 0},
        {1, false, true, false, 1.0, 0.0, 3600, -1800, 1000, -2000},
        {1, true, false, false, 1.0, 0.0, 3600, -1800, 500, -500},
        {1, false, true, true, 0.5, 1.0, 3600, -1800, 4500, -2250},
        {1, false, false, false, 1.0, 1.0, 3600, -1800, 3000, -1500},
        // External mixer: each deck alone, no crossfader or volume, no preview.
        {2, true, true, true, 1.0, 1.0, 1200, -2400, 2400, 600},
    };
    for (const auto &c : cases) {
        SetUp();
        LoadDcPreview(600);
        mixer->OutputMode = c.Mode;
        mixer->PreviewOn = c.Preview;
        mixer->CueA = c.CueA;
        mixer->CueB = c.CueB;
        mixer->CueLevel = c.CueLevel;
        mixer->MasterInCue = c.MasterInCue;
        mixer->Recording = true;
        if (c.Mode == 2)
            mixer->SetVolumeA(-6.0); // not applied with an external mixer
        bool mainAnswer = false, secondAnswer = false;
        const auto main = Call(&TQORMixer::OutputMain, *mixer, 300, &mainAnswer);
        const auto second = Call(&TQORMixer::OutputSecond, *mixer, 300, &secondAnswer);
        const std::string what = "mode " + std::to_string(c.Mode) + " preview " + std::to_string(c.Preview) +
                                 " cue " + std::to_string(c.CueA) + std::to_string(c.CueB);
        EXPECT_TRUE(mainAnswer) << what;
        EXPECT_TRUE(secondAnswer) << what;
        EXPECT_EQ(main[2 * 299], c.MainL) << what;
        EXPECT_EQ(main[2 * 299 + 1], c.MainR) << what;
        // Every frame of the second output is written, the first as well as the last.
        for (int f : {0, 299}) {
            EXPECT_EQ(second[2 * f], c.SecondL) << what << " frame " << f;
            EXPECT_EQ(second[2 * f + 1], c.SecondR) << what << " frame " << f;
        }
        // With an external mixer the master tap, the recording and the preview get nothing.
        EXPECT_EQ(mixer->MasterTap.FilledBytes(), c.Mode == 2 ? 0 : 1200) << what;
        EXPECT_EQ(mixer->RecordRing.FilledBytes(), c.Mode == 2 ? 0 : 1200) << what;
        EXPECT_EQ(mixer->Preview.RingFilled(),
                  TPreviewMonitor::ChunkBytes - (c.Preview && c.Mode != 2 ? 1200 : 0))
            << what;
    }
}

TEST_F(MixerTest, EverySumSaturates)
{
    deckA.L = 30000;
    deckA.R = -30000;
    deckB.L = 30000;
    deckB.R = -30000;
    const auto main = Call(&TQORMixer::OutputMain, *mixer, 10);
    EXPECT_EQ(main[0], 32767);
    EXPECT_EQ(main[1], -32768);
    mixer->GainTrimA = 2.0;
    deckA.L = 20000;
    std::vector<int16_t> chain(20);
    mixer->RenderDeckA(chain.data(), 40);
    EXPECT_EQ(chain[0], 32767);
}

// Master samples with deck B silent are 10000 x gain A, so the master shows the ramp.
TEST_F(MixerTest, GainRampsReachTheTargetInExactly147FramesAndRestartFromTheCurrentGain)
{
    deckA.L = deckA.R = 10000;
    deckB.L = deckB.R = 0;
    mixer->SetVolumeA(0);
    EXPECT_EQ(mixer->TargetGainA.load(), 1.0);
    mixer->SetVolumeA(-6.0);
    const double t1 = mixer->TargetGainA.load();
    // Requests of 100 frames: the ramp runs on across calls.
    std::vector<int16_t> out;
    for (int i = 0; i < 3; ++i) {
        const auto part = Call(&TQORMixer::OutputMain, *mixer, 100);
        out.insert(out.end(), part.begin(), part.end());
    }
    const double step1 = (t1 - 1.0) / 147;
    for (int f = 0; f < 146; ++f)
        ASSERT_NEAR(out[2 * f], 10000 * (1.0 + (f + 1) * step1), 0.51) << "frame " << f;
    const int16_t atTarget = static_cast<int16_t>(RoundHalfEven(10000 * t1));
    EXPECT_NE(out[2 * 145], atTarget);
    for (int f = 146; f < 300; ++f)
        ASSERT_EQ(out[2 * f], atTarget) << "frame " << f;
    EXPECT_EQ(mixer->GainA, t1);

    // A change during a ramp: 50 frames into a ramp down, the target goes back up.
    mixer->SetCrossfaderA(-20.0);
    Call(&TQORMixer::OutputMain, *mixer, 50);
    const double g50 = mixer->GainA;
    EXPECT_LT(g50, t1);
    mixer->SetCrossfaderA(0.0);
    const double t2 = mixer->TargetGainA.load();
    const auto again = Call(&TQORMixer::OutputMain, *mixer, 200);
    EXPECT_NEAR(again[0], 10000 * (g50 + (t2 - g50) / 147), 0.51);
    EXPECT_NE(again[2 * 145], static_cast<int16_t>(RoundHalfEven(10000 * t2)));
    for (int f = 146; f < 200; ++f)
        ASSERT_EQ(again[2 * f], static_cast<int16_t>(RoundHalfEven(10000 * t2))) << "frame " << f;
}

// Paused decks mix to silence without running the mix; a fader moved meanwhile still
// ramps in the same 147 frames, so sound that starts mid-ramp picks it up where it is.
TEST_F(MixerTest, SilenceMixesToSilenceWhileARampRunsOn)
{
    for (const uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        SetUp();
        mixer->OutputMode = mode;
        mixer->CueA = true;
        mixer->HeadphoneRing.Reset();
        deckA.L = deckA.R = 0;
        deckB.L = deckB.R = 0;
        mixer->SetVolumeA(-6.0);
        const double target = mixer->TargetGainA.load();
        const double step = (target - 1.0) / 147;
        const auto silence = Call(&TQORMixer::OutputMain, *mixer, 100); // the fill pattern is overwritten
        EXPECT_EQ(silence, std::vector<int16_t>(200, 0));
        if (mode == 1) {
            EXPECT_EQ(Call(&TQORMixer::OutputSecond, *mixer, 100), std::vector<int16_t>(200, 0));
        }
        deckA.L = deckA.R = 10000;
        const auto sound = Call(&TQORMixer::OutputMain, *mixer, 100);
        for (int f = 0; f < 45; ++f)
            ASSERT_NEAR(sound[2 * f], 10000 * (1.0 + (100 + f + 1) * step), 0.51) << "frame " << f;
        for (int f = 46; f < 100; ++f)
            ASSERT_EQ(sound[2 * f], static_cast<int16_t>(RoundHalfEven(10000 * target))) << "frame " << f;

        // A whole ramp inside the silence: the sound after it plays at the target at once.
        deckA.L = deckA.R = 0;
        mixer->SetVolumeA(-20.0);
        Call(&TQORMixer::OutputMain, *mixer, 300);
        EXPECT_EQ(mixer->GainA, mixer->TargetGainA.load());
        deckA.L = deckA.R = 10000;
        EXPECT_EQ(Call(&TQORMixer::OutputMain, *mixer, 1)[0],
                  static_cast<int16_t>(RoundHalfEven(10000 * mixer->TargetGainA.load())));
    }
}

// A deck with a transport: what the outputs ask before they let their ticks wait.
struct TTransportDeck : TDcDeck {
    TSoundStartFlag<uint8_t> Playing{0};
    TSoundStartFlag<uint8_t> Scratching{0};
};

// The outputs may sleep longer only while the mix is silence and nothing may start sound
// without raising a flag: a deck that plays (even silence, while its block loads) or is
// scratched, the preview, an echo's tail after a pause, the external-mixer mode.
TEST_F(MixerTest, QuietOnlyWhileTheMixIsSilentAndNothingCanStartSound)
{
    struct TCase {
        const char *Name;
        int16_t Level;    // deck A's samples
        bool PlayingA, ScratchingB, Preview;
        uint8_t Mode;
        bool Quiet;
    };
    const TCase cases[] = {
        {"both paused, silent", 0, false, false, false, 0, true},
        {"both paused, headphones mode", 0, false, false, false, 1, true},
        {"a tail still sounding", 300, false, false, false, 0, false},
        {"deck A plays silence", 0, true, false, false, 0, false},
        {"deck B scratched", 0, false, true, false, 0, false},
        {"the preview on", 0, false, false, true, 0, false},
        {"external mixer", 0, false, false, false, 2, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTransportDeck a, b;
        a.L = a.R = c.Level;
        a.Playing = c.PlayingA;
        b.Scratching = c.ScratchingB;
        TQORMixer m;
        m.SetDeckA(DeckSourceOf(&a));
        m.SetDeckB(DeckSourceOf(&b));
        m.OutputMode = c.Mode;
        m.PreviewOn = c.Preview;
        EXPECT_FALSE(m.Quiet()) << "nothing mixed yet";
        Call(&TQORMixer::OutputMain, m, 100);
        EXPECT_EQ(m.Quiet(), c.Quiet);
        EXPECT_EQ(m.MainCallback().IsQuiet(), c.Quiet);
        EXPECT_EQ(m.SecondCallback().IsQuiet(), c.Quiet);
    }
    // Decks that cannot tell (no transport) never let the outputs sleep.
    deckA.L = deckA.R = deckB.L = deckB.R = 0;
    Call(&TQORMixer::OutputMain, *mixer, 100);
    EXPECT_FALSE(mixer->Quiet());
}

TEST_F(MixerTest, DeckRendersAreSplitIntoSubChunksThatCoverTheRequest)
{
    struct Case {
        int32_t Count, Bytes;
        std::vector<int32_t> Calls;
    } cases[] = {
        {0, 4000, {4000}},
        {4, 4000, {1000, 1000, 1000, 1000}},
        {16, 8192, std::vector<int32_t>(16, 512)},
        {3, 1000, {332, 332, 336}},
        {8, 16, {16}},
    };
    for (const auto &c : cases) {
        deckA.Calls.clear();
        mixer->SubChunkCount = c.Count;
        std::vector<uint8_t> buf(c.Bytes);
        mixer->RenderDeckA(buf.data(), c.Bytes);
        EXPECT_EQ(deckA.Calls, c.Calls) << c.Count << " parts of " << c.Bytes;
    }
}

TEST_F(MixerTest, ChainStagesRunInOrderBeforeTheGainKnob)
{
    static std::vector<std::string> order;
    order.clear();
    struct TStage {
        std::string Name;
        int16_t Add;
        void Process(int16_t *s, int32_t bytes)
        {
            order.push_back(Name);
            for (int32_t i = 0; i < bytes / 2; ++i)
                s[i] = static_cast<int16_t>(s[i] + Add);
        }
    } filter{"filter", 100}, eq{"eq", 200};
    mixer->SetDeckA(DeckSourceOf(&deckA), DeckStageOf(&filter), DeckStageOf(&eq));
    mixer->GainTrimA = 0.5;
    std::vector<int16_t> out(8);
    mixer->RenderDeckA(out.data(), 16);
    EXPECT_EQ(order, (std::vector<std::string>{"filter", "eq"}));
    EXPECT_EQ(out[0], (1200 + 300) / 2);
    EXPECT_EQ(out[1], (-2400 + 300) / 2);
    EXPECT_EQ(mixer->TapA.FilledBytes(), 16);
}

TEST_F(MixerTest, RefusalsAndSilence)
{
    bool answer = true;
    // A request past the work buffers, or not whole frames, is refused.
    std::vector<int16_t> big(2206 * 2);
    EXPECT_FALSE(mixer->OutputMain(big.data(), 2206 * 4));
    EXPECT_FALSE(mixer->OutputMain(big.data(), 10));
    EXPECT_TRUE(mixer->OutputMain(big.data(), 2205 * 4));
    // The engine gate closed: both callbacks refuse.
    AudioRunning = false;
    Call(&TQORMixer::OutputMain, *mixer, 10, &answer);
    EXPECT_FALSE(answer);
    Call(&TQORMixer::OutputSecond, *mixer, 10, &answer);
    EXPECT_FALSE(answer);
    AudioRunning = true;
    // A headphone ring that runs dry gives silence, never the block before.
    mixer->OutputMode = 1;
    mixer->HeadphoneRing.Reset();
    const auto dry = Call(&TQORMixer::OutputSecond, *mixer, 10, &answer);
    EXPECT_TRUE(answer);
    EXPECT_EQ(dry, std::vector<int16_t>(20, 0));
}

TEST_F(MixerTest, TheHeadphoneRingHoldsTwoFullRequests)
{
    mixer->OutputMode = 1;
    mixer->CueA = true;
    mixer->CueB = false;
    Call(&TQORMixer::OutputMain, *mixer, 2205);
    Call(&TQORMixer::OutputMain, *mixer, 2205);
    EXPECT_EQ(mixer->HeadphoneRing.FilledBytes(), 2 * 8820);
    const auto first = Call(&TQORMixer::OutputSecond, *mixer, 2205);
    const auto second = Call(&TQORMixer::OutputSecond, *mixer, 2205);
    EXPECT_EQ(first[0], 1000);
    EXPECT_EQ(second[2 * 2204], 1000);
}

TEST_F(MixerTest, AFullRecordingRingCountsTheBytesItDropped)
{
    mixer->Recording = true;
    for (int i = 0; i < TQORMixer::RecordRingBytes / 8820; ++i)
        Call(&TQORMixer::OutputMain, *mixer, 2205);
    EXPECT_EQ(mixer->RecordDroppedBytes(), 0);
    Call(&TQORMixer::OutputMain, *mixer, 2205);
    Call(&TQORMixer::OutputMain, *mixer, 100);
    EXPECT_EQ(mixer->RecordDroppedBytes(), 8820 + 400);
    std::vector<uint8_t> drain(4000);
    mixer->RecordRing.Read(drain.data(), 4000);
    mixer->ResetRecordDropped();
    Call(&TQORMixer::OutputMain, *mixer, 1000);
    EXPECT_EQ(mixer->RecordDroppedBytes(), 0);
}

TEST_F(MixerTest, LevelsReadAndEmptyTheTaps)
{
    deckA.L = deckA.R = 16384;
    deckB.L = deckB.R = 0;
    Call(&TQORMixer::OutputMain, *mixer, 1000);
    EXPECT_NEAR(mixer->LevelA(), 20 * std::log10(16384.0 / 32767), 1e-9);
    EXPECT_EQ(mixer->LevelA(), -96.0); // emptied by the first reading
    EXPECT_EQ(mixer->LevelB(), -96.0); // a silent deck
    double l = 0, r = 0;
    mixer->MasterLevels(l, r);
    EXPECT_NEAR(l, 20 * std::log10(16384.0 / 32767), 1e-9);
    EXPECT_NEAR(r, l, 1e-12);
}

TEST(StereoLevelDB, ChannelsAndSilence)
{
    const int16_t frames[] = {0, 3000, 0, -4000};
    double right = 0, left = 0;
    StereoLevelDB(frames, sizeof frames, right, left);
    EXPECT_EQ(left, -96.0);
    EXPECT_NEAR(right, 20 * std::log10(std::sqrt((9e6 + 16e6) / 2) / 32767), 1e-9);
    StereoLevelDB(frames, 0, right, left);
    EXPECT_EQ(left, -96.0);
    EXPECT_EQ(right, -96.0);
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSong = {};
        SetPreviewSourceFactory(MakeFakeSong);
        preview = std::make_unique<TPreviewMonitor>();
        SetPreviewSourceFactory(nullptr);
    }
    std::unique_ptr<TPreviewMonitor> preview;
};

TEST_F(PreviewTest, PlaysWholeChunksInOrderThenFallsSilent)
{
    gSong.Length = 10 * 176400; // 10 s: three whole chunks, the last second never plays
    ASSERT_EQ(preview->Load("song.mp3"), gSong.Length);
    EXPECT_EQ(preview->RingFilled(), TPreviewMonitor::ChunkBytes);
    std::vector<int16_t> played;
    std::vector<int16_t> block(2205 * 2);
    for (int i = 0; i < 300; ++i) { // 300 x 50 ms = 15 s
        preview->Fetch(block.data(), 8820);
        played.insert(played.end(), block.begin(), block.end());
        if (i % 10 == 0) // the display tick's refill, about every half second
            preview->Refill();
    }
    EXPECT_EQ(gSong.Reads, 3);
    // Three chunks are 180 requests; the last one finds exactly its size in the ring,
    // which is never played.
    const int64_t whole = (3 * TPreviewMonitor::ChunkBytes - 8820) / 2;
    for (int64_t i = 0; i < static_cast<int64_t>(played.size()); ++i) {
        const int16_t expect = i < whole ? SongSample(2 * i) : 0;
        ASSERT_EQ(played[i], expect) << "sample " << i;
    }
}

TEST_F(PreviewTest, ExactlyTheRequestInTheRingGivesSilence)
{
    gSong.Length = TPreviewMonitor::ChunkBytes;
    gSong.Dc = 1000;
    preview->Load("one-chunk.wav");
    std::vector<int16_t> block(2205 * 2);
    for (int i = 0; i < 59; ++i)
        preview->Fetch(block.data(), 8820);
    EXPECT_EQ(preview->RingFilled(), 8820);
    preview->Fetch(block.data(), 8820);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(preview->RingFilled(), 8820); // not taken
}

TEST_F(PreviewTest, SeeksNearTheEndPlayTheLastWholeChunk)
{
    gSong.Length = 10 * 176400;
    preview->Load("song.mp3");
    struct Case {
        int32_t Seconds;
        int32_t Start;
    } cases[] = {{0, 0}, {2, 352800}, {8, 10 * 176400 - TPreviewMonitor::ChunkBytes}, {60, 1234800}, {-5, 0}};
    for (const auto &c : cases) {
        preview->Seek(c.Seconds);
        EXPECT_EQ(preview->ReadPosition(), c.Start + TPreviewMonitor::ChunkBytes) << c.Seconds;
        EXPECT_EQ(preview->RingFilled(), TPreviewMonitor::ChunkBytes);
        int16_t frame[2];
        preview->Fetch(frame, 4);
        EXPECT_EQ(frame[0], SongSample(c.Start)) << c.Seconds;
    }
}

TEST_F(PreviewTest, SongsThatCannotPlayStaySilent)
{
    struct Case {
        int32_t Length;
        bool OpenOk;
        int32_t Answer;
    } cases[] = {{0, true, 0}, {1764000, false, 0}, {100000, true, 100000}};
    for (const auto &c : cases) {
        gSong.Length = c.Length;
        gSong.OpenOk = c.OpenOk;
        EXPECT_EQ(preview->Load("x.mp3"), c.Answer);
        preview->Seek(1); // a song shorter than a chunk never seeks before its start
        EXPECT_EQ(preview->ReadPosition(), 0);
        std::vector<int16_t> block(100, 0x5555);
        preview->Fetch(block.data(), 200);
        EXPECT_EQ(block, std::vector<int16_t>(100, 0));
    }
}

// The player's own decoder front end, on a WAV file made here: 4 s give one whole chunk.
TEST(PreviewWithDecoder, PlaysAWavFileAndRefusesAMissingOne)
{
    zorvex::test::TempDir dir;
    std::vector<int16_t> samples(4 * 44100 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i % 2 ? -(int)(i / 2 % 1000) : i / 2 % 1000);
    zorvex::test::writeWav(dir / "song.wav", samples, 2, 44100);
    TPreviewMonitor preview;
    EXPECT_EQ(preview.Load((dir / "missing.wav").string()), 0);
    ASSERT_EQ(preview.Load((dir / "song.wav").string()), 4 * 176400);
    EXPECT_EQ(preview.RingFilled(), TPreviewMonitor::ChunkBytes);
    std::vector<int16_t> block(2205 * 2);
    preview.Fetch(block.data(), 8820);
    preview.Fetch(block.data(), 8820);
    EXPECT_EQ(block[0], 2205 % 1000);
    EXPECT_EQ(block[1], -(2205 % 1000));
}

} // namespace
