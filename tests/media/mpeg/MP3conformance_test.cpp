// Our decoder core against libmpg123 on streams the Debian encoders make at test
// time: every 16-bit sample within one step of the oracle's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/media/mpeg/MpegFixtures.h"

using namespace zorvex::test;

namespace {

// One encoder run: the case name, the rate and channel count of the PCM handed to the encoder, and
// the command line. Its first word is the tool checked with haveTool.
struct TEncodeCase {
    const char *name;
    int rate;
    int channels;
    std::vector<std::string> argv;
};

// gtest calls this to print a parameter, so messages show the case name instead of raw bytes.
void PrintTo(const TEncodeCase &c, std::ostream *os) { *os << c.name; }

class EncodedStream : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(EncodedStream, MatchesOracleWithinOneStep)
{
    const TEncodeCase &c = GetParam();
    // A missing encoder skips the case instead of failing it.
    if (!haveTool(c.argv[0]))
        GTEST_SKIP() << c.argv[0] << " is not installed";
    TempDir dir;
    const auto pcm = SweepSignal(c.rate, c.channels, 1.0);
    const auto bytes = EncodeWith(dir, c.name, pcm, c.channels, c.rate, c.argv);
    // Nothing after this can be checked without a stream, so an empty result stops the test.
    ASSERT_FALSE(bytes.empty()) << "encoder failed";
    const TPcm ref = OracleDecode(bytes);
    const TPcm ours = CoreDecode(bytes);
    ASSERT_GT(ref.samples.size(), 0u);
    EXPECT_EQ(ours.channels, ref.channels);
    EXPECT_EQ(ours.rate, ref.rate);
    // A dropped or added frame changes the count.
    EXPECT_EQ(ours.samples.size(), ref.samples.size());
    // Tolerance of one 16-bit step; maxAbs, firstOver and compared come back for the message
    // below.
    const TDiff d = ComparePcm(ours.samples, ref.samples, 1);
    EXPECT_LE(d.maxAbs, 1) << "first difference above 1 at sample " << d.firstOver << " of " << d.compared;
    ExpectEveryRoutineLevelAgrees(bytes, c.name);
}

// ISO/IEC 11172-4 full accuracy: against the exact output, an RMS error below
// 2^-15 / sqrt(12) and no error above 2^-14 of full scale, i.e. below 0.2887 and 2
// steps of 16-bit output. libmpg123's floating-point output stands for the exact one;
// our output is already rounded to 16 bits, whose own rounding is counted in.
TEST_P(EncodedStream, MeetsFullAccuracyBounds)
{
    const TEncodeCase &c = GetParam();
    if (!haveTool(c.argv[0]))
        GTEST_SKIP() << c.argv[0] << " is not installed";
    TempDir dir;
    const auto bytes = EncodeWith(dir, c.name, SweepSignal(c.rate, c.channels, 1.0, 0.5), c.channels, c.rate, c.argv);
    ASSERT_FALSE(bytes.empty());
    const std::vector<double> ref = OracleDecodeFloat(bytes);
    const TPcm ours = CoreDecode(bytes);
    // The loop indexes both outputs by the same i, so a length mismatch must stop the test before
    // it.
    ASSERT_EQ(ours.samples.size(), ref.size());
    double sum = 0.0, worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        // Our output saturates at 16 bits, so the float reference is clamped first. A reference of
        // 32770.4 becomes 32767, and our saturated 32767 counts as error 0, not 3.4.
        const double e = double(ours.samples[i]) - std::clamp(ref[i], -32768.0, 32767.0);
        // Squared errors summed over every interleaved sample of all channels.
        sum += e * e;
        if (std::fabs(e) > worst) {
            worst = std::fabs(e);
            worstAt = i;
        }
    }
    // Rounding alone, uniform within ±0.5, has an RMS of exactly 1/sqrt(12). Errors all of ±0.5
    // would give 0.5 and fail.
    const double rms = std::sqrt(sum / double(ref.size()));
    EXPECT_LT(rms, 1.0 / std::sqrt(12.0));
    // Checks the largest single error; its index is reported.
    EXPECT_LE(worst, 2.0) << "at sample " << worstAt;
    // gtest adds the RMS to the test's XML report.
    RecordProperty("rms_error_steps", std::to_string(rms));
}

// Between them, the case names and options cover the MPEG-1 rates 32000, 44100 and 48000, the
// MPEG-2 rates 16000, 22050 and 24000, and the MPEG-2.5 rates 8000, 11025 and 12000. They also
// cover mono, stereo, joint, dual and forced mid/side modes, CRC, VBR, free format and no bit
// reservoir.
const TEncodeCase kCases[] = {
    {"lame_44k_cbr128_joint", 44100, 2, {"lame", "--quiet", "-t", "-b", "128", "-m", "j", "IN", "OUT"}},
    {"lame_48k_cbr320_stereo", 48000, 2, {"lame", "--quiet", "-t", "-b", "320", "-m", "s", "IN", "OUT"}},
    {"lame_32k_cbr96_forced_ms", 32000, 2, {"lame", "--quiet", "-t", "-b", "96", "-m", "f", "IN", "OUT"}},
    {"lame_44k_dual", 44100, 2, {"lame", "--quiet", "-t", "-b", "192", "-m", "d", "IN", "OUT"}},
    {"lame_44k_mono_crc", 44100, 1, {"lame", "--quiet", "-t", "-p", "-b", "64", "-m", "m", "IN", "OUT"}},
    {"lame_44k_vbr", 44100, 2, {"lame", "--quiet", "-t", "-V", "2", "IN", "OUT"}},
    {"lame_22k_mpeg2", 22050, 2, {"lame", "--quiet", "-t", "-b", "64", "IN", "OUT"}},
    {"lame_24k_mpeg2_mono", 24000, 1, {"lame", "--quiet", "-t", "-b", "32", "IN", "OUT"}},
    {"lame_16k_mpeg2", 16000, 2, {"lame", "--quiet", "-t", "-b", "48", "IN", "OUT"}},
    {"lame_11k_mpeg25", 11025, 2, {"lame", "--quiet", "-t", "-b", "32", "IN", "OUT"}},
    {"lame_12k_mpeg25_mono", 12000, 1, {"lame", "--quiet", "-t", "-b", "24", "IN", "OUT"}},
    {"lame_8k_mpeg25", 8000, 1, {"lame", "--quiet", "-t", "-b", "16", "IN", "OUT"}},
    {"lame_44k_freeformat", 44100, 2, {"lame", "--quiet", "-t", "--freeformat", "-b", "200", "IN", "OUT"}},
    {"lame_44k_nores_short", 44100, 2, {"lame", "--quiet", "-t", "--nores", "-b", "160", "IN", "OUT"}},
    {"shine_44k", 44100, 2, {"shineenc", "-q", "-b", "128", "IN", "OUT"}},
    {"shine_22k_mpeg2", 22050, 2, {"shineenc", "-q", "-b", "64", "IN", "OUT"}},
    {"shine_16k_mono", 16000, 1, {"shineenc", "-q", "-b", "32", "IN", "OUT"}},
    {"twolame_44k_stereo", 44100, 2, {"twolame", "--quiet", "-b", "192", "-m", "s", "IN", "OUT"}},
    {"twolame_48k_joint", 48000, 2, {"twolame", "--quiet", "-b", "128", "-m", "j", "IN", "OUT"}},
    {"twolame_32k_mono", 32000, 1, {"twolame", "--quiet", "-b", "64", "-m", "m", "IN", "OUT"}},
    {"twolame_44k_low", 44100, 2, {"twolame", "--quiet", "-b", "64", "-m", "s", "IN", "OUT"}},
    {"twolame_32k_low", 32000, 2, {"twolame", "--quiet", "-b", "96", "-m", "j", "IN", "OUT"}},
    {"twolame_22k_mpeg2", 22050, 2, {"twolame", "--quiet", "-b", "96", "IN", "OUT"}},
    {"twolame_16k_mpeg2_mono", 16000, 1, {"twolame", "--quiet", "-b", "32", "-m", "m", "IN", "OUT"}},
    {"twolame_crc", 44100, 2, {"twolame", "--quiet", "--protect", "-b", "256", "IN", "OUT"}},
};

// Each case name becomes a test name. gtest takes only letters, digits and underscores, and no two
// cases may share a name.
INSTANTIATE_TEST_SUITE_P(Encoders, EncodedStream, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
