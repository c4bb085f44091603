// The audio thread reads fader positions while the user-interface thread binds,
// moves, unbinds and frees skinned sliders. Under ThreadSanitizer and AddressSanitizer
// this shows that the reader never touches a control.
#include "skin/QORActions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/skin/FakeSkinControls.h"

TEST(ActionsThreaded, AudioThreadReadsPublishedPositionsDuringSkinChanges)
{
    CreateActions({});
    std::atomic<bool> stop{false};
    std::atomic<long> outOfRange{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const int p = FaderPosition(siCrossfader);
            if (p < 0 || p > 127)
                outOfRange.fetch_add(1, std::memory_order_relaxed);
        }
    });
    TSliderAction &s = *SliderActions[siCrossfader];
    for (int round = 0; round < 200; ++round) {
        auto control = std::make_unique<zorvex::test::FakeSlider>();
        s.Bind(0, control.get());
        control->UserDrag(round % 128);
        s.SetPosition((round * 7) % 128);
        s.Unbind();
        control.reset(); // the skin frees its controls
    }
    stop = true;
    audio.join();
    EXPECT_EQ(outOfRange.load(), 0);
    FreeActions();
}
