#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "engine/QORFFTfilter.h"

// The knobs move on the user-interface thread while the output thread filters: no
// race, and the music keeps coming out.
TEST(TFFTFilterThreaded, KnobsMoveWhileTheOutputFilters)
{
    TFFTFilter eq;
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int i = 0; !stop.load(); ++i) {
            eq.SetLow(-20 + i % 30);
            eq.SetMid(-(i % 25));
            eq.SetHigh(i % 12);
            std::this_thread::yield();
        }
    });
    std::vector<int16_t> block(2 * 441);
    for (int call = 0; call < 400; ++call) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(5000 * std::sin(0.05 * static_cast<double>(call * 441 + i / 2)));
        eq.Process(block.data(), static_cast<int32_t>(block.size() * 2));
    }
    stop = true;
    ui.join();
    // Music still comes out (the designs the knob changes made were all applied whole).
    EXPECT_NE(block, std::vector<int16_t>(block.size(), 0));
}
