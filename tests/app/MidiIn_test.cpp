/*
 * Each test drives TMidiInput against a fixture device that injects MIDI bytes with time stamps,
 * then pumps the event loop until the OnMidiInput handler has drained the ring into a vector. The
 * fixture creates the device before the component and opens the component only through
 * OpenAndStart, so a test can change settings while the device is still closed. Failures are
 * checked by the text of the EMidiInputError raised. The tests cover filtering, ring overflow,
 * sysex buffer lending and splitting, and the rules tied to open and closed state.
 */
#include "app/MidiIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/MidiTestSupport.h"

using namespace std::chrono_literals;
using namespace zorvex::test;

namespace {

// A component on a fixture device, with handlers that drain and record everything.
class MidiInputTest : public ::testing::Test {
protected:
    // The fixture device must exist before SetProductName runs, because naming a product that is
    // not installed raises (see SettingsThatNeedAClosedDevice).
    void SetUp() override
    {
        EnsureCoreApplication();
        device = std::make_unique<TMidiInFixtureDevice>("Fixture Keys");
        midi = std::make_unique<TMidiInput>();
        midi->SetProductName("Fixture Keys");
        // Records PendingCount before draining, so a test can see how much each call found. The
        // handler drains until NextEvent returns nothing, which leaves the ring empty for later
        // posts.
        midi->OnMidiInput = [this](TMidiInput &sender) {
            ++inputCalls;
            pendingAtCall.push_back(sender.PendingCount());
            while (auto event = sender.NextEvent())
                events.push_back(*event);
        };
        midi->OnOverflow = [this](TMidiInput &) { ++overflows; };
    }
    void TearDown() override
    {
        // The component goes first, in reverse order of creation, so it is destroyed while its
        // fixture device still exists.
        midi.reset();
        device.reset();
    }
    void OpenAndStart()
    {
        midi->OpenDevice();
        midi->StartInput();
    }
    // Returns false on a 3 s timeout. Since it waits for at least n events, tests that need an
    // exact count run the loop a little longer afterwards.
    bool WaitForEvents(size_t n)
    {
        return RunEventsUntil([&] { return events.size() >= n; }, 3s);
    }

    std::unique_ptr<TMidiInFixtureDevice> device;
    std::unique_ptr<TMidiInput> midi;
    std::vector<TMyMidiEvent> events;
    std::vector<unsigned> pendingAtCall;
    int inputCalls = 0;
    int overflows = 0;
};

// Only EMidiInputError is caught; any other exception leaves the test.
std::string RaisedText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const EMidiInputError &e) {
        return e.what();
    }
    return "(nothing raised)";
}

} // namespace

TEST(MidiInputCreate, NoDeviceMeansInvalidDeviceId)
{
    EnsureCoreApplication();
    // Constructing with no device ID given raises only when no input device exists, so machines
    // with real devices cannot check this.
    if (midiInGetNumDevs() != 0)
        GTEST_SKIP() << "this machine has MIDI input devices";
    EXPECT_EQ(RaisedText([] { TMidiInput midi; }), "Invalid device ID");
}

TEST_F(MidiInputTest, NoteOnArrivesWithItsBytesAndTimeStamp)
{
    // The defaults, read before any setter runs.
    EXPECT_EQ(midi->GetCapacity(), 1024);
    EXPECT_EQ(midi->GetSysexBufferSize(), 4096);
    EXPECT_EQ(midi->GetSysexBufferCount(), 16);
    OpenAndStart();
    ASSERT_TRUE(device->Send({0x90, 60, 100}, 1234));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events[0].Status, 0x90);
    EXPECT_EQ(events[0].Data1, 60);
    EXPECT_EQ(events[0].Data2, 100);
    EXPECT_EQ(events[0].Time, 1234u);
    EXPECT_EQ(events[0].SysexLength, 0);
    EXPECT_TRUE(events[0].Sysex.empty());
}

TEST_F(MidiInputTest, ClockAndActiveSensingNeverReachTheRing)
{
    OpenAndStart();
    device->Send({0xFE}, 1);
    device->Send({0xF8}, 2);
    device->Send({0xB1, 7, 64}, 3);
    device->Send({0xF8}, 4);
    device->Send({0x81, 60, 0}, 5);
    ASSERT_TRUE(WaitForEvents(2));
    // Extra time, so that a clock or sensing message wrongly let through would still show up
    // before the count is checked.
    RunEventsFor(30ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Status, 0xB1);
    EXPECT_EQ(events[0].Data1, 7);
    EXPECT_EQ(events[1].Status, 0x81);
    EXPECT_EQ(events[1].Time, 5u);
}

TEST_F(MidiInputTest, SysexOnlyDropsShortMessages)
{
    midi->SetSysexOnly(true);
    OpenAndStart();
    device->Send({0x90, 60, 100}, 1);
    device->Send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 2);
    ASSERT_TRUE(WaitForEvents(1));
    // The filter setting is not limited to a closed device, unlike the buffer settings.
    midi->SetSysexOnly(false); // also reaches the open device
    device->Send({0x80, 60, 0}, 3);
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(events[0].Status, 0xF0);
    EXPECT_EQ(events[1].Status, 0x80);
}

TEST_F(MidiInputTest, FullRingLosesEventsAndReportsEachOverflow)
{
    midi->SetCapacity(256);
    OpenAndStart();
    // All 300 arrive before the user-interface thread runs.
    for (int i = 0; i < 300; ++i)
        device->Send({0x90, static_cast<uint8_t>(i % 128), 1}, static_cast<uint32_t>(i));
    EXPECT_EQ(midi->PendingCount(), 256u);
    // 300 sent into a ring of 256 leaves 300 − 256 = 44 messages lost, and each loss raises its
    // own OnOverflow.
    ASSERT_TRUE(RunEventsUntil([&] { return overflows == 44 && events.size() == 256; }, 3s));
    // One more message, once there is room: when it arrives, every post made before it
    // has been handled.
    device->Send({0x80, 1, 0}, 1000);
    ASSERT_TRUE(WaitForEvents(257));
    EXPECT_EQ(overflows, 44);
    EXPECT_EQ(inputCalls, 2) << "the posts of the first burst find the ring already drained";
    // The first call saw the full ring of 256 and drained it; the second saw only the later
    // note-off.
    EXPECT_EQ(pendingAtCall, (std::vector<unsigned>{256, 1}));
    EXPECT_EQ(events.front().Time, 0u);
    EXPECT_EQ(events[255].Time, 255u);
    EXPECT_EQ(events.back().Time, 1000u);
}

TEST_F(MidiInputTest, SysexRoundTripLendsEachBufferAgain)
{
    // Two buffers and ten messages pass only because each message is awaited before the next is
    // sent, which gives its buffer time to go back to the driver.
    midi->SetSysexBufferCount(2);
    OpenAndStart();
    // More messages than buffers: each one taken goes back to the driver.
    for (uint8_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> message = {0xF0, 0x43, 0x10, i, 0xF7};
        ASSERT_TRUE(device->Send(message, i));
        ASSERT_TRUE(WaitForEvents(i + 1u));
        const TMyMidiEvent &e = events.back();
        EXPECT_EQ(e.Status, 0xF0);
        EXPECT_EQ(e.Data1, 0);
        EXPECT_EQ(e.SysexLength, 5);
        EXPECT_EQ(e.Sysex, message);
        EXPECT_EQ(e.Time, i);
    }
    // Without a buffer the bytes are lost, as a driver loses them.
    device->Send({0xF0, 1, 0xF7}, 20);
    device->Send({0xF0, 2, 0xF7}, 21);
    device->Send({0xF0, 3, 0xF7}, 22);
    // The first two of these three take both buffers and the third finds none, so the count
    // reaches 10 + 2 = 12 and stays there.
    ASSERT_TRUE(WaitForEvents(12));
    RunEventsFor(20ms);
    EXPECT_EQ(events.size(), 12u);
}

TEST_F(MidiInputTest, LongSysexFillsSeveralBuffers)
{
    // The message is 20 bytes (F0, 18 data bytes, F7), so 8-byte buffers split it into pieces of
    // 8, 8 and 4 that join back to the whole.
    midi->SetSysexBufferSize(8);
    OpenAndStart();
    std::vector<uint8_t> message = {0xF0};
    for (uint8_t i = 0; i < 18; ++i)
        message.push_back(i);
    message.push_back(0xF7);
    device->Send(message, 7);
    ASSERT_TRUE(WaitForEvents(3));
    std::vector<uint8_t> joined;
    for (const TMyMidiEvent &e : events) {
        EXPECT_EQ(e.SysexLength, e.Sysex.size());
        joined.insert(joined.end(), e.Sysex.begin(), e.Sysex.end());
    }
    EXPECT_EQ(events[0].SysexLength, 8);
    EXPECT_EQ(events[2].SysexLength, 4);
    EXPECT_EQ(joined, message);
}

TEST_F(MidiInputTest, SettingsThatNeedAClosedDevice)
{
    const unsigned devices = midi->GetNumDevs();
    // Device IDs run from 0 to the device count minus one, so the count itself is the first
    // invalid ID.
    EXPECT_EQ(RaisedText([&] { midi->SetDeviceID(static_cast<uint16_t>(devices)); }), "Invalid device ID");
    EXPECT_EQ(RaisedText([&] { midi->SetProductName("Nothing Here"); }),
              "MIDI Input Device Nothing Here not installed ");
    // A rejected name leaves the earlier product name in place.
    EXPECT_EQ(midi->GetProductName(), "Fixture Keys");

    OpenAndStart();
    EXPECT_EQ(RaisedText([&] { midi->SetDeviceID(0); }), "Change to DeviceID while device was open");
    EXPECT_EQ(RaisedText([&] { midi->SetProductName("Fixture Keys"); }),
              "Change to ProductName while device was open");
    EXPECT_EQ(RaisedText([&] { midi->SetSysexBufferSize(100); }),
              "Change to SysexBufferSize while device was open");
    EXPECT_EQ(RaisedText([&] { midi->SetSysexBufferCount(1); }),
              "Change to SysexBuffercount while device was open");
    // After the close the same setting that raised a moment ago is accepted.
    midi->CloseDevice();
    midi->SetSysexBufferCount(1);
    EXPECT_EQ(midi->GetSysexBufferCount(), 1);
}

TEST_F(MidiInputTest, CapacityIsClampedToWhatTheRingCanHold)
{
    // 65535 is clamped down to MaxCircBufCapacity and 0 up to 1.
    midi->SetCapacity(65535);
    EXPECT_EQ(midi->GetCapacity(), MaxCircBufCapacity);
    midi->SetCapacity(0);
    EXPECT_EQ(midi->GetCapacity(), 1);
    // 6000 is clamped to MaxCircBufCapacity as well, so MaxCircBufCapacity + 3 sends leave exactly
    // 3 overflows.
    midi->SetCapacity(6000);
    OpenAndStart();
    for (int i = 0; i < MaxCircBufCapacity + 3; ++i)
        device->Send({0xB0, 1, 2}, 0);
    EXPECT_EQ(midi->PendingCount(), MaxCircBufCapacity);
    ASSERT_TRUE(RunEventsUntil([&] { return overflows == 3; }, 3s));
}

TEST_F(MidiInputTest, FailedOpenLeavesTheDeviceClosedAndReusable)
{
    // The failed open keeps its error code and the Closed state; the next successful open resets
    // the code to MMSYSERR_NOERROR.
    device->FailNextOpen(MMSYSERR_ALLOCATED);
    EXPECT_EQ(RaisedText([&] { midi->OpenDevice(); }), TMidiInput::ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_EQ(midi->GetError(), MMSYSERR_ALLOCATED);
    EXPECT_EQ(midi->GetState(), TMidiInput::TState::Closed);
    EXPECT_FALSE(device->IsOpen());
    OpenAndStart();
    EXPECT_EQ(midi->GetError(), MMSYSERR_NOERROR);
    device->Send({0x90, 1, 1}, 0);
    EXPECT_TRUE(WaitForEvents(1));
}

TEST_F(MidiInputTest, CloseStopsDeliveryAndReopenStartsAfresh)
{
    OpenAndStart();
    device->Send({0x90, 1, 1}, 0);
    device->Send({0x90, 2, 1}, 0);
    // Closing throws away the two pending events without delivering them, and the device then
    // refuses sends.
    midi->CloseDevice();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(midi->PendingCount(), 0u);
    EXPECT_EQ(midi->NextEvent(), nullptr);
    EXPECT_FALSE(device->Send({0x90, 3, 1}, 0));
    RunEventsFor(20ms);
    EXPECT_TRUE(events.empty()) << "posts for a closed device are ignored";

    OpenAndStart();
    device->Send({0x90, 4, 1}, 0);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events[0].Data1, 4);
}

TEST_F(MidiInputTest, InputBeforeStartIsDropped)
{
    // Opened but not started, the device refuses input, so the first note is never queued.
    midi->OpenDevice();
    EXPECT_FALSE(device->Send({0x90, 1, 1}, 0));
    midi->StartInput();
    EXPECT_TRUE(device->Send({0x90, 2, 1}, 0));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events[0].Data1, 2);
}

TEST(MidiInputErrors, UnknownCodeHasTheOutOfRangeText)
{
    // A code outside the known errors yields the out-of-range text, while a known code gets its
    // own text.
    EXPECT_EQ(TMidiInput::ErrorText(12345), "Specified error number is out of range");
    EXPECT_NE(TMidiInput::ErrorText(MMSYSERR_BADDEVICEID), "Specified error number is out of range");
}
