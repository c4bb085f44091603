// Complex FFT in single precision for the equalizer, on split arrays (real parts and
// imaginary parts apart) so the butterflies run as vector loops.
//
// Directions: 1 forward (kernel e^(-2 pi i jk/N)) without scaling; -2 forward then
// scaled by 1/N; -1 inverse (kernel e^(+2 pi i jk/N)) scaled by 1/N.
#pragma once

#include "engine/AllocateUnit.h"

#include <cstdint>
#include <memory>

struct TFFTTables {
    int32_t Log2N = 0;
    int32_t N = 0;
    float InvN = 0.0f;
    std::unique_ptr<TFixedArray<int32_t>> BitReverse; // N indices
    // For each stage of half-size h (N/2, N/4, ... 1), h twiddles cos(2 pi j/(2h)) and
    // -sin(2 pi j/(2h)), stage after stage.
    std::unique_ptr<TFixedArray<float>> TwiddleRe;
    std::unique_ptr<TFixedArray<float>> TwiddleIm;
};

// Fills the tables for N = 2^Log2N; false (tables untouched) for Log2N outside 1..20.
bool FFTCreateTables(TFFTTables &Tables, int32_t Log2N);
void FFTFreeTables(TFFTTables &Tables);

// Transforms N values in place. Runs on the audio thread: no allocation.
void FFTTransform(const TFFTTables &Tables, float *Re, float *Im, int32_t Direction);

// The fast-convolution pair, which skips both reorderings: the forward transform
// leaving its result in bit-reversed order (index i holds bin BitReverse[i]), and the
// inverse transform taking bit-reversed input to natural order, without scaling. A
// product of two scrambled spectra is scrambled alike, so convolving needs neither
// permutation. Both run on the audio thread.
void FFTForwardScrambled(const TFFTTables &Tables, float *Re, float *Im);
void FFTInverseScrambled(const TFFTTables &Tables, float *Re, float *Im);

// (ARe, AIm) := (ARe, AIm) x (BRe, BIm), N values.
void FFTComplexMultiply(float *ARe, float *AIm, const float *BRe, const float *BIm, int32_t N);
