/*
 * Builds and decodes the material for the MPEG decoder tests. SweepSignal makes PCM, and
 * EncodeWith writes it as WAV and runs an external encoder on it. The bytes go both to libmpg123
 * (OracleDecode, OracleDecodeFloat) and to our core (CoreDecode), and ComparePcm lines up their
 * outputs. ExpectEveryRoutineLevelAgrees runs the core once per forced routine level; that level
 * is process-wide state, which it sets and then hands back to automatic choice.
 */
#include "tests/media/mpeg/MpegFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <iostream>
#include <mpg123.h>

#include "media/mpeg/MP3decoder.h"
#include "media/mpeg/MP3decoderInternal.h"

namespace zorvex::test {

std::vector<int16_t> SweepSignal(int rate, int channels, double seconds, double amplitude)
{
    // out holds n * channels interleaved samples; with more than two channels only the first of
    // each frame is written.
    const long n = long(rate * seconds);
    std::vector<int16_t> out(size_t(n * channels));
    const double f0 = 30.0, f1 = 0.45 * rate;
    // The instantaneous frequency f0 * e^(k t) reaches f1 at the end; the phase is its integral,
    // 2π f0 (e^(k t) − 1) / k.
    const double k = std::log(f1 / f0) / seconds;
    for (long i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * M_PI * f0 * (std::exp(k * t) - 1.0) / k;
        out[size_t(i * channels)] = int16_t(std::lrint(32767.0 * amplitude * std::sin(phase)));
        if (channels == 2) {
            // Half the rate constant ends the right channel at the geometric mean of f0 and f1: at
            // 44100 Hz, sqrt(30 * 19845) ≈ 772 Hz.
            const double phase2 = 2 * M_PI * f0 * (std::exp(0.5 * k * t) - 1.0) / (0.5 * k);
            out[size_t(i * 2 + 1)] = int16_t(std::lrint(32767.0 * amplitude * 0.6 * std::sin(phase2)));
        }
    }
    return out;
}

std::vector<uint8_t> EncodeWith(const TempDir &dir, const std::string &name, const std::vector<int16_t> &pcm,
                                int channels, int rate, std::vector<std::string> argv)
{
    const auto in = dir / (name + ".wav");
    const auto out = dir / (name + ".enc");
    writeWav(in, pcm, channels, rate);
    // Placeholders are matched as whole arguments only.
    for (auto &a : argv) {
        if (a == "IN")
            a = in.string();
        else if (a == "OUT")
            a = out.string();
    }
    std::string log;
    if (runTool(argv, &log) != 0 || !std::filesystem::exists(out))
        return {};
    return readFile(out);
}

TPcm OracleDecode(const std::vector<uint8_t> &bytes, const std::string &forceDecoder, int channels)
{
    TPcm pcm;
#if MPG123_API_VERSION < 46
    // Before API version 46 the library must be initialised before a handle is made.
    mpg123_init();
#endif
    int err = 0;
    mpg123_handle *mh = mpg123_new(forceDecoder.empty() ? nullptr : forceDecoder.c_str(), &err);
    if (!mh)
        return pcm;
    // Gapless trimming is off so encoder delay and padding stay in, as CoreDecode trims nothing.
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (channels == 1 || channels == 2) {
        // Clearing every format and allowing only this channel count at signed 16 bits makes the
        // library convert whatever the frames carry.
        mpg123_format_none(mh);
        for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
            mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buf.data(), buf.size(), &done);
        // The read that reports the format often delivers no bytes; any it does deliver are still
        // kept.
        if (rc == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &pcm.rate, &pcm.channels, &enc);
        }
        const int16_t *s = reinterpret_cast<const int16_t *>(buf.data());
        pcm.samples.insert(pcm.samples.end(), s, s + done / 2);
        // With all input fed at once, the loop ends at the first call that neither succeeds nor
        // reports a format and delivers nothing.
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0)
            break;
    }
    mpg123_delete(mh);
    return pcm;
}

static bool IsValidFreeFormat(const uint8_t *b, const TMpegHeader &first)
{
    TMpegHeader h;
    // Accepts only a frame with the sync byte and a zero bitrate index in a stream whose first
    // header is also free format, with layer bits and sample rate index equal to the first
    // header's.
    if (b[0] != 0xFF || (b[2] >> 4) != 0 || first.bitRateIndex != 0)
        return false;
    h.layer = (b[1] >> 1) & 3;
    return h.layer == first.layer && ((b[2] >> 2) & 3) == first.sampleRateIndex;
}

std::vector<double> OracleDecodeFloat(const std::vector<uint8_t> &bytes)
{
    std::vector<double> out;
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        return out;
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buf.data(), buf.size(), &done);
        const float *s = reinterpret_cast<const float *>(buf.data());
        for (size_t i = 0; i < done / sizeof(float); ++i)
            out.push_back(double(s[i]) * 32768.0);
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0)
            break;
    }
    mpg123_delete(mh);
    return out;
}

TPcm CoreDecode(const std::vector<uint8_t> &bytes)
{
    TPcm pcm;
    const int32_t n = int32_t(bytes.size());
    int32_t pos = 0;
    TMpegHeader h;
    int32_t size = 0;
    // Scans byte by byte for the first header that parses; pos stays on it, so the walk below
    // decodes that frame too.
    while (pos + 4 <= n) {
        size = ParseFrameHeader(bytes.data() + pos, n - pos, h);
        if (size > 0)
            break;
        ++pos;
    }
    if (size <= 0 || !InitDecoder(h, size, 0, 0, 0, 24000))
        return pcm;
    const TMpegHeader first = h;
    TDecoderInfo info;
    GetDecoderInfo(info);
    pcm.channels = info.channels;
    pcm.rate = info.sampleRate;
    std::vector<int16_t> frame(size_t(info.samplesPerFrame) + 64);
    while (pos + 4 <= n) {
        int32_t s = ParseFrameHeader(bytes.data() + pos, n - pos, h);
        // A free-format frame keeps the first frame's size (the last one has no
        // follower to measure it by).
        if (s <= 0 && IsValidFreeFormat(bytes.data() + pos, first))
            s = size;
        // A byte that starts no frame is skipped, resynchronising one byte at a time.
        if (s <= 0) {
            ++pos;
            continue;
        }
        // A padding slot adds four bytes when h.layer is 3 and one otherwise; the walk advances by
        // this length, not by what DecodeFrame reports consumed.
        const int32_t len = s + h.padding * (h.layer == 3 ? 4 : 1);
        if (pos + len > n) // the oracle does not decode a cut frame either
            break;
        const TDecodeResult r = DecodeFrame(bytes.data() + pos, n - pos, frame.data());
        // Neither input nor output means the frame was refused, so the walk moves on by one byte.
        if (r.outputBytes == 0 && r.inputBytes == 0) {
            ++pos;
            continue;
        }
        // outputBytes counts bytes; half of it is the number of 16-bit samples.
        pcm.samples.insert(pcm.samples.end(), frame.begin(), frame.begin() + r.outputBytes / 2);
        pos += len;
    }
    return pcm;
}

TDiff ComparePcm(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int tolerance, size_t offset)
{
    TDiff d;
    if (offset >= a.size())
        return d;
    // offset shifts a against b: a of 10, offset 3 and b of 5 compare a[3..7] with b[0..4];
    // firstOver counts from b's start.
    d.compared = std::min(a.size() - offset, b.size());
    for (size_t i = 0; i < d.compared; ++i) {
        const int diff = std::abs(int(a[i + offset]) - int(b[i]));
        d.maxAbs = std::max(d.maxAbs, diff);
        if (diff > tolerance && d.firstOver < 0)
            d.firstOver = long(i);
    }
    return d;
}

void ExpectEveryRoutineLevelAgrees(const std::vector<uint8_t> &bytes, const std::string &what)
{
    // The scalar output is the reference each other level must match.
    ASSERT_TRUE(mpeg::ForceRoutineLevel(mpeg::kRoutinesScalar));
    const TPcm scalar = CoreDecode(bytes);
    struct {
        int level;
        const char *name;
    } levels[] = {{mpeg::kRoutinesSse2, "SSE2"}, {mpeg::kRoutinesAvx2, "AVX2"}};
    for (const auto &l : levels) {
        if (!mpeg::ForceRoutineLevel(l.level)) {
            std::cout << "[  NOTE    ] " << what << ": the " << l.name
                      << " routines were skipped, this processor cannot run them\n";
            continue;
        }
        EXPECT_EQ(mpeg::CurrentRoutineLevel(), l.level);
        const TPcm ours = CoreDecode(bytes);
        ASSERT_EQ(ours.samples.size(), scalar.samples.size()) << what << ", " << l.name;
        const TDiff d = ComparePcm(ours.samples, scalar.samples, 1);
        EXPECT_LE(d.maxAbs, 1) << what << ", " << l.name << " routines: first difference above 1 at sample "
                               << d.firstOver;
    }
    mpeg::ForceRoutineLevel(mpeg::kRoutinesAuto);
}

} // namespace zorvex::test
