// The driver thread fills the ring while the user-interface thread drains it through
// the event loop: every event arrives exactly once, in order (ThreadSanitizer checks
// the ring).
#include "app/MidiIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    std::atomic<uint32_t> received{0};
    std::atomic<int> lost{0};
    midi.OnMidiInput = [&](TMidiInput &sender) {
        while (auto e = sender.NextEvent())
            times.push_back(e->Time);
        received.store(static_cast<uint32_t>(times.size()));
    };
    midi.OnOverflow = [&](TMidiInput &) { lost.fetch_add(1); };
    midi.OpenDevice();
    midi.StartInput();

    // The driver keeps the ring from filling (it never holds more than 48 of its 64
    // places), so nothing may be lost: a lost event is a fault of the ring.
    constexpr uint32_t kCount = 5000;
    constexpr uint32_t kInFlight = 48;
    std::atomic<bool> sent{false};
    std::atomic<bool> stalled{false};
    std::thread driver([&] {
        for (uint32_t i = 0; i < kCount && !stalled.load(); ++i) {
            const auto limit = std::chrono::steady_clock::now() + 10s;
            while (i - received.load() >= kInFlight) {
                if (std::chrono::steady_clock::now() > limit) {
                    stalled = true; // the user-interface thread stopped draining
                    break;
                }
                std::this_thread::sleep_for(50us);
            }
            device.Send({0x90, static_cast<uint8_t>(i & 0x7F), 100}, i);
        }
        sent = true;
    });
    const bool done =
        zorvex::test::RunEventsUntil([&] { return sent.load() && times.size() + lost.load() >= kCount; }, 30s);
    driver.join();
    EXPECT_FALSE(stalled.load()) << "the ring was not drained";
    EXPECT_TRUE(done);
    EXPECT_EQ(lost.load(), 0) << "events were lost";
    ASSERT_EQ(times.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(times[i], i) << "event " << i << " lost, doubled or out of order";
    midi.CloseDevice();
}
