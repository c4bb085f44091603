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

// Halves to even (the processor's rounding mode), saturated; NaN gives 32767.
inline int16_t ToSample(float s)
{
    if (!(s < 32767.0f))
        return 32767;
    if (s < -32768.0f)
        return -32768;
    return int16_t(std::lrint(s));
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

} // namespace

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

void SynthesizeChannel(int outCh, const float *slots32, int slots, int16_t *pcm, int stride)
{
    float a[32];
    TWindowFn window = stride == 1 ? gRoutines.windowMono : gRoutines.windowDual;
    for (int t = 0; t < slots; ++t) {
        Dct<32>::Run(slots32 + 32 * t, a);
        g.vnewest[outCh] = (g.vnewest[outCh] + 15) & 15;
        WriteV(&g.vring[outCh][g.vnewest[outCh]][0], a);
        window(&g.vring[outCh][0][0], g.vnewest[outCh], pcm + 32 * stride * t, stride);
    }
}

void SynthesizeSlots(const float *subbandSamples, int slots, int16_t *pcm)
{
    const int sc = g.streamChannels;
    float one[32];
    for (int t = 0; t < slots; ++t) {
        const float *s = subbandSamples + t * sc * 32;
        if (g.outChannels == 2) {
            SynthesizeChannel(0, s, 1, pcm + 64 * t, 2);
            SynthesizeChannel(1, s + 32, 1, pcm + 64 * t + 1, 2);
            continue;
        }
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

void InstallGenericLayer3Routines(TRoutines &r);

} // namespace mpeg

using namespace mpeg;

void SetDecoderCpuFlags(uint32_t features)
{
    // Extended 3DNow! without 3DNow! is not believed.
    if (!(features & 4))
        features &= ~uint32_t(32);
    gCpuFlags = features;
    // Every rule of the variant table ends in the portable routine: no processor that
    // runs this build has the 3DNow! units, and the x87 variants differed only in how
    // they used that unit.
    gRoutines.windowMono = WindowGeneric;
    gRoutines.windowDual = WindowGeneric;
    InstallGenericLayer3Routines(gRoutines);
}

uint32_t DecoderCpuFlags()
{
    return gCpuFlags;
}
