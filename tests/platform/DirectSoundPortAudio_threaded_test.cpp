// The DirectSound stand-in on a real PortAudio device: PortAudio's JACK host on a JACK
// server of the test's own, with a recorder client reading what the buffer played.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectSound.h"
#include "tests/platform/PortAudioJack.h"
#include "tests/support/TestSupport.h"

namespace {

// What the recorder heard on a channel, as the 16-bit sample our output wrote.
int16_t Sample(const zorvex::test::TestJackRecorder &rec, int c, int64_t i)
{
    return static_cast<int16_t>(std::lrint(rec.Samples(c)[i] * 32768.0));
}

// PortAudio's JACK device on a JACK server of the test's own.
class DirectSoundPortAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZORVEX_SKIP_WITHOUT_JACK();
        ASSERT_TRUE(server.start(44100, 256));
        const auto jack = zorvex::test::FindPortAudioJackDevice();
        ASSERT_TRUE(jack) << "PortAudio lists no JACK device";
        ASSERT_EQ(DirectSoundCreate(&*jack, &ds, nullptr), DS_OK);
    }
    zorvex::test::TestJackServer server;
    IDirectSound *ds = nullptr;
};

TEST_F(DirectSoundPortAudio, ALoopingBufferPlaysThroughAPortAudioDevice)
{
    const uint32_t frames = 4000;
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, frames * 4);
    ASSERT_NE(buffer, nullptr);
    // The buffer holds a ramp of 4000 frames: played looping, every frame follows the one
    // before (mod 4000).
    void *p1, *p2;
    uint32_t b1, b2;
    ASSERT_EQ(buffer->Lock(0, frames * 4, &p1, &b1, &p2, &b2, 0), DS_OK);
    auto *s = static_cast<int16_t *>(p1);
    for (uint32_t f = 0; f < frames; ++f) {
        s[2 * f] = static_cast<int16_t>(f + 1);
        s[2 * f + 1] = static_cast<int16_t>(-static_cast<int>(f + 1));
    }
    buffer->Unlock(p1, b1, p2, b2);

    const int64_t want = 172 * 256; // whole JACK cycles, about a second
    zorvex::test::TestJackRecorder rec(want);
    ASSERT_NE(rec.Client(), nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(rec.ConnectPlayer());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.Count() < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(rec.Count(), want);
    uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_LT(play, frames * 4);
    buffer->Stop();
    buffer->Release();
    ds->Release();

    // Each connection takes effect at a cycle boundary of its own.
    int64_t first[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        while (first[c] < want && Sample(rec, c, first[c]) == 0)
            ++first[c];
        ASSERT_LT(first[c], want / 2);
    }
    for (int64_t i = first[0] + 1; i < want; ++i) {
        const int prev = Sample(rec, 0, i - 1), cur = Sample(rec, 0, i);
        ASSERT_EQ(cur, prev % static_cast<int>(frames) + 1) << "frame " << i;
        if (i >= first[1]) {
            ASSERT_EQ(Sample(rec, 1, i), -cur) << "frame " << i;
        }
    }
}

// True once the buffer's play cursor moves within a few seconds.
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

// The JACK server dies under a playing buffer (as when it crashes or is killed): the
// buffer says its device is lost, stopping and releasing it return at once, and once the
// server is back the same device plays again.
TEST_F(DirectSoundPortAudio, AJackServerThatDiesUnderABufferLetsItStopAndPlayAgainWhenBack)
{
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 44100 * 4);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(CursorMoves(buffer));

    server.crash();
    uint32_t status = 0;
    zorvex::test::eventually(10, [&] { return buffer->GetStatus(&status) == DS_OK && (status & DSBSTATUS_BUFFERLOST); });
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST) << "a buffer whose device went away still looks playing";
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t b1 = 0, b2 = 0;
    EXPECT_EQ(buffer->Lock(0, 4, &p1, &b1, &p2, &b2, 0), DSERR_BUFFERLOST);
    ASSERT_TRUE(zorvex::test::returnsWithin(10, [buffer] { buffer->Stop(); }))
        << "stopping a buffer whose JACK server died hangs";
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER) << "played with no server";

    ASSERT_TRUE(server.start(44100, 256));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(CursorMoves(buffer)) << "the device did not play again once its server was back";
    buffer->GetStatus(&status);
    EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_BUFFERLOST), DSBSTATUS_PLAYING);

    server.crash();
    // Released while lost, as when the program closes its output after the server died.
    EXPECT_TRUE(zorvex::test::returnsWithin(10, [buffer, this] {
        buffer->Release();
        ds->Release();
    })) << "releasing a buffer whose JACK server died hangs";
}

} // namespace
