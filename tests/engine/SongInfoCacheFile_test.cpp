// The song-information cache as a file on a user's disk: whatever stands at its
// place, nothing hangs, nothing aborts, and no record is lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/FaderPositions.h"
#include "platform/RegularFile.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

class Faders final : public TFaderPositions {
public:
    int GetSliderPosition(int) const noexcept override { return 0; }
};

class SongInfoFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSongInfoPath(file.string());
        SetFaderPositions(&faders);
        SetFileProblemHandler([this](const std::string &m) { told.push_back(m); });
        lib->Add("/music/Song.wav", ConstantSong(3LL * BlockFramesConst, 0));
        lib->Add("/music/Next.wav", ConstantSong(3LL * BlockFramesConst, 0));
    }
    void TearDown() override
    {
        deck.reset();
        SetSongInfoPath("");
        SetFaderPositions(nullptr);
        SetFileProblemHandler(nullptr);
    }
    bool Open(const std::string &name)
    {
        if (!deck->LoadFile(name))
            return false;
        deck->LoaderStep(false);
        return deck->SongOpen.load();
    }
    // A cache of n records of other songs, each with its own first cue point.
    static std::vector<uint8_t> Records(int n)
    {
        std::vector<uint8_t> bytes(size_t(n) * SongInfoRecordBytes);
        for (int i = 0; i < n; ++i) {
            TSongInfoRecord r;
            r.Key = "Other " + std::to_string(i) + ".mp3";
            r.CueIndex = 1;
            r.CuePoints[0] = i + 1;
            EncodeSongInfoRecord(r, bytes.data() + size_t(i) * SongInfoRecordBytes);
        }
        return bytes;
    }

    TempDir dir;
    std::filesystem::path file = dir / "songinfo.ssa";
    Faders faders;
    std::vector<std::string> told;
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TSoundSource> deck =
        std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
};

} // namespace

// A folder, a FIFO, a link to an endless device or a file too large to be a cache in
// the cache's place: songs still open with the defaults, the thing is never replaced,
// and the user is told.
TEST_F(SongInfoFile, WhatCannotBeReadIsLeftAlone)
{
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directory(file); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"huge file", [&] {
             writeFile(file, Records(1000));
             std::filesystem::resize_file(file, uint64_t(1) << 31); // sparse: costs no disk
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(file);
        c.make();
        struct stat before;
        ASSERT_EQ(lstat(file.c_str(), &before), 0);
        ASSERT_TRUE(Open("/music/Song.wav"));
        EXPECT_EQ(deck->CueIndex.load(), 1) << "the defaults";
        deck->CuePoints[0] = 1234;
        deck->CueIndex = 3;
        ASSERT_TRUE(Open("/music/Next.wav")); // saves Song.wav's record
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // Told once for the cache's name, not at every song.
    EXPECT_EQ(told.size(), 1u);
}

// A cache whose last record is torn keeps every whole record; the file as it was
// goes aside first.
TEST_F(SongInfoFile, TornTailKeepsEveryWholeRecord)
{
    std::vector<uint8_t> bytes = Records(1000);
    const std::vector<uint8_t> whole = bytes;
    bytes.resize(bytes.size() + 37, 0x55);
    writeFile(file, bytes);
    ASSERT_TRUE(Open("/music/Song.wav"));
    deck->CuePoints[0] = 1234;
    ASSERT_TRUE(Open("/music/Next.wav"));
    const std::vector<uint8_t> now = readFile(file);
    ASSERT_EQ(now.size(), whole.size() + SongInfoRecordBytes);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), now.begin())) << "a record of another song changed";
    EXPECT_EQ(DecodeSongInfoRecord(now.data() + whole.size()).Key, "Song.wav");
    EXPECT_EQ(DecodeSongInfoRecord(now.data() + whole.size()).CuePoints[0], 1234);
    EXPECT_EQ(readFile(file.string() + ".damaged"), bytes);
    EXPECT_EQ(told.size(), 1u);
    // The records are read back.
    ASSERT_TRUE(Open("/music/Song.wav"));
    EXPECT_EQ(deck->CuePoints[0].load(), 1234);
}
