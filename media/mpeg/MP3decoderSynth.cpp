// The polyphase synthesis filter bank (32 sub-band samples -> 32 PCM samples per time
// slot and channel) and the choice of processor variants.
//
// Each time slot's 32 sub-band samples go through a fast 32-point cosine transform
// (recursive even/odd split; the odd half is scaled by 0.5 / cos((2k + 1) pi / 4n)).
// Its 32 results give the standard's 64-value vector V by symmetry, and V is written
// into a ring of 16 slots, so the delay line never shifts. Each output sample is then
// the standard's sum of 16 window products over the ring.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "media/mpeg/CPUspecs.h"
#include "media/mpeg/MP3decoderInternal.h"
#include "media/mpeg/MP3tables.h"

namespace mpeg {

TRoutines gRoutines;

namespace {

alignas(32) float gWindow[512];  // the standard's D[i]
float gDctCoef16[16], gDctCoef8[8], gDctCoef4[4], gDctCoef2[2], gDctCoef1[1];
uint32_t gCpuFlags = 0;

template <int N> struct Dct;

// X[m] = sum_k x[k] cos((2k + 1) m pi / 2N)
template <int N> struct Dct {
    static const float *Coef()
    {
        if constexpr (N == 32) return gDctCoef16;
        else if constexpr (N == 16) return gDctCoef8;
        else if constexpr (N == 8) return gDctCoef4;
        else if constexpr (N == 4) return gDctCoef2;
        else return gDctCoef1;
    }
    static void Run(const float *x, float *out)
    {
        constexpr int H = N / 2;
        float a[H], b[H], ea[H], eb[H];
        const float *c = Coef();
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            b[k] = (x[k] - x[N - 1 - k]) * c[k];
        }
        Dct<H>::Run(a, ea);
        Dct<H>::Run(b, eb);
        for (int m = 0; m < H; ++m) {
            out[2 * m] = ea[m];
            out[2 * m + 1] = eb[m] + (m + 1 < H ? eb[m + 1] : 0.0f);
        }
    }
};
template <> struct Dct<1> {
    static void Run(const float *x, float *out) { out[0] = x[0]; }
};

void Dct32Generic(const float *x, float *out) { Dct<32>::Run(x, out); }

// Dct<N> over a batch of time slots, one slot in each lane of a GCC vector: the same
// operations in the same order as Dct<N> for every lane, so the same bits. With a
// whole lane per slot no stage is narrower than the vector, which the single-slot
// form's narrow stages are.
template <typename V, int N> struct DctBatch {
    __attribute__((always_inline)) static inline void Run(const V *x, V *out)
    {
        constexpr int H = N / 2;
        V a[H], b[H], ea[H], eb[H];
        const float *c = Dct<N>::Coef();
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            b[k] = (x[k] - x[N - 1 - k]) * c[k];
        }
        DctBatch<V, H>::Run(a, ea);
        DctBatch<V, H>::Run(b, eb);
        for (int m = 0; m < H; ++m) {
            out[2 * m] = ea[m];
            out[2 * m + 1] = eb[m] + (m + 1 < H ? eb[m + 1] : V{} + 0.0f);
        }
    }
};
template <typename V> struct DctBatch<V, 1> {
    __attribute__((always_inline)) static inline void Run(const V *x, V *out) { out[0] = x[0]; }
};

typedef float TVec4 __attribute__((vector_size(16)));
typedef float TVec8 __attribute__((vector_size(32)));

// The scalar level's batch: one slot after another.
void Dct32BatchGeneric(const float *in, int inStride, int count, float (*out)[36])
{
    for (int j = 0; j < count; ++j)
        Dct32Generic(in + j * inStride, out[j]);
}

// Four slots in the lanes of SSE vectors; the slots are turned into lanes (and back)
// by 4 x 4 transposes.
void Dct32BatchSse2(const float *in, int inStride, int count, float (*out)[36])
{
    alignas(16) float padded[4][32];
    if (count < 4) {
        std::memset(padded, 0, sizeof padded);
        for (int j = 0; j < count; ++j)
            std::memcpy(padded[j], in + j * inStride, sizeof padded[j]);
        in = &padded[0][0];
        inStride = 32;
    }
    alignas(16) TVec4 x[32], y[32];
    for (int k = 0; k < 32; k += 4) {
        __m128 r0 = _mm_loadu_ps(in + k), r1 = _mm_loadu_ps(in + inStride + k);
        __m128 r2 = _mm_loadu_ps(in + 2 * inStride + k), r3 = _mm_loadu_ps(in + 3 * inStride + k);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[k] = TVec4(r0);
        x[k + 1] = TVec4(r1);
        x[k + 2] = TVec4(r2);
        x[k + 3] = TVec4(r3);
    }
    DctBatch<TVec4, 32>::Run(x, y);
    alignas(16) float rows[4][32];
    for (int k = 0; k < 32; k += 4) {
        __m128 r0 = __m128(y[k]), r1 = __m128(y[k + 1]), r2 = __m128(y[k + 2]), r3 = __m128(y[k + 3]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(rows[0] + k, r0);
        _mm_store_ps(rows[1] + k, r1);
        _mm_store_ps(rows[2] + k, r2);
        _mm_store_ps(rows[3] + k, r3);
    }
    for (int j = 0; j < count; ++j)
        std::memcpy(out[j], rows[j], sizeof rows[j]);
}

// 8 x 8 transpose of rows r[0..7] in place.
__attribute__((target("avx2,fma"))) inline void Transpose8(__m256 *r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight slots in the lanes of AVX vectors. Plain multiplies and adds (no fused ones),
// as everywhere in the decoder.
__attribute__((target("avx2,fma"))) void Dct32BatchAvx2(const float *in, int inStride, int count, float (*out)[36])
{
    alignas(32) float padded[8][32];
    if (count < 8) {
        std::memset(padded, 0, sizeof padded);
        for (int j = 0; j < count; ++j)
            std::memcpy(padded[j], in + j * inStride, sizeof padded[j]);
        in = &padded[0][0];
        inStride = 32;
    }
    alignas(32) TVec8 x[32], y[32];
    for (int k = 0; k < 32; k += 8) {
        __m256 r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = _mm256_loadu_ps(in + j * inStride + k);
        Transpose8(r);
        for (int j = 0; j < 8; ++j)
            x[k + j] = TVec8(r[j]);
    }
    DctBatch<TVec8, 32>::Run(x, y);
    alignas(32) float rows[8][32];
    for (int k = 0; k < 32; k += 8) {
        __m256 r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = __m256(y[k + j]);
        Transpose8(r);
        for (int j = 0; j < 8; ++j)
            _mm256_store_ps(rows[j] + k, r[j]);
    }
    for (int j = 0; j < count; ++j)
        std::memcpy(out[j], rows[j], sizeof rows[j]);
}

// Writes the new V (64 values, from the 32-point transform A) into ring slot s.
inline void WriteV(float *v, const float *a)
{
    for (int j = 0; j < 16; ++j)
        v[j] = a[j + 16];
    v[16] = 0.0f;
    for (int j = 17; j < 32; ++j)
        v[j] = -a[48 - j];
    for (int j = 0; j < 16; ++j)
        v[32 + j] = -a[16 - j];
    v[48] = -a[0];
    for (int j = 17; j < 32; ++j)
        v[32 + j] = -a[j - 16];
}

// WriteV four values at a time; a holds 36 values, a[32] = 0. The same values
// (negation is exact, and v[16] stays +0 as there).
inline void WriteVSse2(float *v, const float *a)
{
    const __m128 neg = _mm_set1_ps(-0.0f);
    const __m128 negButFirst = _mm_castsi128_ps(
        _mm_set_epi32(int32_t(0x80000000u), int32_t(0x80000000u), int32_t(0x80000000u), 0));
    auto reversed = [](const float *p) {
        const __m128 x = _mm_loadu_ps(p);
        return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3));
    };
    for (int j = 0; j < 16; j += 4)
        _mm_store_ps(v + j, _mm_loadu_ps(a + 16 + j));
    _mm_store_ps(v + 16, _mm_xor_ps(reversed(a + 29), negButFirst));
    for (int j = 20; j < 32; j += 4)
        _mm_store_ps(v + j, _mm_xor_ps(reversed(a + 45 - j), neg));
    for (int j = 32; j < 48; j += 4)
        _mm_store_ps(v + j, _mm_xor_ps(reversed(a + 45 - j), neg));
    for (int j = 48; j < 64; j += 4)
        _mm_store_ps(v + j, _mm_xor_ps(_mm_loadu_ps(a + j - 48), neg));
}

// Halves to even, saturated; NaN gives 32767. Adding 1.5 x 2^52 leaves the integer,
// rounded by the default (half-to-even) mode, in the low bits of the double: the
// program's rounding rule without a library call per sample.
inline int16_t ToSample(float s)
{
    if (!(s < 32767.0f))
        return 32767;
    if (s < -32768.0f)
        return -32768;
    const double shifted = double(s) + 6755399441055744.0;
    int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return int16_t(int32_t(uint32_t(uint64_t(bits))));
}

// The portable window: out[j] = sum over the 8 slot pairs of the ring.
void WindowGeneric(const float *vring, int newest, int16_t *pcm, int stride)
{
    alignas(32) float acc[32] = {};
    for (int i = 0; i < 8; ++i) {
        const float *v0 = vring + ((newest + 2 * i) & 15) * 64;
        const float *v1 = vring + ((newest + 2 * i + 1) & 15) * 64 + 32;
        const float *d0 = gWindow + 64 * i;
        const float *d1 = d0 + 32;
        for (int j = 0; j < 32; ++j)
            acc[j] += d0[j] * v0[j] + d1[j] * v1[j];
    }
    for (int j = 0; j < 32; ++j)
        pcm[j * stride] = ToSample(acc[j]);
}

// Stores 32 rounded, saturated samples: halves to even by the SSE rounding mode (the
// default, nearest-even, as ToSample); NaN gives 32767 as there, since min answers its
// second operand when the first is NaN.
inline void StoreSamplesSse2(const __m128 *acc, int16_t *pcm, int stride)
{
    const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
    alignas(16) int16_t out[32];
    for (int q = 0; q < 4; ++q) {
        const __m128i a = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(acc[2 * q], hi), lo));
        const __m128i b = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(acc[2 * q + 1], hi), lo));
        _mm_store_si128(reinterpret_cast<__m128i *>(out + 8 * q), _mm_packs_epi32(a, b));
    }
    if (stride == 1) {
        std::memcpy(pcm, out, sizeof out);
        return;
    }
    for (int j = 0; j < 32; ++j)
        pcm[j * stride] = out[j];
}

// The window four outputs at a time; each sum is formed in the scalar routine's order
// (product pair first, then the running sum), so the results are the same bits.
void WindowSse2(const float *vring, int newest, int16_t *pcm, int stride)
{
    __m128 acc[8];
    for (auto &a : acc)
        a = _mm_setzero_ps();
    for (int i = 0; i < 8; ++i) {
        const float *v0 = vring + ((newest + 2 * i) & 15) * 64;
        const float *v1 = vring + ((newest + 2 * i + 1) & 15) * 64 + 32;
        const float *d0 = gWindow + 64 * i;
        const float *d1 = d0 + 32;
        for (int q = 0; q < 8; ++q) {
            const __m128 p0 = _mm_mul_ps(_mm_load_ps(d0 + 4 * q), _mm_load_ps(v0 + 4 * q));
            const __m128 p1 = _mm_mul_ps(_mm_load_ps(d1 + 4 * q), _mm_load_ps(v1 + 4 * q));
            acc[q] = _mm_add_ps(acc[q], _mm_add_ps(p0, p1));
        }
    }
    StoreSamplesSse2(acc, pcm, stride);
}

// The same eight outputs at a time. Plain multiplies and adds, not fused ones: a fused
// multiply-add would round once instead of twice and change the last bit against the
// scalar routine, which the tests pin.
__attribute__((target("avx2,fma"))) void WindowAvx2(const float *vring, int newest, int16_t *pcm, int stride)
{
    __m256 acc[4];
    for (auto &a : acc)
        a = _mm256_setzero_ps();
    for (int i = 0; i < 8; ++i) {
        const float *v0 = vring + ((newest + 2 * i) & 15) * 64;
        const float *v1 = vring + ((newest + 2 * i + 1) & 15) * 64 + 32;
        const float *d0 = gWindow + 64 * i;
        const float *d1 = d0 + 32;
        for (int q = 0; q < 4; ++q) {
            const __m256 p0 = _mm256_mul_ps(_mm256_load_ps(d0 + 8 * q), _mm256_load_ps(v0 + 8 * q));
            const __m256 p1 = _mm256_mul_ps(_mm256_load_ps(d1 + 8 * q), _mm256_load_ps(v1 + 8 * q));
            acc[q] = _mm256_add_ps(acc[q], _mm256_add_ps(p0, p1));
        }
    }
    __m128 halves[8];
    for (int q = 0; q < 4; ++q) {
        halves[2 * q] = _mm256_castps256_ps128(acc[q]);
        halves[2 * q + 1] = _mm256_extractf128_ps(acc[q], 1);
    }
    StoreSamplesSse2(halves, pcm, stride);
}

int gForcedLevel = kRoutinesAuto;
int gLevel = kRoutinesScalar;

} // namespace

bool ForceRoutineLevel(int level)
{
    if (level == kRoutinesAvx2 && !CpuHasAvx2Fma())
        return false;
    gForcedLevel = level;
    SetDecoderCpuFlags(gCpuFlags);
    return true;
}

int CurrentRoutineLevel()
{
    return gLevel;
}

void InitSynthesisTables()
{
    for (int i = 0; i <= 256; ++i) {
        gWindow[i] = float(kSynthesisWindowHalf[i]);
        if (i > 0 && i < 256)
            gWindow[512 - i] = float((i % 64 == 0) ? kSynthesisWindowHalf[i] : -kSynthesisWindowHalf[i]);
    }
    float *coefs[5] = {gDctCoef16, gDctCoef8, gDctCoef4, gDctCoef2, gDctCoef1};
    int n = 16;
    for (int s = 0; s < 5; ++s, n /= 2)
        for (int k = 0; k < n; ++k)
            coefs[s][k] = float(0.5 / std::cos((2 * k + 1) * M_PI / (4.0 * n)));
}

void ResetSynthesis()
{
    std::memset(g.vring, 0, sizeof(g.vring));
    g.vnewest[0] = g.vnewest[1] = 0;
}

void SynthesizeChannel(int outCh, const float *slots32, int slots, int16_t *pcm, int stride, int inStride)
{
    // Each row's a[32..35] stay 0 for WriteVSse2.
    alignas(32) float a[kMaxDctBatch][36] = {};
    const TWindowFn window = stride == 1 ? gRoutines.windowMono : gRoutines.windowDual;
    const TDct32BatchFn dct32 = gRoutines.dct32Batch;
    const int batch = gRoutines.dctBatch;
    const bool scalar = gLevel == kRoutinesScalar;
    float *ring = &g.vring[outCh][0][0];
    int &newest = g.vnewest[outCh];
    for (int t0 = 0; t0 < slots; t0 += batch) {
        const int n = std::min(batch, slots - t0);
        dct32(slots32 + inStride * t0, inStride, n, a);
        for (int j = 0; j < n; ++j) {
            newest = (newest + 15) & 15;
            if (scalar)
                WriteV(ring + 64 * newest, a[j]);
            else
                WriteVSse2(ring + 64 * newest, a[j]);
            window(ring, newest, pcm + 32 * stride * (t0 + j), stride);
        }
    }
}

void SynthesizeSlots(const float *subbandSamples, int slots, int16_t *pcm)
{
    const int sc = g.streamChannels;
    float one[32];
    if (g.outChannels == 2) {
        // Each channel's run of slots whole (the windows store runs of samples), then
        // interleaved. Layer II frames hold 36 slots at most.
        alignas(16) int16_t out[2][36 * 32];
        for (int start = 0; start < slots; start += 36) {
            const int n = std::min(36, slots - start);
            for (int ch = 0; ch < 2; ++ch) {
                if (sc == 2)
                    SynthesizeChannel(ch, subbandSamples + (start * 2 + ch) * 32, n, out[ch], 1, 64);
                else
                    SynthesizeChannel(ch, subbandSamples + start * 32, n, out[ch], 1, 32);
            }
            int16_t *dst = pcm + 64 * start;
            for (int i = 0; i < 32 * n; ++i) {
                dst[2 * i] = out[0][i];
                dst[2 * i + 1] = out[1][i];
            }
        }
        return;
    }
    for (int t = 0; t < slots; ++t) {
        const float *s = subbandSamples + t * sc * 32;
        const float *src = s;
        if (sc == 2) {
            if (g.conversion == 1) {
                for (int k = 0; k < 32; ++k)
                    one[k] = 0.5f * (s[k] + s[32 + k]);
                src = one;
            } else if (g.conversion == 3) {
                src = s + 32;
            }
        }
        SynthesizeChannel(0, src, 1, pcm + 32 * t, 1);
    }
}

void InstallLayer3Routines(TRoutines &r, int level);

} // namespace mpeg

using namespace mpeg;

void SetDecoderCpuFlags(uint32_t features)
{
    // Extended 3DNow! without 3DNow! is not believed.
    if (!(features & 4))
        features &= ~uint32_t(32);
    gCpuFlags = features;
    // No processor that runs this build has the 3DNow! units, and the x87 variants
    // differed only in how they used that unit, so the word's bits choose nothing here.
    // The slots take the widest instruction set the processor runs instead: SSE2, which
    // every x86-64 processor has, or AVX2 with FMA, which the word has no bit for
    // (CpuHasAvx2Fma asks the processor itself). Every variant gives the plain scalar
    // routine's bits.
    gLevel = gForcedLevel != kRoutinesAuto ? gForcedLevel : CpuHasAvx2Fma() ? kRoutinesAvx2 : kRoutinesSse2;
    const TWindowFn window = gLevel == kRoutinesAvx2 ? WindowAvx2 : gLevel == kRoutinesSse2 ? WindowSse2 : WindowGeneric;
    gRoutines.windowMono = window;
    gRoutines.windowDual = window;
    gRoutines.dct32Batch = gLevel == kRoutinesAvx2   ? Dct32BatchAvx2
                           : gLevel == kRoutinesSse2 ? Dct32BatchSse2
                                                     : Dct32BatchGeneric;
    gRoutines.dctBatch = gLevel == kRoutinesAvx2 ? 8 : gLevel == kRoutinesSse2 ? 4 : 1;
    InstallLayer3Routines(gRoutines, gLevel);
}

uint32_t DecoderCpuFlags()
{
    return gCpuFlags;
}
