// PCM layout conversion: wave-format records, decoded blocks into the sample stream,
// saturation and the ASIO sample types.
#include "media/QORdsp_resampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Builds the record through WaveFormatInit, the same call the format test checks, so block
// alignment and bytes per second are derived rather than typed in by each test.
TWaveFormatEx fmt(uint16_t bits, uint16_t channels, uint32_t rate)
{
    TWaveFormatEx f;
    WaveFormatInit(f, bits, channels, rate);
    return f;
}

// Every ConvertPCM test converts into this layout. One destination frame is 4 bytes (two 16-bit
// channels), so sampleAt and the byte counts below use 4 per frame.
const TWaveFormatEx Target = fmt(16, 2, 44100);

// The frame-dropping and -repeating step written as the plain accumulator loop: for
// each source frame, the destination frames it fills. The oracle for the closed forms.
std::vector<int64_t> accumulatorSources(int64_t srcFrames, int64_t srcRate, int64_t dstRate)
{
    // Each pushed value is the source frame index for the next destination frame. The list's
    // length is therefore the destination frame count, and entry j is what ConvertSourceFrameOf(j)
    // must answer.
    std::vector<int64_t> out;
    // Dropping branch. For 48000 to 44100, acc starts at 24000. Each kept frame leaves acc 3900
    // higher than before (24000 - 44100 + 48000). Frames 0 to 5 are kept, and acc reaches 47400.
    // Frame 6 then leaves 3300, which is not negative, so frame 6 is dropped.
    if (srcRate > dstRate) {
        int64_t acc = srcRate / 2;
        for (int64_t k = 0; k < srcFrames; ++k) {
            acc -= dstRate;
            if (acc < 0) {
                out.push_back(k);
                acc += srcRate;
            }
        }
    } else {
        // Repeating branch, also taken when the rates are equal. For 22050 to 44100, acc starts at
        // 22050. The loop pushes the frame at 22050 and at 0, stops at -22050, and adding 44100
        // brings acc back to 22050, so each frame appears twice. At equal rates each frame appears
        // once.
        int64_t acc = dstRate / 2;
        for (int64_t k = 0; k < srcFrames; ++k) {
            while (acc >= 0) {
                out.push_back(k);
                acc -= srcRate;
            }
            acc += dstRate;
        }
    }
    return out;
}

// Frame i holds i*7 - 30000 narrowed to 16 bits. The expectations apply the same narrowing, so a
// destination frame taken from the wrong source frame shows as a wrong sample.
std::vector<uint8_t> monoRamp16(int frames)
{
    std::vector<uint8_t> src(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(i * 7 - 30000);
        std::memcpy(&src[static_cast<size_t>(i) * 2], &s, 2);
    }
    return src;
}

// memcpy reads the 16-bit sample from the byte buffer without assuming alignment. Channel 0 is the
// first two bytes of the 4-byte frame.
int16_t sampleAt(const std::vector<uint8_t> &b, size_t frame, int channel)
{
    int16_t s;
    std::memcpy(&s, b.data() + frame * 4 + channel * 2, 2);
    return s;
}

// Block alignment is bits/8 times channels, and bytes per second is that times the rate. For
// example, 16-bit stereo gives 4 and 4 × 44100 = 176400, while 8-bit mono gives 1 and 22050.
TEST(WaveFormatInit, FillsDerivedFields)
{
    struct Case { uint16_t bits, channels; uint32_t rate; uint16_t align; uint32_t perSec; };
    const Case cases[] = {{16, 2, 44100, 4, 176400}, {8, 1, 22050, 1, 22050}, {16, 1, 48000, 2, 96000}};
    for (const Case &c : cases) {
        const TWaveFormatEx f = fmt(c.bits, c.channels, c.rate);
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nBlockAlign, c.align) << c.bits << "/" << c.channels;
        EXPECT_EQ(f.nAvgBytesPerSec, c.perSec);
        EXPECT_EQ(f.cbSize, 0);
    }
}

TEST(ConvertPCM, WidensEightBitSamples)
{
    // Three 8-bit mono frames become three stereo frames of 4 bytes each, 12 bytes in all.
    const uint8_t src[] = {128, 0, 255};
    uint8_t dst[12];
    ASSERT_EQ(ConvertPCM(Target, dst, sizeof dst, fmt(8, 1, 44100), src, 3), 12);
    // Unsigned 8-bit samples are centred on 128 and shifted up a byte. So 128 gives 0, 0 gives
    // -32768, and 255 gives (255 - 128) × 256 = 32512.
    const int16_t expected[] = {0, -32768, 32512};
    for (int i = 0; i < 3; ++i) {
        int16_t l, r;
        std::memcpy(&l, dst + i * 4, 2);
        std::memcpy(&r, dst + i * 4 + 2, 2);
        EXPECT_EQ(l, expected[i]) << "byte " << int(src[i]);
        EXPECT_EQ(r, expected[i]);
    }
}

TEST(ConvertPCM, MonoGoesToBothChannels)
{
    // 1000 frames of 16-bit mono are 2000 source bytes and 4000 destination bytes.
    const std::vector<uint8_t> src = monoRamp16(1000);
    std::vector<uint8_t> dst(4000);
    ASSERT_EQ(ConvertPCM(Target, dst.data(), 4000, fmt(16, 1, 44100), src.data(), 2000), 4000);
    for (size_t i = 0; i < 1000; ++i) {
        const int16_t s = static_cast<int16_t>(static_cast<int>(i) * 7 - 30000);
        ASSERT_EQ(sampleAt(dst, i, 0), s) << "frame " << i;
        ASSERT_EQ(sampleAt(dst, i, 1), s) << "frame " << i;
    }
}

TEST(ConvertPCM, SameLayoutIsACopy)
{
    std::vector<uint8_t> src(4000);
    // The pattern i*13 makes neighbouring bytes differ, so any reordering of bytes or channels
    // would fail the comparison.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> dst(4000);
    ASSERT_EQ(ConvertPCM(Target, dst.data(), 4000, Target, src.data(), 4000), 4000);
    EXPECT_EQ(dst, src);
}

// Every rate a source may have: the closed forms pick exactly the frames of the
// accumulator loop, and the frame counts match the known figures.
TEST(ConvertPCM, RateStepMatchesAccumulator)
{
    // The list puts 44099/44100/44101 and 47999/48000 side by side, so both accumulator branches
    // and the equal-rate case are checked at their edges.
    for (uint32_t rate : {1u, 8000u, 11025u, 22050u, 32000u, 44099u, 44100u, 44101u, 47999u, 48000u}) {
        // Rate 1 is limited to 3 frames because each source frame expands to tens of thousands of
        // destination frames. By the accumulator, the first gives 22051 and each later one 44100.
        const int64_t srcFrames = rate == 1 ? 3 : rate; // one second
        const std::vector<int64_t> oracle = accumulatorSources(srcFrames, rate, 44100);
        ASSERT_EQ(ConvertDestFrames(srcFrames, rate, 44100), static_cast<int64_t>(oracle.size())) << rate << " Hz";
        for (size_t j = 0; j < oracle.size(); ++j)
            ASSERT_EQ(ConvertSourceFrameOf(static_cast<int64_t>(j), rate, 44100), oracle[j])
                << rate << " Hz, destination frame " << j;
        if (rate != 1) {
            const std::vector<uint8_t> src = monoRamp16(static_cast<int>(srcFrames));
            // The 64 spare bytes leave room for a converter that produces more frames than the
            // oracle; such an overrun would then show in n rather than being cut off by the
            // capacity.
            std::vector<uint8_t> dst(oracle.size() * 4 + 64);
            const int32_t n = ConvertPCM(Target, dst.data(), static_cast<int32_t>(dst.size()), fmt(16, 1, rate),
                                         src.data(), static_cast<int32_t>(src.size()));
            ASSERT_EQ(n, static_cast<int32_t>(oracle.size() * 4)) << rate << " Hz";
            for (size_t j = 0; j < oracle.size(); ++j)
                ASSERT_EQ(sampleAt(dst, j, 0), static_cast<int16_t>(oracle[j] * 7 - 30000)) << rate << " Hz, frame " << j;
        }
    }
    // One second of 48000 Hz and one second of 22050 Hz both come out as exactly one second at
    // 44100 Hz.
    EXPECT_EQ(ConvertDestFrames(48000, 48000, 44100), 44100);
    EXPECT_EQ(ConvertDestFrames(22050, 22050, 44100), 44100);
}

// A stream converted in pieces of any size equals the stream converted in one go.
TEST(ConvertPCM, PiecesJoinSeamlessly)
{
    // A fixed seed makes the random piece sizes repeat from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (uint32_t rate : {8000u, 11025u, 32000u, 48000u}) {
        const int frames = static_cast<int>(rate) * 2;
        const std::vector<uint8_t> src = monoRamp16(frames);
        const TWaveFormatEx sf = fmt(16, 1, rate);
        std::vector<uint8_t> whole(static_cast<size_t>(ConvertDestFrames(frames, rate, 44100)) * 4);
        ASSERT_EQ(ConvertPCM(Target, whole.data(), static_cast<int32_t>(whole.size()), sf, src.data(),
                             static_cast<int32_t>(src.size())),
                  static_cast<int32_t>(whole.size()));
        std::vector<uint8_t> pieces;
        int64_t j = 0;
        const int64_t total = static_cast<int64_t>(whole.size() / 4);
        while (j < total) {
            // Each piece is 1 to 5000 destination frames, capped at what remains.
            const int64_t m = std::min<int64_t>(total - j, 1 + rng() % 5000);
            // s0 is the first source frame this piece needs, and s1 is one past the source frame
            // of its last destination frame. Only that slice is passed, together with s0 and j, so
            // the converter must place its step from these offsets and not from the start of the
            // buffer.
            const int64_t s0 = ConvertSourceFrameOf(j, rate, 44100);
            const int64_t s1 = ConvertSourceFrameOf(j + m - 1, rate, 44100) + 1;
            std::vector<uint8_t> out(static_cast<size_t>(m) * 4);
            ASSERT_EQ(ConvertPCMAt(Target, out.data(), static_cast<int32_t>(out.size()), sf, src.data() + s0 * 2,
                                   static_cast<int32_t>((s1 - s0) * 2), s0, j),
                      static_cast<int32_t>(out.size()));
            pieces.insert(pieces.end(), out.begin(), out.end());
            j += m;
        }
        EXPECT_EQ(pieces, whole) << rate << " Hz";
    }
}

// Every layout the system converts from, in pieces of any size and at any offset,
// frame for frame as the accumulator has it: the rates that divide 44100 take a
// shorter road than the others, and 16-bit stereo the shortest.
TEST(ConvertPCM, EveryLayoutFollowsTheAccumulator)
{
    std::mt19937 rng(11);
    for (uint16_t bits : {8, 16})
        for (uint16_t channels : {1, 2})
            for (uint32_t rate : {11025u, 22050u, 32000u}) {
                // Half a second per layout keeps the three nested loops quick.
                const int frames = static_cast<int>(rate) / 2;
                const TWaveFormatEx sf = fmt(bits, channels, rate);
                std::vector<uint8_t> src(static_cast<size_t>(frames) * sf.nBlockAlign);
                // Random bytes make every channel and byte distinct noise, so a swapped channel or
                // a wrong byte order is caught.
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = static_cast<uint8_t>(rng());
                const std::vector<int64_t> oracle = accumulatorSources(frames, rate, 44100);
                auto expected = [&](int64_t k, int c) {
                    // Mono sources read channel 0 for both outputs, and stereo sources step bits/8
                    // bytes to reach the right channel.
                    const uint8_t *f = src.data() + k * sf.nBlockAlign + (channels == 2 ? c : 0) * (bits / 8);
                    // For 8 bits, shifting the byte up and flipping the sign bit gives the same
                    // values as the widening test: 0x80 gives 0 and 0xFF gives 0x7F00, which is
                    // 32512. For 16 bits, the two bytes are assembled little-endian.
                    return static_cast<int16_t>(bits == 8 ? static_cast<uint16_t>((f[0] << 8) ^ 0x8000)
                                                          : static_cast<uint16_t>(f[0] | (f[1] << 8)));
                };
                int64_t j = 0;
                const int64_t total = static_cast<int64_t>(oracle.size());
                while (j < total) {
                    const int64_t m = std::min<int64_t>(total - j, 1 + rng() % 3000);
                    const int64_t s0 = ConvertSourceFrameOf(j, rate, 44100);
                    const int64_t s1 = ConvertSourceFrameOf(j + m - 1, rate, 44100) + 1;
                    std::vector<uint8_t> out(static_cast<size_t>(m) * 4);
                    ASSERT_EQ(ConvertPCMAt(Target, out.data(), static_cast<int32_t>(out.size()), sf,
                                           src.data() + s0 * sf.nBlockAlign,
                                           static_cast<int32_t>((s1 - s0) * sf.nBlockAlign), s0, j),
                              static_cast<int32_t>(out.size()));
                    for (int64_t i = 0; i < m; ++i)
                        for (int c = 0; c < 2; ++c)
                            ASSERT_EQ(sampleAt(out, static_cast<size_t>(i), c), expected(oracle[size_t(j + i)], c))
                                << bits << "-bit, " << channels << " channels, " << rate << " Hz, frame " << j + i;
                    j += m;
                }
            }
}

// Never past the destination's capacity, whatever the source holds (an 11025 Hz 8-bit
// mono block whose source count was rounded up used to run 28 bytes over).
TEST(ConvertPCM, StopsAtCapacity)
{
    // 66157 frames of 8-bit mono at 11025 Hz expand to 264627 destination frames by the
    // accumulator: 3 for the first frame and 4 for each later one. That is 27 frames more than the
    // 264600 that fit in 1058400 bytes.
    const TWaveFormatEx sf = fmt(8, 1, 11025);
    std::vector<uint8_t> src(66157, 0x90);
    const int32_t capacity = 1058400;
    // The bytes past the capacity are filled with 0xA5 as a canary, and any write beyond the
    // capacity changes them.
    std::vector<uint8_t> dst(capacity + 64, 0xA5);
    const int32_t n = ConvertPCM(Target, dst.data(), capacity, sf, src.data(), static_cast<int32_t>(src.size()));
    EXPECT_EQ(n, capacity);
    for (size_t i = capacity; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xA5) << "canary byte " << i - capacity;

    // A capacity that is not whole frames: only whole frames are written.
    std::vector<uint8_t> small(16, 0xA5);
    // Ten bytes hold two whole frames and half of a third, so 8 bytes are written and bytes 8 and
    // 9 keep their canary value.
    EXPECT_EQ(ConvertPCM(Target, small.data(), 10, sf, src.data(), 100), 8);
    EXPECT_EQ(small[8], 0xA5);
    EXPECT_EQ(small[9], 0xA5);
}

TEST(ConvertPCM, RefusesLayoutsItCannotTake)
{
    const uint8_t src[64] = {};
    uint8_t dst[1024];
    struct Case { uint16_t bits, channels; uint32_t rate; };
    // The cases are zero or three channels, widths of 24, 0 and 12 bits, and rates of 0 and 48001.
    // Each must be rejected both by IsConvertibleFormat and by ConvertPCM returning 0.
    const Case bad[] = {{16, 0, 44100}, {16, 3, 44100}, {24, 2, 44100}, {0, 2, 44100},
                        {12, 1, 44100}, {16, 2, 0},     {16, 1, 48001}};
    for (const Case &c : bad) {
        TWaveFormatEx sf;
        WaveFormatInit(sf, c.bits, c.channels, c.rate);
        EXPECT_FALSE(IsConvertibleFormat(sf)) << c.bits << "/" << c.channels << "/" << c.rate;
        EXPECT_EQ(ConvertPCM(Target, dst, sizeof dst, sf, src, sizeof src), 0)
            << c.bits << "/" << c.channels << "/" << c.rate;
    }
    // Dropping channels or narrowing to 8 bits is never asked for and is refused.
    EXPECT_EQ(ConvertPCM(fmt(16, 1, 44100), dst, sizeof dst, fmt(16, 2, 22050), src, sizeof src), 0);
    EXPECT_EQ(ConvertPCM(fmt(8, 2, 44100), dst, sizeof dst, fmt(16, 2, 22050), src, sizeof src), 0);
}

TEST(ClampToInt16, RoundsHalfToEvenAndSaturates)
{
    struct Case { double x; int32_t expected; };
    // Ties go to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2). Values past the 16-bit range
    // saturate, and NaN gives 0.
    const Case cases[] = {{40000.0, 32767}, {-40000.0, -32768}, {2.5, 2},        {3.5, 4},
                          {-2.5, -2},       {32767.4, 32767},   {-32768.6, -32768}, {0.49, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ClampToInt16(c.x), c.expected) << c.x;
}

TEST(AsioSampleBytes, Table)
{
    struct Case { int32_t code, bytes; };
    // Each listed code is pinned to its bytes per sample. Codes with no entry, such as 5 and -1,
    // answer 0.
    const Case cases[] = {{0, 2},  {1, 3},  {2, 4},  {3, 4},  {4, 8},   {8, 4},   {11, 4}, {16, 2}, {17, 3},
                          {18, 4}, {19, 4}, {20, 8}, {24, 4}, {27, 4},  {128, 1}, {148, 1}, {5, 0}, {-1, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(AsioSampleBytes(c.code), c.bytes) << "code " << c.code;
}

TEST(Pack24, RoundTripsTopThreeBytes)
{
    // 24-bit packing keeps only the top three bytes of the 32-bit value. Every value here has a
    // zero low byte so that it survives the round trip exactly. The little-endian and big-endian
    // forms are byte-reversed, so le[0] equals be[2].
    for (int32_t v : {0x12345600, -256, INT32_MIN, 0x7FFFFF00}) {
        uint8_t le[3], be[3];
        Pack24LE(le, v);
        Pack24BE(be, v);
        EXPECT_EQ(Unpack24LE(le), v);
        EXPECT_EQ(Unpack24BE(be), v);
        EXPECT_EQ(le[0], be[2]);
    }
    const uint8_t le[3] = {0x01, 0x02, 0x83};
    // Unpacking puts the three bytes at the top and leaves the low byte zero, so {01, 02, 83}
    // reads as 0x83020100.
    EXPECT_EQ(static_cast<uint32_t>(Unpack24LE(le)), 0x83020100u);
}

TEST(ConvertToAsioFormat, SampleTypes)
{
    const int16_t one = 1;
    int32_t i32 = 0;
    // Widening 16 to 32 bits multiplies by 65536. The float form is that 32-bit value divided by
    // 2147483647.
    ASSERT_EQ(ConvertToAsioFormat(&one, AsioInt16LSB, 44100, 1, &i32, AsioInt32LSB, 44100, 1), 1);
    EXPECT_EQ(i32, 65536);
    float f = 0;
    ASSERT_EQ(ConvertToAsioFormat(&one, AsioInt16LSB, 44100, 1, &f, AsioFloat32LSB, 44100, 1), 1);
    EXPECT_FLOAT_EQ(f, static_cast<float>(65536 / 2147483647.0));

    const int16_t src[3] = {-32768, 1234, 32767};
    int16_t back[3];
    uint8_t packed[9];
    // Going to 24-bit and back must give back every 16-bit sample, including both extremes. The
    // second call checks that a same-type conversion is a plain copy.
    ASSERT_EQ(ConvertToAsioFormat(src, AsioInt16LSB, 44100, 3, packed, AsioInt24LSB, 44100, 3), 3);
    ASSERT_EQ(ConvertToAsioFormat(packed, AsioInt24LSB, 44100, 3, back, AsioInt16LSB, 44100, 3), 3);
    EXPECT_EQ(std::memcmp(src, back, sizeof src), 0);
    ASSERT_EQ(ConvertToAsioFormat(src, AsioInt16LSB, 44100, 3, back, AsioInt16LSB, 44100, 3), 3);
    EXPECT_EQ(std::memcmp(src, back, sizeof src), 0);
}

// A faster source with equal counts (the ASIO output at a driver rate below 44100)
// must hold its last sample, not read beyond the run: the run sits at the very end
// of its allocation so that AddressSanitizer sees any overrun.
TEST(ConvertToAsioFormat, FasterSourceNeverReadsPastItsRun)
{
    const int32_t n = 512;
    std::vector<int16_t> src(n);
    for (int32_t i = 0; i < n; ++i)
        src[i] = static_cast<int16_t>(i * 50);
    std::vector<int32_t> dst(n);
    // With equal counts, a 96000 Hz source feeding 44100 Hz would step past the end of its run.
    // Instead the last output must hold src[n-1], scaled by 65536 like every 32-bit output.
    ASSERT_EQ(ConvertToAsioFormat(src.data(), AsioInt16LSB, 96000, n, dst.data(), AsioInt32LSB, 44100, n), n);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[n - 1], src[n - 1] * 65536);
    // Interpolated halfway: 96000 / 48000 steps two samples at a time.
    std::vector<int32_t> half(4);
    ASSERT_EQ(ConvertToAsioFormat(src.data(), AsioInt16LSB, 96000, 8, half.data(), AsioInt32LSB, 48000, 4), 4);
    // At exactly twice the rate, output i comes from source 2i, so output 1 equals src[2].
    EXPECT_EQ(half[1], src[2] * 65536);
}

} // namespace
