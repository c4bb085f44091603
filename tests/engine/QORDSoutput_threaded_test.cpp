#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/QORDSoutput.h"
#include "platform/MMTimer.h"
#include "tests/engine/JackDevice.h"
#include "tests/support/TestSupport.h"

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

// A running counter: frame n of everything asked of it holds First + n on the left and,
// mirrored or not, on the right. The played stream must show the counter without a
// skip or a repeat. Runs on the feeder thread.
struct TRunningSource {
    uint16_t First = 1;
    bool Mirror = true;
    std::atomic<uint32_t> Frames{0};
    static bool Fill(void *self, void *buffer, int32_t bytes)
    {
        auto *s = static_cast<TRunningSource *>(self);
        auto *out = static_cast<int16_t *>(buffer);
        uint32_t n = s->Frames.load();
        for (int32_t i = 0; i < bytes / 4; ++i, ++n) {
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(s->First + n));
            out[2 * i] = v;
            out[2 * i + 1] = s->Mirror ? static_cast<int16_t>(-v) : v;
        }
        s->Frames.store(n);
        return true;
    }
    TOutputCallback Callback() { return {Fill, this}; }
    int16_t At(uint32_t n) const { return static_cast<int16_t>(static_cast<uint16_t>(First + n)); }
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

enum TPath { pPlain, pSplit, pFourChannel };

// What one played frame must hold when the master source is at m and the headphone
// source at h: the plain and four-channel paths carry the sources' frames as they are,
// split mode one channel of each (both sources give equal channels there).
std::vector<int16_t> ExpectedFrame(TPath Path, int16_t m, int16_t h)
{
    switch (Path) {
    case pPlain:
        return {m, static_cast<int16_t>(-m)};
    case pSplit:
        return {m, h};
    default:
        return {m, static_cast<int16_t>(-m), h, static_cast<int16_t>(-h)};
    }
}

// The played stream, after the first lead of the new buffer's silence, is what the
// sources gave, frame for frame in order, through every wrap of the ring and every step
// size up to the whole lead; and each wake tops the write-ahead up to exactly the lead:
// as many frames are rendered as have played (the first lead was silence).
TEST_F(DSoundOutputTest, ThePlayedStreamIsTheSourcesWithoutGapOrRepeatAtAnyStep)
{
    struct Case {
        const char *Name;
        TPath Path;
        uint32_t Count, Bytes;
    } cases[] = {
        {"plain, two blocks", pPlain, 2, 1000},
        {"plain, three blocks", pPlain, 3, 5000},
        {"plain, five large blocks", pPlain, 5, 32000},
        {"split", pSplit, 3, 2000},
        {"four channels", pFourChannel, 2, 3000},
        {"four channels, four blocks", pFourChannel, 4, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TRunningSource master, head;
        master.Mirror = c.Path != pSplit;
        head.Mirror = c.Path != pSplit;
        head.First = 20001;
        TDSoutput &out = *DSMaster.load();
        out.INIT(1, nullptr, c.Path == pFourChannel, c.Path == pSplit, head.Callback(), master.Callback(),
                 master.Callback(), c.Count, c.Bytes, DeviceA);
        ASSERT_TRUE(out.Initialised());
        const uint32_t channels = c.Path == pFourChannel ? 4 : 2;
        const uint32_t blockFrames = out.BlockBytesInUse() / (2 * channels);
        const uint32_t lead = (c.Count - 1) * blockFrames;
        // Odd steps, single frames and the whole lead at once, over several laps.
        std::vector<uint32_t> steps = {1, lead, 3, blockFrames - 1, std::min(blockFrames + 1, lead), 17, lead, 1};
        for (uint32_t x = 7; steps.size() < 40; x = x * 1103515245u + 12345u)
            steps.push_back(1 + (x >> 8) % lead);
        uint32_t played = 0;
        for (uint32_t step : steps) {
            Tick(step);
            played += step;
            ASSERT_EQ(master.Frames.load(), played) << "write-ahead off the lead after " << played << " frames";
            if (c.Path != pPlain) {
                ASSERT_EQ(head.Frames.load(), played);
            }
        }
        EXPECT_EQ(out.StaleBlocks(), 0u);
        EXPECT_EQ(out.Fills(), steps.size());
        out.deINIT();
        const auto s = Samples(DSoundNullTakePlayed(DeviceA));
        ASSERT_EQ(s.size(), size_t(played) * channels);
        ASSERT_GT(played, 3 * c.Count * blockFrames) << "several laps";
        for (uint32_t f = 0; f < played; ++f) {
            const std::vector<int16_t> want = f < lead ? std::vector<int16_t>(channels, 0)
                                                       : ExpectedFrame(c.Path, master.At(f - lead), head.At(f - lead));
            const std::vector<int16_t> got(s.begin() + f * channels, s.begin() + (f + 1) * channels);
            ASSERT_EQ(got, want) << "first difference at frame " << f;
        }
    }
}

// The clock moves while the feeder writes (the device plays on as it is fed): however
// the two meet, what plays is the source without a break, as long as the cursor never
// gets a lead ahead of the feeder.
TEST_F(DSoundOutputTest, TheClockMovingWhileTheFeederWritesNeverBreaksTheStream)
{
    TRunningSource src;
    TDSoutput &out = *DSMaster.load();
    const uint32_t count = 3, blockFrames = 250, lead = (count - 1) * blockFrames;
    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), count, blockFrames * 4, DeviceA);
    uint32_t played = 0;
    for (uint32_t x = 11, i = 0; i < 400; ++i, x = x * 1103515245u + 12345u) {
        const uint32_t before = out.Polls();
        const uint32_t step = 1 + (x >> 8) % (lead / 3);
        MMTimerFireAll();
        DSoundNullAdvance(step); // before, during or after the feeder's look at the cursor
        played += step;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.Polls() == before)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "feeder did not answer the tick";
    }
    EXPECT_EQ(out.StaleBlocks(), 0u);
    out.deINIT();
    const auto s = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(s.size(), size_t(played) * 2);
    for (uint32_t f = lead; f < played; ++f)
        ASSERT_EQ(s[f * 2], src.At(f - lead)) << "first difference at frame " << f;
}

// A feeder held up for longer than the lead lets the cursor play last lap's audio: that
// is counted once, and writing goes on from the cursor with the next frames of the
// source, a whole lead ahead again; the stale stretch never plays a second time.
TEST_F(DSoundOutputTest, AnUnderrunIsCountedAndTheOutputResumesALeadAheadOfTheCursor)
{
    struct Case {
        uint32_t Count, Stall; // the stall in frames (a block is 250 frames)
        uint32_t Stale;        // frames of it that play stale
    } cases[] = {
        {4, 500, 0},  // two blocks, within the lead of three
        {3, 500, 0},  // exactly the lead: the cursor reaches the end of what was written
        {3, 501, 1},  // one frame past it
        {3, 700, 200},
        {2, 400, 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.Count) + ", stall " + std::to_string(c.Stall));
        TRunningSource src;
        TDSoutput &out = *DSMaster.load();
        out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), c.Count, 1000, DeviceA);
        const uint32_t lead = (c.Count - 1) * 250;
        uint32_t played = 0;
        for (int i = 0; i < 7; ++i, played += 90)
            Tick(90);
        const uint32_t before = played; // what was written ends a lead past this
        Tick(c.Stall);
        played += c.Stall;
        EXPECT_EQ(out.StaleBlocks(), c.Stale > 0 ? 1u : 0u);
        for (int i = 0; i < 12; ++i) {
            Tick(110);
            played += 110;
            ASSERT_EQ(src.Frames.load() + c.Stale, played) << "a lead ahead of the cursor again";
        }
        EXPECT_EQ(out.StaleBlocks(), c.Stale > 0 ? 1u : 0u);
        out.deINIT();
        const auto s = Samples(DSoundNullTakePlayed(DeviceA));
        ASSERT_EQ(s.size(), size_t(played) * 2);
        // The first lead is silence; then the source, up to the end of what was written
        // before the stall; the stale stretch; the source again where it left off.
        const uint32_t staleFrom = before + lead;
        uint32_t n = 0;
        for (uint32_t f = lead; f < played; ++f) {
            if (f >= staleFrom && f < staleFrom + c.Stale)
                continue;
            ASSERT_EQ(s[f * 2], src.At(n)) << "first difference at frame " << f;
            ++n;
        }
        EXPECT_EQ(n, src.Frames.load() - lead) << "every frame given plays once, the lead still to come";
    }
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
        // Past the first block (the new buffer's silence).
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
    const size_t f = 2 * 750 + 17; // past the lead of silence: the first fill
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

// With the real timer and the Null devices' own clock: both feeders wake six times a
// block, each running the timer's ticks itself (the timer's thread only learns the
// tick at the first one), and the lead is never overrun.
TEST_F(DSoundOutputTest, OnTheRealTimerBothFeedersWakeSixTimesABlockAndRunTheTicksThemselves)
{
    DSoundSetManualClock(false);
    MMTimerSetManual(false);
    TConstSource master{10, 20}, monitor{-5, 6};
    TDSoutput &a = *DSMaster.load(), &b = *DSMonitor.load();
    a.INIT(1, nullptr, false, false, {}, master.Callback(), master.Callback(), 3, 5000, DeviceA);
    b.INIT(2, nullptr, false, false, {}, {}, monitor.Callback(), 3, 5000, DeviceB);
    ASSERT_TRUE(a.Initialised() && b.Initialised());
    ASSERT_EQ(a.TimerPeriod(), 5u);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TMMTimerFires fires = MMTimerFires(a.TimerIdInUse());
    const uint32_t pollsA = a.Polls(), pollsB = b.Polls();
    const double periods = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 5;
    b.deINIT();
    a.deINIT();
    // Each feeder wakes once a tick (a loaded machine loses some, never gains many).
    EXPECT_GE(pollsA, periods / 2);
    EXPECT_LE(pollsA, periods + 5);
    EXPECT_GE(pollsB, periods / 2);
    EXPECT_LE(pollsB, periods + 5);
    EXPECT_GE(fires.OnWaiters, periods / 2);
    EXPECT_LE(fires.OnTimerThread, 3u);
    EXPECT_EQ(a.StaleBlocks(), 0u);
    EXPECT_EQ(b.StaleBlocks(), 0u);
    EXPECT_GT(a.Fills(), 0u);
    EXPECT_GT(b.Fills(), 0u);
}

// A source that is silent and says so until its sound starts: raising Sounding (as a
// deck's play press does) wakes the outputs. Runs on the feeder thread.
struct TQuietSource {
    TSoundStartFlag<bool> Sounding{false};
    std::atomic<uint32_t> SoundCalls{0};
    static bool Fill(void *self, void *buffer, int32_t bytes)
    {
        auto *s = static_cast<TQuietSource *>(self);
        const bool on = s->Sounding.load();
        auto *out = static_cast<int16_t *>(buffer);
        for (int32_t i = 0; i < bytes / 2; ++i)
            out[i] = on ? 1000 : 0;
        if (on)
            ++s->SoundCalls;
        return true;
    }
    static bool Quiet(void *self) { return !static_cast<TQuietSource *>(self)->Sounding.load(); }
    TOutputCallback Callback() { return {Fill, this, Quiet}; }
};

// While the source is quiet the feeders let the timer's ticks wait half their lead, at
// most a block: they wake every three ticks with two blocks, every six with more, and
// nothing stale is played; once the sound starts the ticks come every period again.
TEST_F(DSoundOutputTest, WhileTheSourceIsQuietTheFeedersWakeOnceInHalfTheirLead)
{
    DSoundSetManualClock(false);
    MMTimerSetManual(false);
    const struct {
        uint32_t Count;
        int TicksPerWake;
    } cases[] = {{2, 3}, {3, 6}, {5, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Count);
        TQuietSource src;
        TDSoutput &a = *DSMaster.load(), &b = *DSMonitor.load();
        a.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), c.Count, 5000, DeviceA);
        b.INIT(2, nullptr, false, false, {}, {}, src.Callback(), c.Count, 5000, DeviceB);
        ASSERT_TRUE(a.Initialised() && b.Initialised());
        ASSERT_EQ(a.TimerPeriod(), 5u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto measure = [&](std::chrono::milliseconds span, double &periods, uint32_t &pollsA, uint32_t &pollsB) {
            const uint32_t a0 = a.Polls(), b0 = b.Polls();
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(span);
            pollsA = a.Polls() - a0;
            pollsB = b.Polls() - b0;
            periods = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 5;
        };
        double periods = 0;
        uint32_t pollsA = 0, pollsB = 0;
        measure(std::chrono::milliseconds(600), periods, pollsA, pollsB);
        EXPECT_GE(pollsA, 2u);
        EXPECT_LE(pollsA, periods / c.TicksPerWake + 4); // not one a tick
        EXPECT_GE(pollsB, 2u);
        EXPECT_LE(pollsB, periods / c.TicksPerWake + 4);

        // The sound starts: the feeder writes it without waiting for its hold to end.
        const uint32_t before = a.Polls();
        const auto t0 = std::chrono::steady_clock::now();
        src.Sounding = true;
        while (a.Polls() == before && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::yield();
        EXPECT_GT(a.Polls(), before);
        measure(std::chrono::milliseconds(300), periods, pollsA, pollsB);
        EXPECT_GE(pollsA, periods / 2); // every tick again (a loaded machine loses some)
        EXPECT_GE(pollsB, periods / 2);
        EXPECT_GT(src.SoundCalls.load(), 0u);
        b.deINIT();
        a.deINIT();
        // Nothing stale is played: a hold that let the cursor overtake the fill would do
        // so at every lap (dozens here). On the real clock a busy machine (the tests in
        // parallel, under the sanitizers, without real-time scheduling) may hold a feeder
        // up past its lead once or twice.
        EXPECT_LE(a.StaleBlocks(), 2u);
        EXPECT_LE(b.StaleBlocks(), 2u);
    }
}

// Raising a sound-start flag wakes the feeders by itself: here no timer ticks at all.
TEST_F(DSoundOutputTest, RaisingASoundStartFlagWakesTheFeeders)
{
    TQuietSource src;
    TDSoutput &a = *DSMaster.load();
    a.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 2, 1000, DeviceA);
    ASSERT_TRUE(a.Initialised());
    Tick(250);
    const uint32_t before = a.Polls();
    DSoundNullAdvance(250);
    src.Sounding = false; // lowering wakes nobody
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.Polls(), before);
    src.Sounding = true;
    const auto t0 = std::chrono::steady_clock::now();
    while (a.Polls() == before && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::yield();
    ASSERT_GT(a.Polls(), before);
    DSoundNullAdvance(250);
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(played.size(), 1500u);
    EXPECT_EQ(played[2 * 499], 0);
    EXPECT_EQ(played[2 * 500], 1000); // what the wake wrote
    EXPECT_EQ(played[2 * 749 + 1], 1000);
}

TEST_F(DSoundOutputTest, ALostBufferIsRestoredAndFilledOnTheNextFill)
{
    TConstSource src{123, -321};
    DSMaster.load()->INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 2, 1000, DeviceA);
    Tick(250); // frames 250..500 written
    DSoundNullLoseBuffers();
    Tick(250); // the lock finds the buffer lost, restores it (silent) and writes 500..750
    Tick(250);
    Tick(250);
    const auto played = Samples(DSoundNullTakePlayed(DeviceA));
    ASSERT_EQ(played.size(), 2000u);
    EXPECT_EQ(played[2 * 250], 0); // what was written before the loss went with the memory
    EXPECT_EQ(played[2 * 499 + 1], 0);
    EXPECT_EQ(played[2 * 500], 123); // written after the restore
    EXPECT_EQ(played[2 * 999 + 1], -321);
    EXPECT_EQ(DSMaster.load()->StaleBlocks(), 0u);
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
    // An unknown device (one that went from the list): one message, that it does not
    // answer and that the sound starts by itself once it does.
    gNotices.clear();
    out.INIT(1, nullptr, false, false, {}, src.Callback(), src.Callback(), 3, 1000, GuidFromName("gone"));
    EXPECT_FALSE(out.Initialised());
    ASSERT_EQ(gNotices.size(), 1u);
    EXPECT_NE(gNotices[0].find("\" does not answer now. The sound starts by itself"), std::string::npos) << gNotices[0];
    out.deINIT();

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
    ASSERT_EQ(gNotices.size(), 1u) << "one message, not the driver's error beside a fatal one";
    EXPECT_EQ(gNotices[0], "Zorvex: the sound device \"Device A\" does not answer now. The sound starts by itself "
                           "once the device is there again; or choose another device in the settings.");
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

// The master and the monitor on PortAudio's JACK device, as on a desktop whose sound is
// JACK, both playing; the test's thread stands for the user-interface thread and calls
// the outputs' watch as its timer would.
TEST(DSoundOutputOnJack, AServerKilledUnderBothOutputsIsToldOnceAndTheyPlayAgainWhenItIsBack)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    gNotices.clear();
    SetOutputNoticeHook(RecordNotice);
    QORDSoutputInit();
    const int jack = zorvex::test::FirstJackDSoundDevice();
    ASSERT_NE(jack, 0) << "PortAudio lists no JACK device";
    const TGuid device = DSoundDevices[jack].Guid;
    TDSoutput &master = *DSMaster.load();
    TDSoutput &monitor = *DSMonitor.load();
    TCountingSource deckA, deckB;
    const auto open = [&] {
        master.INIT(1, nullptr, false, false, {}, deckA.Callback(), deckA.Callback(), 3, 2000, device);
        monitor.INIT(2, nullptr, false, false, {}, {}, deckB.Callback(), 3, 2000, device);
    };
    const auto bothPlay = [&] {
        const int a = deckA.Calls.load(), b = deckB.Calls.load();
        return zorvex::test::eventually(10, [&] { return deckA.Calls.load() > a + 2 && deckB.Calls.load() > b + 2; });
    };
    const auto watch = [&] {
        master.Watch();
        monitor.Watch();
    };
    open();
    ASSERT_TRUE(master.Initialised() && monitor.Initialised());
    ASSERT_TRUE(bothPlay());

    // Killed: told once, however often the outputs look while the server is away.
    server.crash();
    ASSERT_TRUE(zorvex::test::eventually(10, [&] { return master.DeviceLost() && monitor.DeviceLost(); }));
    for (int i = 0; i < 5; ++i) {
        watch();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(master.Initialised());
    ASSERT_EQ(gNotices.size(), 1u) << "told " << gNotices.size() << " times";
    EXPECT_EQ(gNotices[0], "Zorvex: the sound device \"" + DSoundDevices[jack].Description +
                               "\" has gone away. The sound comes back by itself once the device is there again.");

    // Back: both outputs open again by themselves, and the decks are played again.
    ASSERT_TRUE(server.start(44100, 256));
    ASSERT_TRUE(zorvex::test::eventually(20, [&] {
        watch();
        return master.Initialised() && monitor.Initialised();
    }));
    EXPECT_TRUE(bothPlay()) << "the outputs opened again but play nothing";
    ASSERT_EQ(gNotices.size(), 2u) << "the return is told once, by the output that told the going";
    EXPECT_EQ(gNotices[1], "Zorvex: the sound device \"" + DSoundDevices[jack].Description + "\" plays again.");

    // Killed again, and closed before any watch (the settings' OK, or Exit): the close
    // returns at once, and a closed output is no longer tried.
    server.crash();
    ASSERT_TRUE(zorvex::test::eventually(10, [&] { return master.DeviceLost(); }));
    EXPECT_TRUE(zorvex::test::returnsWithin(10, [&] {
        monitor.deINIT();
        master.deINIT();
    })) << "closing the outputs hangs on the dead server";
    ASSERT_TRUE(server.start(44100, 256));
    watch();
    EXPECT_FALSE(master.Initialised() || monitor.Initialised());
    QORDSoutputFinalize();
    SetOutputNoticeHook(nullptr);
}

// The server comes back at 48000 Hz after the output played at 44100 Hz: the user is
// told the server's rate (once, however often the watch tries), and once the server runs
// at 44100 Hz again the output plays by itself.
TEST(DSoundOutputOnJack, AServerBackAtAnotherRateIsToldItsRateAndPlaysWhenBackAt44100)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    gNotices.clear();
    SetOutputNoticeHook(RecordNotice);
    QORDSoutputInit();
    const int jack = zorvex::test::FirstJackDSoundDevice();
    ASSERT_NE(jack, 0) << "PortAudio lists no JACK device";
    TDSoutput &master = *DSMaster.load();
    TCountingSource deck;
    master.INIT(1, nullptr, false, false, {}, deck.Callback(), deck.Callback(), 3, 2000, DSoundDevices[jack].Guid);
    ASSERT_TRUE(master.Initialised());

    server.crash();
    ASSERT_TRUE(zorvex::test::eventually(10, [&] { return master.DeviceLost(); }));
    ASSERT_TRUE(server.start(48000, 256));
    for (int i = 0; i < 4; ++i) {
        master.Watch();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(master.Initialised());
    const std::string rateText = "Zorvex: the JACK server of the sound device \"" + DSoundDevices[jack].Description +
                                 "\" runs at 48000 Hz; Zorvex needs 44100 Hz. Start the server at 44100 Hz: the "
                                 "sound then comes back by itself.";
    EXPECT_EQ(std::count(gNotices.begin(), gNotices.end(), rateText), 1) << "notices: " << ::testing::PrintToString(gNotices);

    server.stop();
    ASSERT_TRUE(server.start(44100, 256));
    EXPECT_TRUE(zorvex::test::eventually(20, [&] {
        master.Watch();
        return master.Initialised();
    })) << "the output did not play again at 44100 Hz";
    master.deINIT();
    QORDSoutputFinalize();
    SetOutputNoticeHook(nullptr);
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
