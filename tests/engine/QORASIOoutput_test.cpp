/*
 * Unit tests of the ASIO output against scripted drivers. Script registers a driver under a name
 * and returns its script, so a test can set how the driver answers and later read what it made,
 * released, disposed and created. SetUp clears the scripts, the driver list and any posted
 * messages, records posts and routes driver creation through ScriptedFactory; TearDown finalizes
 * the output and removes the factory and hooks. Tests probe with QORASIOoutputCreateAndProbe, open
 * through AsioOutput's Init and call ProcessBuffer directly, then read the samples from the
 * buffers the driver created. MessageSelectors uses the library's dummy driver instead of the
 * factory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/OpenASIO.h"
#include "platform/JackServer.h"
#include "tests/engine/QORASIOoutput_helpers.h"

namespace {

// The identifier comes from the name, so the same name gives the same identifier; Script and every
// later lookup in gScripts depend on that to reach one entry.
TGuid Id(const std::string &name) { return GuidFromName(name); }

std::string Notice;
// Keeps only the latest text; the notice kind is ignored.
void RecordNotice(int, const std::string &text) { Notice = text; }

class AsioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gScripts.clear();
        AsioDriverList.clear();
        // Drains messages a previous test left behind, so each test sees only its own posts.
        TakePosted();
        SetPostMessageHook(RecordPosted);
        OpenASIOUseFactory(ScriptedFactory);
    }
    void TearDown() override
    {
        QORASIOoutputFinalize();
        OpenASIOUseFactory(nullptr);
        OpenASIOFinalize();
        SetPostMessageHook(nullptr);
        SetOutputNoticeHook(nullptr);
    }
    TDriverScript &Script(const std::string &name)
    {
        AddDriver(name, Id(name));
        // A std::map reference stays valid as more drivers are added, so tests may hold several
        // scripts at once; a new name starts from the script's defaults.
        return gScripts[GuidToString(Id(name))];
    }
};

TEST_F(AsioOutputTest, ProbingOffersOnlyDriversThatWork)
{
    Script("ASIO DirectX");
    Script("InitZero").InitAnswer = 0;
    Script("InitNegative").InitAnswer = -1;
    Script("Throws").ThrowInInit = true;
    Script("NoRate").Rate = false;
    Script("BigEndianOnly").Types = {ASIOSTInt32MSB, ASIOSTInt32MSB};
    Script("Mixed").Types = {ASIOSTInt32LSB, ASIOSTInt32MSB, ASIOSTFloat32LSB};
    Script("Wide").Types = std::vector<int32_t>(130, ASIOSTInt16LSB);
    QORASIOoutputCreateAndProbe();

    EXPECT_EQ(gScripts[GuidToString(Id("ASIO DirectX"))].Made, 0) << "refused by name, never created";
    for (const char *name : {"InitZero", "InitNegative", "Throws", "NoRate", "BigEndianOnly", "Mixed", "Wide"}) {
        const auto &s = gScripts[GuidToString(Id(name))];
        EXPECT_EQ(s.Made, 1) << name;
        EXPECT_EQ(s.Released, 1) << name;
    }
    // Only Mixed and Wide qualify, so the table keeps the probe order. DriverIndex is the position
    // in the driver list: ASIO DirectX is 0, so Mixed, added seventh, is 6.
    ASSERT_EQ(AsioProbeCount, 2);
    const TAsioProbeEntry &mixed = AsioProbeTable[0];
    EXPECT_EQ(mixed.Name, "Mixed");
    EXPECT_EQ(mixed.DriverIndex, 6);
    EXPECT_EQ(mixed.SampleType, ASIOSTFloat32LSB);
    EXPECT_EQ(mixed.ChannelNames[0], "ch0");
    // The big-endian channel keeps its place in the list under the name "do not use", and "end"
    // follows the last channel.
    EXPECT_EQ(mixed.ChannelNames[1], "do not use");
    EXPECT_EQ(mixed.ChannelNames[2], "ch2");
    EXPECT_EQ(mixed.ChannelNames[3], "end");
    const TAsioProbeEntry &wide = AsioProbeTable[1];
    // Of the 130 channels, 127 are named and "end" sits at index 127.
    EXPECT_EQ(wide.ChannelNames[126], "ch126");
    EXPECT_EQ(wide.ChannelNames[127], "end");
}

// The JACK driver is left out of the probe only when a look at JACK has just found no
// server; not knowing, or a running server, probes it as any other.
TEST_F(AsioOutputTest, TheJackDriverIsNotProbedWhenNoServerWasFound)
{
    struct TCase {
        TJackServerSeen Seen;
        int Made;
    };
    for (const TCase c : {TCase{TJackServerSeen::Absent, 0}, TCase{TJackServerSeen::Unknown, 1},
                          TCase{TJackServerSeen::Running, 1}}) {
        gScripts.clear();
        AsioDriverList.clear();
        AddDriver("JACK", JackAsioClassId);
        // Resets the JACK entry for each case so Made counts only this round's probe.
        gScripts[GuidToString(JackAsioClassId)] = TDriverScript{};
        Script("Other");
        NoteJackServer(c.Seen);
        QORASIOoutputCreateAndProbe();
        EXPECT_EQ(gScripts[GuidToString(JackAsioClassId)].Made, c.Made) << int(c.Seen);
        EXPECT_EQ(gScripts[GuidToString(Id("Other"))].Made, 1) << "other drivers are always probed";
        // Other always enters the table; JACK adds one only when it was created.
        EXPECT_EQ(AsioProbeCount, 1 + c.Made);
        QORASIOoutputFinalize();
    }
    // Leaves the JACK note at Unknown so later tests probe JACK as usual.
    NoteJackServer(TJackServerSeen::Unknown);
}

TEST_F(AsioOutputTest, TheProbeTableKeepsTwentyOneDrivers)
{
    for (int i = 0; i < 25; ++i)
        Script("Driver " + std::to_string(i));
    QORASIOoutputCreateAndProbe();
    // The table is full at MaxAsioProbeEntries, and entry 20 being Driver 20 shows the first
    // drivers in list order are kept and the rest dropped.
    ASSERT_EQ(AsioProbeCount, MaxAsioProbeEntries);
    EXPECT_EQ(AsioProbeTable[20].Name, "Driver 20");
    EXPECT_EQ(AsioProbeTable[20].DriverIndex, 20);
}

TEST_F(AsioOutputTest, EachChannelIsConvertedToItsOwnSampleType)
{
    TDriverScript &s = Script("Card");
    s.Types = {ASIOSTInt16LSB, ASIOSTFloat32LSB, ASIOSTInt24LSB, ASIOSTInt32LSB};
    s.Buffer = 64;
    QORASIOoutputCreateAndProbe();
    TRampSource master, head;
    master.Scale = 2;
    head.Scale = -1;
    TASIOoutput &out = *AsioOutput.load();
    // Master goes to channels 0 and 1, headphones to 2 and 3.
    out.Init(nullptr, 0, head.Callback(), master.Callback(), 0, 1, 2, 3);
    ASSERT_TRUE(out.Started());
    ASSERT_EQ(s.Created.size(), 4u);
    // 64 frames of 16-bit stereo from the mixer: 64 × 2 × 2 = 256 bytes.
    EXPECT_EQ(out.BufferBytes(), 256);
    out.ProcessBuffer(1);
    EXPECT_EQ(s.Ready, 1);
    const int f = 10; // frame 10: master (20, -20), headphones (-10, 10)
    int16_t i16;
    std::memcpy(&i16, static_cast<uint8_t *>(s.Created[0].buffers[1]) + 2 * f, 2);
    EXPECT_EQ(i16, 20);
    float f32;
    std::memcpy(&f32, static_cast<uint8_t *>(s.Created[1].buffers[1]) + 4 * f, 4);
    // A 16-bit value widened to 32 bits (×65536), then scaled to a float: -20 × 65536 /
    // 2147483647.
    EXPECT_FLOAT_EQ(f32, static_cast<float>(-20 * 65536 / 2147483647.0));
    const uint8_t *p24 = static_cast<uint8_t *>(s.Created[2].buffers[1]) + 3 * f;
    EXPECT_EQ(static_cast<int32_t>(p24[0] | p24[1] << 8 | p24[2] << 16 | (p24[2] & 0x80 ? 0xFF000000u : 0u)),
              -10 * 256);
    int32_t i32;
    std::memcpy(&i32, static_cast<uint8_t *>(s.Created[3].buffers[1]) + 4 * f, 4);
    EXPECT_EQ(i32, 10 * 65536);
    // The other half is untouched.
    std::memcpy(&i16, static_cast<uint8_t *>(s.Created[0].buffers[0]) + 2 * f, 2);
    EXPECT_EQ(i16, 0);
}

TEST_F(AsioOutputTest, WithoutHeadphonesOnlyTheMasterPairHasBuffers)
{
    TDriverScript &s = Script("Card");
    s.Types = std::vector<int32_t>(4, ASIOSTInt32LSB);
    QORASIOoutputCreateAndProbe();
    TRampSource master, head;
    TASIOoutput &out = *AsioOutput.load();
    // Negative headphone channels mean no headphones, so buffers are created for channels 2 and 3
    // only.
    out.Init(nullptr, 0, head.Callback(), master.Callback(), 2, 3, -2, -1);
    ASSERT_EQ(s.Created.size(), 2u);
    EXPECT_EQ(s.Created[0].channelNum, 2);
    EXPECT_EQ(s.Created[1].channelNum, 3);
    out.ProcessBuffer(0);
    EXPECT_EQ(head.Sizes.size(), 1u) << "asked for, then dropped";
}

TEST_F(AsioOutputTest, LargeBuffersReachTheMixerInPiecesOfAtMost2205Frames)
{
    struct Case {
        int32_t Buffer;
        std::vector<int32_t> Sizes;
    } cases[] = {{1000, {4000}},
                 {2205, {8820}},
                 {4096, {8192, 8192}},
                 {22050, std::vector<int32_t>(10, 8820)},
                 {2207, {4416, 4412}}};
    for (const auto &c : cases) {
        gScripts.clear();
        AsioDriverList.clear();
        TDriverScript &s = Script("Card");
        s.Buffer = c.Buffer;
        QORASIOoutputCreateAndProbe();
        TRampSource master, head;
        TASIOoutput &out = *AsioOutput.load();
        out.Init(nullptr, 0, head.Callback(), master.Callback(), 0, 1, -1, -1);
        out.ProcessBuffer(0);
        EXPECT_EQ(master.Sizes, c.Sizes) << c.Buffer;
        EXPECT_EQ(head.Sizes, c.Sizes) << c.Buffer;
        // Frames run on without a gap across the pieces.
        int32_t last;
        std::memcpy(&last, static_cast<uint8_t *>(s.Created[0].buffers[0]) + 4 * (c.Buffer - 1), 4);
        // The ramp starts at frame 0 with Scale 1, so the last Int32 sample is ((Buffer-1) mod
        // 16384) × 65536; for 22050 that is 5666 × 65536, and a gap between pieces would shift it.
        EXPECT_EQ(last, ((c.Buffer - 1) & 0x3FFF) * 65536) << c.Buffer;
        QORASIOoutputFinalize();
    }
}

TEST_F(AsioOutputTest, ReopeningReleasesTheDriverItHeld)
{
    TDriverScript &s = Script("Card");
    QORASIOoutputCreateAndProbe();
    TRampSource src;
    TASIOoutput &out = *AsioOutput.load();
    out.Init(nullptr, 0, src.Callback(), src.Callback(), 0, 1, -1, -1);
    out.Init(nullptr, 0, src.Callback(), src.Callback(), 0, 1, -1, -1);
    // The probe releases its own driver, and the second Init releases the first open, so two of
    // the three are released.
    EXPECT_EQ(s.Made, 3); // the probe, then two opens
    EXPECT_EQ(s.Released, 2);
    // Reopening the driver in use releases the held one and disposes its buffers a second time.
    out.OpenDriver(out.DriverIndexInUse(), false);
    EXPECT_EQ(s.Released, 3);
    EXPECT_EQ(s.Disposed, 2);
    out.Close();
    EXPECT_FALSE(out.DriverOpen());
    // After Close, every driver made has been released, including the one that OpenDriver just
    // made.
    EXPECT_EQ(s.Released, s.Made);
}

TEST_F(AsioOutputTest, AnotherRunningCopyProbesNothing)
{
    Script("Card");
    // With another copy running, no output is created and no driver is made.
    QORASIOoutputInit(true);
    EXPECT_EQ(AsioOutput.load(), nullptr);
    EXPECT_EQ(gScripts.begin()->second.Made, 0);
}

TEST_F(AsioOutputTest, WithoutTheLibraryNoDriverIsMade)
{
    Script("Card");
    OpenASIOUseFactory(nullptr);
    // Pointing at a folder without the library leaves OpenASIO unavailable, so probing finds
    // nothing even with a registered script.
    OpenASIOInit("/nonexistent");
    EXPECT_FALSE(OpenAsioAvailable());
    QORASIOoutputCreateAndProbe();
    EXPECT_EQ(AsioProbeCount, 0);
}

// The driver asks the output through asioMessage; the table is the output's answers and
// what it posts to the settings dialog. Sent through the dummy driver from "OpenAsio.dll".
TEST_F(AsioOutputTest, MessageSelectors)
{
    OpenASIOUseFactory(nullptr);
    OpenASIOInit(ZORVEX_BIN_DIR);
    ASSERT_TRUE(OpenAsioAvailable());
    AddDriver("Dummy", DummyAsioClassId);
    QORASIOoutputCreateAndProbe();
    ASSERT_EQ(AsioProbeCount, 1);
    TRampSource src;
    TASIOoutput &out = *AsioOutput.load();
    int window = 0;
    IAsioDriver *d = nullptr;
    // The window pointer given to Init is the one every post must carry.
    out.Init(&window, 0, src.Callback(), src.Callback(), 0, 1, -1, -1);
    d = out.DriverForTests();
    ASSERT_NE(d, nullptr);
    // Drops anything posted while opening, so each case sees only its own messages.
    TakePosted();

    struct Case {
        int32_t Selector, Value, Answer;
        int Posted; // -1 none, else the first parameter of message 2676
    } cases[] = {
        {kAsioSelectorSupported, kAsioEngineVersion, 1, -1},
        {kAsioSelectorSupported, kAsioResetRequest, 1, -1},
        {kAsioSelectorSupported, kAsioBufferSizeChange, 0, -1},
        {kAsioSelectorSupported, kAsioResyncRequest, 1, -1},
        {kAsioSelectorSupported, kAsioLatenciesChanged, 1, -1},
        {kAsioSelectorSupported, kAsioSupportsTimeInfo, 1, -1},
        {kAsioSelectorSupported, kAsioSupportsTimeCode, 1, -1},
        {kAsioSelectorSupported, 9, 0, -1},
        {kAsioSelectorSupported, 1, 0, -1},
        {kAsioEngineVersion, 0, 2, -1},
        {kAsioResetRequest, 0, 1, 0},
        {kAsioBufferSizeChange, 4096, 1, 0},
        {kAsioResyncRequest, 0, 0, -1},
        {kAsioLatenciesChanged, 0, 1, 3},
        {kAsioSupportsTimeInfo, 0, 1, -1},
        {kAsioSupportsTimeCode, 0, 0, -1},
        {9, 0, 0, -1},
        {0, 0, 0, -1},
        {-3, 0, 0, -1},
    };
    for (const auto &c : cases) {
        TDummyAsioMessage m;
        m.Selector = c.Selector;
        m.Value = c.Value;
        // The dummy forwards the selector and value to the output's message callback and stores
        // the reply in Answer.
        ASSERT_EQ(d->future(DummyAsioSendMessage, &m), ASE_SUCCESS);
        EXPECT_EQ(m.Answer, c.Answer) << "selector " << c.Selector << " value " << c.Value;
        const auto posted = TakePosted();
        if (c.Posted < 0) {
            EXPECT_TRUE(posted.empty()) << "selector " << c.Selector;
        } else {
            ASSERT_EQ(posted.size(), 1u) << "selector " << c.Selector;
            EXPECT_EQ(posted[0].Window, &window);
            EXPECT_EQ(posted[0].Message, 2676u);
            EXPECT_EQ(posted[0].WParam, c.Posted);
            EXPECT_EQ(posted[0].LParam, 0);
        }
    }

    SetOutputNoticeHook(RecordNotice);
    double rate = 48000;
    // A rate change reaches the user through the notice hook, with the new rate in its text.
    ASSERT_EQ(d->future(DummyAsioRateChanged, &rate), ASE_SUCCESS);
    EXPECT_EQ(Notice, "The sample rate has been changed to 48000");
}

} // namespace
