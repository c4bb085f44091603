#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "engine/QORIIRfilter.h"

// The cut-off knob sweeps on the user-interface thread (switching off and on too)
// while the output thread filters: no race, and the filter ends on the last setting.
TEST(TIIRFilterThreaded, KnobSweepsWhileTheOutputFilters)
{
    TIIRFilter filter;
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int i = 0; !stop.load(); ++i) {
            filter.SetFilter(i % 3 != 0, i % 7 == 0 ? -1.0f : 100.0f + static_cast<float>(i % 200) * 100.0f);
            std::this_thread::yield();
        }
        filter.SetFilter(false, 5000.0f);
    });
    std::vector<int16_t> block(2 * 441);
    for (int call = 0; call < 400; ++call) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(9000 * std::sin(0.3 * static_cast<double>(call * 441 + i / 2)));
        filter.Process(block.data(), static_cast<int32_t>(block.size() * 2));
    }
    stop = true;
    ui.join();
    EXPECT_FALSE(filter.IsLowPass());
    EXPECT_EQ(filter.CutOff(), 5000.0f);
}
