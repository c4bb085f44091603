// Two tag saves on one song at the same moment: the song is always whole, one save's
// tag in front of the audio, never a mix of both.
#include <gtest/gtest.h>

#include <thread>

#include "media/tags/ID3v2.h"
#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
using namespace tagfix;

TEST(TagWritePathThreaded, TwoSavesAtOnceKeepTheSongWhole)
{
    const Bytes &audio = Mp3Audio();
    ASSERT_FALSE(audio.empty()) << "lame is needed to make the song";
    TempDir dir;
    const auto song = dir / "song.mp3";
    writeFile(song, audio);
    // One title fits the old tag, the other forces a rewrite, so the file's length
    // changes from save to save.
    const std::string shortTitle = "short";
    const std::string longTitle(6000, 'L');
    auto saver = [&](const std::string &title) {
        for (int round = 0; round < 60; ++round) {
            TID3v2 t;
            t.SetTitle(title);
            t.SaveToFile(song.string());
        }
    };
    std::thread a(saver, std::cref(shortTitle)), b(saver, std::cref(longTitle));
    a.join();
    b.join();
    const Bytes now = readFile(song);
    TID3v2 r;
    ASSERT_TRUE(r.ReadFromFile(song.string()));
    EXPECT_TRUE(r.Title == shortTitle || r.Title.substr(0, 500) == longTitle.substr(0, r.Title.size()))
        << r.Title.substr(0, 40);
    ASSERT_EQ(now.size(), size_t(r.Size) + audio.size()) << "the song is not one tag and the audio";
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.begin() + r.Size)) << "the audio changed";
    size_t names = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++names;
    EXPECT_EQ(names, 1u) << "temporary copies left behind";
}
