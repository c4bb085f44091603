// The MP3 front end: opening, lengths, sequential and random-access reads against
// libmpg123, damaged files, and the first-frame finder of "xcore.dll".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "media/QORInputPlugins.h"
#include "media/decoders/QORmp3.h"
#include "media/mpeg/MP3firstframe.h"
#include "platform/DynamicLibrary.h"
#include "tests/media/mpeg/MpegFixtures.h"

using namespace zorvex::test;

namespace {

// The bytes of one encoded song, kept in memory next to the path of the file that holds the same
// bytes. A test can then splice the bytes and still open the untouched file.
struct TFixture {
    std::vector<uint8_t> bytes;
    std::filesystem::path path;
};

// Starts the MP3 decoder once for the whole suite from the build's binary directory and shuts it
// down after the last test. Every file a test writes goes into dir_.
class Mp3Files : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Mp3DecoderStartUp(ZORVEX_BIN_DIR); }
    static void TearDownTestSuite() { Mp3DecoderShutDown(); }

    // Builds the command "lame --quiet <opts> IN OUT" and encodes a sweep of the given rate,
    // channel count and length through EncodeWith. The result is written to <name>.mp3 in dir_. A
    // failed encode leaves bytes empty, so tests that need a song assert on it.
    TFixture Lame(const std::string &name, int rate, int channels, double seconds, std::vector<std::string> opts)
    {
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back("IN");
        argv.push_back("OUT");
        TFixture f;
        f.bytes = EncodeWith(dir_, name, SweepSignal(rate, channels, seconds), channels, rate, argv);
        f.path = dir_ / (name + ".mp3");
        writeFile(f.path, f.bytes);
        return f;
    }
    std::filesystem::path Write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const auto p = dir_ / name;
        writeFile(p, bytes);
        return p;
    }
    // The whole song through GetData in deck-sized blocks.
    static std::vector<int16_t> ReadAll(TDecoderMP3 &d, int32_t block = 1058400)
    {
        // len is in bytes and out holds len / 2 samples. Each block is written at byte offset pos
        // of out. The default block is 1058400 bytes, six seconds of 44100 Hz stereo 16-bit audio,
        // so a song shorter than that is read in one call.
        const int32_t len = d.GetLength();
        std::vector<int16_t> out(size_t(len) / 2);
        // Each call must return exactly the count it was asked for, so a short read shows up as a
        // failure rather than as a gap of zeros in out.
        for (int32_t pos = 0; pos < len; pos += block) {
            const int32_t n = std::min(block, len - pos);
            EXPECT_EQ(d.GetData(pos, reinterpret_cast<uint8_t *>(out.data()) + pos, n), n);
        }
        return out;
    }

    TempDir dir_;
};

void ExpectNear(const std::vector<int16_t> &ours, const std::vector<int16_t> &ref, int tol, const std::string &what)
{
    // The check on compared keeps the test from passing when no samples were compared at all.
    // maxAbs is the largest difference found, in sample steps.
    const TDiff d = ComparePcm(ours, ref, tol);
    EXPECT_GT(d.compared, 0u) << what;
    EXPECT_LE(d.maxAbs, tol) << what << ": first difference at sample " << d.firstOver << " of " << d.compared;
}

TEST_F(Mp3Files, WholeSongMatchesOracleAndInfoLength)
{
    struct {
        const char *name;
        int rate, channels;
        std::vector<std::string> opts;
    } cases[] = {
        {"cbr", 44100, 2, {"-b", "192"}},
        {"vbr", 44100, 2, {"-V", "3"}},
        {"mono", 44100, 1, {"-b", "64", "-m", "m"}},
        {"mpeg2", 22050, 2, {"-b", "64"}},
        {"mpeg25", 8000, 1, {"-b", "16"}},
    };
    // The cases cover MPEG-1 CBR, MPEG-1 VBR, MPEG-1 mono, MPEG-2 at 22050 Hz and MPEG-2.5 at 8000
    // Hz. Each is checked for format, byte length and samples against the oracle's decode.
    for (const auto &c : cases) {
        const TFixture f = Lame(c.name, c.rate, c.channels, 1.5, c.opts);
        ASSERT_FALSE(f.bytes.empty());
        const TPcm ref = OracleDecode(f.bytes);
        TDecoderMP3 d;
        ASSERT_TRUE(d.Open(f.path.string())) << c.name;
        EXPECT_EQ(d.GetFormat().nSamplesPerSec, uint32_t(c.rate)) << c.name;
        EXPECT_EQ(d.GetFormat().nChannels, c.channels) << c.name;
        // The Xing/Info frame count gives the exact length, and that frame is no audio.
        EXPECT_EQ(size_t(d.GetLength()), ref.samples.size() * 2) << c.name;
        ExpectNear(ReadAll(d), ref.samples, 1, c.name);
    }
}

TEST_F(Mp3Files, RandomAccessEqualsSequentialDecode)
{
    for (int channels : {2, 1}) {
        const TFixture f = Lame("ra" + std::to_string(channels), 44100, channels, 3.0, {"-b", "128"});
        TDecoderMP3 d;
        ASSERT_TRUE(d.Open(f.path.string()));
        // A block of 1 << 30 is larger than any song here, so the reference is one single GetData
        // call from the start.
        const std::vector<int16_t> all = ReadAll(d, 1 << 30);
        const uint8_t *whole = reinterpret_cast<const uint8_t *>(all.data());
        const int32_t len = d.GetLength();
        // The bytes of one MPEG-1 Layer III frame of output: 1152 samples, 2 bytes each, per
        // channel. That is 4608 bytes for stereo.
        const int32_t frame = 1152 * 2 * channels;
        // The positions are the start, one sample in, the middle of frame 3, the frame boundaries
        // 9, 10 and 20, and one sample before frame 20. 264600 * 2 * channels / 4 * 4 rounds down
        // to a multiple of 4: 1058400 for stereo (a deck block's end) and 529200 for mono. The
        // last two positions lie near the song's end.
        const int32_t positions[] = {0, 2 * channels, frame * 3 + 2 * channels, frame * 9, frame * 10, frame * 20,
                                     frame * 20 - 2 * channels, 264600 * 2 * channels / 4 * 4, len - 4000, len - 4};
        for (int32_t pos : positions) {
            for (int32_t count : {4, 4608, 100000}) {
                // 0xAA fills the buffer so that bytes the read does not write can pass neither as
                // silence nor as the song.
                std::vector<uint8_t> got(size_t(count), 0xAA);
                ASSERT_EQ(d.GetData(pos, got.data(), count), count);
                // The part of the request that lies inside the song. For example, pos = len - 4
                // with count 4608 gives inside = 4, and the other 4604 bytes must be zero.
                const int32_t inside = std::clamp(len - pos, 0, count);
                EXPECT_EQ(0, std::memcmp(got.data(), whole + pos, size_t(inside)))
                    << channels << " channels, position " << pos << ", count " << count;
                for (int32_t i = inside; i < count; ++i)
                    ASSERT_EQ(got[size_t(i)], 0) << "past the end is silence, position " << pos;
            }
        }
        // Past the end: silence, and still Count.
        std::vector<uint8_t> tail(4096, 0xAA);
        // Far past the end, a read still returns its full count, all of it zeros.
        EXPECT_EQ(d.GetData(len + 100000, tail.data(), 4096), 4096);
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; }));
    }
}

// Reads that follow one another go on decoding where the last one stopped; that must
// give the bits of a read from scratch, also when another song's reads come between
// (the decoder core is one for the process) and when a read starts inside the frame
// the last one ended in.
TEST_F(Mp3Files, FollowingReadsEqualOneWholeRead)
{
    // The two songs differ in rate, channel count and bit rate. When their reads alternate, each
    // read follows the other song's decoding in the shared decoder core.
    const TFixture fa = Lame("follow_a", 44100, 2, 3.0, {"-b", "128"});
    const TFixture fb = Lame("follow_b", 22050, 1, 3.0, {"-b", "32"});
    std::vector<int16_t> whole[2];
    int32_t len[2] = {};
    for (int i = 0; i < 2; ++i) {
        TDecoderMP3 d;
        ASSERT_TRUE(d.Open((i ? fb : fa).path.string()));
        whole[i] = ReadAll(d, 1 << 30);
        len[i] = d.GetLength();
    }
    // 10000 is no multiple of a frame's output, so reads end inside frames. 4608 + 4 is one stereo
    // frame plus one stereo sample, so every read starts one sample further into a frame.
    const struct {
        const char *what;
        int32_t step;
        bool interleaved;
    } cases[] = {
        {"deck blocks", 1058400, false},
        {"pieces inside frames", 10000, false},
        {"one frame and a sample", 4608 + 4, false},
        {"two songs in turns", 10000, true},
        {"two songs in turns, deck blocks", 1058400, true},
    };
    for (const auto &c : cases) {
        TDecoderMP3 d[2];
        ASSERT_TRUE(d[0].Open(fa.path.string()));
        ASSERT_TRUE(d[1].Open(fb.path.string()));
        int32_t pos[2] = {0, 0};
        std::vector<uint8_t> got;
        const int songs = c.interleaved ? 2 : 1;
        // Each pass reads one step from each song that is not yet finished, so in the interleaved
        // cases the two decoders take turns until both reach their lengths.
        while (pos[0] < len[0] || (songs == 2 && pos[1] < len[1])) {
            for (int i = 0; i < songs; ++i) {
                if (pos[i] >= len[i])
                    continue;
                const int32_t n = std::min(c.step, len[i] - pos[i]);
                got.assign(size_t(n), 0xAA);
                ASSERT_EQ(d[i].GetData(pos[i], got.data(), n), n);
                const auto *ref = reinterpret_cast<const uint8_t *>(whole[i].data()) + pos[i];
                ASSERT_EQ(0, std::memcmp(got.data(), ref, size_t(n)))
                    << c.what << ": song " << i << " differs in the read at byte " << pos[i];
                pos[i] += n;
            }
        }
    }
}

TEST_F(Mp3Files, ReadIntoTheScratchBufferItself)
{
    const TFixture f = Lame("scratch", 48000, 2, 9.0, {"-b", "96", "--resample", "48"});
    TDecoderMP3 d;
    // The destination of the reads is the decoder's own scratch buffer, Mp3ScratchBuffer().
    ASSERT_TRUE(d.Open(f.path.string()));
    ASSERT_EQ(d.GetFormat().nSamplesPerSec, 48000u);
    const std::vector<int16_t> all = ReadAll(d);
    // The song must reach past one second (48000 * 4 bytes) plus a whole scratch buffer, so both
    // reads from pos stay inside it. 1152000 bytes is six seconds at 48000 Hz stereo, and with pos
    // at one second that ends at second seven of nine.
    ASSERT_GE(all.size() * 2, size_t(48000 * 4 + Mp3ScratchBytes));
    const uint8_t *whole = reinterpret_cast<const uint8_t *>(all.data());
    // Holding DecoderLock for both reads keeps other users of the shared scratch buffer out.
    // Because the mutex is recursive, GetData can lock it again in this thread.
    std::lock_guard<std::recursive_mutex> lock(DecoderLock());
    for (int32_t count : {1152000, int32_t(Mp3ScratchBytes)}) {
        const int32_t pos = 48000 * 4;
        ASSERT_EQ(d.GetData(pos, Mp3ScratchBuffer(), count), count);
        EXPECT_EQ(0, std::memcmp(Mp3ScratchBuffer(), whole + pos, size_t(count))) << "count " << count;
    }
}

TEST_F(Mp3Files, LeadingTagsDoNotCostTheEnd)
{
    const TFixture f = Lame("tagged", 44100, 2, 2.0, {"-V", "4"});
    TDecoderMP3 plain;
    ASSERT_TRUE(plain.Open(f.path.string()));
    const std::vector<int16_t> ref = ReadAll(plain);
    // A 300 kB tag whose "picture" is full of frame-like bytes, then a second tag.
    std::vector<uint8_t> tagged;
    auto addTag = [&](size_t body) {
        // An ID3v2.3 header whose size has 7 bits per byte. For 300000 the bytes are 0, 18, 39,
        // 96: 18 * 16384 + 39 * 128 + 96 = 300000. In the body, every seventh byte starts 0xFF
        // 0xFB, which looks like a frame sync.
        const uint8_t h[10] = {'I', 'D', '3', 3, 0, 0, uint8_t((body >> 21) & 0x7F), uint8_t((body >> 14) & 0x7F),
                               uint8_t((body >> 7) & 0x7F), uint8_t(body & 0x7F)};
        tagged.insert(tagged.end(), h, h + 10);
        for (size_t i = 0; i < body; ++i)
            tagged.push_back(i % 7 == 0 ? 0xFF : i % 7 == 1 ? 0xFB : uint8_t(i * 13));
    };
    addTag(300000);
    addTag(1000);
    tagged.insert(tagged.end(), f.bytes.begin(), f.bytes.end());
    const std::string id3v1(128, 'x');
    // A 128-byte ID3v1 block at the end: "TAG" and then 125 bytes of 'x'.
    tagged.insert(tagged.end(), {'T', 'A', 'G'});
    tagged.insert(tagged.end(), id3v1.begin() + 3, id3v1.end());
    const auto path = Write("tagged_big.mp3", tagged);
    // The file is opened once with xcore.dll loadable and once with the start-up pointed at a
    // directory that does not exist. Both ways must give the untagged song's length and samples.
    for (bool withXcore : {true, false}) {
        if (withXcore)
            Mp3DecoderStartUp(ZORVEX_BIN_DIR);
        else
            Mp3DecoderStartUp("/nonexistent");
        TDecoderMP3 d;
        ASSERT_TRUE(d.Open(path.string())) << "xcore " << withXcore;
        EXPECT_EQ(d.GetLength(), plain.GetLength());
        EXPECT_EQ(ReadAll(d), ref) << "xcore " << withXcore;
    }
    // Starting up again from the binary directory leaves the decoder as the suite set it up.
    Mp3DecoderStartUp(ZORVEX_BIN_DIR);
}

TEST_F(Mp3Files, DamagedFiles)
{
    const TFixture f = Lame("src", 44100, 2, 2.0, {"-b", "128"});
    TDecoderMP3 good;
    ASSERT_TRUE(good.Open(f.path.string()));
    const std::vector<int16_t> ref = ReadAll(good);

    // Cut inside a frame: opens, and the decoded part is the song's start.
    {
        // The cut lies at half the file plus 100 bytes, about a second in. Only the first 44100
        // samples, half a second of stereo, are compared with the intact decode.
        std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + long(f.bytes.size() / 2 + 100));
        TDecoderMP3 d;
        ASSERT_TRUE(d.Open(Write("cut.mp3", cut).string()));
        std::vector<int16_t> got(44100, 0);
        EXPECT_EQ(d.GetData(0, got.data(), int32_t(got.size() * 2)), int32_t(got.size() * 2));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
    }
    // A tag, or a run of junk, between two frames inside the song (as in joined
    // files): skipped in one step, and the song plays on behind it as if it were not
    // there, rather than the rest of the block falling silent.
    {
        // Walks 40 frames by their headers. The step is the returned size plus h.padding, so the
        // insert lands exactly between frame 40 and frame 41.
        size_t at = 0;
        for (int k = 0; k < 40; ++k) {
            TMpegHeader h;
            const int32_t size = ParseFrameHeader(f.bytes.data() + at, int32_t(f.bytes.size() - at), h);
            ASSERT_GT(size, 0);
            at += size_t(size + h.padding);
        }
        const size_t body = 40000;
        // An ID3v2.4 header with a body of 40000 bytes. The size bytes are 0, 2, 56, 64: 2 * 16384
        // + 56 * 128 + 64 = 40000.
        std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, uint8_t((body >> 14) & 0x7F),
                                    uint8_t((body >> 7) & 0x7F), uint8_t(body & 0x7F)};
        tag.insert(tag.end(), body, 0x55);
        std::vector<uint8_t> junk(12000);
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = uint8_t(i * 31 + 7);
        for (const auto *insert : {&tag, &junk}) {
            std::vector<uint8_t> joined(f.bytes.begin(), f.bytes.begin() + long(at));
            joined.insert(joined.end(), insert->begin(), insert->end());
            joined.insert(joined.end(), f.bytes.begin() + long(at), f.bytes.end());
            TDecoderMP3 d;
            ASSERT_TRUE(d.Open(Write("joined.mp3", joined).string()));
            std::vector<int16_t> got(size_t(d.GetLength()) / 2);
            d.GetData(0, got.data(), d.GetLength());
            ASSERT_EQ(got.size(), ref.size());
            // Exact equality with the intact song means the insert neither adds nor drops samples.
            EXPECT_TRUE(got == ref) << (insert == &tag ? "tag" : "junk");
        }
    }
    // Not an MP3 at all, under an MP3 name.
    {
        // One decoder takes all four failed Opens: random bytes, a second of silent WAV, an empty
        // file and a missing one. After them GetLength must still be 0.
        std::mt19937 rng(7);
        std::vector<uint8_t> junk(200000);
        for (auto &b : junk)
            b = uint8_t(rng());
        TDecoderMP3 d;
        EXPECT_FALSE(d.Open(Write("random.mp3", junk).string()));
        std::vector<uint8_t> wav = wavHeader(176400, 2, 44100, 16);
        wav.resize(wav.size() + 176400, 0);
        EXPECT_FALSE(d.Open(Write("wave.mp3", wav).string()));
        EXPECT_FALSE(d.Open(Write("empty.mp3", {}).string()));
        EXPECT_FALSE(d.Open((dir_ / "missing.mp3").string()));
        EXPECT_EQ(d.GetLength(), 0);
    }
    // Free format: the front end's header test refuses it.
    {
        const TFixture free = Lame("free", 44100, 2, 0.5, {"--freeformat", "-b", "200"});
        ASSERT_FALSE(free.bytes.empty());
        TDecoderMP3 d;
        EXPECT_FALSE(d.Open(free.path.string()));
    }
    // Shorter than the 0.1 s test decode: still a song.
    {
        const TFixture tiny = Lame("tiny", 44100, 2, 0.05, {"-b", "128"});
        TDecoderMP3 d;
        EXPECT_TRUE(d.Open(tiny.path.string()));
        EXPECT_GT(d.GetLength(), 0);
    }
}

TEST_F(Mp3Files, VbriHeaderGivesTheLengthAndNoSound)
{
    for (int channels : {2, 1}) {
        const TFixture src = Lame("plain" + std::to_string(channels), 44100, channels, 1.0,
                                  {"-t", "-b", "128", "-m", channels == 1 ? "m" : "j"});
        // Count the frames, then put a VBRI frame (a copy of the first frame's header
        // with the tag 32 bytes behind it, in mono too) in front.
        int32_t frames = 0;
        size_t firstLen = 0;
        // Counts the audio frames. With "-t", lame writes no Info frame, so every frame counted
        // here is sound. Every header must parse, or the walk fails.
        for (size_t at = 0; at + 4 <= src.bytes.size();) {
            TMpegHeader h;
            const int32_t size = ParseFrameHeader(src.bytes.data() + at, int32_t(src.bytes.size() - at), h);
            ASSERT_GT(size, 0);
            if (!firstLen)
                firstLen = size_t(size + h.padding);
            at += size_t(size + h.padding);
            ++frames;
        }
        std::vector<uint8_t> vbri(src.bytes.begin(), src.bytes.begin() + long(firstLen));
        // Keeps only the 4-byte header of the copied first frame and zeroes the rest of it.
        std::fill(vbri.begin() + 4, vbri.end(), 0);
        // The VBRI fields are big-endian: version 1, delay 0, quality 50, the byte count of the
        // file, then the frame count. They sit at offset 36, 32 bytes behind the header.
        const uint8_t tag[18] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50, uint8_t(src.bytes.size() >> 24),
                                 uint8_t(src.bytes.size() >> 16), uint8_t(src.bytes.size() >> 8),
                                 uint8_t(src.bytes.size()), uint8_t(frames >> 24), uint8_t(frames >> 16),
                                 uint8_t(frames >> 8), uint8_t(frames)};
        std::copy(tag, tag + 18, vbri.begin() + 36);
        vbri.insert(vbri.end(), src.bytes.begin(), src.bytes.end());
        TDecoderMP3 plain, withVbri;
        ASSERT_TRUE(plain.Open(src.path.string()));
        ASSERT_TRUE(withVbri.Open(Write("vbri.mp3", vbri).string()));
        // The length is the audio frames alone, frames * 1152 * 2 * channels bytes. The VBRI frame
        // adds nothing.
        EXPECT_EQ(withVbri.GetLength(), frames * 1152 * 2 * channels);
        const std::vector<int16_t> a = ReadAll(withVbri);
        std::vector<int16_t> b(a.size());
        // Equal samples from the plain file show that the VBRI frame neither sounds nor shifts the
        // song.
        plain.GetData(0, b.data(), int32_t(b.size() * 2));
        EXPECT_TRUE(a == b) << channels << " channels: the VBRI frame must give no sound";
    }
}

TEST_F(Mp3Files, UnreadableFileIsRefused)
{
    const TFixture f = Lame("locked", 44100, 2, 0.5, {"-b", "128"});
    std::filesystem::permissions(f.path, std::filesystem::perms::none);
    TDecoderMP3 d;
    // With rights that read any file, such as root's, removing the permissions does not stop the
    // read, so the test is skipped.
    if (::access(f.path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_FALSE(d.Open(f.path.string()));
}

TEST_F(Mp3Files, FrontEndServesMp3)
{
    const TFixture f = Lame("front", 22050, 1, 1.0, {"-b", "32"});
    InputPluginsStartUp(ZORVEX_BIN_DIR);
    TDataProvider p;
    ASSERT_TRUE(p.Open(f.path.string()));
    // 176400 bytes is one second at 44100 Hz, 2 channels, 16 bits. The one-second song must reach
    // the provider at nearly that length.
    EXPECT_GT(p.Length, 176400 * 9 / 10);
    std::vector<uint8_t> block(size_t(p.Length));
    EXPECT_EQ(p.ReadData(0, block.data(), p.Length), p.Length);
    p.Close();
}

// A 22050 Hz stereo song through the program's front end: at any position and size,
// the 44100 Hz stream is the conversion of the song's own frames, bit for bit.
TEST_F(Mp3Files, HalfRateSongIsTheConversionOfItsFrames)
{
    const TFixture f = Lame("half", 22050, 2, 3.0, {"-b", "64"});
    TDecoderMP3 d;
    ASSERT_TRUE(d.Open(f.path.string()));
    const std::vector<int16_t> song = ReadAll(d, 1 << 30);
    TWaveFormatEx deck;
    WaveFormatInit(deck, 16, 2, 44100);
    // Doubling the rate doubles the samples, so the expected stream is 4 bytes for each int16
    // sample of the song.
    std::vector<uint8_t> expected(song.size() * 4);
    ASSERT_EQ(ConvertPCM(deck, expected.data(), int32_t(expected.size()), d.GetFormat(), song.data(),
                         int32_t(song.size() * 2)),
              int32_t(expected.size()));
    InputPluginsStartUp(ZORVEX_BIN_DIR);
    TDataProvider p;
    ASSERT_TRUE(p.Open(f.path.string()));
    ASSERT_EQ(size_t(p.Length), expected.size());
    // Whole in deck blocks, then single reads at even and odd frames, from the start and
    // inside the song, across frame and block ends.
    std::vector<uint8_t> got(expected.size());
    for (int32_t pos = 0; pos < p.Length; pos += 1058400)
        p.ReadData(pos, got.data() + pos, std::min(1058400, p.Length - pos));
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(got == expected) << "deck blocks: first difference at byte " << (diff.first - got.begin());
    // A position of 4 bytes is one output sample. 4 * 1151 and 4 * 1153 lie just before and just
    // after output sample 1152, where the song's first 576-sample frame ends once doubled. 4 *
    // 20001 is an odd sample. Counts of 4612 cross one frame's output plus a sample.
    for (int32_t pos : {0, 4, 8, 4 * 1151, 4 * 1153, 4 * 20001, 4 * 60000 + 4}) {
        for (int32_t count : {4, 8, 4612, 100004}) {
            const int32_t n = std::min(count, p.Length - pos);
            std::vector<uint8_t> piece(size_t(n), 0xAA);
            ASSERT_EQ(p.ReadData(pos, piece.data(), n), n);
            EXPECT_EQ(0, std::memcmp(piece.data(), expected.data() + pos, size_t(n)))
                << "position " << pos << ", count " << count;
        }
    }
    p.Close();
}

TEST(Mp3FirstFrame, XcoreFindsTheFirstConfirmedFrame)
{
    TDynamicLibrary lib;
    ASSERT_TRUE(lib.Load(std::string(ZORVEX_BIN_DIR) + "/xcore.dll")) << lib.LastError();
    int32_t (*fn)(const char *) = nullptr;
    ASSERT_TRUE(lib.Bind("get_mpeg_first_frame_pos", fn));
    TempDir dir;
    const auto bytes = EncodeWith(dir, "x", SweepSignal(44100, 2, 0.5), 2, 44100,
                                  {"lame", "--quiet", "-b", "128", "IN", "OUT"});
    ASSERT_FALSE(bytes.empty());
    // A 10-byte ID3v2.3 header with a 20-byte body, so the tag ends at byte 30. A lone header
    // inside the tag body must not count as a frame.
    std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    file.insert(file.end(), {0xFF, 0xFB, 0x90, 0x64}); // a lone header inside the tag
    file.resize(30, 0);
    // A false header and three bytes lie between the tag's end and the song, so the first real
    // frame starts at 30 + 7 = 37.
    file.insert(file.end(), {0xFF, 0xFB, 0x90, 0x64, 1, 2, 3}); // a false header after it
    file.insert(file.end(), bytes.begin(), bytes.end());
    writeFile(dir / "a.mp3", file);
    EXPECT_EQ(fn((dir / "a.mp3").c_str()), 37);
    writeFile(dir / "none.mp3", std::vector<uint8_t>(5000, 0x20));
    // A file with no frame, a missing file and a null name each give a negative result.
    EXPECT_LT(fn((dir / "none.mp3").c_str()), 0);
    EXPECT_LT(fn((dir / "missing.mp3").c_str()), 0);
    EXPECT_LT(fn(nullptr), 0);
}

TEST(Mp3StreamReader, SkipsFillsAndWraps)
{
    TempDir dir;
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + (i >> 8));
    writeFile(dir / "r.bin", data);
    std::FILE *f = std::fopen((dir / "r.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A reader with a 4096-byte buffer over a 100000-byte file. Its bytes follow i * 7 + (i >> 8),
    // so any misplaced byte shows up.
    TMPStreamReader r(4096);
    r.Attach(f, true);
    EXPECT_EQ(r.Size(), 100000);
    EXPECT_FALSE(r.Skip(-1)) << "a negative count never runs the reader backwards";
    int32_t pos = 0;
    // The steps add up to 60510. The 4000- and 50000-byte steps reach past what the buffer can
    // hold. At each stop, 1500 bytes must be contiguous at Peek() and match the file at pos.
    for (int32_t step : {1000, 3000, 2500, 4000, 10, 50000}) {
        ASSERT_TRUE(r.Ensure(1500));
        ASSERT_GE(r.Contiguous(), 1500);
        EXPECT_EQ(0, std::memcmp(r.Peek(), data.data() + pos, 1500)) << "at " << pos;
        ASSERT_TRUE(r.Skip(step));
        pos += step;
        EXPECT_EQ(r.Position(), pos);
    }
    // A skip past the end fails and leaves the position at the file's end, 100000.
    EXPECT_FALSE(r.Skip(1000000));
    EXPECT_EQ(r.Position(), 100000);
    // Whence 2 counts from the end, which leaves 10 bytes. Ensure(11) must therefore fail while
    // Ensure(10) succeeds.
    EXPECT_TRUE(r.Seek(-10, 2));
    EXPECT_EQ(r.Position(), 99990);
    EXPECT_FALSE(r.Ensure(11));
    EXPECT_TRUE(r.Ensure(10));
    r.Detach();
    std::fclose(f);
}

} // namespace
