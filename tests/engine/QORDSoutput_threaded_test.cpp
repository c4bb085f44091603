#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/QORDSoutput.h"
#include "platform/MMTimer.h"

namespace {

const TGuid DeviceA = GuidFromName("test device A");
const TGuid DeviceB = GuidFromName("test device B");

std::vector<std::string> gNotices;
void RecordNotice(int, const std::string &text) { gNotices.push_back(text); }

// Fills every call with one value per channel that grows by one each call, so the
// played stream tells which fill each block came from. Runs on the feeder thread.
struct TCountingSource {
    int16_t Left = 1;
    int16_t Sign = 1;
    bool Answer = true;
    std::atomic<int> Calls{0};
    std::vector<int32_t> Sizes;

    static bool Fill(void *self, void *buffer, int32_t bytes)
    {
        auto *s = static_cast<TCountingSource *>(self);
        s->Sizes.push_back(bytes);
        auto *out = static_cast<int16_t *>(buffer);
        const int16_t value = s->Left;
        for (int32_t i = 0; i < bytes / 4; ++i) {
            out[2 * i] = value;
            out[2 * i + 1] = static_cast<int16_t>(-value * s->Sign);
        }
        ++s->Left;
        ++s->Calls;
        return s->Answer;
    }
    TOutputCallback Callback() { return {Fill, this}; }
};

// A fixed frame pattern (left, right).
struct TConstSource {
    int16_t L, R;
    bool Answer = true;
    static bool Fill(void *self, void *buffer, int32_t bytes)
    {
        auto *s = static_cast<TConstSource *>(self);
        auto *out = static_cast<int16_t *>(buffer);
        for (int32_t i = 0; i < bytes / 4; ++i) {
            out[2 * i] = s->L;
            out[2 * i + 1] = s->R;
        }
        return s->Answer;
    }
    TOutputCallback Callback() { return {Fill, this}; }
};

std::vector<int16_t> Samples(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class DSoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gNotices.clear();
        SetOutputNoticeHook(RecordNotice);
        DSoundSetManualClock(true);
        MMTimerSetManual(true);
        std::vector<TDSTestDevice> devices = {{true, DeviceA, "Device A", "a.sys"},
                                              {true, DeviceB, "Device B", "b.wdm"}};
        DSoundSetTestDevices(&devices);
        QORDSoutputInit();
        DSoundNullTakePlayed(DeviceA);
        DSoundNullTakePlayed(DeviceB);
    }
    void TearDown() override
    {
        QORDSoutputFinalize();
        DSoundSetTestDevices(nullptr);
        DSoundNullSetStickyPlaying(false);
        DSoundSetManualClock(false);
        MMTimerSetManual(false);
        SetOutputNoticeHook(nullptr);
    }

    // Plays `frames` on the Null devices, lets the timer tick once, and waits until every
    // open feeder has handled that tick.
    static void Tick(uint32_t frames)
    {
        TDSoutput *outs[] = {DSMaster.load(), DSMonitor.load()};
        uint32_t before[2];
        for (int i = 0; i < 2; ++i)
            before[i] = outs[i]->Polls();
        DSoundNullAdvance(frames);
        MMTimerFireAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int i = 0; i < 2; ++i)
            while (outs[i]->Initialised() && outs[i]->Polls() == before[i]) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "feeder did not answer the tick";
                std::this_thread::yield();
            }
    }
};

TEST_F(DSoundOutputTest, EnumerationKeepsTwentyAcceptedDevicesAndSkipsThePrimaryDriver)
{
    std::vector<TDSTestDevice> devices;
    devices.push_back({false, {}, "Primary Sound Driver", ""});
    devices.push_back({true, GuidFromName("rejected"), "No marker", "driver.so"});
    for (int i = 0; i < 25; ++i)
        devices.push_back({true, GuidFromName("dev" + std::to_string(i)), "Device " + std::to_string(i),
                           i % 2 ? "{0.0.0.00000000}.{x}" : "card.wdm"});
    DSoundSetTestDevices(&devices);
    EnumerateDSoundDevices();
    ASSERT_EQ(DSoundDeviceCount, 20);
    EXPECT_EQ(DSoundDevices[1].Description, "Device 0");
    EXPECT_EQ(DSoundDevices[20].Description, "Device 19");
    EXPECT_EQ(DSoundDevices[20].Guid, GuidFromName("dev19"));
}

TEST(DSoundDriverFilter, AcceptsOnlyDriverModuleNames)
{
    struct Case {
        const char *Module;
        bool Accepted;
    } cases[] = {{"emu10k1.sys", true}, {"SB16.VXD", true},  {"usbaudio.Wdm", true}, {"dsound.dll", true},
                 {"x.ocx", true},       {"{0.0.0}", true},   {"driver.so", false},   {"", false},
                 {"sysfile", false},    {"a.dl", false}};
    for (const auto &c : cases)
        EXPECT_EQ(DSoundDriverFilter(c.Module), c.Accepted) << c.Module;
}

TEST(DSoundRealDevices, TheNullOutputIsAlwaysListed)
{
    EnumerateDSoundDevices();
    bool found = false;
    for (int i = 1; i <= DSoundDeviceCount; ++i)
        found = found || (DSoundDevices[i].Guid == DSoundNullOutputGuid && DSoundDevices[i].Description == "Null output");
    EXPECT_TRUE(found);
}

TEST_F(DSoundOutputTest, EachBlockIsFilledOnceALapBeforeItPlays)
{
    TCountingSource src;
    const uint32_t count = 3, bytes = 1000, frames = bytes / 4;
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), count, bytes, DeviceA);
    ASSERT_TRUE(DSMaster.load()->Initialised());
    EXPECT_EQ(DSMaster.load()->TimerPeriod(), 1u); // Round(1000 / 1058.4) = 1 ms

    Tick(frames / 2); // still inside block 0: nothing is filled
    EXPECT_EQ(src.Calls.load(), 0);
    Tick(frames - frames / 2);
    EXPECT_EQ(src.Calls.load(), 1);
    for (int i = 0; i < 20; ++i)
        Tick(frames);
    // Block i of the stream (from the start) was filled by call i - count + 1; the first
    // lap plays the silent new buffer.
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(played.size(), 21u * frames * 2);
    for (size_t block = 0; block < 21; ++block) {
        const int expect = block < count ? 0 : static_cast<int>(block - count + 1);
        for (uint32_t f = 0; f < frames; ++f)
            ASSERT_EQ(played[(block * frames + f) * 2], expect) << "block " << block << " frame " << f;
    }
}

TEST_F(DSoundOutputTest, AStallOfOneBlockLeavesExactlyOneStaleBlock)
{
    TCountingSource src;
    const uint32_t count = 4, bytes = 2000, frames = bytes / 4;
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), count, bytes, DeviceA);
    for (int i = 0; i < 8; ++i)
        Tick(frames);
    Tick(2 * frames); // the feeder sleeps through a whole block
    for (int i = 0; i < 8; ++i)
        Tick(frames);
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    std::vector<int> blocks;
    for (size_t b = 0; b * frames * 2 < played.size(); ++b)
        blocks.push_back(played[b * frames * 2]);
    int stale = 0;
    for (size_t b = count; b < blocks.size(); ++b)
        for (size_t before = count; before < b; ++before)
            if (blocks[before] == blocks[b])
                ++stale;
    EXPECT_EQ(stale, 1);
    EXPECT_EQ(DSMaster.load()->StaleBlocks(), 1u);
    EXPECT_EQ(DSMaster.load()->Fills(), 17u); // one a tick
}

TEST_F(DSoundOutputTest, SplitModeMixesEachPairToOneChannelTruncatingTowardZero)
{
    struct Case {
        int16_t ML, MR, HL, HR;
        bool MasterAnswer, HeadAnswer;
        int16_t Left, Right;
    } cases[] = {
        {-3, 0, 5, 2, true, true, -1, 3},
        {32767, 32767, -32768, -32768, true, true, 32767, -32768},
        {100, 50, 7, 8, true, false, 75, 0},
        {100, 50, 7, 8, false, true, 0, 7},
    };
    for (const auto &c : cases) {
        TConstSource master{c.ML, c.MR, c.MasterAnswer}, head{c.HL, c.HR, c.HeadAnswer};
        TDSoutput &out = *DSMaster.load();
        out.INIT(1, nullptr, false, true, head.Callback(), master.Callback(), master.Callback(), 2, 1000, DeviceA);
        ASSERT_TRUE(out.SplitMode());
        for (int i = 0; i < 3; ++i)
            Tick(250);
        out.deINIT();
        const auto played = Samples(DSoundNullTakePlayed(DeviceA));
        // Second lap: block 0, filled when the cursor left it.
        ASSERT_EQ(played.size(), 1500u);
        EXPECT_EQ(played[1000], c.Left) << c.ML << "," << c.MR;
        EXPECT_EQ(played[1001], c.Right) << c.HL << "," << c.HR;
    }
}

TEST_F(DSoundOutputTest, FourChannelModeInterleavesMasterAndHeadphoneFrames)
{
    TCountingSource master, head;
    head.Left = 1000;
    TDSoutput &out = *DSMaster.load();
    // Split and four-channel together: four-channel wins.
    out.INIT(1, nullptr, true, true, head.Callback(), master.Callback(), master.Callback(), 3, 3000, DeviceA);
    ASSERT_TRUE(out.Initialised());
    EXPECT_FALSE(out.SplitMode());
    EXPECT_TRUE(out.FourChannelMode());
    EXPECT_EQ(out.BlockBytesInUse(), 6000u);
    EXPECT_EQ(out.TimerPeriod(), 3u); // Round(6000 / 2116.8)
    for (int i = 0; i < 4; ++i)
        Tick(750); // one block is 750 four-channel frames
    ASSERT_EQ(master.Sizes.size(), 4u);
    EXPECT_EQ(master.Sizes[0], 3000);
    EXPECT_EQ(head.Sizes[0], 3000);
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(played.size(), 4u * 750 * 4); // a lap is 3 x 6000 bytes, then block 0 again
    const size_t f = 3 * 750 + 17;
    EXPECT_EQ(played[f * 4 + 0], 1);
    EXPECT_EQ(played[f * 4 + 1], -1);
    EXPECT_EQ(played[f * 4 + 2], 1000);
    EXPECT_EQ(played[f * 4 + 3], -1000);
}

TEST_F(DSoundOutputTest, TheMonitorIsWokenByTheMastersTimer)
{
    TConstSource master{10, 20}, monitor{-5, 6};
    DSMaster.load()->INIT(1, nullptr, false, false, {}, master.Callback(), master.Callback(), 2, 1000, DeviceA);
    DSMonitor.load()->INIT(2, nullptr, false, false, {}, {}, monitor.Callback(), 2, 1000, DeviceB);
    ASSERT_TRUE(DSMonitor.load()->Initialised());
    EXPECT_EQ(DSMonitor.load()->TimerPeriod(), 0u);
    for (int i = 0; i < 3; ++i)
        Tick(250);
    const auto a = Samples(DSoundNullTakePlayed(DeviceA));
    const auto b = Samples(DSoundNullTakePlayed(DeviceB));
    ASSERT_EQ(a.size(), 1500u);
    ASSERT_EQ(b.size(), 1500u);
    EXPECT_EQ(a[1000], 10);
    EXPECT_EQ(b[1001], 6);
}

TEST_F(DSoundOutputTest, ALostBufferIsRestoredAndFilledOnTheNextFill)
{
    TConstSource src{123, -321};
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 2, 1000, DeviceA);
    Tick(250);
    DSoundNullLoseBuffers();
    Tick(250); // the lock finds the buffer lost, restores it (silent) and fills block 1
    Tick(250);
    Tick(250);
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(played.size(), 2000u);
    EXPECT_EQ(played[1000], 0);   // block 0's fill went with the lost memory
    EXPECT_EQ(played[1500], 123); // block 1 was filled after the restore
    EXPECT_EQ(played[1501], -321);
}

TEST_F(DSoundOutputTest, LargeBlocksReachTheMixerInPiecesItCanTake)
{
    TCountingSource src;
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 2, 32000, DeviceA);
    ASSERT_TRUE(DSMaster.load()->Initialised());
    Tick(8000);
    ASSERT_EQ(src.Sizes, (std::vector<int32_t>{8820, 8820, 8820, 5540}));
}

TEST_F(DSoundOutputTest, OpenAndCloseRules)
{
    TConstSource src{1, 1};
    TDSoutput &out = *DSMaster.load();
    out.deINIT(); // closed: nothing happens
    // A block past the work buffers is refused, with the fatal text.
    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 40000, DeviceA);
    EXPECT_FALSE(out.Initialised());
    ASSERT_EQ(gNotices.size(), 1u);
    EXPECT_EQ(gNotices[0], "Zorvex: FATAL ERROR\r\nDirectSound Device FAILED TO INITIALIZE.\r\n"
                           "Please restart Zorvex and choose another audio configuration !");
    // An unknown device: DirectSoundCreate's error text, then the fatal text.
    gNotices.clear();
    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 1000, GuidFromName("gone"));
    EXPECT_FALSE(out.Initialised());
    ASSERT_EQ(gNotices.size(), 2u);
    EXPECT_EQ(gNotices[0], "Zorvex: No sound driver is available for use. - " + std::to_string(DSERR_NODRIVER));

    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 1000, DeviceA);
    ASSERT_TRUE(out.Initialised());
    out.INIT(1, nullptr, true, false, {}, src.Callback(), src.Callback(), 3, 2000, DeviceA);
    EXPECT_EQ(out.BlockBytesInUse(), 1000u); // a second INIT changes nothing
    EXPECT_EQ(DSoundNullPlayingCount(), 1);
    out.deINIT();
    EXPECT_FALSE(out.Initialised());
    EXPECT_EQ(DSoundNullPlayingCount(), 0);
}

TEST_F(DSoundOutputTest, ADeviceThatWillNotPlayLeavesTheOutputClosed)
{
    TConstSource src{1, 1};
    DSoundNullSetPlayFails(true);
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 1000, DeviceA);
    DSoundNullSetPlayFails(false);
    EXPECT_FALSE(DSMaster.load()->Initialised());
    ASSERT_EQ(gNotices.size(), 2u);
    EXPECT_EQ(gNotices[0], "Zorvex: No sound driver is available for use. - " + std::to_string(DSERR_NODRIVER));
    EXPECT_EQ(gNotices[1].substr(0, 19), "Zorvex: FATAL ERROR");
}

TEST_F(DSoundOutputTest, ClosingDoesNotHangOnADeviceThatNeverConfirmsTheStop)
{
    TConstSource src{1, 1};
    TDSoutput &out = *DSMaster.load();
    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 1000, DeviceA);
    DSoundNullSetStickyPlaying(true);
    out.deINIT();
    EXPECT_FALSE(out.Initialised());
}

// A feeder stuck in the mixer for longer than the close waits: the close gives up on
// it, and the outputs are even freed, yet nothing it still uses is freed under it; once
// the mixer lets go it finishes its block and ends.
TEST_F(DSoundOutputTest, AFeederStuckInTheMixerPastTheCloseKeepsWhatItUses)
{
    struct TStuckSource {
        std::atomic<bool> Hold{false}, Inside{false}, Release{false};
        static bool Fill(void *self, void *buffer, int32_t bytes)
        {
            auto *s = static_cast<TStuckSource *>(self);
            if (s->Hold.load()) {
                s->Inside = true;
                while (!s->Release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::memset(buffer, 7, bytes);
            return true;
        }
    };
    static TStuckSource src; // the stranded feeder may call it after the test's end
    src.Hold = true;
    const int strandedBefore = StrandedThreadsRunning();
    for (bool fourChannel : {false, true}) {
        src.Inside = false;
        src.Release = false;
        TDSoutput &out = *DSMaster.load();
        out.INIT(1, nullptr, fourChannel, false, {TStuckSource::Fill, &src}, {TStuckSource::Fill, &src},
                 {TStuckSource::Fill, &src}, 3, 1000, DeviceA);
        ASSERT_TRUE(out.Initialised());
        DSoundNullAdvance(250); // past block 0 (250 frames in either mode)
        MMTimerFireAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!src.Inside.load())
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the feeder never called the mixer";
        out.deINIT(); // gives up after its bound
        EXPECT_FALSE(out.Initialised());
        EXPECT_EQ(StrandedThreadsRunning(), strandedBefore + 1);
        // The outputs go too, as at shut-down; then the mixer lets the feeder go.
        QORDSoutputFinalize();
        src.Release = true;
        while (StrandedThreadsRunning() != strandedBefore)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stranded feeder never ended";
        QORDSoutputInit();
    }
    ASSERT_FALSE(gNotices.empty());
    EXPECT_EQ(gNotices.back(), "ERROR on TDSoutput.deINIT");
}

TEST(DSoundErrorMessage, TextsAndCodes)
{
    struct Case {
        HRESULT Code;
        const char *Text;
    } cases[] = {
        {DSERR_BUFFERLOST, "Zorvex: The buffer memory has been lost and must be restored."},
        {DSERR_OTHERAPPHASPRIO, "Zorvex: Another application has a higher priority level, preventing this call from succeeding"},
        {static_cast<HRESULT>(0x88781234), "Zorvex: (undoc.) DirectX error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DSoundErrorMessage(c.Code), std::string(c.Text) + " - " + std::to_string(c.Code));
    EXPECT_EQ(DSoundErrorMessage(DS_OK), "");
}

} // namespace
