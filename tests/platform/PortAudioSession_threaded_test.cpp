// Start-up holds PortAudio from its device-list worker until the outputs are open. Ending
// that hold must not end PortAudio under an output that opened meanwhile. The MIDI devices
// are listed on a thread of their own meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectSound.h"
#include "platform/MidiIn.h"
#include "platform/PortAudioSession.h"
#include "tests/app/JackMidiSender.h"
#include "tests/platform/PortAudioJack.h"
#include "tests/support/DeviceLists.h"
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

// The sound devices (PortAudio over ALSA and JACK) and the MIDI devices (the ALSA
// sequencer and JACK) may be listed on two threads at once: each list is the one made alone.
// With a JACK server (not under ThreadSanitizer: libjack is not instrumented) both lists
// hold a JACK device; without one both threads' connections fail side by side.
TEST(DeviceLists, SoundAndMidiListedAtOnceAreTheListsMadeOneAfterTheOther)
{
    std::optional<zorvex::test::TestJackServer> server;
    std::unique_ptr<zorvex::test::JackMidiSender> keys;
#if !defined(__SANITIZE_THREAD__)
    if (zorvex::test::haveTool("jackd")) {
        server.emplace();
        ASSERT_TRUE(server->start(44100, 256));
        keys = std::make_unique<zorvex::test::JackMidiSender>("zorvex-keys");
        ASSERT_TRUE(keys->Ok());
    }
#endif
    TMidiInFixtureDevice fixture{"Side By Side"};
    std::vector<std::string> soundAlone, midiAlone;
    std::thread([&] {
        TPortAudioSession hold;
        soundAlone = zorvex::test::ListedSoundDevices();
    }).join();
    midiInPrefetchDevices();
    midiAlone = zorvex::test::ListedMidiDevices();

    std::vector<std::string> sound;
    std::atomic<int> ready{0};
    auto together = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread soundThread([&] {
        together();
        TPortAudioSession hold;
        sound = zorvex::test::ListedSoundDevices();
    });
    std::thread midiThread([&] {
        together();
        midiInPrefetchDevices();
    });
    soundThread.join();
    midiThread.join();
    EXPECT_EQ(sound, soundAlone);
    EXPECT_EQ(zorvex::test::ListedMidiDevices(), midiAlone);
    if (keys) {
        EXPECT_NE(std::find(midiAlone.begin(), midiAlone.end(), keys->PortName()), midiAlone.end());
        bool jackSound = false;
        for (const std::string &d : sound)
            jackSound |= d.find("JACK") != std::string::npos;
        EXPECT_TRUE(jackSound) << "PortAudio lists no JACK device";
    }
}
