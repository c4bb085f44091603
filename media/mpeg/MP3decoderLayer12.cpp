// Layers I and II: bit allocation, scale factors and sample codes into sub-band
// samples for the synthesis (ISO/IEC 11172-3; Layer II also at the lower sample rates
// of ISO/IEC 13818-3). Frames are self-contained; every read stays in the zero-padded
// frame copy of the core.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/mpeg/MP3decoderInternal.h"
#include "media/mpeg/MP3tables.h"

namespace mpeg {

namespace {

float gScale[64];        // 65536 * 2^(-i/3): the standard's 2 * 2^(-i/3) in 16-bit units
float gClassStep[17];    // 2 / levels
int16_t gHalf[17];       // (levels - 1) / 2: the centre of a class's codes
// The grouped codes of 3, 5 and 9 levels split into their three centred digits,
// least significant first: [code][3].
int8_t gGroup3[32][3];
int8_t gGroup5[128][3];
int16_t gGroup9[1024][3];

template <int Levels, class T, int Codes> void BuildGroups(T (&table)[Codes][3])
{
    for (int i = 0; i < Codes; ++i) {
        int code = i;
        for (int k = 0; k < 3; ++k) {
            table[i][k] = T(code % Levels - (Levels - 1) / 2);
            code /= Levels;
        }
    }
}

// The Layer II allocation table of the current frame, one entry per sub-band.
struct TAllocation {
    int subbands = 0;
    uint8_t allocBits[32] = {};
    const int8_t *classes[32] = {};
};

alignas(32) float gSamples[36][2][32];

// The MPEG-1 table for a header, or -1 where the standard forbids the combination
// of mode and bit rate.
int Layer2TableIndex(const TMpegHeader &h)
{
    if (h.id == 0)
        return 4;
    const int idx = h.bitRateIndex;
    const bool mono = h.mode == 3;
    if (idx != 0) {
        if (mono && idx >= 11)
            return -1;
        if (!mono && (idx == 1 || idx == 2 || idx == 3 || idx == 5))
            return -1;
    }
    if (idx == 0) // free format: the table of the high rates
        return h.sampleRateIndex == 1 ? 0 : 1;
    const int perChannel = kBitRateLayer2[1][idx] / (mono ? 1 : 2);
    if (perChannel <= 48)
        return h.sampleRateIndex == 2 ? 3 : 2;
    if (perChannel <= 80)
        return 0;
    return h.sampleRateIndex == 1 ? 0 : 1;
}

bool BuildAllocation(const TMpegHeader &h, TAllocation &a)
{
    const int t = Layer2TableIndex(h);
    if (t < 0)
        return false;
    a.subbands = 0;
    for (const TLayer2Group &grp : kLayer2Groups[t])
        for (int k = 0; k < grp.subbands && a.subbands < 32; ++k, ++a.subbands) {
            a.allocBits[a.subbands] = grp.allocBits;
            a.classes[a.subbands] = grp.classes;
        }
    return true;
}

int JointBound(const TMpegHeader &h)
{
    return h.mode == 1 ? (h.modeExtension + 1) * 4 : 32;
}

void ClearAbove(int slots)
{
    // Sub-bands above the frequency limit are not synthesised.
    if (g.subbands >= 32)
        return;
    for (int t = 0; t < slots; ++t)
        for (int ch = 0; ch < 2; ++ch)
            std::fill(gSamples[t][ch] + g.subbands, gSamples[t][ch] + 32, 0.0f);
}

// Packs [slot][2][32] into the [slot][channel][32] layout of the stream's channels.
const float *Packed(int slots)
{
    if (g.streamChannels == 2)
        return &gSamples[0][0][0];
    static float mono[36][32];
    for (int t = 0; t < slots; ++t)
        std::memcpy(mono[t], gSamples[t][0], sizeof(mono[t]));
    return &mono[0][0];
}

} // namespace

void InitLayer12Tables()
{
    for (int i = 0; i < 64; ++i)
        gScale[i] = float(65536.0 * std::pow(2.0, -i / 3.0));
    for (int c = 0; c < 17; ++c) {
        gClassStep[c] = float(2.0 / kLayer2Classes[c].levels);
        gHalf[c] = int16_t((kLayer2Classes[c].levels - 1) / 2);
    }
    BuildGroups<3>(gGroup3);
    BuildGroups<5>(gGroup5);
    BuildGroups<9>(gGroup9);
}

bool InitLayer12(const TMpegHeader &header)
{
    if (g.layer == 2) {
        TAllocation a;
        return BuildAllocation(header, a);
    }
    return true;
}

TDecodeResult DecodeLayer1(const TMpegHeader &h, int /*copied*/, int16_t *pcm)
{
    TBitReader r;
    r.data = g.frame;
    r.pos = 32 + (h.protection == 0 ? 16 : 0);
    const int nch = g.streamChannels;
    const int bound = nch == 2 ? JointBound(h) : 32;
    int alloc[2][32] = {};
    int scale[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch)
                alloc[ch][sb] = int(r.Get(4));
        } else {
            alloc[0][sb] = alloc[1][sb] = int(r.Get(4));
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (alloc[ch][sb] == 15) // reserved
                alloc[ch][sb] = 0;
            if (alloc[ch][sb])
                scale[ch][sb] = int(r.Get(6));
        }
    for (int t = 0; t < 12; ++t) {
        for (int sb = 0; sb < 32; ++sb) {
            const int chans = sb < bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                const int nb = alloc[ch][sb] ? alloc[ch][sb] + 1 : 0;
                int32_t value = 0;
                if (nb)
                    value = int32_t(r.Get(nb)) - ((1 << (nb - 1)) - 1);
                if (sb < bound) {
                    gSamples[t][ch][sb] = nb ? float(value) * (2.0f / float((1 << nb) - 1)) * gScale[scale[ch][sb]] : 0.0f;
                } else {
                    for (int c = 0; c < nch; ++c)
                        gSamples[t][c][sb] =
                            nb ? float(value) * (2.0f / float((1 << nb) - 1)) * gScale[scale[c][sb]] : 0.0f;
                }
            }
        }
    }
    ClearAbove(12);
    SynthesizeSlots(Packed(12), 12, pcm);
    return {1, 384 * g.outChannels * 2};
}

TDecodeResult DecodeLayer2(const TMpegHeader &h, int /*copied*/, int16_t *pcm)
{
    TAllocation a;
    if (!BuildAllocation(h, a))
        return {};
    TBitReader r;
    r.data = g.frame;
    r.pos = 32 + (h.protection == 0 ? 16 : 0);
    const int nch = g.streamChannels;
    const int sblimit = a.subbands;
    const int bound = nch == 2 ? std::min(JointBound(h), sblimit) : sblimit;
    int alloc[2][32] = {};
    int scfsi[2][32] = {};
    int scale[2][32][3] = {};
    for (int sb = 0; sb < sblimit; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch)
                alloc[ch][sb] = int(r.Get(a.allocBits[sb]));
        } else {
            alloc[0][sb] = alloc[1][sb] = int(r.Get(a.allocBits[sb]));
        }
    }
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                scfsi[ch][sb] = int(r.Get(2));
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb])
                continue;
            int *s = scale[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0:
                s[0] = int(r.Get(6));
                s[1] = int(r.Get(6));
                s[2] = int(r.Get(6));
                break;
            case 1:
                s[0] = s[1] = int(r.Get(6));
                s[2] = int(r.Get(6));
                break;
            case 2:
                s[0] = s[1] = s[2] = int(r.Get(6));
                break;
            default:
                s[0] = int(r.Get(6));
                s[1] = s[2] = int(r.Get(6));
                break;
            }
        }
    // The coded sub-bands in the order their samples come, each with what its codes
    // need: built once per frame instead of looked up for every group of three.
    struct TCoded {
        int sb, first, last; // channels first..last take the samples (both above the bound)
        int cls, bits, levels, half;
        float factor[2];     // step x scale factor of each channel, for the current part
    };
    TCoded coded[64];
    int count = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const int chans = sb < bound ? nch : 1;
        for (int ch = 0; ch < chans; ++ch) {
            const int cls = alloc[ch][sb] ? a.classes[sb][alloc[ch][sb]] : -1;
            if (cls < 0)
                continue;
            TCoded &e = coded[count++];
            e.sb = sb;
            e.first = sb < bound ? ch : 0;
            e.last = sb < bound ? ch : nch - 1;
            e.cls = cls;
            e.bits = kLayer2Classes[cls].bits;
            e.levels = kLayer2Classes[cls].grouped ? kLayer2Classes[cls].levels : 0;
            e.half = gHalf[cls];
        }
    }
    std::memset(gSamples, 0, sizeof(gSamples));
    const uint8_t *data = r.data;
    int pos = r.pos;
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < count; ++i) {
            TCoded &e = coded[i];
            for (int cc = e.first; cc <= e.last; ++cc)
                e.factor[cc] = gClassStep[e.cls] * gScale[scale[cc][e.sb][part]];
        }
        for (int grp = 0; grp < 4; ++grp) {
            const int t0 = part * 12 + grp * 3;
            for (int i = 0; i < count; ++i) {
                const TCoded &e = coded[i];
                // One look at the stream serves the three codes: at most 3 x 16 bits
                // behind a bit offset of at most 7.
                uint64_t bits;
                std::memcpy(&bits, data + (pos >> 3), sizeof bits);
                bits = __builtin_bswap64(bits) << (pos & 7);
                int32_t v[3];
                if (e.levels) {
                    const uint32_t code = uint32_t(bits >> (64 - e.bits));
                    pos += e.bits;
                    for (int k = 0; k < 3; ++k)
                        v[k] = e.levels == 3 ? gGroup3[code][k] : e.levels == 5 ? gGroup5[code][k] : gGroup9[code][k];
                } else {
                    for (int k = 0; k < 3; ++k)
                        v[k] = int32_t((bits << (k * e.bits)) >> (64 - e.bits)) - e.half;
                    pos += 3 * e.bits;
                }
                for (int cc = e.first; cc <= e.last; ++cc) {
                    const float f = e.factor[cc];
                    for (int k = 0; k < 3; ++k)
                        gSamples[t0 + k][cc][e.sb] = float(v[k]) * f;
                }
            }
        }
    }
    ClearAbove(36);
    SynthesizeSlots(Packed(36), 36, pcm);
    return {1, 1152 * g.outChannels * 2};
}

} // namespace mpeg
