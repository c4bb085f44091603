#include "engine/FFTUnit.h"

#include <cmath>
#include <utility>

bool FFTCreateTables(TFFTTables &Tables, int32_t Log2N)
{
    if (Log2N < 1 || Log2N > 20)
        return false;
    const int32_t n = 1 << Log2N;
    auto bitReverse = std::make_unique<TFixedArray<int32_t>>(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < Log2N; ++b)
            r |= ((i >> b) & 1) << (Log2N - 1 - b);
        (*bitReverse)[i] = r;
    }
    // Stage h holds h twiddles; all stages together N - 1.
    auto twRe = std::make_unique<TFixedArray<float>>(n);
    auto twIm = std::make_unique<TFixedArray<float>>(n);
    const double pi = 3.14159265358979323846;
    int32_t at = 0;
    for (int32_t h = n / 2; h >= 1; h /= 2)
        for (int32_t j = 0; j < h; ++j, ++at) {
            const double a = pi * j / h;
            (*twRe)[at] = static_cast<float>(std::cos(a));
            (*twIm)[at] = static_cast<float>(-std::sin(a));
        }
    Tables.Log2N = Log2N;
    Tables.N = n;
    Tables.InvN = 1.0f / static_cast<float>(n);
    Tables.BitReverse = std::move(bitReverse);
    Tables.TwiddleRe = std::move(twRe);
    Tables.TwiddleIm = std::move(twIm);
    return true;
}

void FFTFreeTables(TFFTTables &Tables)
{
    Tables = TFFTTables();
}

namespace {

// Radix-2 decimation in frequency, natural order in, bit-reversed order out. Each
// stage's inner loop walks contiguous values, which the compiler turns into vector code.
void ForwardButterflies(const TFFTTables &t, float *__restrict re, float *__restrict im)
{
    const int32_t n = t.N;
    const float *twRe = t.TwiddleRe->Data();
    const float *twIm = t.TwiddleIm->Data();
    int32_t h = n / 2;
    for (; h >= 4; h /= 2) {
        for (int32_t g = 0; g < n; g += 2 * h) {
            float *__restrict r0 = re + g, *__restrict r1 = re + g + h;
            float *__restrict i0 = im + g, *__restrict i1 = im + g + h;
            for (int32_t j = 0; j < h; ++j) {
                const float ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
                r0[j] = ar + br;
                i0[j] = ai + bi;
                const float dr = ar - br, di = ai - bi;
                r1[j] = dr * twRe[j] - di * twIm[j];
                i1[j] = dr * twIm[j] + di * twRe[j];
            }
        }
        twRe += h;
        twIm += h;
    }
    // The last two stages (h = 2: twiddles 1 and -i; h = 1: twiddle 1) as one radix-4 pass.
    for (int32_t g = 0; g < n; g += 4) {
        const float r0 = re[g], r1 = re[g + 1], r2 = re[g + 2], r3 = re[g + 3];
        const float i0 = im[g], i1 = im[g + 1], i2 = im[g + 2], i3 = im[g + 3];
        const float ar = r0 + r2, ai = i0 + i2, br = r1 + r3, bi = i1 + i3;
        const float cr = r0 - r2, ci = i0 - i2, dr = i1 - i3, di = r3 - r1; // (r1 - r3, i1 - i3) x -i
        re[g] = ar + br;
        im[g] = ai + bi;
        re[g + 1] = ar - br;
        im[g + 1] = ai - bi;
        re[g + 2] = cr + dr;
        im[g + 2] = ci + di;
        re[g + 3] = cr - dr;
        im[g + 3] = ci - di;
    }
}

void BitReversePermute(const TFFTTables &t, float *re, float *im)
{
    const int32_t *rev = t.BitReverse->Data();
    for (int32_t i = 0; i < t.N; ++i) {
        const int32_t r = rev[i];
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
}

void Scale(float *re, float *im, int32_t n, float s)
{
    for (int32_t i = 0; i < n; ++i) {
        re[i] *= s;
        im[i] *= s;
    }
}

} // namespace

void FFTTransform(const TFFTTables &Tables, float *Re, float *Im, int32_t Direction)
{
    if (Tables.N < 4) { // the butterflies above need at least one radix-4 group
        if (Tables.N == 2) {
            const float r = Re[0], i = Im[0];
            Re[0] = r + Re[1];
            Im[0] = i + Im[1];
            Re[1] = r - Re[1];
            Im[1] = i - Im[1];
        }
    } else if (Direction == -1) {
        // The inverse is the forward transform with real and imaginary parts swapped.
        ForwardButterflies(Tables, Im, Re);
    } else {
        ForwardButterflies(Tables, Re, Im);
    }
    if (Tables.N >= 4)
        BitReversePermute(Tables, Re, Im);
    if (Direction == -1 || Direction == -2)
        Scale(Re, Im, Tables.N, Tables.InvN);
}

void FFTComplexMultiply(float *ARe, float *AIm, const float *BRe, const float *BIm, int32_t N)
{
    for (int32_t i = 0; i < N; ++i) {
        const float r = ARe[i] * BRe[i] - AIm[i] * BIm[i];
        const float m = ARe[i] * BIm[i] + AIm[i] * BRe[i];
        ARe[i] = r;
        AIm[i] = m;
    }
}
