// What an output on PortAudio's JACK device tells when its server is dead: opened then,
// one notice that the device does not answer (no DirectSound error beside a "fatal"
// one, as the sound starts by itself), withdrawn by the word that it plays once the
// server is back. The test's thread stands for the user-interface thread and calls the
// watch as its timer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/QORDSoutput.h"
#include "tests/engine/JackDevice.h"
#include "tests/support/TestJackServer.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<std::pair<int, std::string>> gTold;
void Record(int Kind, const std::string &Text) { gTold.emplace_back(Kind, Text); }

std::atomic<int> gCalls{0};
bool Silence(void *, void *Buffer, int32_t Bytes)
{
    std::fill_n(static_cast<char *>(Buffer), Bytes, 0);
    gCalls.fetch_add(1);
    return true;
}

TEST(DSoundOutputOnDeadJack, OpenedWhileTheServerIsDeadItIsToldOnceAndThatIsWithdrawnWhenItPlays)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    gTold.clear();
    SetOutputNoticeHook(Record);
    QORDSoutputInit();
    const int jack = zorvex::test::FirstJackDSoundDevice();
    ASSERT_NE(jack, 0) << "PortAudio lists no JACK device";
    const std::string name = DSoundDevices[jack].Description;
    server.crash();

    TDSoutput &master = *DSMaster.load();
    master.INIT(1, nullptr, false, false, {}, {Silence, nullptr}, {Silence, nullptr}, 3, 2000,
                DSoundDevices[jack].Guid);
    EXPECT_FALSE(master.Initialised());
    ASSERT_EQ(gTold.size(), 1u) << "told " << gTold.size() << " times, first: " << gTold.front().second;
    EXPECT_EQ(gTold[0].first, onDeviceGone);
    EXPECT_EQ(gTold[0].second, "Zorvex: the sound device \"" + name +
                                   "\" does not answer now. The sound starts by itself once the device is there "
                                   "again; or choose another device in the settings.");

    // Tried again while the server is away: nothing more is said.
    for (int i = 0; i < 3; ++i)
        master.Watch();
    EXPECT_EQ(gTold.size(), 1u);

    ASSERT_TRUE(server.start(44100, 256));
    ASSERT_TRUE(zorvex::test::eventually(20, [&] {
        master.Watch();
        return master.Initialised();
    }));
    const int calls = gCalls.load();
    EXPECT_TRUE(zorvex::test::eventually(10, [&] { return gCalls.load() > calls + 2; })) << "opened but not played";
    ASSERT_EQ(gTold.size(), 2u);
    EXPECT_EQ(gTold[1].first, onDeviceBack);
    EXPECT_EQ(gTold[1].second, "Zorvex: the sound device \"" + name + "\" plays again.");

    master.deINIT();
    EXPECT_EQ(gTold.size(), 2u) << "a closed output that plays has nothing to withdraw";
    QORDSoutputFinalize();
    SetOutputNoticeHook(nullptr);
}

} // namespace
