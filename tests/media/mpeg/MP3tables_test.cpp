// The transcribed tables of the standards, checked by their own properties.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/mpeg/MP3tables.h"

using namespace mpeg;

namespace {

// Checks one Huffman table of size x size symbols: each code must fit in its length, no code may
// be the leading bits of another, and the Kraft sum of 2^-length must be exactly 1, so the code
// tree has no unused branch.
void ExpectPrefixFreeAndComplete(const THuffmanSource &t, const std::string &name)
{
    const int n = t.size * t.size;
    double kraft = 0.0;
    for (int i = 0; i < n; ++i) {
        ASSERT_GT(t.lengths[i], 0) << name << " symbol " << i;
        ASSERT_LT(t.codes[i], 1u << t.lengths[i]) << name << " symbol " << i << " code longer than its length";
        // ldexp(1, -len) is 2^-len; lengths 1, 2, 2 give 0.5 + 0.25 + 0.25 = 1.
        kraft += std::ldexp(1.0, -t.lengths[i]);
        for (int j = 0; j < n; ++j) {
            if (i == j || t.lengths[j] < t.lengths[i])
                continue;
            // Shifting the longer code right by the length difference keeps its first lengths[i]
            // bits: 01 (length 2) against 011 (length 3) gives 011 >> 1 = 01, a prefix. Equal
            // lengths compare whole codes, which catches duplicates.
            const uint32_t prefix = uint32_t(t.codes[j]) >> (t.lengths[j] - t.lengths[i]);
            EXPECT_NE(prefix, t.codes[i]) << name << ": code of " << i << " is a prefix of " << j;
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << name;
}

TEST(MpegTables, HuffmanTablesArePrefixFreeWithKraftSumOne)
{
    // Tables of size 0 carry no codes and are skipped.
    for (int t = 0; t < 32; ++t)
        if (kHuffmanPairs[t].size)
            ExpectPrefixFreeAndComplete(kHuffmanPairs[t], "table " + std::to_string(t));
    ExpectPrefixFreeAndComplete(kHuffmanQuads[0], "count-1 table A");
    ExpectPrefixFreeAndComplete(kHuffmanQuads[1], "count-1 table B");
}

TEST(MpegTables, HuffmanLinbitsFollowTheStandard)
{
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int t = 0; t < 32; ++t)
        EXPECT_EQ(kHuffmanPairs[t].linbits, linbits[t]) << "table " << t;
    // Tables 4 and 14 carry linbits 0 and must stay empty.
    EXPECT_EQ(kHuffmanPairs[4].size, 0);
    EXPECT_EQ(kHuffmanPairs[14].size, 0);
}

TEST(MpegTables, BandTablesCoverTheGranule)
{
    for (int v = 0; v < 3; ++v)
        for (int r = 0; r < 3; ++r) {
            const int16_t *l = kLongBandStart[v][r];
            const int16_t *s = kShortBandStart[v][r];
            EXPECT_EQ(l[0], 0);
            EXPECT_EQ(l[22], 576) << "version " << v << " rate " << r;
            EXPECT_EQ(s[0], 0);
            EXPECT_EQ(s[13], 192) << "version " << v << " rate " << r;
            int longSum = 0, shortSum = 0;
            for (int b = 0; b < 22; ++b) {
                EXPECT_GT(l[b + 1], l[b]);
                EXPECT_EQ((l[b + 1] - l[b]) % 2, 0) << "long band widths pair up";
                longSum += l[b + 1] - l[b];
            }
            for (int b = 0; b < 13; ++b) {
                EXPECT_GT(s[b + 1], s[b]);
                shortSum += s[b + 1] - s[b];
            }
            EXPECT_EQ(longSum, 576);
            EXPECT_EQ(shortSum, 192);
        }
}

TEST(MpegTables, ScaleFactorPartitionsMatchTheBandCounts)
{
    // Long: 21 factors; short: 12 bands x 3 windows; mixed: 6 long and 9 short x 3.
    const int totals[3] = {21, 36, 33};
    // Each of the 6 tables holds 3 kinds of 4 partition counts, whose sum must be the number of
    // scale factors that kind carries.
    for (int t = 0; t < 6; ++t)
        for (int kind = 0; kind < 3; ++kind) {
            int sum = 0;
            for (int p = 0; p < 4; ++p)
                sum += kLsfPartitions[t][kind][p];
            EXPECT_EQ(sum, totals[kind]) << "table " << t << " kind " << kind;
        }
}

TEST(MpegTables, SynthesisWindowIsTheStandardsTable)
{
    // Index 256 is the centre of the half window; scaled by 65536, each entry must lie within 0.01
    // of a whole number.
    for (int i = 0; i <= 256; ++i) {
        const double scaled = kSynthesisWindowHalf[i] * 65536.0;
        EXPECT_NEAR(scaled, std::nearbyint(scaled), 0.01) << "D[" << i << "] is not a multiple of 2^-16";
    }
    EXPECT_NEAR(kSynthesisWindowHalf[256], 1.144989014, 1e-9);
    EXPECT_NEAR(kSynthesisWindowHalf[255], -1.144287109, 1e-9);
    // The largest magnitude is at the centre.
    for (int i = 0; i < 256; ++i)
        EXPECT_LT(std::fabs(kSynthesisWindowHalf[i]), kSynthesisWindowHalf[256]);
}

TEST(MpegTables, LayerTwoAllocationTablesHaveTheStandardsSizes)
{
    const int subbands[5] = {27, 30, 8, 12, 30};
    for (int t = 0; t < 5; ++t) {
        int n = 0;
        for (const TLayer2Group &g : kLayer2Groups[t]) {
            n += g.subbands;
            if (!g.subbands)
                continue;
            EXPECT_EQ(g.classes[0], -1) << "allocation 0 carries no samples";
            // Every allocation code past 0 that allocBits can express must map to a class.
            for (int a = 1; a < (1 << g.allocBits); ++a)
                EXPECT_GE(g.classes[a], 0) << "table " << t << " allocation " << a;
        }
        EXPECT_EQ(n, subbands[t]) << "table " << t;
    }
    // A grouped class packs three samples into one code, so levels cubed must fit the bits (3
    // levels: 27 within 32); an ungrouped class uses every code but one (4 bits: 15 levels).
    for (const TLayer2Class &c : kLayer2Classes) {
        if (c.grouped)
            EXPECT_LE(c.levels * c.levels * c.levels, 1 << c.bits);
        else
            EXPECT_EQ(c.levels, (1 << c.bits) - 1);
    }
}

} // namespace
