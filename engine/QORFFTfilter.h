// The three-band equalizer (low, mid, high) each deck runs after its cut-off filter:
// a 257-tap linear-phase FIR filter redesigned from the band gains, applied by FFT
// overlap-add in blocks of 512 frames, with a constant delay of 512 + 128 frames. A gain
// change is heard from the next Process on: what is queued is filtered again with the
// new gains and faded into over 64 frames (see TFFTFilterEngine::Filter).
//
// Threading: SetLow/SetMid/SetHigh run on the user-interface thread and only publish a
// gain and a dirty flag (atomics); Process runs on the output thread, which applies
// the changed bands (redesign) and filters, one after the other: no lock is taken.
#pragma once

#include "engine/FFTFilterUnit.h"
#include "media/QORdsp_resampling.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TFFTFilter {
public:
    // Band edges in Hz.
    static constexpr float LowFrom = 0.0f, LowTo = 318.0f;
    static constexpr float MidFrom = 320.0f, MidTo = 4595.0f;
    static constexpr float HighFrom = 4597.0f, HighTo = 22050.0f;

    TFFTFilter();
    ~TFFTFilter();
    TFFTFilter(const TFFTFilter &) = delete;
    TFFTFilter &operator=(const TFFTFilter &) = delete;

    // Gains in dB; any thread, applied at the next Process.
    void SetLow(double Db);
    void SetMid(double Db);
    void SetHigh(double Db);
    double Low() const { return FLowGain.load(std::memory_order_relaxed); }
    double Mid() const { return FMidGain.load(std::memory_order_relaxed); }
    double High() const { return FHighGain.load(std::memory_order_relaxed); }

    // Filters 16-bit stereo audio in place; true when an output sample was clipped.
    // Runs on the audio thread: no allocation, no lock another thread holds.
    bool Process(int16_t *Buffer, int32_t Bytes);

    const TFFTFilterEngine &Engine() const { return *FEngine; }

private:
    std::atomic<double> FLowGain{0.0}, FMidGain{0.0}, FHighGain{0.0};
    std::atomic<bool> FLowDirty{false}, FMidDirty{false}, FHighDirty{false};
    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread reads the gains");
    TWaveFormatEx FFormat;
    std::unique_ptr<TFFTFilterEngine> FEngine;
};
