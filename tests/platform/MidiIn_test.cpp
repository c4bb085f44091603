/*
 * Checks the midiIn device layer: listing, open and close rules, how short messages are packed,
 * how sysex fills lent buffers, error texts, a message window, list prefetching and JACK source
 * listing. A fixture device sends bytes. The handle opened on it with CALLBACK_FUNCTION calls
 * Record, which appends each message and its two parameters to a vector that the test then
 * inspects. Buffers must be prepared, then added, and they come back through the callback before
 * they can be unprepared.
 */
#include "platform/MidiIn.h"

#include <gtest/gtest.h>

#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/JackMidiSender.h"
#include "tests/support/TestJackServer.h"
#include "platform/JackServer.h"
#include "platform/PortAudioSession.h"
#include "tests/support/TestSupport.h"

namespace {

// One callback call: its message kind and two parameters, kept in arrival order.
struct Received {
    unsigned message;
    uintptr_t param1;
    uintptr_t param2;
};

// The instance value passed to midiInOpen is the address of the vector to append to, so that
// vector must live until the handle is closed.
void Record(HMIDIIN, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t param2)
{
    reinterpret_cast<std::vector<Received> *>(instance)->push_back({message, param1, param2});
}

// Scans the devices' capabilities by product name; it returns the device count when no device has
// that name, which callers catch with ASSERT_LT against midiInGetNumDevs.
unsigned FindDevice(const std::string &name)
{
    const unsigned n = midiInGetNumDevs();
    for (unsigned i = 0; i < n; ++i) {
        MIDIINCAPSA caps;
        if (midiInGetDevCapsA(i, &caps) == MMSYSERR_NOERROR && caps.szPname == name)
            return i;
    }
    return n;
}

class MidiInPlatform : public ::testing::Test {
protected:
    // The fixture device is a member, so it is built before SetUp runs and is already listed when
    // FindDevice looks for it.
    void SetUp() override
    {
        id = FindDevice("Platform Fixture");
        ASSERT_LT(id, midiInGetNumDevs());
        ASSERT_EQ(midiInOpen(&handle, id, &Record, reinterpret_cast<uintptr_t>(&got), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // MIM_OPEN arrives during midiInOpen itself; it is checked and then cleared so each test
        // sees only its own messages.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].message, MIM_OPEN);
        got.clear();
    }
    void TearDown() override
    {
        // Tests that close the handle themselves set it to null so TearDown does not close it
        // twice.
        if (handle) {
            // Reset comes first because closing while a buffer is queued fails with
            // MIDIERR_STILLPLAYING, as HeaderRules shows.
            midiInReset(handle);
            EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
        }
    }
    // lpData points into the vector, so the vector must outlive the header and any queueing of it.
    MIDIHDR Header(std::vector<uint8_t> &data)
    {
        MIDIHDR h;
        h.lpData = data.data();
        h.dwBufferLength = static_cast<uint32_t>(data.size());
        return h;
    }

    // Declared first, the device is built before the handle opens and destroyed after the other
    // members, once TearDown has closed the handle.
    TMidiInFixtureDevice device{"Platform Fixture"};
    unsigned id = 0;
    HMIDIIN handle = nullptr;
    std::vector<Received> got;
};

} // namespace

TEST_F(MidiInPlatform, ShortMessagesArePackedLowByteFirst)
{
    // Before midiInStart the device's Send returns false and nothing is delivered.
    EXPECT_FALSE(device.Send({0x90, 60, 100}, 5)) << "not started";
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(device.Send({0x90, 60, 100}, 5));
    EXPECT_TRUE(device.Send({0xC2, 7}, 6));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, MIM_DATA);
    // Status 0x90, note 60 (0x3C) and velocity 100 (0x64) pack as 0x90 | 0x3C<<8 | 0x64<<16 =
    // 0x643C90; param2 carries the time given to Send.
    EXPECT_EQ(got[0].param1, 0x643C90u);
    EXPECT_EQ(got[0].param2, 5u);
    // A two-byte program change packs as 0x07C2 with no third byte.
    EXPECT_EQ(got[1].param1, 0x07C2u);
    ASSERT_EQ(midiInStop(handle), MMSYSERR_NOERROR);
    // After midiInStop, sends are refused again.
    EXPECT_FALSE(device.Send({0x90, 60, 100}, 7));
}

TEST_F(MidiInPlatform, HeaderRules)
{
    std::vector<uint8_t> data(16);
    MIDIHDR h = Header(data);
    // Queueing a header that was never prepared is refused, and so are preparing a header that was
    // given no buffer and using a null handle.
    EXPECT_EQ(midiInAddBuffer(handle, &h, sizeof h), MIDIERR_UNPREPARED);
    MIDIHDR empty;
    EXPECT_EQ(midiInPrepareHeader(handle, &empty, sizeof empty), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInPrepareHeader(nullptr, &h, sizeof h), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(midiInPrepareHeader(handle, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(handle, &h, sizeof h), MMSYSERR_NOERROR);
    // While the header is queued it cannot be added again or unprepared, and the device cannot be
    // closed.
    EXPECT_EQ(midiInAddBuffer(handle, &h, sizeof h), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInUnprepareHeader(handle, &h, sizeof h), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInClose(handle), MIDIERR_STILLPLAYING);

    // A reset hands the queued buffer back, marked done and empty.
    ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
    // Reset returns the header through the callback as MIM_LONGDATA, with the header's address in
    // param1.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, MIM_LONGDATA);
    EXPECT_EQ(got[0].param1, reinterpret_cast<uintptr_t>(&h));
    // The header comes back with DONE set and INQUEUE cleared.
    EXPECT_EQ(h.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(h.dwBytesRecorded, 0u);
    EXPECT_EQ(midiInUnprepareHeader(handle, &h, sizeof h), MMSYSERR_NOERROR);
    // Once it is back, unprepare succeeds and clears MHDR_PREPARED.
    EXPECT_EQ(h.dwFlags & MHDR_PREPARED, 0u);
}

TEST_F(MidiInPlatform, SysexFillsTheLentBuffersInOrder)
{
    std::vector<uint8_t> a(4), b(4);
    MIDIHDR ha = Header(a), hb = Header(b);
    for (MIDIHDR *h : {&ha, &hb}) {
        ASSERT_EQ(midiInPrepareHeader(handle, h, sizeof *h), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(handle, h, sizeof *h), MMSYSERR_NOERROR);
    }
    midiInStart(handle);
    // Six sysex bytes fill the 4-byte buffers in queue order: ha takes F0 1 2 3 and returns when
    // full, and hb takes 4 F7 and returns at the message's end with 2 bytes recorded.
    device.Send({0xF0, 1, 2, 3, 4, 0xF7}, 9);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].param1, reinterpret_cast<uintptr_t>(&ha));
    EXPECT_EQ(ha.dwBytesRecorded, 4u);
    EXPECT_EQ(a, (std::vector<uint8_t>{0xF0, 1, 2, 3}));
    EXPECT_EQ(got[1].param1, reinterpret_cast<uintptr_t>(&hb));
    EXPECT_EQ(hb.dwBytesRecorded, 2u);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[1], 0xF7);
    // The time given to Send comes back in param2 of the buffer that ends the message.
    EXPECT_EQ(got[1].param2, 9u);
}

TEST_F(MidiInPlatform, OpenAndCloseRules)
{
    HMIDIIN second = nullptr;
    std::vector<Received> other;
    // A device already open cannot be opened a second time.
    EXPECT_EQ(midiInOpen(&second, id, &Record, reinterpret_cast<uintptr_t>(&other), CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    // A failed open leaves the output handle null.
    EXPECT_EQ(second, nullptr);
    // Flags of 0 name no callback kind and are refused as invalid.
    EXPECT_EQ(midiInOpen(&second, id, &Record, 0, 0), MMSYSERR_INVALFLAG);
    // Valid ids run from 0 to count-1, so the count itself is out of range for both open and caps.
    EXPECT_EQ(midiInOpen(&second, midiInGetNumDevs(), &Record, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    MIDIINCAPSA caps;
    EXPECT_EQ(midiInGetDevCapsA(midiInGetNumDevs(), &caps), MMSYSERR_BADDEVICEID);

    // Closing delivers MIM_CLOSE and closes the fixture device's side too; the handle is nulled so
    // TearDown skips it.
    ASSERT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, MIM_CLOSE);
    EXPECT_FALSE(device.IsOpen());
}

TEST(MidiInErrorText, KnownCodesHaveTextsUnknownOnesDoNot)
{
    std::string text;
    // Each known code yields a non-empty text shorter than 128 bytes.
    for (MMRESULT code : {MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER,
                          MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING}) {
        EXPECT_EQ(midiInGetErrorTextA(code, &text), MMSYSERR_NOERROR) << code;
        EXPECT_FALSE(text.empty());
        EXPECT_LT(text.size(), 128u);
    }
    // An unknown code returns MMSYSERR_BADERRNUM and leaves the output string empty.
    EXPECT_EQ(midiInGetErrorTextA(4711, &text), MMSYSERR_BADERRNUM);
    EXPECT_TRUE(text.empty());
}

TEST(MidiMessageWindow, EachPostIsOneCallInListOrder)
{
    std::vector<unsigned> calls;
    // The window takes the list of messages it accepts and a handler; Post queues a message and
    // Dispatch makes the calls.
    TMidiMessageWindow window({963, 1024}, [&](unsigned m) { calls.push_back(m); });
    EXPECT_TRUE(window.Post(1024));
    EXPECT_TRUE(window.Post(963));
    EXPECT_TRUE(window.Post(963));
    // A message not in the list is refused by Post.
    EXPECT_FALSE(window.Post(7));
    window.Dispatch();
    // Calls come in list order rather than post order, so both 963s run before 1024, and each post
    // gets its own call.
    EXPECT_EQ(calls, (std::vector<unsigned>{963, 963, 1024}));
    window.Dispatch();
    // A second Dispatch with nothing queued makes no calls.
    EXPECT_EQ(calls.size(), 3u);
}

// The start-up lists the devices on a worker thread; the first count after that answers
// from the list made there, and every later one lists afresh.
TEST(MidiInPrefetch, TheNextCountUsesThePrefetchedListThenListsAgain)
{
    // The device exists before the prefetch, so the prefetched list includes it.
    TMidiInFixtureDevice first{"Prefetch First"};
    // The prefetch runs on a thread of its own, as at start-up; it is joined before any count.
    std::thread worker(midiInPrefetchDevices);
    worker.join();
    const unsigned before = midiInGetNumDevs();
    ASSERT_GE(before, 1u);
    MIDIINCAPSA caps;
    ASSERT_EQ(midiInGetDevCapsA(FindDevice("Prefetch First"), &caps), MMSYSERR_NOERROR);
    // A device made or removed after the prefetch shows in the next count: a device
    // change drops the prefetched list.
    midiInPrefetchDevices();
    // A device made after a prefetch is a device change that drops the prefetched list, so the
    // count rises by one.
    auto second = std::make_unique<TMidiInFixtureDevice>("Prefetch Second");
    EXPECT_EQ(midiInGetNumDevs(), before + 1);
    EXPECT_LT(FindDevice("Prefetch Second"), before + 1);
    // Removing a device after a prefetch drops the list the same way.
    midiInPrefetchDevices();
    second.reset();
    EXPECT_EQ(midiInGetNumDevs(), before);
}

// The names of the JACK sources in a listing of the MIDI devices (the prefetched one when
// a prefetch is pending).
static std::vector<std::string> ListedJackSources()
{
    // Keeps only devices whose wPid is RtMidi's JACK API value.
    std::vector<std::string> names;
    const unsigned n = midiInGetNumDevs();
    for (unsigned i = 0; i < n; ++i) {
        MIDIINCAPSA caps;
        if (midiInGetDevCapsA(i, &caps) == MMSYSERR_NOERROR && caps.wPid == RtMidi::UNIX_JACK)
            names.push_back(caps.szPname);
    }
    return names;
}

// The JACK MIDI sources are listed through a client of our own; the list must be the one
// RtMidi's JACK input makes (midiInOpen finds the port through RtMidi by that name), and
// a port or a server that is gone is no longer listed.
TEST(MidiInJackList, JackDevicesAreTheSourcesRtMidiListsInItsOrder)
{
    using namespace zorvex::test;
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    TestJackServer server;
    ASSERT_TRUE(server.start());
    // Two senders give two JACK MIDI source ports.
    auto keys = std::make_unique<JackMidiSender>("zorvex-keys");
    auto pads = std::make_unique<JackMidiSender>("zorvex-pads");
    ASSERT_TRUE(keys->Ok());
    ASSERT_TRUE(pads->Ok());

    std::vector<std::string> rtmidi;
    {
        // RtMidi's own JACK input lists the ports; the inner scope closes that client before the
        // comparison.
        RtMidiIn in(RtMidi::UNIX_JACK, "rtmidi-list");
        for (unsigned i = 0; i < in.getPortCount(); ++i)
            rtmidi.push_back(in.getPortName(i));
    }
    ASSERT_EQ(rtmidi.size(), 2u) << "the two senders' ports";

    // The listing must give the same names in the same order.
    EXPECT_EQ(ListedJackSources(), rtmidi);
    // Listing JACK sources records the server as running.
    EXPECT_EQ(LastJackServerSeen(), TJackServerSeen::Running) << "the JACK driver's probe may go ahead";

    // Opened by its listed name, through RtMidi.
    std::vector<Received> got;
    HMIDIIN handle = nullptr;
    // The id is found by the listed name, and opening resolves the port through RtMidi by that
    // name.
    const unsigned id = FindDevice(pads->PortName());
    ASSERT_LT(id, midiInGetNumDevs());
    ASSERT_EQ(midiInOpen(&handle, id, &Record, reinterpret_cast<uintptr_t>(&got), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);

    // Dropping a sender removes its port from the next listing.
    keys.reset();
    EXPECT_EQ(ListedJackSources(), std::vector<std::string>{pads->PortName()});
    pads.reset();
    server.stop();
    // With the server stopped the listing is empty and the server is recorded as absent.
    EXPECT_TRUE(ListedJackSources().empty());
    EXPECT_EQ(LastJackServerSeen(), TJackServerSeen::Absent) << "the JACK driver's probe is skipped";
}

// PortAudio's JACK client tells whether a server runs; the start-up prefetch then leaves
// JACK out when none does, and only the prefetch: the next listing asks JACK itself.
TEST(MidiInJackList, OnlyThePrefetchTrustsAServerJustFoundAbsent)
{
    using namespace zorvex::test;
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    {
        // Holding a PortAudio session checks for a JACK server and records what it found.
        TPortAudioSession session;
        ASSERT_TRUE(session.Held());
        EXPECT_EQ(LastJackServerSeen(), TJackServerSeen::Absent) << "no server runs yet";
    }
    TestJackServer server;
    ASSERT_TRUE(server.start());
    {
        TPortAudioSession session;
        ASSERT_TRUE(session.Held());
        EXPECT_EQ(LastJackServerSeen(), TJackServerSeen::Running);
    }
    auto pads = std::make_unique<JackMidiSender>("zorvex-pads");
    ASSERT_TRUE(pads->Ok());
    // Recording Absent by hand makes the next prefetch skip JACK even though a server is running.
    NoteJackServer(TJackServerSeen::Absent); // as if the look had just found none
    midiInPrefetchDevices();
    // The first listing uses the prefetched list without JACK; the second lists afresh, asks JACK
    // and records Running.
    EXPECT_EQ(ListedJackSources().size(), 0u) << "the prefetch did not ask JACK";
    EXPECT_EQ(ListedJackSources().size(), 1u) << "the next listing does";
    EXPECT_EQ(LastJackServerSeen(), TJackServerSeen::Running);
    NoteJackServer(TJackServerSeen::Running);
    // With Running recorded, the prefetch lists JACK sources as well.
    midiInPrefetchDevices();
    EXPECT_EQ(ListedJackSources().size(), 1u) << "a running server is asked by the prefetch too";
    pads.reset();
    server.stop();
    // Resets the record to Unknown so later tests start with no stored answer.
    NoteJackServer(TJackServerSeen::Unknown);
}
