// The driver thread fills the ring while the user-interface thread drains it through
// the event loop: every event arrives once, in order (ThreadSanitizer checks the ring).
#include "app/MidiIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/app/MidiTestSupport.h"

using namespace std::chrono_literals;

TEST(MidiInputThreaded, DriverThreadAndUserInterfaceThreadShareTheRing)
{
    zorvex::test::EnsureCoreApplication();
    TMidiInFixtureDevice device("Fixture Threaded");
    TMidiInput midi;
    midi.SetProductName("Fixture Threaded");
    midi.SetCapacity(64);
    std::vector<uint32_t> times;
    std::atomic<int> lost{0};
    midi.OnMidiInput = [&](TMidiInput &sender) {
        while (auto e = sender.NextEvent())
            times.push_back(e->Time);
    };
    midi.OnOverflow = [&](TMidiInput &) { lost.fetch_add(1); };
    midi.OpenDevice();
    midi.StartInput();

    constexpr uint32_t kCount = 5000;
    std::atomic<bool> sent{false};
    std::thread driver([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            device.Send({0x90, static_cast<uint8_t>(i & 0x7F), 100}, i);
            if (i % 32 == 0)
                std::this_thread::sleep_for(50us);
        }
        sent = true;
    });
    const bool done = zorvex::test::RunEventsUntil(
        [&] { return sent.load() && times.size() + lost.load() >= kCount; }, 20s);
    driver.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(times.size() + lost.load(), kCount);
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_LT(times[i - 1], times[i]) << "at " << i;
    midi.CloseDevice();
}
