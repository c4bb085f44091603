// Streams no encoder here emits, written bit by bit: Layer I, Layer III intensity
// stereo (MPEG-1 and MPEG-2 rules), short and mixed blocks with sub-block gains, and
// damaged side information. Their content is random but well formed, so libmpg123
// decodes them as the reference.
#include <gtest/gtest.h>

#include <random>

#include "media/mpeg/MP3decoder.h"
#include "media/mpeg/MP3tables.h"
#include "tests/media/mpeg/MpegFixtures.h"

using namespace zorvex::test;

namespace {

class TBitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (bit_ == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= uint8_t(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
        count_ += bits;
    }
    int Count() const { return count_; }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
    int count_ = 0;
};

// The standard's table 1 (values 0 and 1) and count-1 table B.
void PutPair(TBitWriter &w, int x, int y)
{
    static const uint32_t code[2][2] = {{1, 1}, {1, 0}};
    static const int len[2][2] = {{1, 3}, {2, 3}};
    w.Put(code[std::abs(x)][std::abs(y)], len[std::abs(x)][std::abs(y)]);
    if (x)
        w.Put(x < 0, 1);
    if (y)
        w.Put(y < 0, 1);
}

void PutQuad(TBitWriter &w, const int v[4])
{
    const int index = (std::abs(v[0]) << 3) | (std::abs(v[1]) << 2) | (std::abs(v[2]) << 1) | std::abs(v[3]);
    w.Put(uint32_t(15 - index), 4);
    for (int k = 0; k < 4; ++k)
        if (v[k])
            w.Put(v[k] < 0, 1);
}

// Any pair table of the standard (its codes as the decoder's tables hold them; the
// oracle checks both): values of 15 and more in a table with linbits take the escape.
void PutPairTable(TBitWriter &w, int table, int x, int y)
{
    const mpeg::THuffmanSource &t = mpeg::kHuffmanPairs[table];
    const int ax = std::min(std::abs(x), 15), ay = std::min(std::abs(y), 15);
    const int i = ax * t.size + ay;
    w.Put(t.codes[i], t.lengths[i]);
    if (ax == 15 && t.linbits)
        w.Put(uint32_t(std::abs(x) - 15), t.linbits);
    if (x)
        w.Put(x < 0, 1);
    if (ay == 15 && t.linbits)
        w.Put(uint32_t(std::abs(y) - 15), t.linbits);
    if (y)
        w.Put(y < 0, 1);
}

void PutQuadTableA(TBitWriter &w, const int v[4])
{
    const mpeg::THuffmanSource &t = mpeg::kHuffmanQuads[0];
    const int index = (std::abs(v[0]) << 3) | (std::abs(v[1]) << 2) | (std::abs(v[2]) << 1) | std::abs(v[3]);
    w.Put(t.codes[index], t.lengths[index]);
    for (int k = 0; k < 4; ++k)
        if (v[k])
            w.Put(v[k] < 0, 1);
}

struct TChannelPlan {
    int blockType = 0; // 0 = no window switching
    bool mixed = false;
    int bigValues = 0;
    int quads = 0;
    int tables[3] = {1, 1, 1};
    int region0 = 0, region1 = 0;
    int subblockGain[3] = {0, 0, 0};
    int globalGain = 160;
    int sfCompress = 0;
    int scalefacScale = 0;
    int preflag = 0;
    int count1Table = 1;  // 0 = table A, 1 = table B
    int intensityScale = 0;
    bool overrun = false; // part2_3_length half of the data
    int scfsi[4] = {0, 0, 0, 0}; // MPEG-1 granule 1: scale-factor groups taken from granule 0
};

// One granule of one channel: scale factors and Huffman data; answers its bits.
void WriteMainData(TBitWriter &w, std::mt19937 &rng, const TChannelPlan &p, bool lsf, bool isRight)
{
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    auto value = [&]() { return rnd(3) - 1; };
    if (!lsf) {
        static const int slen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                        {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
        const int s1 = slen[0][p.sfCompress], s2 = slen[1][p.sfCompress];
        int count1, count2;
        if (p.blockType == 2) {
            count1 = p.mixed ? 8 + 9 : 18;
            count2 = 18;
        } else {
            count1 = 11;
            count2 = 10;
        }
        if (p.blockType == 2) {
            for (int i = 0; i < count1; ++i)
                w.Put(uint32_t(rnd(1 << s1)), s1);
            for (int i = 0; i < count2; ++i)
                w.Put(uint32_t(rnd(1 << s2)), s2);
        } else {
            // Groups of bands 0-5, 6-10, 11-15 and 16-20; a group that scfsi reuses
            // is not sent.
            static const int groups[4] = {6, 5, 5, 5};
            for (int grp = 0; grp < 4; ++grp)
                for (int i = 0; i < groups[grp] && !p.scfsi[grp]; ++i)
                    w.Put(uint32_t(rnd(1 << (grp < 2 ? s1 : s2))), grp < 2 ? s1 : s2);
        }
    } else {
        // Partitions of the MPEG-2 scale factors: scalefac_compress below 400 (table 0),
        // from 500 on with the pre-emphasis implied (table 2), and the right channel
        // under intensity stereo (table 3).
        static const int counts[3][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                            {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
                                            {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}}};
        int slen[4] = {0, 0, 0, 0};
        int table = 0;
        if (isRight) {
            table = 2;
            const int isc = p.sfCompress >> 1;
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = isc % 6;
        } else if (p.sfCompress >= 500) {
            table = 1;
            slen[0] = (p.sfCompress - 500) / 3;
            slen[1] = (p.sfCompress - 500) % 3;
        } else {
            slen[0] = (p.sfCompress >> 4) / 5;
            slen[1] = (p.sfCompress >> 4) % 5;
            slen[2] = (p.sfCompress & 15) >> 2;
            slen[3] = p.sfCompress & 3;
        }
        const int kind = p.blockType == 2 ? (p.mixed ? 2 : 1) : 0;
        // Intensity positions stay below the partition's largest value, which the
        // standard reserves for "no intensity" (libmpg123 takes 7 for that instead).
        for (int part = 0; part < 4; ++part)
            for (int i = 0; i < counts[table][kind][part]; ++i)
                w.Put(uint32_t(isRight ? rnd(std::min(7, (1 << slen[part]) - 1)) : rnd(1 << slen[part])), slen[part]);
    }
    // The big values of a region coded with table 0 are zeros and take no bits.
    static const int longStart[2][23] = {
        {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576}};
    int region0 = p.region0, region1 = p.region1;
    if (p.blockType != 0) {
        region0 = lsf && p.blockType == 2 && !p.mixed ? 5 : 7;
        region1 = 20 - region0;
    }
    const int r1 = longStart[lsf][std::min(region0 + 1, 22)];
    const int r2 = longStart[lsf][std::min(region0 + region1 + 2, 22)];
    for (int i = 0; i < p.bigValues; ++i) {
        const int line = 2 * i;
        const int region = line < r1 ? 0 : line < r2 ? 1 : 2;
        const int table = p.tables[region];
        const mpeg::THuffmanSource &t = mpeg::kHuffmanPairs[table];
        // Mostly small values, some up to the table's largest, a few escapes.
        auto big = [&]() {
            if (t.size <= 2 || rnd(3))
                return value();
            const int m = t.linbits && !rnd(4) ? 15 + rnd(std::min(1 << t.linbits, 200)) : rnd(t.size);
            return rnd(2) ? -m : m;
        };
        const int x = big(), y = big();
        if ((p.blockType != 0 && region == 2) || table == 0)
            continue;
        if (table == 1)
            PutPair(w, x, y);
        else
            PutPairTable(w, table, x, y);
    }
    for (int i = 0; i < p.quads; ++i) {
        const int v[4] = {value(), value(), value(), value()};
        if (p.count1Table)
            PutQuad(w, v);
        else
            PutQuadTableA(w, v);
    }
}

struct TStreamPlan {
    bool lsf = false;
    int mode = 1;
    int modeExtension = 3;
    int frames = 6;
    uint32_t seed = 1;
    // Each channel follows its own window sequence (long, start, short or mixed,
    // stop), and granule 1 reuses scale factors of granule 0 where both are long.
    bool channelsApart = false;
    // Any of the standard's pair tables in each region, and either count-1 table.
    bool allTables = false;
    // The mixed-block flag also on start and stop blocks: their two lowest sub-bands
    // then take the normal window.
    bool mixedStartStop = false;
};

// MPEG-1 Layer III at 320 kbit/s and 48000 Hz (960-byte frames), or MPEG-2 at
// 160 kbit/s and 24000 Hz (480 bytes, one granule): room for random content.
std::vector<uint8_t> WriteLayer3Stream(const TStreamPlan &s, int forcedBlockType = -1, bool damaged = false)
{
    std::mt19937 rng(s.seed);
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    const int nch = s.mode == 3 ? 1 : 2;
    const int granules = s.lsf ? 1 : 2;
    std::vector<uint8_t> out;
    int lastBlockType[2] = {0, 0};
    for (int f = 0; f < s.frames; ++f) {
        TChannelPlan plan[2][2];
        for (int gr = 0; gr < granules; ++gr) {
            // forcedBlockType 4: short blocks, never mixed. MPEG-2 mixed blocks are
            // left out: the oracle gives their long part MPEG-1's eight scale-factor
            // bands instead of the six of ISO/IEC 13818-3.
            int bt = forcedBlockType == 4 ? 2 : forcedBlockType >= 0 ? forcedBlockType : rnd(4);
            bool mixed = bt == 2 && forcedBlockType != 4 && !s.lsf && rnd(2);
            for (int ch = 0; ch < nch; ++ch) {
                TChannelPlan &p = plan[gr][ch];
                if (s.channelsApart) {
                    // The window sequence an encoder may send: long, start, short
                    // (as long as it likes), stop, long.
                    static const int next[4][2] = {{0, 1}, {2, 2}, {2, 3}, {0, 1}};
                    bt = next[lastBlockType[ch]][rnd(2)];
                    lastBlockType[ch] = bt;
                    mixed = bt == 2 && !s.lsf && rnd(2);
                }
                p.blockType = bt;
                p.mixed = mixed || (s.mixedStartStop && (bt == 1 || bt == 3));
                // The right channel ends early so that intensity stereo has bands.
                const int lines = ch == 1 ? 100 + rnd(200) : 200 + rnd(300);
                p.bigValues = lines / 4;
                p.quads = std::min((576 - 2 * p.bigValues) / 4, lines / 8);
                for (int &t : p.tables) {
                    t = rnd(5) ? 1 : 0;
                    if (s.allTables)
                        while (t == 0 ? rnd(4) != 0 : t == 4 || t == 14)
                            t = rnd(32);
                }
                p.count1Table = s.allTables ? rnd(2) : 1;
                p.region0 = rnd(16);
                p.region1 = rnd(8);
                for (int &g : p.subblockGain)
                    g = rnd(4);
                p.globalGain = 150 + rnd(30);
                p.scalefacScale = rnd(2);
                p.preflag = s.lsf ? 0 : rnd(2);
                if (!s.lsf) {
                    // Intensity positions stay below 8 (right channel: slen at most 3).
                    static const int small[] = {0, 1, 2, 3, 5, 6, 7, 9, 10, 12, 13};
                    p.sfCompress = ch == 1 ? small[rnd(11)] : rnd(16);
                } else if (ch == 1 && (s.modeExtension & 1)) {
                    const int isc = (3 + rnd(2)) * 36 + (3 + rnd(3)) * 6 + 3 + rnd(3);
                    p.sfCompress = (isc << 1) | rnd(2);
                } else if (rnd(2)) {
                    p.sfCompress = 500 + rnd(4) * 3 + rnd(3);
                } else {
                    p.sfCompress = ((rnd(4) * 5 + rnd(4)) << 4) | (rnd(3) << 2) | rnd(3);
                }
            }
        }
        if (damaged && f == 0)
            plan[0][0].overrun = true;
        if (s.channelsApart && !s.lsf)
            for (int ch = 0; ch < nch; ++ch)
                if (plan[0][ch].blockType != 2 && plan[1][ch].blockType != 2)
                    for (int &bit : plan[1][ch].scfsi)
                        bit = rnd(2);
        // Main data first, to know each part2_3_length.
        TBitWriter main;
        int lengths[2][2] = {};
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < nch; ++ch) {
                const int before = main.Count();
                WriteMainData(main, rng, plan[gr][ch], s.lsf, ch == 1 && s.mode == 1 && (s.modeExtension & 1));
                lengths[gr][ch] = main.Count() - before;
            }
        TBitWriter w;
        if (!s.lsf)
            w.Put(0xFFFBE4u, 24); // MPEG-1 Layer III, no CRC, 320 kbit/s, 48000 Hz
        else
            w.Put(0xFFF3E4u, 24); // MPEG-2 Layer III, 160 kbit/s, 24000 Hz
        w.Put(uint32_t((s.mode << 6) | (s.modeExtension << 4)), 8);
        w.Put(0, s.lsf ? 8 : 9); // main_data_begin
        w.Put(0, s.lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
        if (!s.lsf)
            for (int ch = 0; ch < nch; ++ch)
                for (int bit : plan[1][ch].scfsi)
                    w.Put(uint32_t(bit), 1);
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < nch; ++ch) {
                const TChannelPlan &p = plan[gr][ch];
                w.Put(uint32_t(p.overrun ? lengths[gr][ch] / 2 : lengths[gr][ch]), 12);
                w.Put(uint32_t(p.bigValues), 9);
                w.Put(uint32_t(p.globalGain), 8);
                w.Put(uint32_t(p.sfCompress), s.lsf ? 9 : 4);
                w.Put(p.blockType != 0, 1);
                if (p.blockType != 0) {
                    w.Put(uint32_t(p.blockType), 2);
                    w.Put(p.mixed, 1);
                    w.Put(uint32_t(p.tables[0]), 5);
                    w.Put(uint32_t(p.tables[1]), 5);
                    for (int g : p.subblockGain)
                        w.Put(uint32_t(g), 3);
                } else {
                    for (int t : p.tables)
                        w.Put(uint32_t(t), 5);
                    w.Put(uint32_t(p.region0), 4);
                    w.Put(uint32_t(p.region1), 3);
                }
                if (!s.lsf)
                    w.Put(uint32_t(p.preflag), 1);
                w.Put(uint32_t(p.scalefacScale), 1);
                w.Put(uint32_t(p.count1Table), 1);
            }
        std::vector<uint8_t> frame = w.Bytes();
        frame.insert(frame.end(), main.Bytes().begin(), main.Bytes().end());
        const size_t frameBytes = s.lsf ? 480 : 960;
        EXPECT_LE(frame.size(), frameBytes) << "the random content must fit the frame";
        frame.resize(frameBytes, 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// MPEG-1 Layer I at 448 kbit/s and 48000 Hz (448-byte frames). Loud: the low
// sub-bands at the largest scale factor with full-scale codes of alternating sign.
std::vector<uint8_t> WriteLayer1Stream(int mode, int modeExtension, int frames, uint32_t seed, bool loud = false)
{
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    const int nch = mode == 3 ? 1 : 2;
    const int bound = mode == 1 ? (modeExtension + 1) * 4 : 32;
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        int alloc[2][32] = {};
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                alloc[ch][sb] = loud ? (sb < 4 ? 14 : 0) : rnd(3) ? rnd(4) : 0;
                if (sb >= bound)
                    alloc[1][sb] = alloc[0][sb];
            }
        TBitWriter w;
        w.Put(0xFFFFE4u, 24); // MPEG-1 Layer I, no CRC, 448 kbit/s, 48000 Hz
        w.Put(uint32_t((mode << 6) | (modeExtension << 4)), 8);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                w.Put(uint32_t(alloc[ch][sb]), 4);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (alloc[ch][sb])
                    w.Put(loud ? 0u : uint32_t(rnd(50) + 4), 6);
        for (int t = 0; t < 12; ++t)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                    if (alloc[ch][sb]) {
                        const int nb = alloc[ch][sb] + 1;
                        const uint32_t extreme = (t + sb) % 2 ? uint32_t((1 << nb) - 2) : 0u;
                        w.Put(loud ? extreme : uint32_t(rnd((1 << nb) - 1)), nb);
                    }
        std::vector<uint8_t> frame = w.Bytes();
        EXPECT_LE(frame.size(), 448u);
        frame.resize(448, 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// MPEG-2 Layer III at 160 kbit/s and 24000 Hz, joint stereo with intensity stereo
// alone, long or short blocks. The right channel carries the left one's values, scale
// factors and gain on every line below 540, where the top band begins (long band 21,
// short band 12 in each window); only the left channel has lines above. Each line is
// non-zero, so the top band is the right channel's only intensity band, in every window.
// The band below it has the scale factor 1, which read as an intensity position would
// lower the left channel's top band.
std::vector<uint8_t> WriteTopBandIntensityStream(bool shortBlocks, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    constexpr int kShared = 540;
    // Left: scalefac_compress 101 gives slen 1, 1, 1, 1. Right: 88 gives intensity
    // scale 0 and slen 1, 1, 2 over partitions of 7, 7, 7 long or 12, 12, 12 short factors.
    const int factors = shortBlocks ? 36 : 21;
    const int rightWide = shortBlocks ? 24 : 14; // the factors from here on take 2 bits
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        int values[576];
        for (int &v : values)
            v = rng() % 2 ? 1 : -1;
        int sf[36];
        for (int &v : sf)
            v = int(rng() % 2);
        for (int k = shortBlocks ? 33 : 20; k < factors; ++k)
            sf[k] = 1;
        TBitWriter main;
        int lengths[2];
        for (int ch = 0; ch < 2; ++ch) {
            const int before = main.Count();
            for (int k = 0; k < factors; ++k)
                main.Put(uint32_t(sf[k]), ch == 1 && k >= rightWide ? 2 : 1);
            for (int i = 0; i < (ch == 0 ? 576 : kShared); i += 2)
                PutPair(main, values[i], values[i + 1]);
            lengths[ch] = main.Count() - before;
        }
        TBitWriter w;
        w.Put(0xFFF3E4u, 24); // MPEG-2 Layer III, no CRC, 160 kbit/s, 24000 Hz
        w.Put(0x50, 8);       // joint stereo, intensity stereo only
        w.Put(0, 8);          // main_data_begin
        w.Put(0, 2);
        for (int ch = 0; ch < 2; ++ch) {
            w.Put(uint32_t(lengths[ch]), 12);
            w.Put(uint32_t(ch == 0 ? 288 : kShared / 2), 9);
            w.Put(170, 8);
            w.Put(ch == 0 ? 101u : 88u, 9);
            w.Put(shortBlocks, 1);
            if (shortBlocks) {
                w.Put(2, 2);         // short blocks, not mixed
                w.Put(0, 1);
                w.Put(1, 5);
                w.Put(1, 5);
                w.Put(0, 9);         // sub-block gains
            } else {
                for (int k = 0; k < 3; ++k)
                    w.Put(1, 5);
                w.Put(7, 4);
                w.Put(7, 3);
            }
            w.Put(0, 1); // scalefac_scale
            w.Put(1, 1); // count-1 table B, unused
        }
        std::vector<uint8_t> frame = w.Bytes();
        frame.insert(frame.end(), main.Bytes().begin(), main.Bytes().end());
        EXPECT_LE(frame.size(), 480u);
        frame.resize(480, 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

void ExpectMatchesOracle(const std::vector<uint8_t> &bytes, const std::string &what, int tolerance = 1)
{
    const TPcm ref = OracleDecode(bytes);
    const TPcm ours = CoreDecode(bytes);
    ASSERT_GT(ref.samples.size(), 0u) << what;
    EXPECT_EQ(ours.samples.size(), ref.samples.size()) << what;
    const TDiff d = ComparePcm(ours.samples, ref.samples, tolerance);
    EXPECT_LE(d.maxAbs, tolerance) << what << ": first difference above " << tolerance << " at sample "
                                   << d.firstOver;
    ExpectEveryRoutineLevelAgrees(bytes, what);
}

TEST(MpegSynthetic, LayerOneMatchesOracle)
{
    struct {
        int mode, ext;
    } cases[] = {{0, 0}, {1, 0}, {1, 2}, {2, 0}, {3, 0}};
    for (const auto &c : cases)
        ExpectMatchesOracle(WriteLayer1Stream(c.mode, c.ext, 8, 11u + uint32_t(c.mode * 4 + c.ext)),
                            "Layer I mode " + std::to_string(c.mode) + " ext " + std::to_string(c.ext));
}

TEST(MpegSynthetic, FullScaleSaturatesWithoutWrapping)
{
    const auto bytes = WriteLayer1Stream(3, 0, 4, 1, true);
    ExpectMatchesOracle(bytes, "full-scale Layer I");
    const TPcm ours = CoreDecode(bytes);
    int highs = 0, lows = 0;
    for (size_t i = 1; i < ours.samples.size(); ++i) {
        highs += ours.samples[i] == 32767;
        lows += ours.samples[i] == -32768;
        // A wrapped sample would jump across the whole range in one step.
        ASSERT_LT(std::abs(int(ours.samples[i]) - int(ours.samples[i - 1])), 60000) << "sample " << i;
    }
    EXPECT_GT(highs, 0);
    EXPECT_GT(lows, 0);
    // The first time slots come from zeroed delay lines: the very first output is 0.
    EXPECT_EQ(ours.samples[0], 0);
}

TEST(MpegSynthetic, LayerThreeStereoToolsAndBlocksMatchOracle)
{
    // Joint stereo with channels that switch blocks apart: the standard's decoder pairs
    // the lines of a short-block channel and a long-block one after putting the short
    // one into window order; pairing them in bitstream order is off by hundreds of
    // steps. libmpg123 itself stops the alias reduction of such a long-block channel
    // one sub-band short of the standard (its range comes from the short partner), so
    // its output differs by a few tens of steps just above the partner's range.
    constexpr int kApart = 80;
    struct TCase {
        const char *what;
        TStreamPlan plan;
        int blockType;
        int tolerance = 1;
    } cases[] = {
        {"MPEG-1 intensity, long blocks", {false, 1, 1, 6, 3}, 0},
        {"MPEG-1 intensity and mid/side, long", {false, 1, 3, 6, 4}, 0},
        {"MPEG-1 intensity, short and mixed", {false, 1, 1, 6, 5}, 2},
        {"MPEG-1 mid/side, short and mixed", {false, 1, 2, 6, 6}, 2},
        {"MPEG-1 start and stop windows", {false, 0, 0, 6, 7}, 1},
        {"MPEG-1 random block types", {false, 1, 3, 10, 8}, -1},
        {"MPEG-1 mono", {false, 3, 0, 6, 9}, -1},
        {"MPEG-1 mono, window sequences, mixed blocks, scfsi", {false, 3, 0, 16, 21, true}, -1},
        {"MPEG-1 mono, window sequences again", {false, 3, 0, 16, 124, true}, -1},
        {"MPEG-1 mono, every Huffman table", {false, 3, 0, 12, 31, true, true}, -1},
        {"MPEG-1 stereo, channels apart, every table", {false, 0, 0, 12, 32, true, true}, -1},
        {"MPEG-1 dual channel, channels apart, every table", {false, 2, 0, 12, 33, true, true}, -1},
        {"MPEG-1 mid/side, channels apart", {false, 1, 2, 12, 34, true, true}, -1, kApart},
        {"MPEG-1 intensity, channels apart", {false, 1, 1, 12, 35, true, true}, -1, kApart},
        {"MPEG-1 mid/side and intensity, channels apart", {false, 1, 3, 12, 36, true, true}, -1, kApart},
        {"MPEG-2 mid/side and intensity, channels apart", {true, 1, 3, 12, 37, true, true}, -1, kApart},
        {"MPEG-2 stereo, channels apart, every table", {true, 0, 0, 12, 38, true, true}, -1},
        {"MPEG-2 intensity, long", {true, 1, 1, 8, 10}, 0},
        {"MPEG-2 intensity and mid/side", {true, 1, 3, 8, 11}, -1},
        {"MPEG-2 intensity, short", {true, 1, 1, 8, 12}, 4},
        {"MPEG-2 mid/side, short", {true, 1, 2, 8, 14}, 4},
        {"MPEG-2 stereo", {true, 0, 0, 8, 13}, -1},
    };
    for (const auto &c : cases)
        ExpectMatchesOracle(WriteLayer3Stream(c.plan, c.blockType), c.what, c.tolerance);
}

TEST(MpegSynthetic, MixedFlagOnStartAndStopBlocksMatchesOracle)
{
    // Window sequences whose start and stop blocks carry the mixed-block flag: only the
    // two lowest sub-bands change window, so a decoder that ignores the flag there is off
    // by hundreds of steps in those granules alone.
    struct TCase {
        const char *what;
        TStreamPlan plan;
    } cases[] = {
        {"MPEG-1 mono", {false, 3, 0, 16, 41, true, false, true}},
        {"MPEG-1 stereo, channels apart", {false, 0, 0, 16, 42, true, true, true}},
        {"MPEG-2 mono", {true, 3, 0, 24, 43, true, false, true}},
    };
    for (const auto &c : cases)
        ExpectMatchesOracle(WriteLayer3Stream(c.plan, -1), std::string("mixed start and stop blocks, ") + c.what);
}

TEST(MpegSynthetic, Mpeg2TopBandAloneTakesPositionZero)
{
    // ISO/IEC 13818-3: the top band has no scale factor; when it is the only intensity
    // band, its position is 0 (both channels at the left one's level), not the band
    // below's scale factor. The two channels' spectra are then the same, and so is their
    // output, sample for sample. (libmpg123 reads the band below, so it is no oracle here.)
    for (bool shortBlocks : {false, true}) {
        const std::string what = shortBlocks ? "short blocks" : "long blocks";
        const auto bytes = WriteTopBandIntensityStream(shortBlocks, 6, shortBlocks ? 52u : 51u);
        const TPcm ours = CoreDecode(bytes);
        ASSERT_EQ(ours.channels, 2) << what;
        ASSERT_EQ(ours.samples.size(), 6u * 576u * 2u) << what;
        int loudest = 0;
        long firstDiff = -1;
        for (size_t i = 0; i < ours.samples.size(); i += 2) {
            loudest = std::max(loudest, std::abs(int(ours.samples[i])));
            if (ours.samples[i] != ours.samples[i + 1] && firstDiff < 0)
                firstDiff = long(i / 2);
        }
        EXPECT_GT(loudest, 300) << what;
        EXPECT_EQ(firstDiff, -1) << what << ": the channels first differ at sample " << firstDiff << " of each";
        ExpectEveryRoutineLevelAgrees(bytes, "MPEG-2 top-band intensity, " + what);
    }
}

TEST(MpegSynthetic, StereoFramesOfAMonoStreamPlayMixed)
{
    // Mono frames first, then stereo frames whose channels switch blocks apart: the
    // one output channel is the mean of the two channels as the reference decodes them
    // in stereo (one step more for the rounding of each). One granule and one synthesis
    // window after the change are left out: the reference starts afresh there.
    TStreamPlan mono;
    mono.mode = 3;
    mono.modeExtension = 0;
    mono.frames = 3;
    mono.seed = 61;
    TStreamPlan apart{false, 0, 0, 12, 62, true, true};
    for (int mode : {0, 1}) {
        apart.mode = mode;
        apart.modeExtension = mode == 1 ? 2 : 0;
        const std::string what = mode == 1 ? "mid/side" : "stereo";
        std::vector<uint8_t> bytes = WriteLayer3Stream(mono, -1);
        const std::vector<uint8_t> stereo = WriteLayer3Stream(apart, -1);
        bytes.insert(bytes.end(), stereo.begin(), stereo.end());
        const TPcm pair = OracleDecode(bytes, "", 2);
        const TPcm ours = CoreDecode(bytes);
        ASSERT_EQ(ours.channels, 1) << what;
        ASSERT_EQ(pair.samples.size(), 15u * 1152u * 2u) << what;
        ASSERT_EQ(ours.samples.size(), 15u * 1152u) << what;
        std::vector<int16_t> mean(ours.samples.size());
        for (size_t i = 0; i < mean.size(); ++i)
            mean[i] = int16_t((pair.samples[2 * i] + pair.samples[2 * i + 1]) / 2);
        const size_t from = 3 * 1152 + 576 + 512;
        const TDiff d = ComparePcm(ours.samples, std::vector<int16_t>(mean.begin() + long(from), mean.end()), 2, from);
        EXPECT_LE(d.maxAbs, 2) << what << ": first difference above 2 at sample " << from + size_t(d.firstOver);
        ExpectEveryRoutineLevelAgrees(bytes, "stereo frames of a mono stream, " + what);
    }
}

TEST(MpegSynthetic, OverrunGranuleIsSilentNotNoise)
{
    TStreamPlan plan;
    plan.mode = 0;
    plan.modeExtension = 0;
    plan.frames = 1;
    const auto bytes = WriteLayer3Stream(plan, 0, true);
    const TPcm ours = CoreDecode(bytes);
    ASSERT_EQ(ours.samples.size(), 2304u);
    int left = 0, right = 0;
    for (size_t i = 0; i < 576 * 2; i += 2) {
        left = std::max(left, std::abs(int(ours.samples[i])));
        right = std::max(right, std::abs(int(ours.samples[i + 1])));
    }
    EXPECT_EQ(left, 0) << "the damaged channel's granule";
    EXPECT_GT(right, 0) << "the other channel still plays";
}

TEST(MpegSynthetic, DamagedSideInformationNeverCrashes)
{
    // Every byte of the side information set to every value: decoding may give
    // anything from silence to noise, but stays inside its buffers and in range.
    TStreamPlan plan;
    plan.frames = 3;
    const auto good = WriteLayer3Stream(plan, -1);
    for (size_t at = 4; at < 36; ++at)
        for (int v : {0x00, 0xFF, 0x5A}) {
            std::vector<uint8_t> bad = good;
            bad[at] = uint8_t(v);
            bad[960 + at] = uint8_t(v);
            const TPcm ours = CoreDecode(bad);
            EXPECT_EQ(ours.samples.size(), 3u * 2304u);
        }
}

} // namespace
