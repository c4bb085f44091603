#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/OpenASIO.h"
#include "tests/engine/QORASIOoutput_helpers.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred> bool WaitFor(Pred pred, int ms = 5000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class AsioThreadedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AsioDriverList.clear();
        TakePosted();
        SetPostMessageHook(RecordPosted);
        OpenASIOInit(ZORVEX_BIN_DIR);
        ASSERT_TRUE(OpenAsioAvailable());
    }
    void TearDown() override
    {
        QORASIOoutputFinalize();
        OpenASIOFinalize();
        SetPostMessageHook(nullptr);
    }
    // On a machine loaded by parallel test runs a JACK client can miss the server's
    // time-out while it opens or activates; like a user, try again (at most three times).
    TASIOoutput &OpenWith(const TGuid &id, TOutputCallback master, TOutputCallback head, int hl = -1, int hr = -1)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QORASIOoutputFinalize();
            AddDriver("Driver", id);
            QORASIOoutputCreateAndProbe();
            if (AsioProbeCount == 1) {
                AsioOutput.load()->Init(&window, 0, head, master, 0, 1, hl, hr);
                if (AsioOutput.load()->Started())
                    break;
            }
        }
        return *AsioOutput.load();
    }
    int window = 0;
    // Sources outlive the output: the fixture's TearDown closes it before they go.
    TRampSource master, head;
};

// The dummy driver on a hand-driven clock: each tick plays the half filled at the switch
// before and hands the other half to the worker thread.
TEST_F(AsioThreadedTest, DeferredSwitchesRunOnTheWorkerAndPlayEveryFrameOnce)
{
    master.Next = 1;
    head.Next = 1;
    head.Scale = -1;
    TASIOoutput &out = OpenWith(DummyAsioClassId, master.Callback(), head.Callback(), 2, 3);
    ASSERT_TRUE(out.Started());
    IAsioDriver *d = out.DriverForTests();
    out.Stop(); // switch the dummy to the hand-driven clock
    ASSERT_EQ(d->future(DummyAsioManualClock, d), ASE_SUCCESS);
    std::vector<int32_t> discard(1 << 16);
    for (int ch = 0; ch < 4; ++ch) {
        TDummyAsioPlayed take{ch, discard.data(), static_cast<int32_t>(discard.size()), 0};
        d->future(DummyAsioTakePlayed, &take);
    }
    out.Start();
    ASSERT_TRUE(out.Started());
    int64_t ready = 0;
    d->future(DummyAsioReadyCount, &ready);
    for (int tick = 0; tick < 40; ++tick) {
        ASSERT_EQ(d->future(DummyAsioTick, nullptr), ASE_SUCCESS);
        ASSERT_TRUE(WaitFor([&] {
            int64_t now = 0;
            d->future(DummyAsioReadyCount, &now);
            return now == ready + 1;
        })) << "tick " << tick;
        ++ready;
    }
    std::vector<int32_t> played[4];
    for (int ch = 0; ch < 4; ++ch) {
        played[ch].resize(1 << 16);
        TDummyAsioPlayed take{ch, played[ch].data(), static_cast<int32_t>(played[ch].size()), 0};
        d->future(DummyAsioTakePlayed, &take);
        played[ch].resize(take.Count);
    }
    ASSERT_GE(played[0].size(), 30u * 512);
    // After the first two ticks every frame follows the one before.
    const size_t from = 2 * 512;
    for (size_t i = from + 1; i < played[0].size(); ++i) {
        const int32_t prev = played[0][i - 1] / 65536, cur = played[0][i] / 65536;
        ASSERT_EQ(cur, (prev + 1) & 0x3FFF) << "frame " << i;
        ASSERT_EQ(played[1][i], -played[0][i]) << "frame " << i;
        ASSERT_EQ(played[2][i], -played[0][i]) << "frame " << i;
        ASSERT_EQ(played[3][i], played[0][i]) << "frame " << i;
    }
}

// A buffer switch still running on the worker must finish before the buffers go.
TEST_F(AsioThreadedTest, DisposingWaitsForTheWorker)
{
    struct TSlowSource {
        std::atomic<bool> Slow{false}, Inside{false}, Finished{false};
        static bool Fill(void *self, void *buffer, int32_t bytes)
        {
            auto *s = static_cast<TSlowSource *>(self);
            std::memset(buffer, 1, bytes);
            if (s->Slow.load()) {
                s->Inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                s->Finished = true;
            }
            return true;
        }
    } slow;
    TASIOoutput &out = OpenWith(DummyAsioClassId, {TSlowSource::Fill, &slow}, head.Callback());
    IAsioDriver *d = out.DriverForTests();
    out.Stop();
    d->future(DummyAsioManualClock, d);
    out.Start();
    slow.Slow = true;
    d->future(DummyAsioTick, nullptr);
    ASSERT_TRUE(WaitFor([&] { return slow.Inside.load(); }));
    out.DisposeBuffers();
    EXPECT_TRUE(slow.Finished.load());
    EXPECT_FALSE(out.BuffersCreated());
    out.Close();
}

// A switch stuck in the mixer for longer than the close waits: the buffers, the driver
// and, at the end, the whole output go away from the user's side, yet nothing the
// worker still uses is freed under it; once the mixer lets go the worker finishes.
TEST_F(AsioThreadedTest, AWorkerStuckPastTheCloseKeepsWhatItUses)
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
            std::memset(buffer, 1, bytes);
            return true;
        }
    };
    static TStuckSource stuck; // the stranded worker may call it after the test's end
    const int strandedBefore = StrandedThreadsRunning();
    TASIOoutput &out = OpenWith(DummyAsioClassId, {TStuckSource::Fill, &stuck}, head.Callback());
    IAsioDriver *d = out.DriverForTests();
    out.Stop();
    d->future(DummyAsioManualClock, d);
    out.Start();
    stuck.Hold = true;
    d->future(DummyAsioTick, nullptr);
    ASSERT_TRUE(WaitFor([&] { return stuck.Inside.load(); }));
    out.DisposeBuffers(); // gives up after its bound
    EXPECT_FALSE(out.BuffersCreated());
    EXPECT_EQ(StrandedThreadsRunning(), strandedBefore + 1);
    out.Close();
    QORASIOoutputFinalize(); // the output itself goes: its worker is still stuck
    EXPECT_EQ(StrandedThreadsRunning(), strandedBefore + 2);
    stuck.Release = true;
    EXPECT_TRUE(WaitFor([&] { return StrandedThreadsRunning() == strandedBefore; }));
}

// A recorder client of the test's own JACK server reads our ports.
// What the recorder heard on a channel, as the 16-bit sample our output wrote.
int16_t Sample(const zorvex::test::TestJackRecorder &rec, int c, int64_t i)
{
    return static_cast<int16_t>(std::lrint(rec.Samples(c)[i] * 2147483647.0 / 65536.0));
}


TEST_F(AsioThreadedTest, JackRecorderHearsEveryFrameInTheCycleItWasMade)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    for (int period : {256, 4096}) {
        zorvex::test::TestJackServer server;
        ASSERT_TRUE(server.start(44100, period));
        master.Next = 1;
        master.Sizes.clear();
        TASIOoutput &out = OpenWith(JackAsioClassId, master.Callback(), head.Callback());
        ASSERT_TRUE(out.Started()) << period;
        EXPECT_EQ(out.BufferBytes(), period * 4);
        const int64_t frames = (88200 / period + 8) * period; // whole cycles, about 2 s
        zorvex::test::TestJackRecorder rec(frames);
        ASSERT_NE(rec.Client(), nullptr);
        ASSERT_TRUE(rec.ConnectFrom("out_1$", 0));
        ASSERT_TRUE(rec.ConnectFrom("out_2$", 1));
        ASSERT_TRUE(WaitFor([&] { return rec.Count() >= frames; }, 30000)) << period;

        // The recorder runs after us in a cycle: what our switch made in a cycle is heard
        // in that same cycle, so the sound starts on a cycle boundary and then every
        // frame follows the one before, with nothing lost, repeated or shifted.
        // (Each connection takes effect at a cycle boundary of its own.)
        int64_t first[2] = {0, 0};
        for (int c = 0; c < 2; ++c) {
            while (first[c] < frames && Sample(rec, c, first[c]) == 0)
                ++first[c];
            ASSERT_LT(first[c], frames - 4 * period);
            EXPECT_EQ(first[c] % period, 0) << period;
        }
        const int64_t start = Sample(rec, 0, first[0]);
        for (int64_t i = first[0]; i < frames; ++i) {
            const int16_t expect = static_cast<int16_t>((start + i - first[0]) & 0x3FFF);
            ASSERT_EQ(Sample(rec, 0, i), expect) << "period " << period << " frame " << i;
            if (i >= first[1]) {
                ASSERT_EQ(Sample(rec, 1, i), -expect) << "period " << period << " frame " << i;
            }
        }
        // The mixer got the buffer in pieces it can take.
        {
            std::lock_guard<std::mutex> lock(master.Mutex);
            for (int32_t s : master.Sizes)
                ASSERT_EQ(s, period <= 2205 ? period * 4 : period * 2) << period;
        }
        // The latency the driver reports is the playback latency of the ports it feeds.
        int32_t in = -1, outLatency = -1;
        out.DriverForTests()->getLatencies(&in, &outLatency);
        jack_latency_range_t range;
        jack_port_get_latency_range(jack_port_by_name(rec.Client(), "system:playback_1"), JackPlaybackLatency, &range);
        EXPECT_EQ(outLatency, static_cast<int32_t>(range.max)) << period;
        out.Close();
        QORASIOoutputFinalize();
        AsioDriverList.clear();
    }
}

TEST_F(AsioThreadedTest, JackAt48000IsNotOffered)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(48000, 256));
    OpenWith(JackAsioClassId, master.Callback(), head.Callback());
    EXPECT_EQ(AsioProbeCount, 0);
}

TEST_F(AsioThreadedTest, KillingTheJackServerAsksTheDialogToReopen)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TASIOoutput &out = OpenWith(JackAsioClassId, master.Callback(), head.Callback());
    ASSERT_TRUE(out.Started());
    ASSERT_TRUE(WaitFor([&] { return master.Next.load() > 44100; })) << "playing";
    TakePosted();
    server.stop(true);
    std::vector<TPostedMessage> posted;
    ASSERT_TRUE(WaitFor([&] {
        auto more = TakePosted();
        posted.insert(posted.end(), more.begin(), more.end());
        return !posted.empty();
    }));
    EXPECT_EQ(posted[0].Window, &window);
    EXPECT_EQ(posted[0].Message, 2676u);
    EXPECT_EQ(posted[0].WParam, 0);
    // What the dialog then does: open the driver again; without a server it stays closed.
    out.OpenDriver(out.DriverIndexInUse(), false);
    EXPECT_FALSE(out.DriverOpen());
}

std::vector<std::string> gAsioNotices;
void RecordAsioNotice(int, const std::string &text) { gAsioNotices.push_back(text); }

// "ASIO: JACK" playing both decks (the master, and the headphones asked for too) when
// its server is killed and started again with another period; the test's thread stands
// for the user-interface thread: it calls the watch as its timer would, and answers
// window message 2676 as the settings dialog does (opening the driver again).
TEST_F(AsioThreadedTest, AJackServerKilledAndBackIsToldOnceAndPlaysAgainAtItsNewLatency)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TASIOoutput &out = OpenWith(JackAsioClassId, master.Callback(), head.Callback());
    ASSERT_TRUE(out.Started());
    EXPECT_EQ(out.BufferBytes(), 256 * 4);
    const auto bothPlay = [&] {
        const int64_t m = master.Next.load(), h = head.Next.load();
        return WaitFor([&] { return master.Next.load() > m + 4410 && head.Next.load() > h + 4410; }, 10000);
    };
    ASSERT_TRUE(bothPlay());
    gAsioNotices.clear();
    SetOutputNoticeHook(RecordAsioNotice);
    int reopens = 0;
    const auto dialog = [&] {
        out.Watch();
        for (const TPostedMessage &m : TakePosted())
            if (m.Message == AsioWindowMessage && m.WParam == 0) {
                out.OpenDriver(out.DriverIndexInUse(), false);
                ++reopens;
            }
    };

    server.crash();
    ASSERT_TRUE(WaitFor([&] { return !out.Playing(); }));
    for (int i = 0; i < 5; ++i) {
        dialog();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(reopens, 5) << "the driver was not asked for again while its server was away";
    EXPECT_FALSE(out.Started());
    ASSERT_EQ(gAsioNotices.size(), 1u) << "told " << gAsioNotices.size() << " times";
    EXPECT_EQ(gAsioNotices[0], "Zorvex: the ASIO driver \"Driver\" does not play: its device has gone away. The sound "
                               "comes back by itself once the device is there again.");

    ASSERT_TRUE(server.start(44100, 512));
    ASSERT_TRUE(zorvex::test::eventually(20, [&] {
        dialog();
        return out.Playing();
    })) << "the driver was not opened again once its server was back";
    EXPECT_EQ(out.BufferBytes(), 512 * 4) << "the latency is still the old server's";
    EXPECT_TRUE(bothPlay());
    ASSERT_EQ(gAsioNotices.size(), 2u) << "the return is told once, with the notice of the going withdrawn";
    EXPECT_EQ(gAsioNotices[1], "Zorvex: the ASIO driver \"Driver\" plays again.");

    // Killed again and closed at once (the settings' OK, or Exit): the close returns,
    // and a closed output is no longer asked for.
    server.crash();
    EXPECT_TRUE(zorvex::test::returnsWithin(10, [&] { out.Close(); })) << "closing hangs on the dead server";
    TakePosted();
    out.Watch();
    EXPECT_TRUE(TakePosted().empty());
    SetOutputNoticeHook(nullptr);
}

// "ASIO: JACK" whose server comes back at 48000 Hz: the user is told the driver's rate
// once, and the driver plays as soon as its server runs at 44100 Hz again.
TEST_F(AsioThreadedTest, AJackServerBackAtAnotherRateIsToldItsRateAndPlaysWhenBackAt44100)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TASIOoutput &out = OpenWith(JackAsioClassId, master.Callback(), head.Callback());
    ASSERT_TRUE(out.Started());
    gAsioNotices.clear();
    SetOutputNoticeHook(RecordAsioNotice);
    const auto dialog = [&] {
        out.Watch();
        for (const TPostedMessage &m : TakePosted())
            if (m.Message == AsioWindowMessage && m.WParam == 0)
                out.OpenDriver(out.DriverIndexInUse(), false);
    };

    server.crash();
    ASSERT_TRUE(WaitFor([&] { return !out.Playing(); }));
    ASSERT_TRUE(server.start(48000, 256));
    for (int i = 0; i < 4; ++i) {
        dialog();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(out.Playing());
    const std::string rateText = "Zorvex: the ASIO driver \"Driver\" runs at 48000 Hz; Zorvex needs 44100 Hz. Set its "
                                 "device to 44100 Hz: the sound then comes back by itself.";
    EXPECT_EQ(std::count(gAsioNotices.begin(), gAsioNotices.end(), rateText), 1)
        << "notices: " << ::testing::PrintToString(gAsioNotices);

    server.stop();
    ASSERT_TRUE(server.start(44100, 256));
    EXPECT_TRUE(zorvex::test::eventually(20, [&] {
        dialog();
        return out.Playing();
    })) << "the driver did not play again at 44100 Hz";
    out.Close();
    SetOutputNoticeHook(nullptr);
}

// "ASIO: JACK" opened while its server is stopped (SIGSTOP): the open answers within its
// bound with no driver instead of holding the window's thread until the server goes on;
// the init's worker is a stranded thread that ends (and releases the driver it kept)
// once the server continues, and the driver then opens.
TEST_F(AsioThreadedTest, OpeningOnAStoppedJackServerAnswersWithinItsBound)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TASIOoutput &out = OpenWith(JackAsioClassId, master.Callback(), head.Callback());
    ASSERT_TRUE(out.Started());
    out.Close();
    const int strandedBefore = StrandedThreadsRunning();

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const auto start = Clock::now();
    out.Init(&window, 0, head.Callback(), master.Callback(), 0, 1, -1, -1);
    const auto took = Clock::now() - start;
    ::kill(server.pid(), SIGCONT);
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << "the open waited for the stopped server";
    EXPECT_FALSE(out.DriverOpen());
    EXPECT_EQ(StrandedThreadsRunning(), strandedBefore + 1) << "the init's worker was not handed over";
    EXPECT_TRUE(WaitFor([&] { return StrandedThreadsRunning() == strandedBefore; }, 20000))
        << "the init's worker did not end once the server went on";

    out.OpenDriver(out.DriverIndexInUse(), false);
    EXPECT_TRUE(out.Started()) << "the driver did not open once the server went on";
    out.Close();
}

// JACK's process thread stuck in the mixer while the output closes and goes: the close
// does not wait for ever, and nothing the callback still uses (the switch, its buffers,
// the driver and its JACK client) is freed or deactivated under it; released, the
// cycle finishes.
TEST_F(AsioThreadedTest, AJackCycleStuckPastTheCloseKeepsWhatItUses)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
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
            std::memset(buffer, 1, bytes);
            return true;
        }
    };
    static TStuckSource stuck; // JACK's thread may call it after the test's end
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    const int strandedBefore = StrandedThreadsRunning();
    TASIOoutput &out = OpenWith(JackAsioClassId, {TStuckSource::Fill, &stuck}, head.Callback());
    ASSERT_TRUE(out.Started());
    stuck.Hold = true;
    ASSERT_TRUE(WaitFor([&] { return stuck.Inside.load(); }));
    const auto closing = Clock::now();
    out.Close();
    QORASIOoutputFinalize();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20)) << "the close must not wait for ever";
    EXPECT_GT(StrandedThreadsRunning(), strandedBefore);
    stuck.Release = true;
    EXPECT_TRUE(WaitFor([&] { return StrandedThreadsRunning() == strandedBefore; }));
    // The kept client still hears its server go, and says so, before the test ends.
    TakePosted();
    server.stop(true);
    EXPECT_TRUE(WaitFor([&] { return !TakePosted().empty(); }));
}

} // namespace
