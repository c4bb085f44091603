// The device libraries opened at first use: with each of them missing (or lacking an
// entry point) the program still lists what it can, and one message names every library
// that could not be used and the package to install.
#include "platform/DeviceLibraries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/DirectSound.h"
#include "platform/MidiIn.h"
#include "platform/PortAudioSession.h"
#include "tests/app/JackMidiSender.h"
#include "tests/platform/PortAudioJack.h"
#include "tests/support/DeviceLists.h"
#include "tests/support/TestJackServer.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char *MissingPortAudio = "libportaudio-missing-for-test.so.2";
constexpr const char *MissingRtMidi = "librtmidi-missing-for-test.so.6";
constexpr const char *MissingJack = "libjack-missing-for-test.so.0";

bool Contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class DeviceLibrariesTest : public ::testing::Test {
protected:
    void TearDown() override { DeviceLibrariesUseSonamesForTest(nullptr, nullptr, nullptr); }
};

} // namespace

TEST_F(DeviceLibrariesTest, TheRealLibrariesLoadWithEveryEntryPoint)
{
    DeviceLibrariesUseSonamesForTest(nullptr, nullptr, nullptr);
    const TPortAudioLibrary *pa = PortAudioLibrary();
    ASSERT_NE(pa, nullptr);
    EXPECT_NE(pa->Pa_CloseStream, nullptr);
    EXPECT_EQ(PortAudioLibrary(), pa) << "loaded once";
    ASSERT_NE(RtMidiLibrary(), nullptr);
    EXPECT_NE(RtMidiLibrary()->rtmidi_close_port, nullptr);
    ASSERT_NE(JackLibrary(), nullptr);
    EXPECT_NE(JackLibrary()->jack_free, nullptr);
    EXPECT_EQ(DeviceLibrariesProblem(), "");
}

// On a JACK server of the test's own, so that each library has devices to lose: a
// PortAudio device and a JACK MIDI source.
TEST_F(DeviceLibrariesTest, AMissingLibraryLeavesOutItsDevicesAndOneMessageSaysWhatToInstall)
{
    using namespace zorvex::test;
    if (!haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    TestJackServer server;
    ASSERT_TRUE(server.start());
    JackMidiSender keys("zorvex-keys");
    ASSERT_TRUE(keys.Ok());
    TMidiInFixtureDevice fixture("Library Fixture");

    struct TCase {
        const char *portAudio, *rtMidi, *jack;
        bool soundFromJack, midiFromJack;
        std::vector<std::string> named;    // in the message
        std::vector<std::string> notNamed; // not in it
    };
    const TCase cases[] = {
        {nullptr, nullptr, nullptr, true, true, {}, {"Zorvex"}},
        {MissingPortAudio, nullptr, nullptr, false, true,
         {std::string("\"") + MissingPortAudio + "\" (", "no sound device but the \"Null output\"",
          "package libportaudio2 (sudo apt install libportaudio2)"},
         {"librtmidi6", "libjack-jackd2-0", "MIDI"}},
        {nullptr, MissingRtMidi, nullptr, true, false,
         {MissingRtMidi, "librtmidi6", "no MIDI device"},
         {"libportaudio2", "libjack-jackd2-0", "JACK MIDI", "sound device"}},
        {nullptr, nullptr, MissingJack, true, false,
         {MissingJack, "libjack-jackd2-0", "no JACK MIDI device"},
         {"libportaudio2", "librtmidi6", "sound device"}},
        // Without RtMidi the JACK sources are not asked for: no word of libjack.
        {MissingPortAudio, MissingRtMidi, MissingJack, false, false,
         {MissingPortAudio, MissingRtMidi, "Without them",
          "no sound device but the \"Null output\" and no MIDI device",
          "packages libportaudio2 and librtmidi6 (sudo apt install libportaudio2 librtmidi6)"},
         {"libjack", "JACK MIDI"}},
        // A library without one of the entry points is not used at all.
        {"libm.so.6", nullptr, nullptr, false, true,
         {"\"libm.so.6\" (it lacks the entry point Pa_Initialize)", "libportaudio2"}, {"librtmidi6"}},
    };
    for (const TCase &c : cases) {
        const std::string label = std::string(c.portAudio ? c.portAudio : "-") + " " +
                                  (c.rtMidi ? c.rtMidi : "-") + " " + (c.jack ? c.jack : "-");
        DeviceLibrariesUseSonamesForTest(c.portAudio, c.rtMidi, c.jack);
        // What start-up's device workers do.
        const std::vector<std::string> sound = ListedSoundDevices();
        const bool held = TPortAudioSession().Held();
        const std::vector<std::string> midi = ListedMidiDevices();

        EXPECT_EQ(FindPortAudioJackDevice().has_value(), c.soundFromJack) << label;
        EXPECT_EQ(held, c.soundFromJack) << label;
        EXPECT_TRUE(Contains(sound, "Null output")) << label;
        EXPECT_EQ(sound.size(), c.soundFromJack ? sound.size() : 2u) << label << ": only the driver and the Null output";
        EXPECT_EQ(Contains(midi, keys.PortName()), c.midiFromJack) << label;
        EXPECT_TRUE(Contains(midi, "Library Fixture")) << label;

        const std::string problem = DeviceLibrariesProblem();
        for (const std::string &part : c.named)
            EXPECT_NE(problem.find(part), std::string::npos) << label << ": \"" << part << "\" in:\n" << problem;
        for (const std::string &part : c.notNamed)
            EXPECT_EQ(problem.find(part), std::string::npos) << label << ": \"" << part << "\" in:\n" << problem;
        if (!c.named.empty()) {
            EXPECT_EQ(Count(problem, "restart Zorvex."), 1u) << problem;
        }
    }
}

TEST_F(DeviceLibrariesTest, WithoutTheLibrariesTheNullOutputStillPlays)
{
    DeviceLibrariesUseSonamesForTest(MissingPortAudio, MissingRtMidi, MissingJack);
    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&DSoundNullOutputGuid, &ds, nullptr), DS_OK);
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 4000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(buffer->Stop(), DS_OK);
    buffer->Release();
    ds->Release();
    // A MIDI device that cannot be reached answers as before the change.
    HMIDIIN handle = nullptr;
    EXPECT_EQ(midiInOpen(&handle, midiInGetNumDevs() + 5, [](HMIDIIN, unsigned, uintptr_t, uintptr_t, uintptr_t) {},
                         0, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
}
