// The constant tables of MPEG audio (ISO/IEC 11172-3 and ISO/IEC 13818-3), held as
// data. Everything derived from them (lookup tables, powers, windows) is built by the
// decoder core at its first initialisation.
#pragma once

#include <cstdint>

namespace mpeg {

// Bit rates in kbit/s, [id][bit-rate index]; id 1 = MPEG-1, id 0 = MPEG-2/2.5.
extern const int16_t kBitRateLayer1[2][16];
extern const int16_t kBitRateLayer2[2][16];
extern const int16_t kBitRateLayer3[2][16];
// Sample rate divided by 50, [id][sample-rate index]; -999 marks the reserved index.
// MPEG-2.5 uses the id-0 row, which is twice its real rate.
extern const int16_t kSampleRate50[2][4];

// Layer III scale-factor band boundaries, [version][sample-rate index]:
// version 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG-2.5. Long: 23 starts (22 bands and the end
// 576); short: 14 starts per window (13 bands and the end 192).
extern const int16_t kLongBandStart[3][3][23];
extern const int16_t kShortBandStart[3][3][14];

// MPEG-1 scale-factor lengths by scalefac_compress.
extern const uint8_t kSlen[2][16];
// MPEG-1 pre-emphasis added to long-band scale factors when preflag is set.
extern const uint8_t kPretab[22];
// MPEG-2 scale-factor partitions: [table][block kind: long, short, mixed][4].
extern const uint8_t kLsfPartitions[6][3][4];
// Alias-reduction coefficients c[i].
extern const double kAliasCoefficients[8];

// One Huffman code table of Layer III as the standard lists it: for each pair (x, y)
// in row-major order, the code and its length in bits.
struct THuffmanSource {
    uint8_t size;    // values per axis (x and y run 0..size-1); 0 = table unused
    uint8_t linbits;
    const uint16_t *codes;
    const uint8_t *lengths;
};
extern const THuffmanSource kHuffmanPairs[32];
// The two count-1 tables (quadruples v w x y, index v*8 + w*4 + x*2 + y; size 4 so
// that size x size counts the 16 symbols).
extern const THuffmanSource kHuffmanQuads[2];

// The synthesis window D[i], i = 0..256; the rest follows from its symmetry
// (D[512 - i] = -D[i], except D[512 - i] = D[i] where i is a multiple of 64).
extern const double kSynthesisWindowHalf[257];

// Layer II bit-allocation tables, each as up to four runs of sub-bands that share the
// width of their allocation field and their 16 quantisation classes (index into
// kLayer2Classes, -1 = no samples). Tables 0 to 3 are MPEG-1's, table 4 the lower
// sample rates' of MPEG-2.
struct TLayer2Group {
    uint8_t subbands;
    uint8_t allocBits;
    int8_t classes[16];
};
extern const TLayer2Group kLayer2Groups[5][4];
// The quantisation classes: number of levels, bits per code or per group, grouped.
struct TLayer2Class {
    int32_t levels;
    uint8_t bits;
    bool grouped;
};
extern const TLayer2Class kLayer2Classes[17];

} // namespace mpeg
