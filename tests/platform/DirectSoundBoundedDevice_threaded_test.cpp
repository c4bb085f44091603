// The DirectSound stand-in against devices that do not answer in time: a PortAudio
// stream whose stop cannot take PortAudio's calls (another thread is stuck inside
// PortAudio), and a JACK device whose server is stopped (SIGSTOP) or runs at another
// rate. The caller always gets its answer within the bound; what a backend still uses
// stays alive for it; the worker left behind is handed to the stranded list and ends
// once the device answers.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <signal.h>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectSound.h"
#include "platform/JackServer.h"
#include "platform/PortAudioSession.h"
#include "tests/platform/PortAudioJack.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The workers handed over by the stand-in (kept to the end, as the program's list).
// A plain array: nothing frees it at exit, so the leak checker sees what it holds.
std::mutex gStrandedLock;
std::atomic<bool> *gStranded[16];
size_t gStrandedCount = 0;

void NoteStranded(const char *, std::atomic<bool> *Ended)
{
    std::lock_guard<std::mutex> lock(gStrandedLock);
    if (gStrandedCount < 16)
        gStranded[gStrandedCount++] = Ended;
}

size_t StrandedCount()
{
    std::lock_guard<std::mutex> lock(gStrandedLock);
    return gStrandedCount;
}

bool AllStrandedEnded()
{
    std::lock_guard<std::mutex> lock(gStrandedLock);
    for (size_t i = 0; i < gStrandedCount; ++i)
        if (!gStranded[i]->load())
            return false;
    return true;
}

// How long a call took.
template <typename TCall> std::chrono::milliseconds Timed(TCall call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The device whose description is Name, if listed.
std::optional<TGuid> FindDevice(const std::string &Name)
{
    struct TLook {
        std::string Name;
        std::optional<TGuid> Found;
    } look{Name, {}};
    DirectSoundEnumerateA(
        [](const TGuid *guid, const char *description, const char *, void *context) {
            auto *l = static_cast<TLook *>(context);
            if (guid && description == l->Name)
                l->Found = *guid;
            return true;
        },
        &look);
    return look.Found;
}

bool CursorMoves(IDirectSoundBuffer *buffer)
{
    uint32_t before = 0;
    buffer->GetCurrentPosition(&before, nullptr);
    return zorvex::test::eventually(10, [&] {
        uint32_t now = 0;
        buffer->GetCurrentPosition(&now, nullptr);
        return now != before;
    });
}

class DirectSoundBoundedDevice : public ::testing::Test {
protected:
    void SetUp() override { DSoundSetStrandHook(NoteStranded); }
    void TearDown() override { DSoundSetStrandHook(nullptr); }
};

// ALSA's null device (a PCM that plays into nothing and needs no sound card) through
// PortAudio's ALSA host: a real PortAudio stream whose callback advances the buffer's
// ring on PortAudio's thread. Another thread holds PortAudio's calls for 3 s (as one
// stuck in a device would): the stop returns within its bound, and the stream, which
// cannot be closed meanwhile, goes on reading its ring after the buffer and the device
// object are gone. Under AddressSanitizer a freed ring is a use after free in the
// callback.
TEST_F(DirectSoundBoundedDevice, AStopThatCannotTakePortAudioKeepsTheStreamsRingUntilTheStreamIsClosed)
{
    zorvex::test::TempDir dir;
    const auto conf = dir.path() / "asound.conf";
    zorvex::test::writeFile(conf, "</usr/share/alsa/alsa.conf>\npcm.zorvexnull { type null }\n");
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    const auto device = FindDevice("ALSA: zorvexnull");
    if (!device)
        GTEST_SKIP() << "PortAudio has no ALSA host, or alsa-lib has no null plug-in";
    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&*device, &ds, nullptr), DS_OK);
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 4410 * 4);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(CursorMoves(buffer)) << "the null device does not play";

    std::atomic<bool> held{false}, letGo{false};
    std::thread holder([&] {
        TPortAudioLock lock;
        held = lock.Held();
        while (!letGo.load())
            std::this_thread::sleep_for(5ms);
    });
    ASSERT_TRUE(zorvex::test::eventually(10, [&] { return held.load(); }));
    const auto took = Timed([&] { buffer->Stop(); });
    EXPECT_LT(took, 2500ms) << "the stop waited for PortAudio past its bound";
    EXPECT_EQ(StrandedCount(), 1u) << "the stop's worker was not handed to the stranded list";
    buffer->Release();
    ds->Release();
    // The stream still runs on a ring nobody else holds now.
    std::this_thread::sleep_for(3s - took);
    letGo = true;
    holder.join();
    EXPECT_TRUE(zorvex::test::eventually(20, [] { return AllStrandedEnded(); }))
        << "the stop's worker did not end once PortAudio was free";
    ::unsetenv("ALSA_CONFIG_PATH");
}

// PortAudio's JACK device (played through a client of ours) on a JACK server that is
// stopped: the play answers within its bound instead of waiting for the server, the
// opening worker is handed over, and once the server goes on the worker closes the client
// it opened late (no port of ours is left) and ends; the buffer then plays again.
TEST_F(DirectSoundBoundedDevice, PlayingOnAStoppedJackServerAnswersWithinItsBoundAndLeavesNoClientBehind)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    const auto jack = zorvex::test::FindPortAudioJackDevice();
    ASSERT_TRUE(jack) << "PortAudio lists no JACK device";
    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&*jack, &ds, nullptr), DS_OK);
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 4410 * 4);
    ASSERT_NE(buffer, nullptr);

    const size_t strandedBefore = StrandedCount();
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    HRESULT played = DS_OK;
    const auto took = Timed([&] { played = buffer->Play(0, 0, DSBPLAY_LOOPING); });
    ::kill(server.pid(), SIGCONT);
    EXPECT_NE(played, DS_OK);
    EXPECT_LT(took, 3000ms) << "the play waited for the stopped server";
    EXPECT_EQ(StrandedCount(), strandedBefore + 1) << "the opening worker was not handed over";

    EXPECT_TRUE(zorvex::test::eventually(20, [] { return AllStrandedEnded(); }))
        << "the opening worker did not end once the server went on";
    jack_status_t status;
    jack_client_t *look = jack_client_open("zorvex-look", JackNoStartServer, &status);
    ASSERT_NE(look, nullptr);
    const char **ours = jack_get_ports(look, "^Zorvex[^:]*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    EXPECT_EQ(ours, nullptr) << "the late client was left on the server: " << ours[0];
    if (ours)
        jack_free(ours);
    jack_client_close(look);

    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(CursorMoves(buffer));
    buffer->Release();
    ds->Release();
}

// A JACK server at 48000 Hz: the play is refused as a format the device does not take,
// and the server's rate is known for the message.
TEST_F(DirectSoundBoundedDevice, AJackServerAtAnotherRateRefusesTheFormatAndTellsItsRate)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(48000, 256));
    const auto jack = zorvex::test::FindPortAudioJackDevice();
    ASSERT_TRUE(jack) << "PortAudio lists no JACK device";
    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&*jack, &ds, nullptr), DS_OK);
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 4410 * 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BADFORMAT);
    EXPECT_EQ(LastJackServerRate(), 48000u);
    buffer->Release();
    ds->Release();
}

// A JACK device known by its name alone (the settings name it, and PortAudio listed its
// devices while no server ran): it is listed and made at once, plays nothing while the
// server is away, and plays, connected to the device's ports, once the server comes.
TEST_F(DirectSoundBoundedDevice, AJackDeviceNamedBeforeItsServerRunsPlaysOnceTheServerComes)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    server.crash(); // its name stays the one JACK_DEFAULT_SERVER gives our clients
    TGuid other;
    EXPECT_FALSE(DSoundJackDevice("ALSA: default", other));
    TGuid device;
    ASSERT_TRUE(DSoundJackDevice("JACK Audio Connection Kit: system", device));
    EXPECT_EQ(FindDevice("JACK Audio Connection Kit: system"), device) << "the device is not listed";
    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&device, &ds, nullptr), DS_OK);
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 4410 * 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER) << "played with no server";

    ASSERT_TRUE(server.start(44100, 256));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(CursorMoves(buffer));
    jack_status_t status;
    jack_client_t *look = jack_client_open("zorvex-look", JackNoStartServer, &status);
    ASSERT_NE(look, nullptr);
    const char **ours = jack_get_ports(look, "^Zorvex[^:]*:out_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_NE(ours, nullptr);
    jack_port_t *port = jack_port_by_name(look, ours[0]);
    EXPECT_TRUE(port && jack_port_connected_to(port, "system:playback_1")) << ours[0] << " is not connected";
    jack_free(ours);
    jack_client_close(look);
    buffer->Release();
    ds->Release();
}

} // namespace
