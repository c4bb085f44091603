// The recording's WAV file: its header at every point a recording can end, also when
// the disk fills under the take's writer.
#include "app/MainFormRecordingFile.h"
#include "tests/app/TinyDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvex::test;

namespace {

uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The file as a WAV reader sees it: canonical header, sizes agreeing with the file.
void ExpectReadableWav(const std::filesystem::path &p, uint32_t wantData)
{
    const std::vector<uint8_t> b = readFile(p);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(b, 16), 16u);
    EXPECT_EQ(Le32(b, 24), 44100u);
    EXPECT_EQ(Le32(b, 28), 176400u);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(Le32(b, 40), wantData);
    EXPECT_EQ(Le32(b, 4), wantData + 36);
    EXPECT_LE(uint64_t(wantData) + 44, b.size());
}

std::vector<uint8_t> Audio(size_t bytes)
{
    std::vector<uint8_t> a(bytes);
    for (size_t i = 0; i < bytes; ++i)
        a[i] = uint8_t(i * 7);
    return a;
}


} // namespace

TEST(RecordingFile, HeaderSizesAtEveryEnd)
{
    TempDir dir;
    std::string error;
    {
        // Stopped at once: 44 bytes, data 0, RIFF 36.
        TRecordingFile f;
        ASSERT_TRUE(f.Create((dir / "empty.wav").string(), error)) << error;
        ASSERT_TRUE(f.Close(error)) << error;
        EXPECT_EQ(std::filesystem::file_size(dir / "empty.wav"), 44u);
        ExpectReadableWav(dir / "empty.wav", 0);
    }
    {
        // A few seconds, in uneven pieces; the file is exactly the header and the audio.
        TRecordingFile f;
        ASSERT_TRUE(f.Create((dir / "three.wav").string(), error));
        const std::vector<uint8_t> a = Audio(3 * 176400);
        size_t at = 0;
        for (size_t piece : {4u, 6000u, 176400u, 100000u}) {
            ASSERT_EQ(f.Append(a.data() + at, int64_t(piece), error), TRecordingFile::apWritten);
            at += piece;
        }
        ASSERT_EQ(f.Append(a.data() + at, int64_t(a.size() - at), error), TRecordingFile::apWritten);
        ASSERT_TRUE(f.Close(error));
        ExpectReadableWav(dir / "three.wav", 3 * 176400);
        const std::vector<uint8_t> b = readFile(dir / "three.wav");
        ASSERT_EQ(b.size(), 44u + a.size());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 44));
    }
}

// A take that cannot start is named, and leaves no file (not even an empty one).
TEST(RecordingFile, ATakeThatCannotStartIsNamedAndLeavesNoFile)
{
    struct Case {
        const char *what;
        std::optional<TinyDisk::TKind> disk;
        uint64_t bytes;
        bool fill; // the disk is full before the take
    };
    const Case cases[] = {
        {"no such folder", std::nullopt, 0, false},
        {"a full tmpfs", TinyDisk::dkTmpfs, 64 * 1024, true},
        {"a file-size limit below the header", TinyDisk::dkSizeLimit, 20, false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::optional<TinyDisk> disk;
        if (c.disk) {
            disk.emplace(*c.disk, dir / "disk", c.bytes);
            if (!disk->Ready()) {
                std::printf("skipped (no tmpfs without root): %s\n", c.what);
                continue;
            }
        }
        if (c.fill) {
            std::FILE *filler = std::fopen((dir / "disk" / "filler").c_str(), "wb");
            ASSERT_NE(filler, nullptr);
            const std::vector<uint8_t> block(4096, 1);
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
            }
            std::fclose(filler);
        }
        const std::string path = (dir / (c.disk ? "disk" : "no such folder") / "take.wav").string();
        TRecordingFile f;
        std::string error;
        EXPECT_FALSE(f.Create(path, error)) << c.what;
        EXPECT_FALSE(f.IsOpen()) << c.what;
        EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
}

TEST(RecordingFile, DiskFullKeepsAValidWavOfWhatWasWritten)
{
    TempDir dir;
    TRecordingFile f;
    std::string error;
    ASSERT_TRUE(f.Create((dir / "full.wav").string(), error));
    const std::vector<uint8_t> a = Audio(176400);
    ASSERT_EQ(f.Append(a.data(), 176400, error), TRecordingFile::apWritten);
    f.FailAfterBytes = 1002; // the disk fills inside the next piece, mid-frame
    EXPECT_EQ(f.Append(a.data(), 176400, error), TRecordingFile::apFailed);
    EXPECT_NE(error.find("full.wav"), std::string::npos) << error;
    EXPECT_EQ(f.DataBytes(), 176400 + 1000);
    ASSERT_TRUE(f.Close(error)) << error;
    ExpectReadableWav(dir / "full.wav", 176400 + 1000);
}

TEST(RecordingFile, StopsAtTheSizeLimitWithAValidHeader)
{
    TempDir dir;
    TRecordingFile f(10000); // the 4 GiB limit, made small
    std::string error;
    ASSERT_TRUE(f.Create((dir / "limit.wav").string(), error));
    const std::vector<uint8_t> a = Audio(8000);
    EXPECT_EQ(f.Append(a.data(), 8000, error), TRecordingFile::apWritten);
    EXPECT_EQ(f.Append(a.data(), 8000, error), TRecordingFile::apLimitReached);
    EXPECT_EQ(f.DataBytes(), 10000);
    ASSERT_TRUE(f.Close(error));
    ExpectReadableWav(dir / "limit.wav", 10000);
    // The real limit: the largest whole-frame size whose RIFF size fits 32 bits.
    uint8_t h[44];
    MakeWavHeader(MaxWavDataBytes, h);
    const std::vector<uint8_t> hv(h, h + 44);
    EXPECT_EQ(Le32(hv, 40), 0xFFFFFFD8u);
    EXPECT_EQ(Le32(hv, 4), 0xFFFFFFD8u + 36);
    MakeWavHeader(int64_t(5) << 30, h); // never a wrapped size
    EXPECT_EQ(Le32(std::vector<uint8_t>(h, h + 44), 40), 0xFFFFFFD8u);
}

// A take ended by a kill reads as what it holds, but for at most its last second.
TEST(RecordingFile, AKillInTheMiddleLeavesAWavUpToTheLastSecond)
{
    struct Case {
        int64_t piece, pieces, described;
    };
    const Case cases[] = {
        {176400, 25, 25 * 176400},     // one second per drain
        {17640, 25, 2 * 176400},       // a short take of 2.5 s in tenths
        {6176, 20, 0},                 // under a second: nothing to describe yet
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = (dir / "killed.wav").string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRecordingFile f;
            std::string error;
            if (!f.Create(path, error))
                _exit(2);
            const std::vector<uint8_t> piece = Audio(size_t(c.piece));
            for (int s = 0; s < c.pieces; ++s)
                f.Append(piece.data(), c.piece, error);
            raise(SIGKILL); // no close, no header at the end
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ExpectReadableWav(path, c.described);
        EXPECT_EQ(std::filesystem::file_size(path), uint64_t(44 + c.piece * c.pieces)) << c.piece;
    }
}
