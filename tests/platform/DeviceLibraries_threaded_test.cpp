// The first use of a device library may come from several threads at once (the sound and
// MIDI workers of the start-up): it is loaded once and every thread gets the same table.
#include "platform/DeviceLibraries.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

TEST(DeviceLibrariesThreaded, FirstUseFromManyThreadsLoadsOnce)
{
    DeviceLibrariesUseSonamesForTest(nullptr, nullptr, nullptr); // loaded afresh below
    constexpr int Threads = 8;
    std::array<const void *, Threads> portAudio{}, rtMidi{}, jack{};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            portAudio[i] = PortAudioLibrary();
            rtMidi[i] = RtMidiLibrary();
            jack[i] = JackLibrary();
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < Threads; ++i) {
        EXPECT_NE(portAudio[i], nullptr);
        EXPECT_EQ(portAudio[i], portAudio[0]) << "thread " << i;
        EXPECT_EQ(rtMidi[i], rtMidi[0]) << "thread " << i;
        EXPECT_EQ(jack[i], jack[0]) << "thread " << i;
    }
    EXPECT_NE(rtMidi[0], nullptr);
    EXPECT_NE(jack[0], nullptr);
    EXPECT_EQ(DeviceLibrariesProblem(), "");
}
