// End to end over JACK MIDI: a client of a private JACK server sends notes and
// controllers; they reach OnMidiInput on this (the user-interface) thread, in order.
#include "app/MidiIn.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/JackMidiSender.h"
#include "tests/app/MidiTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using namespace zorvex::test;

TEST(MidiInputJack, NotesAndControllersArriveInOrderOnTheUserInterfaceThread)
{
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    TestJackServer server;
    ASSERT_TRUE(server.start());
    EnsureCoreApplication();
    JackMidiSender sender("zorvex-keys");
    ASSERT_TRUE(sender.Ok());

    TMidiInput midi;
    midi.SetProductName(sender.PortName());
    std::vector<TMyMidiEvent> events;
    const auto uiThread = std::this_thread::get_id();
    bool onOtherThread = false;
    midi.OnMidiInput = [&](TMidiInput &sender) {
        onOtherThread |= std::this_thread::get_id() != uiThread;
        while (auto e = sender.NextEvent())
            events.push_back(*e);
    };
    midi.OpenDevice();
    midi.StartInput();
    ASSERT_TRUE(sender.WaitConnected(5s));

    const std::vector<std::vector<uint8_t>> sent = {
        {0x90, 36, 100}, {0xB0, 7, 0},   {0xF8},          {0x80, 36, 0},   {0xB3, 10, 127},
        {0x93, 60, 1},   {0xFE},         {0x93, 60, 0},   {0xF0, 0x7D, 0x01, 0x02, 0xF7},
        {0xB0, 7, 64}};
    // Clock and active sensing are dropped on the way.
    std::vector<std::vector<uint8_t>> expected;
    for (const auto &m : sent)
        if (m[0] != 0xF8 && m[0] != 0xFE)
            expected.push_back(m);
    // The whole batch is queued at once, so it goes out in one process cycle: it arrives
    // whole or not at all, and sent message by message a cycle could cut it in two.
    ASSERT_TRUE(sender.SendAll(sent));
    ASSERT_TRUE(RunEventsUntil([&] { return events.size() >= expected.size(); }, 3s))
        << "got " << events.size() << " of " << expected.size();
    RunEventsFor(50ms);
    ASSERT_EQ(events.size(), expected.size());
    EXPECT_FALSE(onOtherThread);
    for (size_t i = 0; i < expected.size(); ++i) {
        const TMyMidiEvent &e = events[i];
        if (expected[i][0] == 0xF0) {
            EXPECT_EQ(e.Status, 0xF0);
            EXPECT_EQ(e.Sysex, expected[i]);
            continue;
        }
        std::vector<uint8_t> got = {e.Status, e.Data1, e.Data2};
        got.resize(expected[i].size());
        EXPECT_EQ(got, expected[i]) << "event " << i;
        if (i > 0) {
            EXPECT_GE(e.Time, events[i - 1].Time);
        }
    }
    midi.CloseDevice();
}
