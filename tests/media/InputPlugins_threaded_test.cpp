// The decoder lock between threads: two decks' loaders and the preview read their own
// songs at the same time through the one shared scratch area, and every block comes
// out as it does when read alone. A failed Open or a read on a bad song leaves the
// lock free for the other threads.
#include "media/QORInputPlugins.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace zorvex::test;

namespace {

constexpr int32_t DeckBlock = 1058400;

TEST(DecoderLockThreaded, ConcurrentReadersGetTheirOwnSongs)
{
    TempDir dir;
    struct Song { const char *name; int rate, channels, bits; double hz; };
    const Song songs[] = {{"a.wav", 11025, 1, 8, 300.0}, {"b.wav", 48000, 2, 16, 441.0}, {"c.wav", 22050, 2, 8, 500.0}};
    std::vector<std::vector<uint8_t>> alone;
    for (const Song &s : songs) {
        writeWav(dir / s.name, makeTone(s.rate, s.channels, 13.0, s.hz), s.channels, s.rate, s.bits);
        TDataProvider p;
        EXPECT_TRUE(p.Open((dir / s.name).string()));
        alone.push_back(readInBlocks(p, DeckBlock));
    }
    std::vector<std::vector<uint8_t>> together(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            TDataProvider p;
            if (!p.Open((dir / songs[i].name).string()))
                return;
            // Each reader goes over its song three times, so the reads interleave.
            for (int round = 0; round < 3; ++round)
                together[i] = readInBlocks(p, DeckBlock);
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(firstDifference(together[i], alone[i]), -1) << songs[i].name;
}

TEST(DecoderLockThreaded, FailuresLeaveTheLockFree)
{
    TempDir dir;
    writeFile(dir / "text.wav", std::string(300, 'x'));
    writeFile(dir / "text.au", std::string(300, 'x'));
    writeWav(dir / "zero.wav", {}, 2, 44100);
    TDataProvider p;
    for (const char *name : {"text.wav", "text.au", "zero.wav", "missing.ogg"})
        EXPECT_FALSE(p.Open((dir / name).string())) << name;
    uint8_t buf[64];
    EXPECT_EQ(p.ReadData(0, buf, 64), 0);
    auto other = std::async(std::launch::async, [] {
        std::unique_lock<std::recursive_mutex> lock(DecoderLock(), std::try_to_lock);
        return lock.owns_lock();
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

} // namespace
