// Start-up holds PortAudio from its device-list worker until the outputs are open. Ending
// that hold must not end PortAudio under an output that opened meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/DirectSound.h"
#include "platform/PortAudioSession.h"
#include "tests/platform/PortAudioJack.h"
#include "tests/support/TestSupport.h"

TEST(PortAudioSession, EndingTheHoldLeavesAnOutputOpenedUnderItPlaying)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libjack is not instrumented";
#endif
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    // Made on a worker, as start-up does; the join orders it before what follows.
    std::unique_ptr<TPortAudioSession> hold;
    std::thread([&hold] { hold = std::make_unique<TPortAudioSession>(); }).join();
    ASSERT_TRUE(hold->Held());
    const auto jack = zorvex::test::FindPortAudioJackDevice();
    ASSERT_TRUE(jack) << "PortAudio lists no JACK device";

    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&*jack, &ds, nullptr), DS_OK);
    // A second: the cursor cannot wrap to where it was.
    IDirectSoundBuffer *buffer = zorvex::test::MakeStereoBuffer(ds, 44100 * 4);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    hold.reset(); // start-up's "the outputs are open"

    uint32_t before = 0, after = 0;
    buffer->GetCurrentPosition(&before, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        buffer->GetCurrentPosition(&after, nullptr);
    } while (after == before && std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(after, before) << "the output stopped when the hold ended";
    buffer->Stop();
    buffer->Release();
    ds->Release();
}
