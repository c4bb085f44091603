// Layer III: side information, the main-data reservoir, scale factors, Huffman
// decoding, dequantisation, stereo processing, alias reduction, the hybrid filter bank
// and frequency inversion, per granule (ISO/IEC 11172-3 and ISO/IEC 13818-3).
//
// A short block's spectrum arrives band by band, window by window. It is put into
// window order (line f of window k at 3 f + k) before the stereo stage, as the
// standard's decoder reorders before joint stereo: this decides which lines meet when
// one channel has short blocks and the other long ones. After the stereo stage it goes
// into sub-band order, six lines of each window per sub-band, for the inverse transforms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "media/mpeg/MP3decoderInternal.h"
#include "media/mpeg/MP3tables.h"

namespace mpeg {

namespace {

constexpr int kMaxValue = 15 + 8191; // largest value: 15 plus 13 linbits

std::vector<uint32_t> gHuffStore[34];
THuffmanLookup gPairTables[32];
THuffmanLookup gQuadTableA;
float gPow43[kMaxValue + 1];
float gGain[262];            // 2^((i - 156) / 4): the global gain at i = global_gain + 6
float gScaleFactor[2][64];   // 2^(-(scalefac_scale + 1) * v / 2)
float gSubblockGain[8];      // 2^(-2 i)
float gAliasCs[8], gAliasCa[8];
float gWin36[4][36];         // block types 0, 1, 3 and (first 12) 2
float gCos18[18][18];        // DCT-IV of 18, [k][m]
alignas(32) float gCos18Wide[18][24]; // the same rows padded with zeros for vector loads
alignas(16) float gCos12[6][12]; // short inverse transform, [k][i]
alignas(16) float gCos12Lanes[6][12][4]; // gCos12 and the short window, each value
alignas(16) float gWin12Lanes[12][4];    // in every lane, for the four-sub-band transform
alignas(16) float gAliasCsWide[8], gAliasCaWide[8]; // the pairs, for vector loads
float gIsRatio1[7][2];       // MPEG-1 intensity ratios by position
float gIsRatio2[2][32][2];   // MPEG-2 intensity ratios by scale and position

// Builds a two-level lookup for a prefix code. leaf[i] is stored for symbol i.
void BuildLookup(std::vector<uint32_t> &store, const uint16_t *codes, const uint8_t *lengths, int count,
                 const uint32_t *leaf, int rootBits)
{
    store.assign(size_t(1) << rootBits, 0);
    for (int i = 0; i < count; ++i) {
        const int len = lengths[i];
        if (len <= rootBits) {
            const int shift = rootBits - len;
            for (uint32_t k = 0; k < (1u << shift); ++k)
                store[(uint32_t(codes[i]) << shift) | k] = (uint32_t(len) << 8) | leaf[i];
        }
    }
    // Longer codes: one sub-table per first-level prefix.
    for (uint32_t prefix = 0; prefix < (1u << rootBits); ++prefix) {
        int subBits = 0;
        for (int i = 0; i < count; ++i)
            if (lengths[i] > rootBits && (uint32_t(codes[i]) >> (lengths[i] - rootBits)) == prefix)
                subBits = std::max(subBits, lengths[i] - rootBits);
        if (subBits == 0)
            continue;
        const uint32_t offset = uint32_t(store.size());
        store.resize(store.size() + (size_t(1) << subBits), 0);
        store[prefix] = kHuffSub | (uint32_t(subBits) << 16) | offset;
        for (int i = 0; i < count; ++i) {
            const int len = lengths[i];
            if (len <= rootBits || (uint32_t(codes[i]) >> (len - rootBits)) != prefix)
                continue;
            const int rest = len - rootBits;
            const uint32_t low = uint32_t(codes[i]) & ((1u << rest) - 1);
            const int shift = subBits - rest;
            for (uint32_t k = 0; k < (1u << shift); ++k)
                store[offset + ((low << shift) | k)] = (uint32_t(rest) << 8) | leaf[i];
        }
    }
}

inline uint32_t HuffDecode(TBitReader &r, const THuffmanLookup &t)
{
    uint32_t p = r.Peek32();
    uint32_t e = t.entries[p >> (32 - t.rootBits)];
    if (e & kHuffSub) {
        r.pos += t.rootBits;
        p = r.Peek32();
        const int sub = (e >> 16) & 31;
        e = t.entries[(e & 0xFFFF) + (p >> (32 - sub))];
    }
    r.pos += (e >> 8) & 31;
    return e & 0xFF;
}

struct TGranuleChannel {
    int part23 = 0, bigValues = 0, globalGain = 0, sfCompress = 0;
    int windowSwitching = 0, blockType = 0, mixed = 0;
    int tableSelect[3] = {0, 0, 0};
    int subblockGain[3] = {0, 0, 0};
    int region0 = 0, region1 = 0;
    int preflag = 0, sfScale = 0, count1Table = 0;
    bool invalid = false;
};

struct TSideInfo {
    int mainDataBegin = 0;
    int scfsi[2][4] = {};
    TGranuleChannel gr[2][2];
};

struct TScaleFactors {
    int l[23] = {};
    int s[13][3] = {};
    // MPEG-2 intensity stereo: the illegal position of each band (right channel).
    int lMax[23] = {};
    int sMax[13] = {};
    int isScale = 0;
};

struct TGranuleWork {
    alignas(32) float xr[2][576];
    int nonZero[2];
    TScaleFactors sf[2];
    int32_t values[576];
    alignas(32) float reordered[576];
    alignas(32) float hybrid[2][18][32];
    alignas(32) int16_t pcm[2][576]; // each channel's granule before interleaving
};
TGranuleWork w;
TScaleFactors gPrevSf[2]; // MPEG-1 granule 0's factors, reused by scfsi

int BandOfLine(const int16_t *starts, int bands, int line)
{
    int b = 0;
    while (b < bands && starts[b + 1] <= line)
        ++b;
    return b;
}

bool ReadSideInfo(TBitReader &r, const TMpegHeader &h, TSideInfo &si)
{
    const int nch = g.streamChannels;
    const bool lsf = g.version != 0;
    si.mainDataBegin = int(r.Get(lsf ? 8 : 9));
    r.Get(lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    if (!lsf)
        for (int ch = 0; ch < nch; ++ch)
            for (int b = 0; b < 4; ++b)
                si.scfsi[ch][b] = int(r.Get1());
    const int granules = lsf ? 1 : 2;
    const bool msStereo = h.mode == 1 && (h.modeExtension & 2);
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            TGranuleChannel &gc = si.gr[gr][ch];
            gc = TGranuleChannel();
            gc.part23 = int(r.Get(12));
            gc.bigValues = int(r.Get(9));
            gc.globalGain = int(r.Get(8)) - (msStereo ? 2 : 0);
            gc.sfCompress = int(r.Get(lsf ? 9 : 4));
            gc.windowSwitching = int(r.Get1());
            if (gc.windowSwitching) {
                gc.blockType = int(r.Get(2));
                gc.mixed = int(r.Get1());
                gc.tableSelect[0] = int(r.Get(5));
                gc.tableSelect[1] = int(r.Get(5));
                for (int k = 0; k < 3; ++k)
                    gc.subblockGain[k] = int(r.Get(3));
                // Block type 0 with window switching is reserved.
                if (gc.blockType == 0)
                    gc.invalid = true;
                if (lsf && gc.blockType == 2 && !gc.mixed) {
                    gc.region0 = 5;
                    gc.region1 = 15;
                } else {
                    gc.region0 = 7;
                    gc.region1 = 13;
                }
            } else {
                for (int k = 0; k < 3; ++k)
                    gc.tableSelect[k] = int(r.Get(5));
                gc.region0 = int(r.Get(4));
                gc.region1 = int(r.Get(3));
            }
            if (!lsf)
                gc.preflag = int(r.Get1());
            gc.sfScale = int(r.Get1());
            gc.count1Table = int(r.Get1());
            if (gc.bigValues > 288)
                gc.invalid = true;
        }
    return true;
}

void ReadScaleFactorsMpeg1(TBitReader &r, const TSideInfo &si, int gr, int ch, TScaleFactors &sf)
{
    const TGranuleChannel &gc = si.gr[gr][ch];
    const int slen1 = kSlen[0][gc.sfCompress & 15];
    const int slen2 = kSlen[1][gc.sfCompress & 15];
    sf = TScaleFactors();
    if (gc.blockType == 2 && gc.windowSwitching) {
        int b = 0;
        if (gc.mixed) {
            for (; b < 8; ++b)
                sf.l[b] = int(r.Get(slen1));
            for (int sb = 3; sb < 6; ++sb)
                for (int k = 0; k < 3; ++k)
                    sf.s[sb][k] = int(r.Get(slen1));
        } else {
            for (int sb = 0; sb < 6; ++sb)
                for (int k = 0; k < 3; ++k)
                    sf.s[sb][k] = int(r.Get(slen1));
        }
        for (int sb = 6; sb < 12; ++sb)
            for (int k = 0; k < 3; ++k)
                sf.s[sb][k] = int(r.Get(slen2));
        return;
    }
    static const int kGroups[5] = {0, 6, 11, 16, 21};
    for (int grp = 0; grp < 4; ++grp) {
        const int len = grp < 2 ? slen1 : slen2;
        for (int b = kGroups[grp]; b < kGroups[grp + 1]; ++b) {
            if (gr == 1 && si.scfsi[ch][grp])
                sf.l[b] = gPrevSf[ch].l[b];
            else
                sf.l[b] = int(r.Get(len));
        }
    }
}

void ReadScaleFactorsLsf(TBitReader &r, TGranuleChannel &gc, bool isRight, TScaleFactors &sf)
{
    sf = TScaleFactors();
    int slen[4] = {0, 0, 0, 0};
    int table = 0;
    int sfc = gc.sfCompress;
    if (!isRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            gc.preflag = 1;
            table = 2;
        }
    } else {
        sf.isScale = sfc & 1;
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc % 64) >> 4;
            slen[1] = (isc % 16) >> 2;
            slen[2] = isc % 4;
            table = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            table = 5;
        }
        gc.preflag = 0;
    }
    const bool isShort = gc.windowSwitching && gc.blockType == 2;
    const int kind = isShort ? (gc.mixed ? 2 : 1) : 0;
    const uint8_t *counts = kLsfPartitions[table][kind];
    // The factors in transmission order: long bands, then short bands window by window.
    int values[40] = {};
    int maxes[40] = {};
    int n = 0;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < counts[p] && n < 40; ++k, ++n) {
            values[n] = int(r.Get(slen[p]));
            maxes[n] = (1 << slen[p]) - 1;
        }
    int i = 0;
    if (!isShort) {
        for (int b = 0; b < 21; ++b, ++i) {
            sf.l[b] = values[i];
            sf.lMax[b] = maxes[i];
        }
        return;
    }
    int firstShort = 0;
    if (gc.mixed) {
        for (int b = 0; b < 6; ++b, ++i) {
            sf.l[b] = values[i];
            sf.lMax[b] = maxes[i];
        }
        firstShort = 3;
    }
    for (int b = firstShort; b < 12; ++b) {
        for (int k = 0; k < 3; ++k, ++i)
            sf.s[b][k] = values[i];
        sf.sMax[b] = maxes[i - 1];
    }
}

// Big values and count-1 region into w.values; answers false when the data overran.
bool DecodeHuffman(TBitReader &r, const TGranuleChannel &gc, int end, int limit, int &nonZero)
{
    int32_t *v = w.values;
    const int bigEnd = std::min(gc.bigValues * 2, 576);
    const int16_t *longStart = g.longStart;
    const int r1 = std::min<int>(longStart[std::min(gc.region0 + 1, 22)], bigEnd);
    const int r2 = std::min<int>(longStart[std::min(gc.region0 + gc.region1 + 2, 22)], bigEnd);
    const int stop = std::min(end, limit);
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int regionEnd = region == 0 ? r1 : region == 1 ? std::max(r1, r2) : bigEnd;
        const THuffmanLookup &t = gPairTables[gc.tableSelect[region] & 31];
        if (t.empty) {
            for (; i < regionEnd; ++i)
                v[i] = 0;
            continue;
        }
        const uint32_t *entries = t.entries;
        const int root = t.rootBits, linbits = t.linbits;
        for (; i < regionEnd; i += 2) {
            if (r.pos > stop)
                return false;
            // One look at the stream serves the whole pair: a code of up to 19 bits,
            // two escapes of up to 13 and two signs fit the 57 bits the window holds.
            uint64_t bits;
            std::memcpy(&bits, r.data + (r.pos >> 3), sizeof bits);
            bits = __builtin_bswap64(bits) << (r.pos & 7);
            int used = 0;
            auto take = [&](int n) {
                const uint32_t value = uint32_t((bits << used) >> (64 - n));
                used += n;
                return value;
            };
            uint32_t e = entries[uint32_t(bits >> (64 - root))];
            if (e & kHuffSub) {
                used = root;
                e = entries[(e & 0xFFFF) + uint32_t((bits << used) >> (64 - ((e >> 16) & 31)))];
            }
            used += (e >> 8) & 31;
            int x = int((e >> 4) & 15), y = int(e & 15);
            if (linbits && x == 15)
                x += int(take(linbits));
            if (x && take(1))
                x = -x;
            if (linbits && y == 15)
                y += int(take(linbits));
            if (y && take(1))
                y = -y;
            r.pos += used;
            v[i] = x;
            v[i + 1] = y;
        }
    }
    if (r.pos > stop)
        return false;
    // Count-1 region: quadruples while data remains; a quadruple that runs past the
    // end is not part of the granule.
    // One look at the stream serves a quadruple: a code of up to 6 bits and four signs.
    const uint8_t *data = r.data;
    int pos = r.pos;
    while (i + 4 <= 576 && pos < stop) {
        uint64_t bits;
        std::memcpy(&bits, data + (pos >> 3), sizeof bits);
        bits = __builtin_bswap64(bits) << (pos & 7);
        int q, used;
        if (gc.count1Table) {
            q = 15 - int(bits >> 60);
            used = 4;
        } else {
            TBitReader quad{data, pos};
            q = int(HuffDecode(quad, gQuadTableA));
            used = quad.pos - pos;
        }
        int vals[4];
        for (int k = 0; k < 4; ++k) {
            const int one = (q >> (3 - k)) & 1;
            const int negative = one & int((bits << used) >> 63);
            used += one;
            vals[k] = negative ? -1 : one;
        }
        pos += used;
        if (pos > end)
            break;
        for (int k = 0; k < 4; ++k)
            v[i + k] = vals[k];
        i += 4;
    }
    r.pos = pos;
    nonZero = i;
    while (nonZero > 0 && v[nonZero - 1] == 0)
        --nonZero;
    for (int k = nonZero; k < 576; ++k)
        v[k] = 0;
    return true;
}

// v is a decoded value: its magnitude never passes kMaxValue.
inline float Dequant(int32_t v, float factor)
{
    const float m = gPow43[v < 0 ? -v : v] * factor;
    return v < 0 ? -m : m;
}

void DequantGeneric(const int32_t *v, float *xr, int count, float factor)
{
    for (int i = 0; i < count; ++i)
        xr[i] = Dequant(v[i], factor);
}

// Eight values at a time: the powers gathered by magnitude, multiplied, and the sign
// bit of the value put on the product (negation is exact: the same bits as Dequant).
__attribute__((target("avx2,fma"))) void DequantAvx2(const int32_t *v, float *xr, int count, float factor)
{
    const __m256 f = _mm256_set1_ps(factor);
    const __m256i signBit = _mm256_set1_epi32(int32_t(0x80000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + i));
        const __m256 m = _mm256_mul_ps(_mm256_i32gather_ps(gPow43, _mm256_abs_epi32(q), 4), f);
        _mm256_storeu_ps(xr + i, _mm256_xor_ps(m, _mm256_castsi256_ps(_mm256_and_si256(q, signBit))));
    }
    // Four more the same way: short bands are often 4 to 7 lines wide.
    if (i + 4 <= count) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + i));
        const __m128 m = _mm_mul_ps(_mm_i32gather_ps(gPow43, _mm_abs_epi32(q), 4), _mm256_castps256_ps128(f));
        _mm_storeu_ps(xr + i, _mm_xor_ps(m, _mm_castsi128_ps(_mm_and_si128(q, _mm256_castsi256_si128(signBit)))));
        i += 4;
    }
    for (; i < count; ++i)
        xr[i] = Dequant(v[i], factor);
}

void Dequantize(const TGranuleChannel &gc, const TScaleFactors &sf, int nonZero, float *xr)
{
    const TDequantFn run = gRoutines.dequant;
    const int32_t *v = w.values;
    const float gain = gGain[std::clamp(gc.globalGain + 6, 0, 261)];
    const float *sfm = gScaleFactor[gc.sfScale & 1];
    std::fill(xr, xr + 576, 0.0f);
    const bool isShort = gc.windowSwitching && gc.blockType == 2;
    const int16_t *ls = g.longStart;
    const int16_t *ss = g.shortStart;
    if (!isShort) {
        for (int b = 0; b < 22 && ls[b] < nonZero; ++b) {
            const int pre = gc.preflag ? kPretab[b] : 0;
            const float f = gain * sfm[std::min(sf.l[b] + pre, 63)];
            const int from = ls[b], to = std::min<int>(ls[b + 1], nonZero);
            run(v + from, xr + from, to - from, f);
        }
        return;
    }
    int firstShort = 0;
    int line = 0;
    if (gc.mixed) {
        const int longBands = g.version == 0 ? 8 : 6;
        for (int b = 0; b < longBands; ++b) {
            const float f = gain * sfm[std::min(sf.l[b], 63)];
            run(v + ls[b], xr + ls[b], ls[b + 1] - ls[b], f);
        }
        firstShort = 3;
        line = ls[longBands];
    }
    for (int b = firstShort; b < 13 && line < nonZero; ++b) {
        const int width = ss[b + 1] - ss[b];
        for (int k = 0; k < 3; ++k) {
            const float f = gain * gSubblockGain[gc.subblockGain[k] & 7] * sfm[std::min(sf.s[b][k], 63)];
            const int n = std::min(width, 576 - line);
            run(v + line, xr + line, n, f);
            line += n;
        }
    }
}

// Intensity ratios (left, right) of a position, or false where the position is illegal.
bool IntensityRatio(int pos, int maxPos, int isScale, bool ms, float &kl, float &kr)
{
    if (g.version == 0) {
        if (pos < 0 || pos >= 7)
            return false;
        kl = gIsRatio1[pos][0];
        kr = gIsRatio1[pos][1];
    } else {
        if (pos < 0 || pos >= maxPos || pos >= 32)
            return false;
        kl = gIsRatio2[isScale][pos][0];
        kr = gIsRatio2[isScale][pos][1];
    }
    // Mid/side lowered the gain by 1/sqrt(2); intensity bands are not mid/side coded.
    if (ms) {
        kl *= float(M_SQRT2);
        kr *= float(M_SQRT2);
    }
    return true;
}

// The top band (long 21, short 12) has no scale factor of its own: it takes the
// position of the band below when that band is intensity coded as well. When the top
// band is the only intensity band, MPEG-2 gives it position 0, both channels at the
// level of the left one (the band below holds the right channel's own scale factor,
// not a position); MPEG-1 keeps the band below's value.
bool TopBandRatio(int belowPos, int belowMax, bool onlyTop, int isScale, bool ms, float &kl, float &kr)
{
    if (onlyTop && g.version != 0)
        return IntensityRatio(0, 1, isScale, ms, kl, kr);
    return IntensityRatio(belowPos, belowMax, isScale, ms, kl, kr);
}

void ApplyIntensity(float *l, float *r, int start, int count, int stride, float kl, float kr, uint8_t *mark)
{
    for (int j = 0; j < count; ++j) {
        const int i = start + j * stride;
        const float m = l[i];
        l[i] = m * kl;
        r[i] = m * kr;
        mark[i] = 1;
    }
}

void StereoProcess(const TMpegHeader &h, const TGranuleChannel &gcR)
{
    float *L = w.xr[0];
    float *R = w.xr[1];
    const bool ms = (h.modeExtension & 2) != 0;
    const bool is = (h.modeExtension & 1) != 0;
    uint8_t mark[576] = {};
    const TScaleFactors &sfR = w.sf[1];
    const int16_t *ls = g.longStart;
    const int16_t *ss = g.shortStart;
    if (is) {
        const bool isShort = gcR.windowSwitching && gcR.blockType == 2;
        if (!isShort) {
            const int nzR = w.nonZero[1];
            const int startBand = nzR > 0 ? BandOfLine(ls, 22, nzR - 1) + 1 : 0;
            for (int b = startBand; b < 22; ++b) {
                float kl, kr;
                const bool ok = b == 21
                                    ? TopBandRatio(sfR.l[20], sfR.lMax[20], startBand == 21, sfR.isScale, ms, kl, kr)
                                    : IntensityRatio(sfR.l[b], sfR.lMax[b], sfR.isScale, ms, kl, kr);
                if (ok)
                    ApplyIntensity(L, R, ls[b], ls[b + 1] - ls[b], 1, kl, kr, mark);
            }
        } else {
            // Short bands in window order: line f of window win sits at 3 f + win.
            const int firstShort = gcR.mixed ? 3 : 0;
            const int longBands = g.version == 0 ? 8 : 6;
            const int longEnd = gcR.mixed ? ls[longBands] : 0;
            bool longPartFree = true;
            for (int win = 0; win < 3; ++win) {
                // The last band of this window that holds a non-zero right line.
                int last = -1;
                for (int b = firstShort; b < 13; ++b)
                    for (int f = ss[b]; f < ss[b + 1]; ++f)
                        if (R[3 * f + win] != 0.0f) {
                            last = b;
                            break;
                        }
                if (last >= 0)
                    longPartFree = false;
                const int startBand = std::max(last + 1, firstShort);
                for (int b = startBand; b < 13; ++b) {
                    float kl, kr;
                    const bool ok = b == 12 ? TopBandRatio(sfR.s[11][win], sfR.sMax[11], startBand == 12, sfR.isScale,
                                                           ms, kl, kr)
                                            : IntensityRatio(sfR.s[b][win], sfR.sMax[b], sfR.isScale, ms, kl, kr);
                    if (ok)
                        ApplyIntensity(L, R, 3 * ss[b] + win, ss[b + 1] - ss[b], 3, kl, kr, mark);
                }
            }
            if (gcR.mixed && longPartFree) {
                int last = -1;
                for (int i = 0; i < longEnd; ++i)
                    if (R[i] != 0.0f)
                        last = i;
                const int startBand = last >= 0 ? BandOfLine(ls, 22, last) + 1 : 0;
                for (int b = startBand; b < longBands; ++b) {
                    float kl, kr;
                    if (IntensityRatio(sfR.l[b], sfR.lMax[b], sfR.isScale, ms, kl, kr))
                        ApplyIntensity(L, R, ls[b], ls[b + 1] - ls[b], 1, kl, kr, mark);
                }
            }
        }
    }
    const int n = std::max(w.nonZero[0], w.nonZero[1]);
    if (ms && !is) {
        // No line is marked: a plain loop the compiler runs in vectors.
        for (int i = 0; i < n; ++i) {
            const float m = L[i], s = R[i];
            L[i] = m + s;
            R[i] = m - s;
        }
    } else if (ms) {
        for (int i = 0; i < n; ++i) {
            if (mark[i])
                continue;
            const float m = L[i], s = R[i];
            L[i] = m + s;
            R[i] = m - s;
        }
    }
    int nz = n;
    if (is) {
        for (int i = 575; i >= nz; --i)
            if (mark[i]) {
                nz = i + 1;
                break;
            }
    }
    w.nonZero[0] = w.nonZero[1] = nz;
}

// The first frequency of a short block's short part (per window), and the line where
// it begins: a mixed block keeps its long bands in front.
inline int FirstShortFrequency(const TGranuleChannel &gc)
{
    return gc.mixed ? g.shortStart[3] : 0;
}

// Short blocks from bitstream order (band by band, window by window) into window order:
// line f of window k goes to 3 f + k. Stereo processing pairs the two channels' lines
// in this order, so that a short-block channel meets a long-block one as the standard's
// decoder has them.
void ReorderToWindows(const TGranuleChannel &gc, float *xr)
{
    const int16_t *ss = g.shortStart;
    const int firstShort = gc.mixed ? 3 : 0;
    int line = 3 * FirstShortFrequency(gc);
    float *out = w.reordered;
    std::memcpy(out, xr, sizeof(float) * size_t(line));
    for (int b = firstShort; b < 13; ++b) {
        const int width = ss[b + 1] - ss[b];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < width; ++j, ++line)
                out[3 * (ss[b] + j) + k] = xr[line];
    }
    std::memcpy(xr, out, sizeof(float) * 576);
}

// The first sub-band whose short lines are in window order: the short transforms read
// line i of window k of such a sub-band at 3 i + k of its 18. The lines in front of the
// short part keep their order (line i of window k at 6 k + i).
inline int FirstWindowOrderedSubband(bool mixed)
{
    return mixed ? g.shortStart[3] / 6 : 0;
}

// The six lines of window k of a short sub-band, as the short transform takes them.
inline void ShortWindowLines(const float *in, bool windowOrdered, int k, float *lines)
{
    for (int i = 0; i < 6; ++i)
        lines[i] = windowOrdered ? in[3 * i + k] : in[6 * k + i];
}

// The count of lines up to the last non-zero one, where every line from bound on is
// zero. Four lines at a time while they are all zero (a NaN counts as non-zero, as
// in the scalar test).
int NonZeroCount(const float *x, int bound = 576)
{
    int nz = std::min(576, (bound + 3) & ~3);
    const __m128 zero = _mm_setzero_ps();
    while (nz >= 4 && _mm_movemask_ps(_mm_cmpneq_ps(_mm_load_ps(x + nz - 4), zero)) == 0)
        nz -= 4;
    while (nz > 0 && x[nz - 1] == 0.0f)
        --nz;
    return nz;
}

void AliasGeneric(float *x, int boundaries)
{
    for (int sb = 1; sb <= boundaries; ++sb) {
        float *p = x + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const float bu = p[-1 - i], bd = p[i];
            p[-1 - i] = bu * gAliasCs[i] - bd * gAliasCa[i];
            p[i] = bd * gAliasCs[i] + bu * gAliasCa[i];
        }
    }
}

// Eight butterflies per boundary, four at a time: the upper lines read backwards.
// The same operations as AliasGeneric, so the same bits.
void AliasSse2(float *x, int boundaries)
{
    const __m128 cs0 = _mm_load_ps(gAliasCsWide), cs1 = _mm_load_ps(gAliasCsWide + 4);
    const __m128 ca0 = _mm_load_ps(gAliasCaWide), ca1 = _mm_load_ps(gAliasCaWide + 4);
    auto reversed = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
    for (int sb = 1; sb <= boundaries; ++sb) {
        float *p = x + 18 * sb;
        const __m128 bu0 = reversed(_mm_loadu_ps(p - 4)), bu1 = reversed(_mm_loadu_ps(p - 8));
        const __m128 bd0 = _mm_loadu_ps(p), bd1 = _mm_loadu_ps(p + 4);
        _mm_storeu_ps(p - 4, reversed(_mm_sub_ps(_mm_mul_ps(bu0, cs0), _mm_mul_ps(bd0, ca0))));
        _mm_storeu_ps(p - 8, reversed(_mm_sub_ps(_mm_mul_ps(bu1, cs1), _mm_mul_ps(bd1, ca1))));
        _mm_storeu_ps(p, _mm_add_ps(_mm_mul_ps(bd0, cs0), _mm_mul_ps(bu0, ca0)));
        _mm_storeu_ps(p + 4, _mm_add_ps(_mm_mul_ps(bd1, cs1), _mm_mul_ps(bu1, ca1)));
    }
}

// 36-point inverse transform of 18 lines, through the 18-point DCT-IV C:
// x[0..8] = C[9..17], x[9..26] = -C[17..0], x[27..35] = -C[0..8].
void ImdctLongGeneric(const float *in, float *out)
{
    // Summed line by line so that the 18 outputs run side by side.
    float c[18] = {};
    for (int k = 0; k < 18; ++k) {
        const float x = in[k];
        for (int m = 0; m < 18; ++m)
            c[m] += x * gCos18[k][m];
    }
    for (int i = 0; i < 9; ++i)
        out[i] = c[i + 9];
    for (int i = 9; i < 27; ++i)
        out[i] = -c[26 - i];
    for (int i = 27; i < 36; ++i)
        out[i] = -c[i - 27];
}

// The 36 outputs from the 18 sums, as ImdctLongGeneric places them.
inline void PlaceImdctLong(const float *c, float *out)
{
    for (int i = 0; i < 9; ++i)
        out[i] = c[i + 9];
    for (int i = 9; i < 27; ++i)
        out[i] = -c[26 - i];
    for (int i = 27; i < 36; ++i)
        out[i] = -c[i - 27];
}

// The same sums four at a time (20 lanes, the last two unused), each one formed in the
// generic routine's order, so the results are the same bits.
void ImdctLongSse2(const float *in, float *out)
{
    __m128 c[5];
    for (auto &v : c)
        v = _mm_setzero_ps();
    for (int k = 0; k < 18; ++k) {
        const __m128 x = _mm_set1_ps(in[k]);
        for (int q = 0; q < 5; ++q)
            c[q] = _mm_add_ps(c[q], _mm_mul_ps(x, _mm_load_ps(gCos18Wide[k] + 4 * q)));
    }
    alignas(16) float sums[20];
    for (int q = 0; q < 5; ++q)
        _mm_store_ps(sums + 4 * q, c[q]);
    PlaceImdctLong(sums, out);
}

// Eight at a time; plain multiplies and adds (no fused ones) for the generic bits.
__attribute__((target("avx2,fma"))) void ImdctLongAvx2(const float *in, float *out)
{
    __m256 c[3];
    for (auto &v : c)
        v = _mm256_setzero_ps();
    for (int k = 0; k < 18; ++k) {
        const __m256 x = _mm256_set1_ps(in[k]);
        for (int q = 0; q < 3; ++q)
            c[q] = _mm256_add_ps(c[q], _mm256_mul_ps(x, _mm256_load_ps(gCos18Wide[k] + 8 * q)));
    }
    alignas(32) float sums[24];
    for (int q = 0; q < 3; ++q)
        _mm256_store_ps(sums + 8 * q, c[q]);
    PlaceImdctLong(sums, out);
}

void ImdctShortGeneric(const float *in, float *out)
{
    for (int i = 0; i < 12; ++i)
        out[i] = 0.0f;
    for (int k = 0; k < 6; ++k) {
        const float x = in[k];
        for (int i = 0; i < 12; ++i)
            out[i] += x * gCos12[k][i];
    }
}

// The twelve outputs four at a time, each summed in the generic routine's order.
void ImdctShortSse2(const float *in, float *out)
{
    __m128 o[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int k = 0; k < 6; ++k) {
        const __m128 x = _mm_set1_ps(in[k]);
        for (int q = 0; q < 3; ++q)
            o[q] = _mm_add_ps(o[q], _mm_mul_ps(x, _mm_load_ps(gCos12[k] + 4 * q)));
    }
    for (int q = 0; q < 3; ++q)
        _mm_storeu_ps(out + 4 * q, o[q]);
}

// The hybrid filter bank of one channel: answers the count of sub-bands that carry
// data, which the next granule needs for its overlap.
int HybridGeneric(int ch, float *x, int nonZero, int blockType, bool mixed, float *hybrid)
{
    const int active = std::min(32, (nonZero + 17) / 18);
    const int prev = g.prevSubbands[ch];
    const int limit = std::min(g.subbands, std::max(active, prev));
    float (*ov)[18] = g.overlap[ch];
    const int windowOrdered = FirstWindowOrderedSubband(mixed);
    float out[36];
    for (int sb = 0; sb < limit; ++sb) {
        const float *in = x + 18 * sb;
        const bool longHere = blockType != 2 || (mixed && sb < 2);
        if (sb >= active) {
            for (int t = 0; t < 18; ++t) {
                hybrid[t * 32 + sb] = ov[sb][t];
                ov[sb][t] = 0.0f;
            }
            continue;
        }
        if (longHere) {
            // The two lowest sub-bands of a mixed block take the normal window, whatever
            // the block type (start and stop blocks may be mixed too).
            const float *win = gWin36[blockType == 2 || (mixed && sb < 2) ? 0 : blockType];
            gRoutines.imdctLong(in, out);
            for (int t = 0; t < 18; ++t) {
                hybrid[t * 32 + sb] = out[t] * win[t] + ov[sb][t];
                ov[sb][t] = out[t + 18] * win[t + 18];
            }
        } else {
            float acc[36] = {};
            float s[12], lines[6];
            for (int k = 0; k < 3; ++k) {
                ShortWindowLines(in, sb >= windowOrdered, k, lines);
                gRoutines.imdctShort(lines, s);
                for (int i = 0; i < 12; ++i)
                    acc[6 + 6 * k + i] += s[i] * gWin36[2][i];
            }
            for (int t = 0; t < 18; ++t) {
                hybrid[t * 32 + sb] = acc[t] + ov[sb][t];
                ov[sb][t] = acc[t + 18];
            }
        }
    }
    for (int t = 0; t < 18; ++t)
        std::fill(hybrid + t * 32 + limit, hybrid + t * 32 + 32, 0.0f);
    for (int sb = limit; sb < 32; ++sb)
        std::fill(ov[sb], ov[sb] + 18, 0.0f);
    // Frequency inversion: odd time slots of odd sub-bands.
    for (int t = 1; t < 18; t += 2)
        for (int sb = 1; sb < limit; sb += 2)
            hybrid[t * 32 + sb] = -hybrid[t * 32 + sb];
    return std::min(active, g.subbands);
}

// Rows r = 0..3 of 18 floats, one after the other, into columns: lane r of col[j] is row r's j.
inline void RowsToLanes(const float *rows, __m128 *col)
{
    for (int q = 0; q < 16; q += 4) {
        __m128 a = _mm_loadu_ps(rows + q), b = _mm_loadu_ps(rows + 18 + q);
        __m128 c = _mm_loadu_ps(rows + 36 + q), d = _mm_loadu_ps(rows + 54 + q);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        col[q] = a;
        col[q + 1] = b;
        col[q + 2] = c;
        col[q + 3] = d;
    }
    for (int j = 16; j < 18; ++j)
        col[j] = _mm_set_ps(rows[54 + j], rows[36 + j], rows[18 + j], rows[j]);
}

// The inverse of RowsToLanes.
inline void LanesToRows(__m128 *col, float *rows)
{
    for (int q = 0; q < 16; q += 4) {
        __m128 a = col[q], b = col[q + 1], c = col[q + 2], d = col[q + 3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(rows + q, a);
        _mm_storeu_ps(rows + 18 + q, b);
        _mm_storeu_ps(rows + 36 + q, c);
        _mm_storeu_ps(rows + 54 + q, d);
    }
    for (int j = 16; j < 18; ++j) {
        alignas(16) float v[4];
        _mm_store_ps(v, col[j]);
        for (int r = 0; r < 4; ++r)
            rows[18 * r + j] = v[r];
    }
}

// Four short-block sub-bands from sb on, one a lane, their lines in window order: the
// three short transforms, the short window, the overlap and the frequency inversion,
// every value formed by the operations of HybridGeneric in its order (the transform's
// sums from zero, the windows' sums from zero), so the same bits. A sub-band without
// data (all lines zero) gives its overlap and clears it, as HybridGeneric does (but
// for the sign of a zero, which no output sample shows).
void ShortSubbandsSse2(const float *x, float (*ov)[18], int sb, float *hybrid)
{
    __m128 in[18], o[18], acc[36];
    RowsToLanes(x + 18 * sb, in);
    RowsToLanes(ov[sb], o);
    for (auto &a : acc)
        a = _mm_setzero_ps();
    for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 12; ++m) {
            __m128 s = _mm_setzero_ps();
            for (int i = 0; i < 6; ++i)
                s = _mm_add_ps(s, _mm_mul_ps(in[3 * i + k], _mm_load_ps(gCos12Lanes[i][m])));
            acc[6 + 6 * k + m] = _mm_add_ps(acc[6 + 6 * k + m], _mm_mul_ps(s, _mm_load_ps(gWin12Lanes[m])));
        }
    // The odd sub-bands' lanes change sign in the odd time slots.
    const __m128 oddLanes =
        (sb & 1) ? _mm_castsi128_ps(_mm_set_epi32(0, int32_t(0x80000000u), 0, int32_t(0x80000000u)))
                 : _mm_castsi128_ps(_mm_set_epi32(int32_t(0x80000000u), 0, int32_t(0x80000000u), 0));
    for (int t = 0; t < 18; ++t) {
        const __m128 sum = _mm_add_ps(acc[t], o[t]);
        _mm_storeu_ps(hybrid + t * 32 + sb, (t & 1) ? _mm_xor_ps(sum, oddLanes) : sum);
        o[t] = acc[t + 18];
    }
    LanesToRows(o, ov[sb]);
}

// The hybrid filter bank with the long blocks' windowing and overlap four time slots
// at a time and the frequency inversion folded into the store (a negation is exact):
// the same bits as HybridGeneric. Used by the SSE2 and AVX2 levels alike.
int HybridSse2(int ch, float *x, int nonZero, int blockType, bool mixed, float *hybrid)
{
    const int active = std::min(32, (nonZero + 17) / 18);
    const int prev = g.prevSubbands[ch];
    const int limit = std::min(g.subbands, std::max(active, prev));
    float (*ov)[18] = g.overlap[ch];
    const int windowOrdered = FirstWindowOrderedSubband(mixed);
    alignas(16) float out[36];
    alignas(16) float y[18];
    const __m128 oddSlots = _mm_castsi128_ps(_mm_set_epi32(int32_t(0x80000000u), 0, int32_t(0x80000000u), 0));
    for (int sb = 0; sb < limit; ++sb) {
        const float *in = x + 18 * sb;
        float *o = ov[sb];
        const bool longHere = blockType != 2 || (mixed && sb < 2);
        const bool invert = sb & 1;
        if (sb >= active) {
            for (int t = 0; t < 18; ++t) {
                y[t] = invert && (t & 1) ? -o[t] : o[t];
                o[t] = 0.0f;
            }
        } else if (longHere) {
            const float *win = gWin36[blockType == 2 || (mixed && sb < 2) ? 0 : blockType];
            gRoutines.imdctLong(in, out);
            const __m128 flip = invert ? oddSlots : _mm_setzero_ps();
            for (int t = 0; t < 16; t += 4) {
                const __m128 sum =
                    _mm_add_ps(_mm_mul_ps(_mm_load_ps(out + t), _mm_loadu_ps(win + t)), _mm_loadu_ps(o + t));
                _mm_store_ps(y + t, _mm_xor_ps(sum, flip));
                _mm_storeu_ps(o + t, _mm_mul_ps(_mm_loadu_ps(out + 18 + t), _mm_loadu_ps(win + 18 + t)));
            }
            for (int t = 16; t < 18; ++t) {
                const float sum = out[t] * win[t] + o[t];
                y[t] = invert && (t & 1) ? -sum : sum;
                o[t] = out[t + 18] * win[t + 18];
            }
        } else if (sb >= windowOrdered && sb + 4 <= limit) {
            ShortSubbandsSse2(x, ov, sb, hybrid);
            sb += 3;
            continue;
        } else {
            float acc[36] = {};
            float s[12], lines[6];
            for (int k = 0; k < 3; ++k) {
                ShortWindowLines(in, sb >= windowOrdered, k, lines);
                gRoutines.imdctShort(lines, s);
                for (int i = 0; i < 12; ++i)
                    acc[6 + 6 * k + i] += s[i] * gWin36[2][i];
            }
            for (int t = 0; t < 18; ++t) {
                const float sum = acc[t] + o[t];
                y[t] = invert && (t & 1) ? -sum : sum;
                o[t] = acc[t + 18];
            }
        }
        for (int t = 0; t < 18; ++t)
            hybrid[t * 32 + sb] = y[t];
    }
    for (int t = 0; t < 18; ++t)
        std::fill(hybrid + t * 32 + limit, hybrid + t * 32 + 32, 0.0f);
    for (int sb = limit; sb < 32; ++sb)
        std::fill(ov[sb], ov[sb] + 18, 0.0f);
    return std::min(active, g.subbands);
}

void DecodeGranule(TBitReader &r, const TMpegHeader &h, TSideInfo &si, int gr, int limitBits, int16_t *pcm)
{
    const int nch = g.streamChannels;
    const bool lsf = g.version != 0;
    const bool isOn = h.mode == 1 && (h.modeExtension & 1);
    for (int ch = 0; ch < nch; ++ch) {
        TGranuleChannel &gc = si.gr[gr][ch];
        const int start = r.pos;
        const int end = start + gc.part23;
        bool ok = !gc.invalid && start <= limitBits;
        int nonZero = 0;
        if (ok) {
            if (lsf)
                ReadScaleFactorsLsf(r, gc, isOn && ch == 1, w.sf[ch]);
            else
                ReadScaleFactorsMpeg1(r, si, gr, ch, w.sf[ch]);
            ok = r.pos <= end && end <= limitBits && DecodeHuffman(r, gc, end, limitBits, nonZero);
        }
        if (!lsf && gr == 0)
            gPrevSf[ch] = w.sf[ch];
        if (!ok) {
            std::fill(w.xr[ch], w.xr[ch] + 576, 0.0f);
            w.nonZero[ch] = 0;
        } else {
            Dequantize(gc, w.sf[ch], nonZero, w.xr[ch]);
            w.nonZero[ch] = nonZero;
            if (gc.windowSwitching && gc.blockType == 2) {
                ReorderToWindows(gc, w.xr[ch]);
                w.nonZero[ch] = NonZeroCount(w.xr[ch]);
            }
        }
        r.pos = std::min(end, limitBits + 1);
    }
    if (nch == 2 && h.mode == 1 && (h.modeExtension & 3))
        StereoProcess(h, si.gr[gr][1]);

    // The channels that go through the hybrid filter bank, each with its own overlap.
    int transforms = nch;
    bool addSecond = false;
    if (nch == 1 && g.outChannels == 2) {
        // A mono frame of a stereo stream plays as a stereo frame with equal channels,
        // so that each channel's overlap and synthesis history stay its own across a
        // change of mode.
        std::memcpy(w.xr[1], w.xr[0], sizeof(w.xr[0]));
        w.nonZero[1] = w.nonZero[0];
        si.gr[gr][1] = si.gr[gr][0];
        transforms = 2;
    } else if (nch == 2 && g.outChannels == 1 && g.conversion == 1) {
        // The mix of a stereo frame into one channel, whose overlap holds the mix: each
        // channel at half scale. Spectra of the same block layout share one transform;
        // otherwise the second channel is transformed from no overlap of its own and
        // added in, its overlap into the first's.
        const TGranuleChannel &a = si.gr[gr][0], &b = si.gr[gr][1];
        const int n = std::max(w.nonZero[0], w.nonZero[1]);
        if (a.windowSwitching == b.windowSwitching && a.blockType == b.blockType && a.mixed == b.mixed) {
            for (int i = 0; i < n; ++i)
                w.xr[0][i] = 0.5f * (w.xr[0][i] + w.xr[1][i]);
            w.nonZero[0] = n;
            transforms = 1;
        } else {
            for (int ch = 0; ch < 2; ++ch)
                for (float &v : w.xr[ch])
                    v *= 0.5f;
            std::memset(g.overlap[1], 0, sizeof(g.overlap[1]));
            g.prevSubbands[1] = 0;
            addSecond = true;
        }
    }

    for (int ch = 0; ch < transforms; ++ch) {
        TGranuleChannel &gc = si.gr[gr][ch];
        float *x = w.xr[ch];
        int nz = w.nonZero[ch];
        const bool isShort = gc.windowSwitching && gc.blockType == 2;
        if (isShort)
            nz = NonZeroCount(x, nz);
        if (!isShort || gc.mixed) {
            const int boundaries = (isShort && gc.mixed) ? 1 : std::min(31, (nz + 7) / 18);
            gRoutines.alias(x, boundaries);
            nz = std::max(nz, boundaries * 18 + 8);
        }
        const int bt = gc.windowSwitching ? gc.blockType : 0;
        g.prevSubbands[ch] = gRoutines.hybrid(ch, x, nz, bt, gc.mixed != 0, &w.hybrid[ch][0][0]);
    }
    if (addSecond) {
        float *a = &w.hybrid[0][0][0];
        const float *b = &w.hybrid[1][0][0];
        for (int i = 0; i < 18 * 32; ++i)
            a[i] += b[i];
        float *oa = &g.overlap[0][0][0];
        const float *ob = &g.overlap[1][0][0];
        for (int i = 0; i < 32 * 18; ++i)
            oa[i] += ob[i];
        g.prevSubbands[0] = std::max(g.prevSubbands[0], g.prevSubbands[1]);
    }
    if (g.outChannels == 2) {
        // Each channel whole, then interleaved: the windows store runs of samples.
        SynthesizeChannel(0, &w.hybrid[0][0][0], 18, w.pcm[0], 1);
        SynthesizeChannel(1, &w.hybrid[1][0][0], 18, w.pcm[1], 1);
        for (int i = 0; i < 576; i += 8) {
            const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(w.pcm[0] + i));
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i *>(w.pcm[1] + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + 2 * i), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + 2 * i + 8), _mm_unpackhi_epi16(l, r));
        }
    } else if (nch == 2 && g.conversion == 3) {
        SynthesizeChannel(0, &w.hybrid[1][0][0], 18, pcm, 1);
    } else {
        // A mono frame, the mix, or the left channel alone.
        SynthesizeChannel(0, &w.hybrid[0][0][0], 18, pcm, 1);
    }
}

} // namespace

void InitLayer3Tables()
{
    for (int t = 0; t < 32; ++t) {
        const THuffmanSource &src = kHuffmanPairs[t];
        gPairTables[t] = THuffmanLookup();
        if (src.size == 0)
            continue;
        const int n = src.size * src.size;
        uint32_t leaf[256];
        int maxLen = 0;
        for (int i = 0; i < n; ++i) {
            leaf[i] = uint32_t(((i / src.size) << 4) | (i % src.size));
            maxLen = std::max<int>(maxLen, src.lengths[i]);
        }
        BuildLookup(gHuffStore[t], src.codes, src.lengths, n, leaf, std::min(maxLen, 8));
        gPairTables[t].entries = gHuffStore[t].data();
        gPairTables[t].rootBits = std::min(maxLen, 8);
        gPairTables[t].linbits = src.linbits;
        gPairTables[t].empty = false;
    }
    {
        uint32_t leaf[16];
        for (int i = 0; i < 16; ++i)
            leaf[i] = uint32_t(i);
        BuildLookup(gHuffStore[32], kHuffmanQuads[0].codes, kHuffmanQuads[0].lengths, 16, leaf, 6);
        gQuadTableA.entries = gHuffStore[32].data();
        gQuadTableA.rootBits = 6;
        gQuadTableA.empty = false;
    }
    for (int i = 0; i <= kMaxValue; ++i)
        gPow43[i] = float(std::pow(double(i), 4.0 / 3.0));
    for (int i = 0; i < 262; ++i)
        gGain[i] = float(std::pow(2.0, (i - 156) / 4.0));
    for (int s = 0; s < 2; ++s)
        for (int v = 0; v < 64; ++v)
            gScaleFactor[s][v] = float(std::pow(2.0, -(s + 1) * v / 2.0));
    for (int i = 0; i < 8; ++i)
        gSubblockGain[i] = float(std::pow(2.0, -2.0 * i));
    for (int i = 0; i < 8; ++i) {
        const double c = kAliasCoefficients[i];
        gAliasCs[i] = float(1.0 / std::sqrt(1.0 + c * c));
        gAliasCa[i] = float(c / std::sqrt(1.0 + c * c));
        gAliasCsWide[i] = gAliasCs[i];
        gAliasCaWide[i] = gAliasCa[i];
    }
    for (int i = 0; i < 36; ++i) {
        const double longSine = std::sin(M_PI / 36.0 * (i + 0.5));
        gWin36[0][i] = float(longSine);
        // Start window: long rise, flat, short fall, zeros.
        gWin36[1][i] = float(i < 18 ? longSine : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12.0 * (i - 18 + 0.5)) : 0.0);
        // Stop window: zeros, short rise, flat, long fall.
        gWin36[3][i] = float(i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : longSine);
        gWin36[2][i] = float(i < 12 ? std::sin(M_PI / 12.0 * (i + 0.5)) : 0.0);
    }
    for (int m = 0; m < 18; ++m)
        for (int k = 0; k < 18; ++k)
            gCos18[k][m] = float(std::cos(M_PI / 72.0 * (2 * m + 1) * (2 * k + 1)));
    for (int k = 0; k < 18; ++k)
        for (int m = 0; m < 24; ++m)
            gCos18Wide[k][m] = m < 18 ? gCos18[k][m] : 0.0f;
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            gCos12[k][i] = float(std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));
    for (int i = 0; i < 12; ++i)
        for (int lane = 0; lane < 4; ++lane) {
            for (int k = 0; k < 6; ++k)
                gCos12Lanes[k][i][lane] = gCos12[k][i];
            gWin12Lanes[i][lane] = gWin36[2][i];
        }
    for (int p = 0; p < 7; ++p) {
        const double th = p * M_PI / 12.0;
        const double s = std::sin(th), c = std::cos(th);
        gIsRatio1[p][0] = float(s / (s + c));
        gIsRatio1[p][1] = float(c / (s + c));
    }
    for (int scale = 0; scale < 2; ++scale) {
        const double io = scale ? std::sqrt(0.5) : std::pow(2.0, -0.25);
        for (int p = 0; p < 32; ++p) {
            double kl = 1.0, kr = 1.0;
            if (p & 1)
                kl = std::pow(io, (p + 1) / 2);
            else if (p)
                kr = std::pow(io, p / 2);
            gIsRatio2[scale][p][0] = float(kl);
            gIsRatio2[scale][p][1] = float(kr);
        }
    }
}

void InitLayer3()
{
    g.longStart = kLongBandStart[g.version][g.sampleRateIndex];
    g.shortStart = kShortBandStart[g.version][g.sampleRateIndex];
    g.reservoirWrite = 0;
    std::memset(g.reservoir, 0, sizeof(g.reservoir));
    std::memset(g.overlap, 0, sizeof(g.overlap));
    g.prevSubbands[0] = g.prevSubbands[1] = 0;
    g.lsfGranule = 0;
    gPrevSf[0] = gPrevSf[1] = TScaleFactors();
}

void InstallLayer3Routines(TRoutines &r, int level)
{
    r.hybrid = level == kRoutinesScalar ? HybridGeneric : HybridSse2;
    r.imdctLong = level == kRoutinesAvx2 ? ImdctLongAvx2 : level == kRoutinesSse2 ? ImdctLongSse2 : ImdctLongGeneric;
    // SSE2 has no gather: its loads are the generic loop's.
    r.dequant = level == kRoutinesAvx2 ? DequantAvx2 : DequantGeneric;
    r.imdctShort = level == kRoutinesScalar ? ImdctShortGeneric : ImdctShortSse2;
    r.alias = level == kRoutinesScalar ? AliasGeneric : AliasSse2;
}

TDecodeResult DecodeLayer3(const TMpegHeader &h, int copied, int16_t *pcm)
{
    const int nch = g.streamChannels;
    const bool lsf = g.version != 0;
    const int sideBytes = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    const int headBytes = 4 + (h.protection == 0 ? 2 : 0);
    TBitReader r;
    r.data = g.frame;
    r.pos = headBytes * 8;
    TSideInfo si;
    ReadSideInfo(r, h, si);
    const int mainBytes = copied - headBytes - sideBytes;
    if (mainBytes < 0)
        return {};
    int mainStart = g.reservoirWrite - si.mainDataBegin;
    if (g.reservoirWrite > 6692) {
        const int keep = std::min(si.mainDataBegin, g.reservoirWrite);
        std::memmove(g.reservoir, g.reservoir + g.reservoirWrite - keep, size_t(keep));
        g.reservoirWrite = keep;
        mainStart = keep - si.mainDataBegin;
    }
    if (mainBytes > 8192 - g.reservoirWrite)
        return {};
    std::memcpy(g.reservoir + g.reservoirWrite, g.frame + headBytes + sideBytes, size_t(mainBytes));
    g.reservoirWrite += mainBytes;
    std::memset(g.reservoir + g.reservoirWrite, 0, kReadPadding);

    const int granules = lsf ? 1 : 2;
    const int granuleBytes = 576 * g.outChannels * 2;
    TDecodeResult res;
    res.outputBytes = granules * granuleBytes;
    if (mainStart < 0) {
        // The reservoir does not reach back far enough (as after a seek): silence.
        std::memset(pcm, 0, size_t(res.outputBytes));
        return res;
    }
    TBitReader m;
    m.data = g.reservoir;
    m.pos = mainStart * 8;
    const int limitBits = g.reservoirWrite * 8;
    for (int gr = 0; gr < granules; ++gr)
        DecodeGranule(m, h, si, gr, limitBits, pcm + gr * 576 * g.outChannels);
    g.lsfGranule ^= 1;
    return res;
}

} // namespace mpeg
