// "xcore.dll": the audio-io entries. The program's outputs are its own (the DirectSound
// and ASIO stand-ins), so these only keep the small state their callers can ask about.
#include <atomic>
#include <cstdint>

#define XCORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int32_t> gOpenCount{0};
}

// Non-zero when the audio-io layer is ready; calls nest.
XCORE_EXPORT int32_t init_audio_io(void *)
{
    gOpenCount.fetch_add(1);
    return 1;
}

XCORE_EXPORT void deinit_audio_io()
{
    int32_t n = gOpenCount.load();
    while (n > 0 && !gOpenCount.compare_exchange_weak(n, n - 1)) {
    }
}

// The layer adds no buffering of its own: 0 ms, or -1 while it is not initialised.
XCORE_EXPORT int32_t get_latency()
{
    return gOpenCount.load() > 0 ? 0 : -1;
}

// There is no panel of its own: the outputs' settings are in the settings dialog.
// Answers 0 (nothing shown).
XCORE_EXPORT int32_t audio_control_panel(void *)
{
    return 0;
}
