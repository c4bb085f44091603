/*
 * Equalises the sample stream in three bands through an FFT filter engine set up for 16-bit stereo
 * at 44100 Hz with a Hann window. Each setter stores a gain in dB and raises a flag; Process hands
 * each flagged band's gain to the engine before filtering.
 */
#include "engine/QORFFTfilter.h"

namespace {

constexpr int32_t kBlockLength = 512;
constexpr int32_t kQueueSamples = 65536;

} // namespace

TFFTFilter::TFFTFilter()
{
    WaveFormatInit(FFormat, 16, 2, 44100); // the program's one sample stream
    FEngine = std::make_unique<TFFTFilterEngine>(FFormat, kBlockLength, kQueueSamples);
    FEngine->SetWindow(TFFTFilterEngine::WindowHann);
}

TFFTFilter::~TFFTFilter() = default;

void TFFTFilter::SetLow(double Db)
{
    // The gain is stored before the flag is raised with release, so that Process, whose acquire
    // exchange finds the flag, also reads this gain.
    FLowGain.store(Db, std::memory_order_relaxed);
    FLowDirty.store(true, std::memory_order_release);
}

void TFFTFilter::SetMid(double Db)
{
    FMidGain.store(Db, std::memory_order_relaxed);
    FMidDirty.store(true, std::memory_order_release);
}

void TFFTFilter::SetHigh(double Db)
{
    FHighGain.store(Db, std::memory_order_relaxed);
    FHighDirty.store(true, std::memory_order_release);
}

// Each exchange clears its flag as it reads it; a gain set again after that raises the flag anew
// and is applied on the next call.
bool TFFTFilter::Process(int16_t *Buffer, int32_t Bytes)
{
    // Low first, then mid, then high: a bin two bands share takes the later one's gain.
    if (FLowDirty.exchange(false, std::memory_order_acquire))
        FEngine->SetBandHz(LowFrom, LowTo, static_cast<float>(FLowGain.load(std::memory_order_relaxed)));
    if (FMidDirty.exchange(false, std::memory_order_acquire))
        FEngine->SetBandHz(MidFrom, MidTo, static_cast<float>(FMidGain.load(std::memory_order_relaxed)));
    if (FHighDirty.exchange(false, std::memory_order_acquire))
        FEngine->SetBandHz(HighFrom, HighTo, static_cast<float>(FHighGain.load(std::memory_order_relaxed)));
    return FEngine->Filter(Buffer, Bytes);
}
