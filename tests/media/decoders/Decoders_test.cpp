// The plug-in and media-stream decoders behind the front end: songs encoded at test
// time by ffmpeg and oggenc decode to the right length and pitch, read the same in
// deck blocks as in one go, seek to the exact frame where the format allows, and bad
// files fail cleanly.
#include "media/QORInputPlugins.h"
#include "media/decoders/QORDirectShow.h"
#include "media/decoders/QORogg.h"
#include "media/decoders/QORqt.h"
#include "platform/MediaStream.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <random>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvex::test;

namespace {

constexpr int32_t DeckBlock = 1058400;
constexpr int32_t PreviewPiece = 529200;
constexpr double Seconds = 7.0;

struct TFormat {
    const char *name;     // fixture file name
    int rate, channels;   // of the encoded song
    bool lossless;        // decodes to the very samples encoded
    int seekTolerance;    // how far a sample read after a seek may stray from the same
                          // sample of one whole read; -1: the format cannot seek exactly
    int lengthSlack;      // target frames the length may be off (encoder padding)
    std::vector<std::string> encoder; // arguments after the input file; "OUT" is the output
};

// Every fixture starts as a tone at its own rate and layout, written by writeWav.
const std::vector<TFormat> &Formats()
{
    static const std::vector<TFormat> formats = {
        {"vorbis.ogg", 44100, 2, false, 0, 0, {"oggenc", "-Q", "-q", "2", "-o", "OUT", "IN"}},
        {"vorbis-22050-mono.ogg", 22050, 1, false, 0, 0, {"oggenc", "-Q", "-q", "2", "-o", "OUT", "IN"}},
        {"aac.m4a", 44100, 2, false, 64, 2048,
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "aac", "-b:a", "128k", "OUT"}},
        {"alac.m4a", 44100, 2, true, 0, 0, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "alac", "OUT"}},
        {"alac-48000.mp4", 48000, 2, true, 0, 0,
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "alac", "OUT"}},
        {"wma.wma", 44100, 2, false, 0, 4096,
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "wmav2", "-b:a", "128k", "OUT"}},
        {"pcm.aiff", 44100, 2, true, 0, 0, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "OUT"}},
        {"pcm-22050-mono.aif", 22050, 1, true, 0, 0,
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-f", "aiff", "OUT"}},
        {"pcm.au", 44100, 2, true, 0, 0, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "OUT"}},
        {"pcm-8000-mono.au", 8000, 1, true, 0, 0, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "OUT"}},
    };
    return formats;
}

int maxSampleDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        int16_t x, y;
        std::memcpy(&x, &a[i], 2);
        std::memcpy(&y, &b[i], 2);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

class DecodersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InputPluginsStartUp(ZORVEX_BIN_DIR);
        dir_ = new TempDir;
        made_ = new std::map<std::string, std::string>;
        for (const TFormat &f : Formats()) {
            const std::string tool = f.encoder[0];
            if (!haveTool(tool)) {
                // A missing fixture fails the tests of its format, never drops it.
                ADD_FAILURE() << tool << " is needed to make " << f.name << " (scripts/install-deps --test)";
                continue;
            }
            const auto in = *dir_ / (std::string(f.name) + ".src.wav");
            writeWav(in, makeTone(f.rate, f.channels, Seconds, 441.0), f.channels, f.rate);
            const std::string out = (*dir_ / f.name).string();
            std::vector<std::string> argv;
            for (const std::string &a : f.encoder)
                argv.push_back(a == "IN" ? in.string() : a == "OUT" ? out : a);
            std::string log;
            if (runTool(argv, &log) == 0)
                (*made_)[f.name] = out;
            else
                ADD_FAILURE() << "could not make " << f.name << ": " << log;
        }
    }
    static void TearDownTestSuite()
    {
        delete made_;
        delete dir_;
        made_ = nullptr;
        dir_ = nullptr;
    }
    static std::string fixture(const TFormat &f)
    {
        auto it = made_->find(f.name);
        return it == made_->end() ? std::string() : it->second;
    }
    static std::vector<uint8_t> sourceTone(const TFormat &f)
    {
        const std::vector<uint8_t> wav = readFile(*dir_ / (std::string(f.name) + ".src.wav"));
        return std::vector<uint8_t>(wav.begin() + 44, wav.end());
    }

    static TempDir *dir_;
    static std::map<std::string, std::string> *made_;
    TempDir scratch;
};

TempDir *DecodersTest::dir_ = nullptr;
std::map<std::string, std::string> *DecodersTest::made_ = nullptr;

TEST_F(DecodersTest, PlugInsLoadFromTheProgramFolder)
{
    EXPECT_TRUE(TDecoderQT::Available());
    EXPECT_TRUE(TDecoderOGG::Available());
}

// Length, pitch, block continuity and bounds for every format, through the front end.
TEST_F(DecodersTest, EveryFormatBecomesTheSampleStream)
{
    for (const TFormat &f : Formats()) {
        SCOPED_TRACE(f.name);
        const std::string path = fixture(f);
        if (path.empty()) {
            ADD_FAILURE() << "no fixture " << f.name;
            continue;
        }
        TDataProvider p;
        ASSERT_TRUE(p.Open(path)) << "LastError " << p.LastError;
        const int64_t expected = static_cast<int64_t>(Seconds * 44100) * 4;
        EXPECT_NEAR(p.Length, expected, 4.0 * (f.lengthSlack + 2));

        std::vector<uint8_t> whole(static_cast<size_t>(p.Length) + 64, 0xA5);
        const int32_t got = p.ReadData(0, whole.data(), p.Length);
        // The length is what decodes, whatever the file announces (WMA announces its
        // last packet's whole span).
        EXPECT_EQ(got, p.Length);
        for (size_t i = static_cast<size_t>(p.Length); i < whole.size(); ++i)
            ASSERT_EQ(whole[i], 0xA5) << "wrote past the destination";
        whole.resize(static_cast<size_t>(std::max(got, 0)));

        bool canary = false;
        const std::vector<uint8_t> blocks = readInBlocks(p, DeckBlock, &canary);
        EXPECT_TRUE(canary);
        EXPECT_EQ(firstDifference(blocks, whole), -1) << "deck blocks differ from one whole read";
        const std::vector<uint8_t> pieces = readInBlocks(p, PreviewPiece, &canary);
        EXPECT_TRUE(canary);
        EXPECT_EQ(firstDifference(pieces, whole), -1) << "preview pieces differ from one whole read";

        // Skip the encoders' fade-in before measuring.
        const std::vector<uint8_t> middle(whole.begin() + 176400, whole.end() - 176400);
        EXPECT_NEAR(measurePitch(middle, 0), 441.0, 2.0);
        EXPECT_NEAR(measurePitch(middle, 1), f.channels == 2 ? 661.5 : 441.0, 3.0);
    }
}

// Reads out of order at arbitrary positions land on the exact frame.
TEST_F(DecodersTest, SeeksLandOnTheExactFrame)
{
    for (const TFormat &f : Formats()) {
        SCOPED_TRACE(f.name);
        const std::string path = fixture(f);
        if (path.empty()) {
            ADD_FAILURE() << "no fixture " << f.name;
            continue;
        }
        TDataProvider p;
        ASSERT_TRUE(p.Open(path));
        std::vector<uint8_t> whole(static_cast<size_t>(p.Length));
        ASSERT_NEAR(p.ReadData(0, whole.data(), p.Length), p.Length, 4.0 * f.lengthSlack);
        std::vector<int32_t> positions = {5 * 176400 + 1236, 400, 2 * 176400 + 8, DeckBlock + 4000, 4 * 176400};
        std::mt19937 rng(static_cast<unsigned>(f.rate + f.channels));
        for (int i = 0; i < 12; ++i)
            positions.push_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(p.Length - 44100)));
        for (int32_t pos : positions) {
            pos = pos / 4 * 4;
            std::vector<uint8_t> piece(44100);
            const int32_t n = p.ReadData(pos, piece.data(), 44100);
            ASSERT_EQ(n, 44100) << "at " << pos;
            if (f.seekTolerance == 0) {
                const std::vector<uint8_t> want(whole.begin() + pos, whole.begin() + pos + n);
                EXPECT_EQ(firstDifference(piece, want), -1) << "read at " << pos;
            } else if (f.seekTolerance > 0) {
                // AAC's noise substitution draws from a generator that a seek restarts.
                const std::vector<uint8_t> want(whole.begin() + pos, whole.begin() + pos + n);
                EXPECT_LE(maxSampleDifference(piece, want), f.seekTolerance) << "read at " << pos;
            } else {
                EXPECT_NEAR(measurePitch(piece, 0), 441.0, 5.0) << "read at " << pos;
            }
        }
    }
}

// Lossless formats give back the very samples that were encoded.
TEST_F(DecodersTest, LosslessFormatsDecodeBitExact)
{
    for (const TFormat &f : Formats()) {
        if (!f.lossless || f.rate != 44100 || f.channels != 2)
            continue;
        SCOPED_TRACE(f.name);
        const std::string path = fixture(f);
        if (path.empty()) {
            ADD_FAILURE() << "no fixture " << f.name;
            continue;
        }
        TDataProvider p;
        ASSERT_TRUE(p.Open(path));
        const std::vector<uint8_t> tone = sourceTone(f);
        ASSERT_EQ(p.Length, static_cast<int32_t>(tone.size()));
        std::vector<uint8_t> whole(tone.size());
        ASSERT_EQ(p.ReadData(0, whole.data(), p.Length), p.Length);
        EXPECT_EQ(firstDifference(whole, tone), -1);
    }
}

TEST_F(DecodersTest, OggPlugInDecoderContract)
{
    const TFormat &f = Formats()[0];
    const std::string path = fixture(f);
    ASSERT_FALSE(path.empty()) << "oggenc is needed for this test (scripts/install-deps --test)";
    TDecoderOGG ogg;
    ASSERT_TRUE(ogg.Open(path));
    EXPECT_FALSE(ogg.Open(path)) << "already open";
    EXPECT_EQ(ogg.GetLength(), static_cast<int32_t>(Seconds * 44100) * 4);
    EXPECT_EQ(ogg.GetFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(ogg.GetFormat().nBlockAlign, 4);
    // A count that is not whole frames asks only for the whole frames.
    std::vector<uint8_t> buf(4100, 0xA5);
    EXPECT_EQ(ogg.GetData(400, buf.data(), 4001), 4000);
    EXPECT_EQ(buf[4000], 0xA5);
    EXPECT_EQ(ogg.GetData(ogg.GetLength(), buf.data(), 400), 0);
    ogg.Close();
    EXPECT_EQ(ogg.GetLength(), 0);
    EXPECT_EQ(ogg.GetData(0, buf.data(), 400), 0);
}

// The QT plug-in is offered every song but ".WMA" first; it takes only the MP4 family,
// so every other file goes on to the decoder of its extension.
TEST_F(DecodersTest, QtPlugInTakesOnlyTheMp4Family)
{
    TDecoderQT qt;
    for (const TFormat &f : Formats()) {
        const std::string path = fixture(f);
        if (path.empty()) {
            ADD_FAILURE() << "no fixture " << f.name;
            continue;
        }
        const std::string name = f.name;
        const bool mp4 = name.find(".m4a") != std::string::npos || name.find(".mp4") != std::string::npos;
        EXPECT_EQ(qt.Open(path), mp4) << name;
        qt.Close();
    }
    const auto wav = scratch / "tone.wav";
    writeWav(wav, makeTone(44100, 2, 1.0, 441.0), 2, 44100);
    EXPECT_FALSE(qt.Open(wav.string()));
}

// The plug-in has the first word whatever the extension says: an M4A song named
// ".WAV" is still decoded (the WAV decoder would refuse its header).
TEST_F(DecodersTest, QtPlugInServesWhateverItCanOpen)
{
    const TFormat &f = Formats()[3];
    const std::string alac = fixture(f);
    ASSERT_FALSE(alac.empty()) << "ffmpeg is needed for this test (scripts/install-deps --test)";
    const auto renamed = scratch / "song.wav";
    std::filesystem::copy_file(alac, renamed);
    TDataProvider p;
    ASSERT_TRUE(p.Open(renamed.string()));
    const std::vector<uint8_t> tone = sourceTone(f);
    ASSERT_EQ(p.Length, static_cast<int32_t>(tone.size()));
    std::vector<uint8_t> head(4096);
    ASSERT_EQ(p.ReadData(0, head.data(), 4096), 4096);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), tone.begin()));
}

// Without the QT plug-in the MP4 family cannot be opened and everything else goes
// straight to its own decoder.
TEST_F(DecodersTest, MissingPlugInsOnlyLoseTheirFiles)
{
    const auto wav = scratch / "tone.wav";
    writeWav(wav, makeTone(44100, 2, 1.0, 441.0), 2, 44100);
    TDecoderQT::StartUp(scratch.path().string());
    TDecoderOGG::StartUp(scratch.path().string());
    EXPECT_FALSE(TDecoderQT::Available());
    {
        TDataProvider p;
        for (const TFormat &f : Formats()) {
            const std::string path = fixture(f);
            const std::string name = f.name;
            if (path.empty() || (name.find(".m4a") == std::string::npos && name.find(".ogg") == std::string::npos))
                continue;
            EXPECT_FALSE(p.Open(path)) << name;
            EXPECT_EQ(p.LastError, -1) << name;
        }
        EXPECT_TRUE(p.Open(wav.string()));
    }
    InputPluginsStartUp(ZORVEX_BIN_DIR);
    TDataProvider p;
    EXPECT_TRUE(TDecoderQT::Available());
    const std::string alac = fixture(Formats()[3]);
    if (!alac.empty()) {
        EXPECT_TRUE(p.Open(alac));
    }
}

TEST_F(DecodersTest, BadFilesFailCleanly)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"text.ogg", std::vector<uint8_t>(300, 'x')},   {"text.m4a", std::vector<uint8_t>(300, 'x')},
        {"text.mp4", std::vector<uint8_t>(300, 'x')},   {"text.wma", std::vector<uint8_t>(300, 'x')},
        {"text.au", std::vector<uint8_t>(300, 'x')},    {"text.aiff", std::vector<uint8_t>(300, 'x')},
        {"empty.ogg", {}},                              {"empty.m4a", {}},
        {"empty.aif", {}},
    };
    // Truncated songs: the first few hundred bytes of each real one.
    for (const TFormat &f : Formats()) {
        const std::string path = fixture(f);
        if (path.empty()) {
            ADD_FAILURE() << "no fixture " << f.name;
            continue;
        }
        std::vector<uint8_t> bytes = readFile(path);
        bytes.resize(std::min<size_t>(bytes.size(), 200));
        files.push_back({std::string("cut-") + f.name, bytes});
    }
    TDataProvider p;
    for (const auto &[name, bytes] : files) {
        const auto path = scratch / name;
        writeFile(path, bytes);
        const bool opened = p.Open(path.string());
        if (opened) {
            // A cut song may still announce a length; reading it must stay in bounds.
            std::vector<uint8_t> buf(static_cast<size_t>(DeckBlock) + 16, 0xA5);
            const int32_t n = p.ReadData(0, buf.data(), DeckBlock);
            EXPECT_GE(n, 0) << name;
            EXPECT_LE(n, DeckBlock) << name;
            EXPECT_EQ(buf[DeckBlock], 0xA5) << name;
            p.Close();
        } else {
            EXPECT_EQ(p.LastError, -1) << name;
        }
        EXPECT_TRUE(name.rfind("cut-", 0) == 0 || !opened) << name << " opened";
    }
}

TEST(DirectShowReader, ResultTextsAndErrors)
{
    EXPECT_NO_THROW(TDirectShowFileReader::CheckStreamResult(0));
    try {
        TDirectShowFileReader::CheckStreamResult(static_cast<int32_t>(0x80040403u));
        ADD_FAILURE() << "no exception";
    } catch (const EAudioReadError &e) {
        EXPECT_STREQ(e.what(), "No stream can be found with the specified attributes.");
        EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode), 0x80040403u);
    }
    // A success code other than 0 raises too.
    EXPECT_THROW(TDirectShowFileReader::CheckStreamResult(0x00040003), EAudioReadError);
    EXPECT_EQ(TDirectShowFileReader::ErrorMessage(0x08000001), "Invalid buffer size.");
    EXPECT_FALSE(TDirectShowFileReader::ErrorMessage(-2).empty());
    EXPECT_LE(TDirectShowFileReader::ErrorMessage(-123456).size(), 300u);

    TempDir dir;
    writeFile(dir / "x.wma", std::string(500, 'x'));
    TDirectShowFileReader bad((dir / "x.wma").string());
    EXPECT_EQ(bad.Duration(), 0);
    uint8_t buf[64];
    EXPECT_EQ(bad.Read(buf, 64), 0);
    EXPECT_THROW(bad.Seek(0), EAudioReadError);
}

TEST(DirectShowReader, ReadsToTheEndAndSeeksByMediaTime)
{
    TempDir dir;
    const auto wav = dir / "t.wav";
    const auto au = dir / "t.au";
    writeWav(wav, makeTone(22050, 1, 10.0, 441.0), 1, 22050);
    ASSERT_TRUE(haveTool("ffmpeg")) << "ffmpeg is needed for this test (scripts/install-deps --test)";
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), au.string()}), 0);
    TDirectShowFileReader r(au.string());
    EXPECT_EQ(r.Duration(), 100000000);
    EXPECT_EQ(r.Format().nSamplesPerSec, 22050u);
    EXPECT_EQ(r.Format().nChannels, 1);

    TDataProvider p;
    ASSERT_TRUE(p.Open(au.string()));
    EXPECT_EQ(p.Length, 1764000);

    const std::vector<uint8_t> wavBytes = readFile(wav);
    const std::vector<uint8_t> pcm(wavBytes.begin() + 44, wavBytes.end());
    // Seek to the media time of frame 12345: the next read starts exactly there.
    r.Seek(12345LL * 10000000 / 22050);
    std::vector<uint8_t> got(200);
    ASSERT_EQ(r.Read(got.data(), 200), 200);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + 12345 * 2));
    r.Seek(220490LL * 10000000 / 22050); // ten frames before the end
    std::vector<uint8_t> tail(400);
    EXPECT_EQ(r.Read(tail.data(), 400), 20);
    EXPECT_EQ(r.Read(tail.data(), 400), 0);
    EXPECT_EQ(r.Read(tail.data(), 400), 0) << "the end answers 0 and raises nothing";
}

// A song whose file is deleted while it is open: a seek back to the start has to
// open the file again, which fails, so the reader raises. The front end answers a
// failed read instead of letting the exception reach the loader thread, and leaves
// the decoder lock free.
TEST(DirectShowReader, ReadErrorsStopAtTheFrontEnd)
{
    ASSERT_TRUE(haveTool("ffmpeg")) << "ffmpeg is needed for this test (scripts/install-deps --test)";
    TempDir dir;
    const auto wav = dir / "t.wav";
    const auto au = dir / "t.au";
    const auto au2 = dir / "t2.au";
    writeWav(wav, makeTone(44100, 2, 2.0, 441.0), 2, 44100);
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), au.string()}), 0);
    std::filesystem::copy_file(au, au2);

    std::vector<uint8_t> buf(176400);
    {
        TDirectShowFileReader r(au2.string());
        ASSERT_EQ(r.Read(buf.data(), 176400), 176400);
        std::filesystem::remove(au2);
        EXPECT_THROW(r.Seek(0), EAudioReadError);
    }
    TDataProvider p;
    ASSERT_TRUE(p.Open(au.string()));
    EXPECT_EQ(p.ReadData(0, buf.data(), 176400), 176400);
    std::filesystem::remove(au);
    int32_t got = -1;
    EXPECT_NO_THROW(got = p.ReadData(0, buf.data(), 4000));
    EXPECT_EQ(got, 0);
    auto other = std::async(std::launch::async, [] {
        std::unique_lock<std::recursive_mutex> lock(DecoderLock(), std::try_to_lock);
        return lock.owns_lock();
    });
    EXPECT_TRUE(other.get()) << "the decoder lock was left held";
    p.Close();
}

// A pipe named like a song would block an open for ever while the decoder lock is
// held; the stream refuses anything that is not a plain file.
TEST(MediaStream, NeverBlocksOnAPipe)
{
    TempDir dir;
    const std::string fifo = (dir / "song.wma").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&] {
        TDataProvider p;
        return p.Open(fifo);
    });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_RDWR); // lets a blocked open go on
        ADD_FAILURE() << "Open blocked on a pipe";
        opened.wait();
        ::close(fd);
        return;
    }
    EXPECT_FALSE(opened.get());
}

TEST(MediaStream, EveryBlockingStepHasADeadline)
{
    TempDir dir;
    const auto wav = dir / "t.wav";
    writeWav(wav, makeTone(44100, 2, 1.0, 441.0), 2, 44100);
    TMediaStream s;
    s.SetTimeoutMs(-1000); // already expired
    EXPECT_LT(s.Open(wav.string()), 0);
    s.SetTimeoutMs(10000);
    ASSERT_EQ(s.Open(wav.string()), 0);
    EXPECT_EQ(s.DurationFrames(), 44100);
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(s.Read(buf.data(), 4000), 4000);
    EXPECT_EQ(s.Position(), 1000);
}

// A plug-in of the test's own, whose record and answers can be made wrong.
int32_t g_info[PluginInfoCount];
int32_t g_extraFrames = 0;
int g_dummy;

void *fakeCreate() { return &g_dummy; }
void fakeDestroy(void *) {}
int32_t fakeOpen(void *, const char *, int32_t *info)
{
    std::memcpy(info, g_info, sizeof g_info);
    return 1;
}
int32_t fakeGet(void *, void *buf, int32_t frames, int32_t)
{
    std::memset(buf, 0x11, static_cast<size_t>(frames) * 4);
    return frames + g_extraFrames;
}
void fakeClose(void *) {}

TEST(PlugInDecoder, InformationRecordIsChecked)
{
    TempDir dir;
    const auto file = dir / "x.m4a";
    writeFile(file, std::string("x"));
    TPluginLibrary lib("fake");
    lib.UseEntries(fakeCreate, fakeDestroy, fakeOpen, fakeGet, fakeClose);

    struct Case { const char *what; std::array<int32_t, 6> info; bool opens; int32_t length; };
    const Case cases[] = {
        {"good", {44100, 2, 16, 16, 0, 441000}, true, 1764000},
        {"zero channels", {44100, 0, 16, 16, 0, 1000}, false, 0},
        {"negative channels", {44100, -2, 16, 16, 0, 1000}, false, 0},
        {"bits below a byte", {44100, 2, 4, 4, 0, 1000}, false, 0},
        {"zero bits", {44100, 2, 0, 0, 0, 1000}, false, 0},
        {"format bits differ", {44100, 2, 16, 8, 0, 1000}, false, 0},
        {"zero rate", {0, 2, 16, 16, 0, 1000}, false, 0},
        {"negative length", {44100, 2, 16, 16, 0, -5}, false, 0},
        // 2^31 - 1 frames of 4 bytes: far past 32 bits, cut to whole frames.
        {"huge length", {44100, 2, 16, 16, 0, INT32_MAX}, true, INT32_MAX / 4 * 4},
    };
    for (const Case &c : cases) {
        std::copy(c.info.begin(), c.info.end(), g_info);
        TPluginDecoder d(lib);
        EXPECT_EQ(d.Open(file.string()), c.opens) << c.what;
        EXPECT_EQ(d.GetLength(), c.length) << c.what;
    }
}

TEST(PlugInDecoder, NeverTakesMoreFramesThanAsked)
{
    TempDir dir;
    const auto file = dir / "x.m4a";
    writeFile(file, std::string("x"));
    TPluginLibrary lib("fake");
    lib.UseEntries(fakeCreate, fakeDestroy, fakeOpen, fakeGet, fakeClose);
    const int32_t info[] = {44100, 2, 16, 16, 0, 441000};
    std::copy(std::begin(info), std::end(info), g_info);
    TPluginDecoder d(lib);
    ASSERT_TRUE(d.Open(file.string()));
    std::vector<uint8_t> buf(4000);
    g_extraFrames = 5000;
    EXPECT_EQ(d.GetData(0, buf.data(), 4000), 4000);
    g_extraFrames = -1000000;
    EXPECT_EQ(d.GetData(0, buf.data(), 4000), 0);
    g_extraFrames = 0;
}

} // namespace
