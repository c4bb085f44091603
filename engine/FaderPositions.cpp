/*
 * Keeps the process-wide fader source in an atomic pointer; any thread reads through it, getting 0
 * without a source or for an out-of-range index.
 */
#include "engine/FaderPositions.h"

namespace {
std::atomic<TFaderPositions *> g_faderPositions{nullptr};
}

void SetFaderPositions(TFaderPositions *source) noexcept
{
    g_faderPositions.store(source, std::memory_order_release);
}

int FaderPosition(int index) noexcept
{
    TFaderPositions *source = g_faderPositions.load(std::memory_order_acquire);
    if (!source || index < 0 || index >= siSliderCount)
        return 0;
    return source->GetSliderPosition(index);
}
