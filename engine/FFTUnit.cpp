/*
 * Builds bit-reversal and twiddle tables once, then runs an in-place radix-2 complex FFT over
 * split real and imaginary arrays with them. The forward path is decimation in frequency, fusing
 * pairs of stages into vector passes of four butterflies; it leaves bins in bit-reversed order, so
 * FFTTransform permutes afterwards while the scrambled pair leaves that out. The inverse reuses
 * the same butterflies with the real and imaginary arrays swapped, so one twiddle table serves
 * both directions. Tables must be created before any transform, and the transforms allocate
 * nothing.
 */
#include "engine/FFTUnit.h"

#include <cmath>
#include <utility>
#include <xmmintrin.h>

bool FFTCreateTables(TFFTTables &Tables, int32_t Log2N)
{
    // Rejects sizes before touching Tables; every assignment to Tables comes at the end, so a
    // rejected call leaves earlier tables intact.
    if (Log2N < 1 || Log2N > 20)
        return false;
    const int32_t n = 1 << Log2N;
    auto bitReverse = std::make_unique<TFixedArray<int32_t>>(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        // r mirrors the Log2N low bits of i: for Log2N = 3, i = 1 (001) gives 4 (100) and i = 6
        // (110) gives 3 (011).
        for (int32_t b = 0; b < Log2N; ++b)
            r |= ((i >> b) & 1) << (Log2N - 1 - b);
        (*bitReverse)[i] = r;
    }
    // Stage h holds h twiddles; all stages together N - 1.
    auto twRe = std::make_unique<TFixedArray<float>>(n);
    auto twIm = std::make_unique<TFixedArray<float>>(n);
    const double pi = 3.14159265358979323846;
    int32_t at = 0;
    // Stages run from h = N/2 down to 1, each appending h twiddles e^(-i pi j/h); for N = 8, stage
    // 4 fills 0..3, stage 2 fills 4..5 and stage 1 fills 6, leaving index N - 1 unused.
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
    // Assigning a default value releases the three arrays and sets N to 0, so a transform on these
    // tables afterwards touches no data.
    Tables = TFFTTables();
}

namespace {

// (rr, ri) := (xr, xi) x (wr, wi), four complex values at once.
inline void CMul(__m128 xr, __m128 xi, __m128 wr, __m128 wi, __m128 &rr, __m128 &ri)
{
    rr = _mm_sub_ps(_mm_mul_ps(xr, wr), _mm_mul_ps(xi, wi));
    ri = _mm_add_ps(_mm_mul_ps(xr, wi), _mm_mul_ps(xi, wr));
}

// Twiddles of the radix-2 stage of half-size h: cos(pi j/h) and -sin(pi j/h).
inline const float *StageRe(const TFFTTables &t, int32_t h)
{
    // The stages before h take N/2 + N/4 + ... + 2h = N - 2h entries; for N = 512, stage 64 starts
    // at 384.
    return t.TwiddleRe->Data() + (t.N - 2 * h); // stages run N/2, N/4, ... in the table
}
inline const float *StageIm(const TFFTTables &t, int32_t h)
{
    return t.TwiddleIm->Data() + (t.N - 2 * h);
}

// Radix-2 decimation in frequency, natural order in, bit-reversed order out. Two
// stages at a time share one pass over the data (fewer loads and stores), four
// butterflies at a time in vector registers (every fused stage has at least four).
void ForwardButterflies(const TFFTTables &t, float *__restrict re, float *__restrict im)
{
    const int32_t n = t.N;
    int32_t h = n / 2;
    // Each pass does stages h and h/2 over groups of 2h values split into quarters of q. Stopping
    // below 8 keeps every quarter at four values or more for the vector loads; the loop ends at h
    // = 4 when Log2N is odd and at h = 2 when it is even. For N = 512, h runs 256, 64, 16 and ends
    // at 4.
    for (; h >= 8; h /= 4) { // stages h and h/2
        const int32_t q = h / 2;
        const float *aRe = StageRe(t, h), *aIm = StageIm(t, h);
        const float *bRe = aRe + q, *bIm = aIm + q;
        const float *cRe = StageRe(t, q), *cIm = StageIm(t, q);
        for (int32_t g = 0; g < n; g += 2 * h) {
            float *__restrict r0 = re + g, *__restrict r1 = r0 + q, *__restrict r2 = r1 + q, *__restrict r3 = r2 + q;
            float *__restrict i0 = im + g, *__restrict i1 = i0 + q, *__restrict i2 = i1 + q, *__restrict i3 = i2 + q;
            for (int32_t j = 0; j < q; j += 4) {
                const __m128 x0r = _mm_loadu_ps(r0 + j), x0i = _mm_loadu_ps(i0 + j);
                const __m128 x1r = _mm_loadu_ps(r1 + j), x1i = _mm_loadu_ps(i1 + j);
                const __m128 x2r = _mm_loadu_ps(r2 + j), x2i = _mm_loadu_ps(i2 + j);
                const __m128 x3r = _mm_loadu_ps(r3 + j), x3i = _mm_loadu_ps(i3 + j);
                const __m128 ar = _mm_loadu_ps(aRe + j), ai = _mm_loadu_ps(aIm + j);
                const __m128 br = _mm_loadu_ps(bRe + j), bi = _mm_loadu_ps(bIm + j);
                const __m128 cr = _mm_loadu_ps(cRe + j), ci = _mm_loadu_ps(cIm + j);
                // Stage h pairs quarters 0 and 2 with twiddle j, and quarters 1 and 3 with twiddle
                // j + q (the b pointers); stage q then pairs the results inside each half, all
                // with its own twiddle j.
                const __m128 t0r = _mm_add_ps(x0r, x2r), t0i = _mm_add_ps(x0i, x2i);
                const __m128 t1r = _mm_add_ps(x1r, x3r), t1i = _mm_add_ps(x1i, x3i);
                __m128 t2r, t2i, t3r, t3i, yr, yi;
                CMul(_mm_sub_ps(x0r, x2r), _mm_sub_ps(x0i, x2i), ar, ai, t2r, t2i);
                CMul(_mm_sub_ps(x1r, x3r), _mm_sub_ps(x1i, x3i), br, bi, t3r, t3i);
                _mm_storeu_ps(r0 + j, _mm_add_ps(t0r, t1r));
                _mm_storeu_ps(i0 + j, _mm_add_ps(t0i, t1i));
                CMul(_mm_sub_ps(t0r, t1r), _mm_sub_ps(t0i, t1i), cr, ci, yr, yi);
                _mm_storeu_ps(r1 + j, yr);
                _mm_storeu_ps(i1 + j, yi);
                _mm_storeu_ps(r2 + j, _mm_add_ps(t2r, t3r));
                _mm_storeu_ps(i2 + j, _mm_add_ps(t2i, t3i));
                CMul(_mm_sub_ps(t2r, t3r), _mm_sub_ps(t2i, t3i), cr, ci, yr, yi);
                _mm_storeu_ps(r3 + j, yr);
                _mm_storeu_ps(i3 + j, yi);
            }
        }
    }
    // Reached only for odd Log2N of at least 3: the one unpaired stage runs alone in scalar code,
    // so the final pass always starts at stage 2.
    if (h == 4) {
        const float *twRe = StageRe(t, 4), *twIm = StageIm(t, 4);
        for (int32_t g = 0; g < n; g += 8) {
            float *__restrict r0 = re + g, *__restrict r1 = re + g + 4;
            float *__restrict i0 = im + g, *__restrict i1 = im + g + 4;
            for (int32_t j = 0; j < 4; ++j) {
                const float ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
                r0[j] = ar + br;
                i0[j] = ai + bi;
                const float dr = ar - br, di = ai - bi;
                r1[j] = dr * twRe[j] - di * twIm[j];
                i1[j] = dr * twIm[j] + di * twRe[j];
            }
        }
    }
    // The last two stages (h = 2: twiddles 1 and -i; h = 1: twiddle 1) as one pass.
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

// Radix-2 decimation in time, bit-reversed order in, natural order out: the stages of
// ForwardButterflies in reverse order, each with the same twiddles.
void ForwardButterfliesFromScrambled(const TFFTTables &t, float *__restrict re, float *__restrict im)
{
    const int32_t n = t.N;
    // Stages 1 and 2 first, undoing the forward's last pass: pairs (0,1) and (2,3) with twiddle 1,
    // then (0,2) with 1 and (1,3) with -i.
    for (int32_t g = 0; g < n; g += 4) {
        const float r0 = re[g], r1 = re[g + 1], r2 = re[g + 2], r3 = re[g + 3];
        const float i0 = im[g], i1 = im[g + 1], i2 = im[g + 2], i3 = im[g + 3];
        const float ar = r0 + r1, ai = i0 + i1, br = r0 - r1, bi = i0 - i1;
        const float cr = r2 + r3, ci = i2 + i3, dr = i2 - i3, di = r3 - r2; // (r2 - r3, i2 - i3) x -i
        re[g] = ar + cr;
        im[g] = ai + ci;
        re[g + 2] = ar - cr;
        im[g + 2] = ai - ci;
        re[g + 1] = br + dr;
        im[g + 1] = bi + di;
        re[g + 3] = br - dr;
        im[g + 3] = bi - di;
    }
    int32_t h = 4;
    if ((t.Log2N & 1) && n >= 8) { // the forward pass did stage 4 alone
        const float *twRe = StageRe(t, 4), *twIm = StageIm(t, 4);
        for (int32_t g = 0; g < n; g += 8) {
            float *__restrict r0 = re + g, *__restrict r1 = re + g + 4;
            float *__restrict i0 = im + g, *__restrict i1 = im + g + 4;
            for (int32_t j = 0; j < 4; ++j) {
                const float br = r1[j] * twRe[j] - i1[j] * twIm[j];
                const float bi = r1[j] * twIm[j] + i1[j] * twRe[j];
                const float ar = r0[j], ai = i0[j];
                r0[j] = ar + br;
                i0[j] = ai + bi;
                r1[j] = ar - br;
                i1[j] = ai - bi;
            }
        }
        h = 8;
    }
    // The rest come in fused pairs; stage 4 was already taken for odd Log2N, so the remaining
    // count is even and h lands on N exactly. For N = 512 the pairs are (8, 16), (32, 64), (128,
    // 256).
    for (; h < n; h *= 4) { // stages q = h, then 2q
        const int32_t q = h;
        const float *cRe = StageRe(t, q), *cIm = StageIm(t, q);
        const float *aRe = StageRe(t, 2 * q), *aIm = StageIm(t, 2 * q);
        const float *bRe = aRe + q, *bIm = aIm + q;
        for (int32_t g = 0; g < n; g += 4 * q) {
            float *__restrict r0 = re + g, *__restrict r1 = r0 + q, *__restrict r2 = r1 + q, *__restrict r3 = r2 + q;
            float *__restrict i0 = im + g, *__restrict i1 = i0 + q, *__restrict i2 = i1 + q, *__restrict i3 = i2 + q;
            // Decimation in time multiplies before each butterfly: quarters 1 and 3 take stage-q
            // twiddle j, then the sums take stage-2q twiddle j and the differences twiddle j + q.
            for (int32_t j = 0; j < q; j += 4) {
                const __m128 cr = _mm_loadu_ps(cRe + j), ci = _mm_loadu_ps(cIm + j);
                const __m128 ar = _mm_loadu_ps(aRe + j), ai = _mm_loadu_ps(aIm + j);
                const __m128 bwr = _mm_loadu_ps(bRe + j), bwi = _mm_loadu_ps(bIm + j);
                const __m128 x0r = _mm_loadu_ps(r0 + j), x0i = _mm_loadu_ps(i0 + j);
                const __m128 x2r = _mm_loadu_ps(r2 + j), x2i = _mm_loadu_ps(i2 + j);
                __m128 br, bi, dr, di, er, ei, fr, fi;
                CMul(_mm_loadu_ps(r1 + j), _mm_loadu_ps(i1 + j), cr, ci, br, bi);
                CMul(_mm_loadu_ps(r3 + j), _mm_loadu_ps(i3 + j), cr, ci, dr, di);
                const __m128 t0r = _mm_add_ps(x0r, br), t0i = _mm_add_ps(x0i, bi);
                const __m128 t1r = _mm_sub_ps(x0r, br), t1i = _mm_sub_ps(x0i, bi);
                CMul(_mm_add_ps(x2r, dr), _mm_add_ps(x2i, di), ar, ai, er, ei);
                CMul(_mm_sub_ps(x2r, dr), _mm_sub_ps(x2i, di), bwr, bwi, fr, fi);
                _mm_storeu_ps(r0 + j, _mm_add_ps(t0r, er));
                _mm_storeu_ps(i0 + j, _mm_add_ps(t0i, ei));
                _mm_storeu_ps(r2 + j, _mm_sub_ps(t0r, er));
                _mm_storeu_ps(i2 + j, _mm_sub_ps(t0i, ei));
                _mm_storeu_ps(r1 + j, _mm_add_ps(t1r, fr));
                _mm_storeu_ps(i1 + j, _mm_add_ps(t1i, fi));
                _mm_storeu_ps(r3 + j, _mm_sub_ps(t1r, fr));
                _mm_storeu_ps(i3 + j, _mm_sub_ps(t1i, fi));
            }
        }
    }
}

void BitReversePermute(const TFFTTables &t, float *re, float *im)
{
    const int32_t *rev = t.BitReverse->Data();
    for (int32_t i = 0; i < t.N; ++i) {
        const int32_t r = rev[i];
        // Bit reversal is its own inverse, so swapping only when r > i exchanges each pair exactly
        // once; fixed points (r == i) stay.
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
        // Tables are only created with N of 2 or more, so this branch handles N = 2; both kernels
        // are then +1 and -1, so one butterfly serves every Direction.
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
        // Every Direction other than -1 runs forward; only -1 and -2 are scaled below.
        ForwardButterflies(Tables, Re, Im);
    }
    // Either call leaves bin k at its bit-reversed index, whichever array holds which part.
    if (Tables.N >= 4)
        BitReversePermute(Tables, Re, Im);
    if (Direction == -1 || Direction == -2)
        Scale(Re, Im, Tables.N, Tables.InvN);
}

void FFTForwardScrambled(const TFFTTables &Tables, float *Re, float *Im)
{
    // For N = 2 bit-reversed and natural order coincide, so the plain unscaled forward transform
    // gives the scrambled result.
    if (Tables.N >= 4)
        ForwardButterflies(Tables, Re, Im);
    else
        FFTTransform(Tables, Re, Im, 1);
}

void FFTInverseScrambled(const TFFTTables &Tables, float *Re, float *Im)
{
    // For N = 2 the forward and inverse kernels agree, so the swapped forward call is the unscaled
    // inverse as well.
    if (Tables.N >= 4)
        ForwardButterfliesFromScrambled(Tables, Im, Re); // swapped parts: the inverse kernel
    else
        FFTTransform(Tables, Im, Re, 1);
}

void FFTComplexMultiply(float *ARe, float *AIm, const float *BRe, const float *BIm, int32_t N)
{
    for (int32_t i = 0; i < N; ++i) {
        // r and m are both computed before either store, so the product stays right even when B is
        // the same arrays as A.
        const float r = ARe[i] * BRe[i] - AIm[i] * BIm[i];
        const float m = ARe[i] * BIm[i] + AIm[i] * BRe[i];
        ARe[i] = r;
        AIm[i] = m;
    }
}
