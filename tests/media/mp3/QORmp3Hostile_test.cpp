// The MP3 front end against what users' disks hold besides clean songs: other files
// under an ".mp3" name, free format, junk with false syncs inside a song, and files
// whose length a header or one frame's bit rate would get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "media/QORInputPlugins.h"
#include "media/decoders/QORmp3.h"
#include "media/mpeg/MP3firstframe.h"
#include "tests/media/mpeg/MpegFixtures.h"

using namespace zorvex::test;

namespace {

class Mp3Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InputPluginsStartUp(ZORVEX_BIN_DIR); }
    static void TearDownTestSuite() { InputPluginsShutDown(); }

    std::vector<uint8_t> Encode(const std::string &name, int rate, int channels, double seconds,
                                std::vector<std::string> argv)
    {
        const std::vector<uint8_t> bytes = EncodeWith(dir_, name, SweepSignal(rate, channels, seconds), channels, rate, argv);
        EXPECT_FALSE(bytes.empty()) << "could not encode " << name << " with " << argv[0];
        return bytes;
    }
    std::vector<uint8_t> Lame(const std::string &name, double seconds, std::vector<std::string> opts,
                              int rate = 44100, int channels = 2)
    {
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.insert(argv.end(), {"IN", "OUT"});
        return Encode(name, rate, channels, seconds, argv);
    }
    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const auto p = dir_ / name;
        writeFile(p, bytes);
        return p.string();
    }
    static std::vector<int16_t> ReadAll(TDecoderMP3 &d)
    {
        std::vector<int16_t> out(size_t(d.GetLength()) / 2);
        if (!out.empty())
            d.GetData(0, out.data(), d.GetLength());
        return out;
    }
    // Offsets of the frames, walked by their headers from the first one.
    static std::vector<size_t> Frames(const std::vector<uint8_t> &bytes)
    {
        std::vector<size_t> at;
        size_t pos = 0;
        while (pos + 4 <= bytes.size() && MpegFrameBytes(bytes.data() + pos) == 0)
            ++pos;
        while (pos + 4 <= bytes.size()) {
            const int32_t len = MpegFrameBytes(bytes.data() + pos);
            if (len <= 0 || pos + size_t(len) > bytes.size())
                break;
            at.push_back(pos);
            pos += size_t(len);
        }
        return at;
    }

    TempDir dir_;
};

// Nothing but MPEG audio opens: a program, PCM and noise under an ".mp3" name are
// refused, not played as Layer I/II noise at full scale.
TEST_F(Mp3Hostile, OtherFilesUnderAnMp3NameAreRefused)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    files.push_back({"program.mp3", readFile("/proc/self/exe")}); // this test program
    {
        // A loud sweep as PCM, with and without its header.
        const std::vector<int16_t> pcm = SweepSignal(44100, 2, 4.0, 0.99);
        std::vector<uint8_t> wav = wavHeader(uint32_t(pcm.size() * 2), 2, 44100, 16);
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(pcm.data());
        wav.insert(wav.end(), raw, raw + pcm.size() * 2);
        files.push_back({"wave.mp3", wav});
        files.push_back({"raw.mp3", std::vector<uint8_t>(wav.begin() + 44, wav.end())});
    }
    {
        // Noise sown with lone frame headers that nothing follows.
        std::mt19937 rng(11);
        std::vector<uint8_t> junk(400000);
        for (auto &b : junk)
            b = uint8_t(rng());
        for (size_t at = 100; at + 4 < junk.size(); at += 997) {
            const uint8_t h[4] = {0xFF, uint8_t(0xFB - 2 * (at % 3)), 0x90, 0x44};
            std::copy(h, h + 4, junk.begin() + long(at));
        }
        files.push_back({"sown.mp3", junk});
    }
    for (const auto &[name, bytes] : files) {
        ASSERT_GT(bytes.size(), 1000u) << name;
        TDecoderMP3 d;
        EXPECT_FALSE(d.Open(Write(name, bytes))) << name << " opened with length " << d.GetLength();
    }
}

TEST_F(Mp3Hostile, FreeFormatIsRefused)
{
    struct Case {
        int channels, kbps;
    } cases[] = {{2, 200}, {2, 64}, {2, 320}, {1, 40}, {1, 128}};
    for (const Case &c : cases) {
        const std::string name = "free" + std::to_string(c.channels) + "_" + std::to_string(c.kbps);
        const auto bytes =
            Lame(name, 2.0, {"--freeformat", "-b", std::to_string(c.kbps), "-m", c.channels == 1 ? "m" : "j"}, 44100,
                 c.channels);
        if (bytes.empty())
            continue;
        TDecoderMP3 d;
        EXPECT_FALSE(d.Open(Write(name + ".mp3", bytes))) << name << " opened with length " << d.GetLength();
    }
}

// Junk inside a song that holds a false sync: the resync takes a header only when the
// next one follows it, so the song plays on exactly as if the junk were not there.
TEST_F(Mp3Hostile, FalseSyncInsideJunkPlaysNoNoise)
{
    const auto song = Lame("song", 2.0, {"-b", "128"});
    TDecoderMP3 plain;
    ASSERT_TRUE(plain.Open(Write("song.mp3", song)));
    const std::vector<int16_t> ref = ReadAll(plain);
    const std::vector<size_t> frames = Frames(song);
    ASSERT_GT(frames.size(), 50u);
    std::mt19937 rng(5);
    std::vector<uint8_t> junk(6000);
    for (auto &b : junk)
        b = uint8_t(rng() & 0x7F); // no sync of its own
    // Headers of the song's own kind (the last one even at a frame's spacing from
    // another), but nothing valid behind them.
    const uint8_t header[4] = {song[frames[1]], song[frames[1] + 1], song[frames[1] + 2], song[frames[1] + 3]};
    for (size_t at : {size_t(10), size_t(2000), size_t(3000)})
        std::copy(header, header + 4, junk.begin() + long(at));
    std::copy(header, header + 4, junk.begin() + long(3000 + MpegFrameBytes(header)) - 1);
    std::vector<uint8_t> joined(song.begin(), song.begin() + long(frames[30]));
    joined.insert(joined.end(), junk.begin(), junk.end());
    joined.insert(joined.end(), song.begin() + long(frames[30]), song.end());
    TDecoderMP3 d;
    ASSERT_TRUE(d.Open(Write("junk.mp3", joined)));
    EXPECT_EQ(d.GetLength(), plain.GetLength());
    const std::vector<int16_t> got = ReadAll(d);
    const auto diff = std::mismatch(got.begin(), got.end(), ref.begin(), ref.end());
    EXPECT_TRUE(got == ref) << "first difference at sample " << (diff.first - got.begin());
}

// A legal stream may change its channel mode (stereo, joint stereo) from frame to
// frame: it stays one song, every frame of it sounding.
TEST_F(Mp3Hostile, ChannelModeChangeStaysOneSong)
{
    const auto a = Lame("stereo", 1.0, {"-t", "-b", "128", "-m", "s"});
    const auto b = Lame("joint", 1.0, {"-t", "-b", "128", "-m", "j"});
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    const size_t frames = Frames(a).size() + Frames(b).size();
    TDecoderMP3 d;
    ASSERT_TRUE(d.Open(Write("modes.mp3", joined)));
    EXPECT_EQ(size_t(d.GetLength()), frames * 4608);
    const TPcm ref = OracleDecode(joined);
    ASSERT_EQ(ref.samples.size(), frames * 2304);
    const std::vector<int16_t> got = ReadAll(d);
    const TDiff diff = ComparePcm(got, ref.samples, 1);
    EXPECT_LE(diff.maxAbs, 1) << "first difference at sample " << diff.firstOver;
}

// A stream whose frames switch between mono and stereo (a radio recording, files
// joined one after another) sounds in every frame, in the first frame's channels: a
// mono frame of a stereo stream on both channels, a stereo frame of a mono stream
// mixed, as libmpg123 gives them when held to those channels. At each change of mode
// the reference starts afresh (it fades in from silence) where ours goes on: the
// output is compared from one granule and one synthesis window after each change on.
TEST_F(Mp3Hostile, MonoAndStereoFramesAllSound)
{
    struct Case {
        const char *what;
        int rate, samplesPerFrame;
        std::vector<std::string> mono, stereo;
        // libmpg123 held to one channel plays a Layer I or II stereo frame as its left
        // channel alone: the mix is checked against the mean of its two channels then,
        // with one step more for their rounding.
        bool mixFromStereo;
        bool clicksOnRight = false; // so that the channels' block types differ
    };
    const Case cases[] = {
        {"MPEG-1 Layer III", 44100, 1152,
         {"lame", "--quiet", "-t", "--nores", "-b", "96", "-m", "m", "IN", "OUT"},
         {"lame", "--quiet", "-t", "--nores", "-b", "160", "-m", "j", "IN", "OUT"}, false},
        {"MPEG-2 Layer III", 22050, 576,
         {"lame", "--quiet", "-t", "--nores", "-b", "32", "-m", "m", "IN", "OUT"},
         {"lame", "--quiet", "-t", "--nores", "-b", "64", "-m", "j", "IN", "OUT"}, false},
        {"Layer II", 44100, 1152, {"twolame", "--quiet", "-b", "96", "-m", "m", "IN", "OUT"},
         {"twolame", "--quiet", "-b", "192", "-m", "j", "IN", "OUT"}, true},
        {"MPEG-1 Layer III, short blocks on one channel", 44100, 1152,
         {"lame", "--quiet", "-t", "--nores", "-b", "96", "-m", "m", "IN", "OUT"},
         {"lame", "--quiet", "-t", "--nores", "-b", "192", "-m", "s", "IN", "OUT"}, true, true},
    };
    // Frames from the two encodes of one signal, each at its own time, in runs of these
    // lengths taken in turns.
    const int runs[] = {3, 1, 4, 2, 1, 6, 2, 3, 1, 5, 1, 1};
    constexpr long kSettles = 576 + 512;
    for (const Case &c : cases) {
        if (!haveTool(c.mono[0]))
            continue;
        std::vector<int16_t> pair = SweepSignal(c.rate, 2, 3.0);
        if (c.clicksOnRight)
            for (size_t i = 1; i < pair.size(); i += 2)
                if ((i / 2) % 4410 < 40)
                    pair[i] = int16_t((i / 2) % 2 ? 30000 : -30000);
        const std::vector<uint8_t> enc[2] = {EncodeWith(dir_, "m", SweepSignal(c.rate, 1, 3.0), 1, c.rate, c.mono),
                                             EncodeWith(dir_, "s", pair, 2, c.rate, c.stereo)};
        ASSERT_FALSE(enc[0].empty() || enc[1].empty()) << c.what;
        const std::vector<size_t> frames[2] = {Frames(enc[0]), Frames(enc[1])};
        const size_t count = std::min(frames[0].size(), frames[1].size());
        for (int first : {0, 1}) {
            const int channels = first == 0 ? 1 : 2;
            SCOPED_TRACE(std::string(c.what) + (first == 0 ? ", mono first" : ", stereo first"));
            std::vector<uint8_t> spliced;
            std::vector<long> changes; // the sample frames where the mode changes
            int source = first, run = 0, runLeft = runs[0];
            for (size_t f = 0; f < count; ++f) {
                if (runLeft == 0) {
                    source ^= 1;
                    runLeft = runs[++run % std::size(runs)];
                    changes.push_back(long(f) * c.samplesPerFrame);
                }
                --runLeft;
                const size_t at = frames[source][f];
                const size_t len = size_t(MpegFrameBytes(enc[source].data() + at));
                spliced.insert(spliced.end(), enc[source].begin() + long(at), enc[source].begin() + long(at + len));
            }
            TPcm ref = OracleDecode(spliced, "", channels);
            int tolerance = 1;
            if (channels == 1 && c.mixFromStereo) {
                const TPcm pair = OracleDecode(spliced, "", 2);
                ref.samples.resize(pair.samples.size() / 2);
                for (size_t i = 0; i < ref.samples.size(); ++i)
                    ref.samples[i] = int16_t((pair.samples[2 * i] + pair.samples[2 * i + 1]) / 2);
                tolerance = 2;
            }
            ASSERT_EQ(ref.samples.size(), count * size_t(c.samplesPerFrame * channels));
            TDecoderMP3 d;
            ASSERT_TRUE(d.Open(Write("switching.mp3", spliced)));
            EXPECT_EQ(d.GetFormat().nChannels, channels);
            EXPECT_EQ(size_t(d.GetLength()), ref.samples.size() * 2);
            const std::vector<int16_t> got = ReadAll(d);
            ASSERT_EQ(got.size(), ref.samples.size());
            int worst = 0;
            long firstOver = -1;
            for (size_t i = 0; i < got.size(); ++i) {
                const long t = long(i) / channels;
                if (std::any_of(changes.begin(), changes.end(), [&](long s) { return t >= s && t < s + kSettles; }))
                    continue;
                const int diff = std::abs(int(got[i]) - int(ref.samples[i]));
                worst = std::max(worst, diff);
                if (diff > tolerance && firstOver < 0)
                    firstOver = long(i);
            }
            EXPECT_LE(worst, tolerance) << "first difference above " << tolerance << " at sample " << firstOver << " (frame "
                                << firstOver / channels / c.samplesPerFrame << ")";
        }
    }
}

// The length is what decodes: the frames the file holds, whatever a header claims or
// one frame's bit rate suggests.
TEST_F(Mp3Hostile, LengthIsTheFramesTheFileHolds)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"CRC-protected with an Info frame", Lame("crc", 2.0, {"-p", "-b", "128"})});
    cases.push_back({"VBR without a Xing header", Lame("vbr_nohdr", 3.0, {"-t", "-V", "2"})});
    cases.push_back({"MPEG-2 VBR without a header", Lame("vbr2_nohdr", 2.0, {"-t", "-V", "5"}, 22050, 1)});
    cases.push_back({"Layer II without padding",
                     Encode("twolame", 44100, 2, 2.0, {"twolame", "--quiet", "-b", "192", "IN", "OUT"})});
    {
        // A VBR song cut to a third: its Xing header still counts every frame.
        const auto whole = Lame("vbr_whole", 6.0, {"-V", "2"});
        cases.push_back({"cut VBR song", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 3))});
        // Its Xing frame alone and a few bytes behind it.
        const size_t first = Frames(whole).front();
        const size_t len = size_t(MpegFrameBytes(whole.data() + first));
        cases.push_back({"Xing frame alone", std::vector<uint8_t>(whole.begin(), whole.begin() + long(first + len + 3))});
        // Two songs joined one after another: the first one's Xing header counts its
        // own frames only.
        std::vector<uint8_t> joined = Lame("vbr_second", 4.0, {"-V", "5"});
        joined.insert(joined.begin(), whole.begin(), whole.end());
        cases.push_back({"two VBR songs joined", joined});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.empty())
            continue;
        const TPcm ref = OracleDecode(c.bytes);
        TDecoderMP3 d;
        const bool opened = d.Open(Write("len.mp3", c.bytes));
        if (ref.samples.empty()) {
            EXPECT_FALSE(opened && d.GetLength() > 0) << "length " << d.GetLength();
            continue;
        }
        ASSERT_TRUE(opened);
        EXPECT_EQ(size_t(d.GetLength()), ref.samples.size() * 2);
        const std::vector<int16_t> got = ReadAll(d);
        const TDiff diff = ComparePcm(got, ref.samples, 1);
        EXPECT_GT(diff.compared, 0u);
        EXPECT_LE(diff.maxAbs, 1) << "first difference at sample " << diff.firstOver;
        // The program's front end plays it for as long.
        TDataProvider p;
        ASSERT_TRUE(p.Open(Write("len.mp3", c.bytes)));
        EXPECT_EQ(p.Length, TDataProvider::ToTargetBytes(d.GetLength(), d.GetFormat().nAvgBytesPerSec));
        p.Close();
    }
}

} // namespace
