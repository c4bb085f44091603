// The decoder front end over WAV files: format checks, conversion to the sample
// stream, block continuity, bounds of every read, and failures.
#include "media/QORInputPlugins.h"
#include "media/decoders/QORwav.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zorvex::test;

namespace {

// Both block sizes are whole multiples of the 4-byte output frame (264600 and 132300 frames), and
// PreviewPiece is exactly half of DeckBlock, so the two block reads split the song at different
// places.
constexpr int32_t DeckBlock = 1058400;
constexpr int32_t PreviewPiece = 529200;

class InputPluginsTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any test here calls Open; the DataProviderStatic tests
    // below use only static members and run without it.
    static void SetUpTestSuite() { InputPluginsStartUp(ZORVEX_BIN_DIR); }
    // A fresh folder for each test, so the file names the tests reuse ("song.wav", "chunks.wav")
    // never meet a leftover from another test.
    TempDir dir;
};

TEST(DataProviderStatic, SupportedExtensions)
{
    // Only dotted upper-case extensions are taken; Open still accepts "b.WAV" and "a.wav" alike
    // further down.
    for (const char *e : {".MP3", ".WAV", ".OGG", ".WMA", ".AIF", ".AIFF", ".AU", ".M4A", ".MP4"})
        EXPECT_TRUE(TDataProvider::IsSupportedFile(e)) << e;
    // Lower-case forms, a missing dot, an empty string and the longer ".WAVE" all count as
    // unsupported.
    for (const char *e : {".mp3", ".wav", ".CDA", ".FLAC", "", "WAV", ".WAVE"})
        EXPECT_FALSE(TDataProvider::IsSupportedFile(e)) << e;
}

TEST(DataProviderStatic, ToTargetBytesRoundsToWholeFrames)
{
    // Source bytes are scaled to the 176400-byte-a-second output: 3 bytes at 44100 bytes a second
    // become 3 x 176400 / 44100 = 12.
    EXPECT_EQ(TDataProvider::ToTargetBytes(3, 44100), 12);
    // At 176400 bytes a second the raw figure is n itself.
    struct Case { int64_t n; int32_t expected; };
    // The result is the nearest multiple of 4 bytes, a tie going up: 5 gives 4, while 6, exactly
    // between 4 and 8, gives 8.
    const Case cases[] = {{4, 4}, {5, 4}, {6, 8}, {7, 8}, {8, 8}, {0, 0}};
    // Below, 2^31 source bytes at 11025 bytes a second scale to 2^35, so the result stops at
    // 2147483644, the largest multiple of 4 that fits in an int32_t.
    for (const Case &c : cases)
        EXPECT_EQ(TDataProvider::ToTargetBytes(c.n, 176400), c.expected) << c.n;
    // 8-bit mono 11025 Hz, 2 GiB of source: far past 32 bits, saturated, never negative.
    EXPECT_EQ(TDataProvider::ToTargetBytes(int64_t(1) << 31, 11025), 2147483644);
}

// Every source layout the front end takes: the song's length, its pitch, and the
// same bytes whether it is read in deck blocks, preview pieces or one read.
TEST_F(InputPluginsTest, WavLayoutsBecomeTheSampleStream)
{
    struct Case { int bits, channels, rate; };
    // Both sample widths, mono and stereo, and rates from 8000 to 48000 Hz, including the output's
    // own layout of 16 bits, 2 channels and 44100 Hz.
    const Case cases[] = {{16, 2, 44100}, {16, 1, 44100}, {8, 2, 44100}, {8, 1, 8000},  {16, 2, 8000},
                          {8, 1, 11025},  {16, 1, 22050}, {8, 2, 22050}, {16, 2, 32000}, {16, 2, 48000},
                          {8, 1, 48000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " ch, " << c.rate << " Hz");
        const auto path = dir / "song.wav";
        const std::vector<int16_t> tone = makeTone(c.rate, c.channels, 13.0, 441.0);
        writeWav(path, tone, c.channels, c.rate, c.bits);
        // Samples times bytes per sample: tone.size() already counts both channels of a stereo
        // tone.
        const int64_t dataBytes = static_cast<int64_t>(tone.size()) * (c.bits / 8);

        TDataProvider p;
        ASSERT_TRUE(p.Open(path.string()));
        EXPECT_EQ(p.LastError, 0);
        // Length is the output size, not the file size: an 8-bit mono 8000 Hz source is scaled by
        // 176400 / 8000 and then rounded to whole frames.
        EXPECT_EQ(p.Length, TDataProvider::ToTargetBytes(dataBytes, c.rate * c.channels * c.bits / 8));

        bool canary = false;
        // readInBlocks clears the canary if any block read wrote past its buffer.
        const std::vector<uint8_t> blocks = readInBlocks(p, DeckBlock, &canary);
        EXPECT_TRUE(canary) << "a deck-block read wrote past its block";
        // The blocks together add up to Length, so block reads stop exactly at the song's end.
        EXPECT_EQ(static_cast<int64_t>(blocks.size()), p.Length);
        const std::vector<uint8_t> pieces = readInBlocks(p, PreviewPiece, &canary);
        EXPECT_TRUE(canary);
        std::vector<uint8_t> whole(static_cast<size_t>(p.Length));
        ASSERT_EQ(p.ReadData(0, whole.data(), p.Length), p.Length);
        // -1 means no byte differs, so block boundaries add no gap, repeat or change.
        EXPECT_EQ(firstDifference(blocks, whole), -1);
        EXPECT_EQ(firstDifference(pieces, whole), -1);

        EXPECT_NEAR(measurePitch(whole, 0), 441.0, 1.0);
        // A mono source is expected on both output channels at the same pitch; a stereo tone's
        // second channel is checked at 661.5 Hz.
        EXPECT_NEAR(measurePitch(whole, 1), c.channels == 2 ? 661.5 : 441.0, 1.5);
        // Only for the output's own layout is the stream the file itself, byte for byte after the
        // 44-byte header (36 bytes up to the format chunk's end plus the 8-byte data chunk
        // header).
        if (c.bits == 16 && c.channels == 2 && c.rate == 44100) {
            const std::vector<uint8_t> file = readFile(path);
            EXPECT_EQ(firstDifference(whole, std::vector<uint8_t>(file.begin() + 44, file.end())), -1);
        }
        p.Close();
    }
}

// Sound made by an outside tool (sox writes 8-bit WAV as unsigned, as we read it).
TEST_F(InputPluginsTest, SoxWavFiles)
{
    // A missing sox fails the test rather than skipping it.
    ASSERT_TRUE(haveTool("sox")) << "sox is needed for this test (scripts/install-deps --test)";
    struct Case { const char *bits, *channels, *rate; };
    const Case cases[] = {{"8", "1", "8000"}, {"16", "2", "48000"}, {"8", "2", "22050"}, {"16", "1", "11025"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << "/" << c.rate);
        const auto path = dir / "sox.wav";
        // sox is asked for unsigned 8-bit samples and signed 16-bit samples, writing two seconds
        // of a 441 Hz sine at half volume.
        ASSERT_EQ(runTool({"sox", "-n", "-r", c.rate, "-b", c.bits, "-c", c.channels, "-e",
                           std::string(c.bits) == "8" ? "unsigned-integer" : "signed-integer", path.string(),
                           "synth", "2", "sine", "441", "vol", "0.5"}),
                  0);
        TDataProvider p;
        ASSERT_TRUE(p.Open(path.string()));
        // Two seconds of output is 352800 bytes; 8 bytes, two frames, leave room for the rounding
        // of each source layout.
        EXPECT_NEAR(p.Length, 2 * 176400, 8);
        std::vector<uint8_t> whole(static_cast<size_t>(p.Length));
        ASSERT_EQ(p.ReadData(0, whole.data(), p.Length), p.Length);
        EXPECT_NEAR(measurePitch(whole, 0), 441.0, 1.0);
    }
}

TEST_F(InputPluginsTest, ReadsAtAnyPositionMatchTheWholeSong)
{
    const auto path = dir / "s.wav";
    // 8-bit mono at 11025 Hz: each source byte becomes 16 output bytes, so block edges fall inside
    // converted samples.
    writeWav(path, makeTone(11025, 1, 3.0, 300.0), 1, 11025, 8);
    TDataProvider p;
    ASSERT_TRUE(p.Open(path.string()));
    std::vector<uint8_t> whole(static_cast<size_t>(p.Length));
    ASSERT_EQ(p.ReadData(0, whole.data(), p.Length), p.Length);
    // Positions near the start, on whole and odd boundaries, and 40 bytes before the end, where
    // only part of the 1000 asked for remains.
    for (int32_t pos : {4, 400, 4096, 176400, p.Length - 40}) {
        std::vector<uint8_t> piece(1000);
        const int32_t got = p.ReadData(pos, piece.data(), 1000);
        // At Length - 40 only 40 bytes come back.
        ASSERT_EQ(got, std::min(1000, p.Length - pos)) << pos;
        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + got, whole.begin() + pos)) << pos;
    }
    // A read at or past the end returns 0 and leaves the buffer untouched, which the 0xA5 fill
    // shows.
    std::vector<uint8_t> tail(64, 0xA5);
    EXPECT_EQ(p.ReadData(p.Length, tail.data(), 16), 0);
    EXPECT_EQ(p.ReadData(p.Length + 4000, tail.data(), 16), 0);
    EXPECT_EQ(tail[0], 0xA5);
}

TEST_F(InputPluginsTest, SecondOpenIsRefusedAndTheSongStaysReadable)
{
    const auto a = dir / "a.wav";
    const auto b = dir / "b.WAV";
    writeWav(a, makeTone(44100, 2, 1.0, 441.0), 2, 44100);
    writeWav(b, makeTone(22050, 1, 1.0, 441.0), 1, 22050);
    TDataProvider p;
    ASSERT_TRUE(p.Open(a.string()));
    const int32_t length = p.Length;
    // Open on an open provider fails with -2, unlike the -1 of a bad file, and the first song
    // stays open with its length.
    EXPECT_FALSE(p.Open(b.string()));
    EXPECT_EQ(p.LastError, -2);
    EXPECT_TRUE(p.IsOpen());
    EXPECT_EQ(p.Length, length);
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(p.ReadData(0, buf.data(), 4000), 4000);
    p.Close();
    p.Close(); // harmless twice
    // After Close, reads return 0 instead of data from the closed song.
    EXPECT_EQ(p.ReadData(0, buf.data(), 4000), 0);
    ASSERT_TRUE(p.Open(b.string())) << "upper-case extension in the name";
    EXPECT_EQ(p.Length, 176400);
}

// Files that must fail cleanly with -1, leaving the provider closed and reusable.
TEST_F(InputPluginsTest, BadFilesFailCleanly)
{
    // A canonical 16-bit stereo 44100 Hz header announcing 400 data bytes.
    std::vector<uint8_t> header = wavHeader(400, 2, 44100, 16);
    auto withSamples = [](std::vector<uint8_t> h, size_t bytes) {
        h.resize(h.size() + bytes, 0x10);
        return h;
    };
    // Overwrites bytes of a full 400-byte file at a canonical header offset: 16 format chunk size,
    // 20 format tag, 22 channel count, 24 sample rate, 34 bits per sample.
    auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> h = withSamples(header, 400);
        std::copy(bytes.begin(), bytes.end(), h.begin() + static_cast<long>(offset));
        return h;
    };
    struct Case { const char *name; std::vector<uint8_t> bytes; };
    // The rate cases are little-endian 48001, one above the 48000 accepted at the end.
    const Case cases[] = {
        {"truncated.wav", std::vector<uint8_t>(header.begin(), header.begin() + 30)},
        {"header-only.wav", header},
        {"under-a-frame.wav", withSamples(header, 3)},
        {"zero-channels.wav", patched(22, {0, 0})},
        {"three-channels.wav", patched(22, {3, 0})},
        {"zero-rate.wav", patched(24, {0, 0, 0, 0})},
        {"rate-48001.wav", patched(24, {0x81, 0xBB, 0, 0})},
        {"24-bit.wav", patched(34, {24, 0})},
        {"zero-bits.wav", patched(34, {0, 0})},
        {"float-tag.wav", patched(20, {3, 0})},
        {"fmt-18.wav", patched(16, {18, 0, 0, 0})},
        {"riff-missing.wav", patched(0, {'R', 'I', 'F', 'X'})},
        {"text.wav", std::vector<uint8_t>(200, 'x')},
        {"empty.wav", {}},
        {"song.flac", withSamples(header, 400)},
        {"no-extension", withSamples(header, 400)},
        {"song.mp3", withSamples(header, 400)},
    };
    // One provider serves every case, so each failure must leave it closed and ready for the next
    // Open.
    TDataProvider p;
    for (const Case &c : cases) {
        const auto path = dir / c.name;
        writeFile(path, c.bytes);
        EXPECT_FALSE(p.Open(path.string())) << c.name;
        EXPECT_EQ(p.LastError, -1) << c.name;
        EXPECT_FALSE(p.IsOpen()) << c.name;
        uint8_t buf[16];
        EXPECT_EQ(p.ReadData(0, buf, 16), 0) << c.name;
    }
    // A missing file fails with the same -1 as a malformed one.
    EXPECT_FALSE(p.Open((dir / "missing.wav").string()));
    EXPECT_EQ(p.LastError, -1);

    // 48000 Hz is still taken.
    const auto ok = dir / "rate-48000.wav";
    // The same patch with 48000 opens, so 48000 is the highest rate taken.
    writeFile(ok, patched(24, {0x80, 0xBB, 0, 0}));
    EXPECT_TRUE(p.Open(ok.string()));
}

// A WAV file of 2 GiB or more: its length is cut to whole frames below 2 GiB rather
// than wrap negative. The file is sparse, so it costs no disk space.
TEST_F(InputPluginsTest, WavOfTwoGigabytesIsCutNotNegative)
{
    const auto path = dir / "huge.wav";
    // The header claims 0xFFFFFFFF data bytes; resize_file then makes the file 4000 bytes longer
    // than 2 GiB.
    writeFile(path, wavHeader(0xFFFFFFFFu, 2, 44100, 16));
    std::filesystem::resize_file(path, (uint64_t(1) << 31) + 4000);

    TDecoderWAV wav;
    ASSERT_TRUE(wav.Open(path.string()));
    // The available data passes 2^31, so the length is cut to 2147483644, the largest multiple of
    // 4 below 2^31.
    EXPECT_EQ(wav.GetLength(), 2147483644);
    uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // From 2147483640 only 4 bytes remain before that cut length.
    EXPECT_EQ(wav.GetData(2147483640, buf, 8), 4);
    wav.Close();

    TDataProvider p;
    ASSERT_TRUE(p.Open(path.string()));
    EXPECT_EQ(p.Length, 2147483644);
    // The source is already 16-bit stereo 44100 Hz, so the provider's scaling factor is 1 and the
    // cut length carries over unchanged.
    EXPECT_EQ(p.ReadData(2147483640, buf, 8), 4);
}

// The audio is the "data" chunk, wherever it stands behind the format chunk; chunks
// before it ("LIST", "fact") and after it (tags, cue lists, cover art) are no sound.
TEST_F(InputPluginsTest, WavDecoderReadsOnlyTheDataChunk)
{
    // Appends x as four little-endian bytes, the byte order of RIFF sizes.
    auto le32 = [](std::vector<uint8_t> &v, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // A RIFF chunk: id, body size, body, and one pad byte after an odd body while the size field
    // keeps the odd count.
    auto chunk = [&](const char *id, const std::vector<uint8_t> &body) {
        std::vector<uint8_t> c(id, id + 4);
        le32(c, static_cast<uint32_t>(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        if (body.size() % 2)
            c.push_back(0);
        return c;
    };
    // The canonical header up to the format chunk's end (36 bytes).
    const std::vector<uint8_t> canonical = wavHeader(8, 1, 44100, 16);
    const std::vector<uint8_t> head(canonical.begin(), canonical.begin() + 36);
    const std::vector<uint8_t> audio = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> noise(3000, 0x7F);
    // The declared size may differ from the 8 audio bytes actually appended.
    auto dataWithSize = [&](uint32_t size) {
        std::vector<uint8_t> c = {'d', 'a', 't', 'a'};
        le32(c, size);
        c.insert(c.end(), audio.begin(), audio.end());
        return c;
    };
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> parts;
        int32_t length; // -1: refused
    };
    // A declared size of 0xFFFFFFFF or 4000 still gives a length of 8: the length is bounded by
    // the bytes really in the file.
    const Case cases[] = {
        {"canonical", {dataWithSize(8)}, 8},
        {"LIST before data", {chunk("LIST", {'I', 'N', 'F', 'O', 'x'}), dataWithSize(8)}, 8},
        {"tags and art after data", {dataWithSize(8), chunk("id3 ", noise), chunk("cue ", noise)}, 8},
        {"odd chunk padded", {chunk("fact", {1, 2, 3}), dataWithSize(8), chunk("bext", noise)}, 8},
        {"size left open by a stream writer", {dataWithSize(0xFFFFFFFFu)}, 8},
        {"cut file", {dataWithSize(4000)}, 8},
        {"no data chunk", {chunk("LIST", noise)}, -1},
        {"chunk size past the end", {std::vector<uint8_t>{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0x7F}, dataWithSize(8)}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = head;
        for (const auto &part : c.parts)
            bytes.insert(bytes.end(), part.begin(), part.end());
        const auto path = dir / "chunks.wav";
        writeFile(path, bytes);
        TDecoderWAV wav;
        // A refused case only checks Open, since nothing can be read.
        if (c.length < 0) {
            EXPECT_FALSE(wav.Open(path.string()));
            continue;
        }
        ASSERT_TRUE(wav.Open(path.string()));
        // A second Open on an open decoder is refused.
        EXPECT_FALSE(wav.Open(path.string())) << "already open";
        EXPECT_EQ(wav.GetLength(), c.length);
        uint8_t buf[16] = {};
        ASSERT_EQ(wav.GetData(0, buf, 16), 8);
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), buf));
        // At the end a read returns 0; from 6 it returns the last 2 bytes, 7 and 8.
        EXPECT_EQ(wav.GetData(8, buf, 4), 0);
        EXPECT_EQ(wav.GetData(6, buf, 4), 2);
        EXPECT_EQ(buf[0], 7);
        wav.Close();
        // Close resets the length to 0, and reads then return nothing.
        EXPECT_EQ(wav.GetLength(), 0);
        EXPECT_EQ(wav.GetData(0, buf, 4), 0);
    }
}

// A FIFO, a folder or a link to an endless device under a song's name is refused at
// once by every decoder, never waited on or read for ever.
TEST_F(InputPluginsTest, SpecialFilesUnderSongNamesAreRefused)
{
    // One extension for each decoder, so each decoder meets all three special files.
    for (const char *ext : {".mp3", ".wav", ".ogg", ".m4a", ".wma", ".aiff"}) {
        SCOPED_TRACE(ext);
        const auto fifo = dir / (std::string("fifo") + ext);
        const auto folder = dir / (std::string("folder") + ext);
        const auto zero = dir / (std::string("zero") + ext);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_directory(folder);
        std::filesystem::create_symlink("/dev/zero", zero);
        for (const auto &path : {fifo, folder, zero}) {
            // Open runs on its own thread so a hanging decoder is reported after 10 seconds
            // instead of stalling the suite.
            auto opened = std::async(std::launch::async, [&] {
                TDataProvider p;
                const bool ok = p.Open(path.string());
                // Yields true when the file was opened or failed with any code but -1; the
                // expected result is false.
                return ok || p.LastError != -1;
            });
            if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << path << " hangs the decoders";
                // Opening the FIFO's write end without blocking lets a reader stuck in opening the
                // FIFO go on.
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // sets a stuck reader free
                if (fd >= 0)
                    close(fd);
            }
            EXPECT_FALSE(opened.get()) << path;
        }
    }
}

// The temporary copies of a tag or list write, and the "~" copies that earlier versions
// left beside songs, are never taken for songs, whatever they hold.
TEST_F(InputPluginsTest, TemporaryCopiesAreNoSongs)
{
    const std::vector<int16_t> tone = makeTone(44100, 2, 1.0, 441.0);
    // Each copy holds a valid WAV song; only its name gets it refused.
    for (const char *name : {"song.wav~", ".song.wav.a1B2c3", "song.wav.damaged"}) {
        writeWav(dir / name, tone, 2, 44100);
        TDataProvider p;
        EXPECT_FALSE(p.Open((dir / name).string())) << name;
    }
    // The same content under a plain song name opens.
    writeWav(dir / "song.wav", tone, 2, 44100);
    TDataProvider p;
    EXPECT_TRUE(p.Open((dir / "song.wav").string()));
}

} // namespace
