/*
 * Tests the OpenAsio driver library loaded at run time. Its factory refuses unknown class ids, the
 * dummy driver plays buffers in step with a manually driven clock, and the JACK driver either
 * follows a running server or fails to initialise without one. Each test loads its own library
 * through TOpenAsioLibrary and releases the drivers it makes. The driver callbacks are plain
 * functions, so they record into the global gHost, which the dummy test resets before each pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/Asio.h"
#include "platform/DynamicLibrary.h"
#include "tests/support/TestSupport.h"

namespace {

// "OpenAsio.dll" from the program folder, as the program loads it.
struct TOpenAsioLibrary {
    TDynamicLibrary Library;
    TCreateOpenAsio Create = nullptr;
    // If the load or the bind fails, Create stays null. Tests then fail on that check instead of
    // calling through a null pointer.
    TOpenAsioLibrary()
    {
        if (Library.Load(std::string(ZORVEX_BIN_DIR) + "/OpenAsio.dll"))
            Library.Bind("CreateOpenAsio", Create);
    }
    // Returns null when no factory was bound or when the factory reports failure with a negative
    // result.
    IAsioDriver *Make(const TGuid &id)
    {
        IAsioDriver *d = nullptr;
        return Create && Create(&id, &d) >= 0 ? d : nullptr;
    }
};

// A host that records every call the driver makes.
struct THostLog {
    std::vector<int32_t> Switches; // buffer index, plus 10 when it came with time information
    std::vector<int32_t> Direct;
    bool TimeInfo = false;
};
// Global because the callbacks get no context pointer. Tests must reset it before driving a
// driver.
THostLog gHost;

void OnSwitch(int32_t index, int32_t direct)
{
    gHost.Switches.push_back(index);
    gHost.Direct.push_back(direct);
}
TAsioTime *OnSwitchTime(TAsioTime *, int32_t index, int32_t direct)
{
    gHost.Switches.push_back(10 + index);
    gHost.Direct.push_back(direct);
    return nullptr;
}
// Answers only the time-information selector, and only while the host has turned TimeInfo on.
// Every other query gets 0.
int32_t OnMessage(int32_t selector, int32_t value, void *, double *)
{
    if (selector == kAsioSelectorSupported)
        return value == kAsioSupportsTimeInfo && gHost.TimeInfo;
    if (selector == kAsioSupportsTimeInfo)
        return gHost.TimeInfo;
    return 0;
}
void OnRate(double) {}

TAsioCallbacks HostCallbacks()
{
    TAsioCallbacks c;
    c.bufferSwitch = OnSwitch;
    c.bufferSwitchTimeInfo = OnSwitchTime;
    c.asioMessage = OnMessage;
    c.sampleRateDidChange = OnRate;
    return c;
}

TEST(OpenAsioLibrary, MakesOnlyItsOwnClasses)
{
    TOpenAsioLibrary lib;
    ASSERT_NE(lib.Create, nullptr);
    IAsioDriver *d = nullptr;
    const TGuid unknown = GuidFromName("not a driver");
    EXPECT_LT(lib.Create(&unknown, &d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_LT(lib.Create(nullptr, &d), 0);
    IAsioDriver *dummy = lib.Make(DummyAsioClassId);
    ASSERT_NE(dummy, nullptr);
    char name[32];
    dummy->getDriverName(name);
    EXPECT_STREQ(name, "Zorvex Dummy ASIO");
    dummy->Release();
}

TEST(DummyAsioDriver, PlaysTheHalfFilledAtTheLastSwitch)
{
    for (bool timeInfo : {false, true}) {
        // Runs once without and once with time information, so both switch callbacks are
        // exercised.
        gHost = {};
        gHost.TimeInfo = timeInfo;
        TOpenAsioLibrary lib;
        IAsioDriver *d = lib.Make(DummyAsioClassId);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d->init(nullptr), 0);
        int32_t in = -1, out = -1;
        d->getChannels(&in, &out);
        EXPECT_EQ(in, 0);
        EXPECT_EQ(out, 4);
        EXPECT_EQ(d->canSampleRate(44100.0), ASE_OK);
        EXPECT_EQ(d->canSampleRate(22050.0), ASE_NoClock);
        TAsioChannelInfo info;
        info.channel = 1;
        ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        info.channel = 4;
        EXPECT_EQ(d->getChannelInfo(&info), ASE_InvalidParameter);

        int32_t size = 64;
        ASSERT_EQ(d->future(DummyAsioSetBufferSize, &size), ASE_SUCCESS);
        TAsioBufferInfo buffers[1];
        buffers[0].channelNum = 2;
        const TAsioCallbacks callbacks = HostCallbacks();
        ASSERT_EQ(d->createBuffers(buffers, 1, 64, &callbacks), ASE_OK);
        // Handing the driver itself to DummyAsioManualClock lets each DummyAsioTick below produce
        // exactly one buffer switch.
        ASSERT_EQ(d->future(DummyAsioManualClock, d), ASE_SUCCESS);
        ASSERT_EQ(d->start(), ASE_OK);
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_EQ(d->future(DummyAsioTick, nullptr), ASE_SUCCESS);
            // Strips the +10 time-information marker to recover the buffer index the driver just
            // handed over, 0 or 1.
            const int32_t half = gHost.Switches.back() % 10;
            for (int i = 0; i < 64; ++i)
                static_cast<int32_t *>(buffers[0].buffers[half])[i] = tick * 1000 + i;
            d->outputReady();
        }
        const int32_t o = timeInfo ? 10 : 0;
        // The halves alternate 0, 1, 0, 1 across four ticks. With time information each entry is
        // offset by 10.
        EXPECT_EQ(gHost.Switches, (std::vector<int32_t>{o, o + 1, o, o + 1}));
        EXPECT_EQ(gHost.Direct, (std::vector<int32_t>{0, 0, 0, 0}));
        int64_t ready = 0;
        d->future(DummyAsioReadyCount, &ready);
        EXPECT_EQ(ready, 4);
        std::vector<int32_t> played(1000);
        TDummyAsioPlayed take;
        take.Channel = 2;
        take.Samples = played.data();
        take.Capacity = 1000;
        d->future(DummyAsioTakePlayed, &take);
        // Ticks 1..3 each played what the switch before them filled.
        ASSERT_EQ(take.Count, 3 * 64);
        EXPECT_EQ(played[0], 0);
        // The second 64-sample block holds tick 1's data, so its sample 5 is 1*1000+5 = 1005. Tick
        // 3's fill has not been played yet.
        EXPECT_EQ(played[64 + 5], 1005);
        EXPECT_EQ(played[128 + 63], 2063);
        d->Release();
    }
}

TEST(JackAsioDriver, NeverStartsAServer)
{
    // Points JACK at a server name that does not exist, so init must fail (return 0) instead of
    // launching a server.
    zorvex::test::ScopedEnv server("JACK_DEFAULT_SERVER", "zorvex-no-such-server");
    TOpenAsioLibrary lib;
    IAsioDriver *d = lib.Make(JackAsioClassId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->init(nullptr), 0);
    EXPECT_EQ(d->canSampleRate(44100.0), ASE_NotPresent);
    d->Release();
}

TEST(JackAsioDriver, ChannelsBufferAndRateFollowTheServer)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    struct Case {
        int Rate, Period;
        bool Usable;
    } cases[] = {{44100, 256, true}, {44100, 4096, true}, {48000, 256, false}};
    for (const auto &c : cases) {
        zorvex::test::TestJackServer server;
        ASSERT_TRUE(server.start(c.Rate, c.Period));
        TOpenAsioLibrary lib;
        IAsioDriver *d = lib.Make(JackAsioClassId);
        ASSERT_NE(d->init(nullptr), 0);
        int32_t in = -1, out = -1;
        d->getChannels(&in, &out);
        // Expects 2 outputs, one for each physical playback port of the test server.
        EXPECT_EQ(out, 2) << "one channel per physical playback port";
        int32_t mn, mx, pref, gran;
        d->getBufferSize(&mn, &mx, &pref, &gran);
        // The preferred buffer size must equal the server's period, including the large 4096 case.
        EXPECT_EQ(pref, c.Period);
        EXPECT_EQ(d->canSampleRate(44100.0) == ASE_OK, c.Usable) << c.Rate;
        EXPECT_EQ(d->canSampleRate(48000.0), ASE_NoClock);
        TAsioChannelInfo info;
        info.channel = 0;
        ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, ASIOSTFloat32LSB);
        EXPECT_STREQ(info.name, "playback_1");
        d->Release();
    }
}

} // namespace
