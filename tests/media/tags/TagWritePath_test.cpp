// The file plumbing under the tag readers and writers: special files under a song's
// name are refused at once, and a save goes through links to the one real file.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "media/tags/ID3v1.h"
#include "media/tags/ID3v2.h"
#include "media/tags/OggVorbis.h"
#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace tagfix;

namespace {

// Runs the call on a thread of its own and answers whether it came back in time
// (and what it answered). A reader stuck on a FIFO is set free by opening the FIFO's
// other end, so that the test ends either way.
bool ReturnsInTime(const std::function<bool()> &call, const std::filesystem::path &fifo, bool &answer)
{
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        answer = result.get();
        return true;
    }
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
    result.wait();
    return false;
}

TEST(TagWritePath, SpecialFilesAreRefusedAtOnce)
{
    TempDir dir;
    const auto fifo = dir / "song.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.mp3");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ogg");
    const std::string name = fifo.string();
    struct Call {
        const char *what;
        std::function<bool(const std::string &)> run;
    } calls[] = {
        {"ID3v1 read", [](const std::string &f) { TID3v1 t; return t.ReadFromFile(f); }},
        {"ID3v2 read", [](const std::string &f) { TID3v2 t; return t.ReadFromFile(f); }},
        {"Ogg read", [](const std::string &f) { TOggVorbis t; return t.ReadFromFile(f); }},
        {"ID3v2 save", [](const std::string &f) { TID3v2 t; t.SetTitle("x"); return t.SaveToFile(f); }},
        {"Ogg save", [](const std::string &f) { TOggVorbis t; t.Title = "x"; return t.SaveTag(f); }},
    };
    for (const auto &c : calls) {
        for (const char *file : {"song.mp3", "folder.mp3", "zero.ogg"}) {
            const std::string path = (dir / file).string();
            bool answer = true;
            EXPECT_TRUE(ReturnsInTime([&] { return c.run(path); }, fifo, answer)) << c.what << " hangs on " << file;
            EXPECT_FALSE(answer) << c.what << " on " << file;
        }
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A tag saved through a symbolic link lands in the song the link names; a song with
// two hard links stays one file.
TEST(TagWritePath, SaveGoesThroughLinks)
{
    const Bytes &audio = Mp3Audio();
    ASSERT_FALSE(audio.empty()) << "lame is needed to make the song";
    TempDir dir;
    const auto song = dir / "music" / "song.mp3";
    std::filesystem::create_directories(song.parent_path());
    writeFile(song, audio);
    std::filesystem::create_symlink(song, dir / "link.mp3");
    std::filesystem::create_hard_link(song, dir / "music" / "again.mp3");
    TID3v2 t;
    t.SetTitle("Through the link");
    ASSERT_TRUE(t.SaveToFile((dir / "link.mp3").string()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mp3"));
    for (const auto &name : {song, dir / "music" / "again.mp3"}) {
        TID3v2 r;
        ASSERT_TRUE(r.ReadFromFile(name.string()));
        EXPECT_EQ(r.Title, "Through the link") << name;
    }
    EXPECT_EQ(std::filesystem::hard_link_count(song), 2u);
    const Bytes now = readFile(song);
    ASSERT_GE(now.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.end() - long(audio.size()))) << "the audio changed";
}

} // namespace
