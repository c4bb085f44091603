#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "engine/QORFFTfilter.h"

// The knobs move on the user-interface thread while the output thread filters: no
// race, the music keeps coming out, and no change clicks. The tone (351 Hz, 5000) stays
// below 16000 whatever the knobs say; a filtered tone of that level steps by at most
// 16000 * 0.05 from one frame to the next, and a fade between two of them adds at most
// their difference (up to 32000) times the fade's steepest step (about 0.024).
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
    std::vector<int16_t> out;
    for (int call = 0; call < 400; ++call) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(5000 * std::sin(0.05 * static_cast<double>(call * 441 + i / 2)));
        eq.Process(block.data(), static_cast<int32_t>(block.size() * 2));
        out.insert(out.end(), block.begin(), block.end());
    }
    stop = true;
    ui.join();
    // Music still comes out (the designs the knob changes made were all applied whole).
    EXPECT_NE(block, std::vector<int16_t>(block.size(), 0));
    const double steepest = 3.14159265358979323846 / 2 / (TFFTFilterEngine::FadeFrames + 1);
    const int bound = static_cast<int>(16000 * 0.05 + 32000 * steepest) + 2;
    for (size_t i = 0; i + 2 < out.size(); ++i) {
        ASSERT_LT(std::abs(int(out[i])), 16000) << "frame " << i / 2;
        ASSERT_LE(std::abs(out[i + 2] - out[i]), bound)
            << "frame " << i / 2 << (i % 2 ? " right" : " left") << ": from " << out[i] << " to " << out[i + 2];
    }
}
