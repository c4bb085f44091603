#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/QORbuffer_S.h"
#include "tests/support/TestSupport.h"

// One writer and one reader thread, as the taps and the headphone ring use it: every
// byte arrives once, in order.
TEST(TBufferSmallThreaded, WriterAndReaderThreads)
{
    TBufferSmall ring(1000);
    constexpr int kBlocks = 20000, kBlock = 96;
    std::thread writer([&] {
        uint8_t block[kBlock];
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < kBlock; ++i)
                block[i] = static_cast<uint8_t>(b + i);
            while (!ring.Write(block, kBlock))
                std::this_thread::yield();
        }
    });
    bool inOrder = true;
    uint8_t block[kBlock];
    for (int b = 0; b < kBlocks; ++b) {
        while (!ring.Read(block, kBlock))
            std::this_thread::yield();
        for (int i = 0; i < kBlock; ++i)
            inOrder = inOrder && block[i] == static_cast<uint8_t>(b + i);
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.FilledBytes(), 0);
}

// The audio side of a ring never waits for the user-interface side, however long the
// latter's copies are: while the user-interface thread moves large blocks as fast as it
// can, the audio thread's small writes and reads never give up the processor.
TEST(TBufferSmallThreaded, TheAudioSideNeverWaitsForTheUserInterfaceSide)
{
    struct Case {
        const char *What;
        bool AudioWrites; // the audio thread writes (taps) or reads (preview)
    } cases[] = {{"audio writes, interface reads", true}, {"interface writes, audio reads", false}};
    for (const auto &c : cases) {
        constexpr int32_t kCapacity = 4 << 20, kBig = 1 << 20, kSmall = 8820;
        TBufferSmall ring(kCapacity);
        std::atomic<bool> stop{false}, started{false};
        std::thread ui([&] {
            std::vector<uint8_t> big(kBig, 0x5A);
            started = true;
            while (!stop.load()) {
                if (c.AudioWrites)
                    ring.Read(big.data(), kBig);
                else
                    ring.Write(big.data(), kBig);
            }
        });
        while (!started.load())
            std::this_thread::yield();
        std::vector<uint8_t> small(kSmall, 0xA5);
        int64_t moved = 0;
        const int64_t before = zorvex::test::voluntarySwitchesOfThisThread();
        for (int i = 0; i < 200000; ++i)
            moved += c.AudioWrites ? ring.Write(small.data(), kSmall) : ring.Read(small.data(), kSmall);
        const int64_t after = zorvex::test::voluntarySwitchesOfThisThread();
        stop = true;
        ui.join();
        EXPECT_GT(moved, 0) << c.What;
#if !defined(__SANITIZE_THREAD__)
        // (The thread checker's own runtime takes locks of its own: there it checks the
        // two sides for races only.)
        EXPECT_EQ(after - before, 0) << c.What << ": the audio thread blocked";
#else
        (void)before;
        (void)after;
#endif
    }
}

// The preview's use: the user-interface thread writes tagged blocks and now and then
// resets (a new song, a seek) while the audio thread reads. Every block read is whole,
// and after a reset only blocks written after it, or the one read in progress, arrive.
TEST(TBufferSmallThreaded, ResetByTheWriterWhileTheReaderRuns)
{
    constexpr int32_t kBlock = 4096;
    TBufferSmall ring(5 * kBlock);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> generation{0};
    std::thread writer([&] {
        std::vector<uint32_t> block(kBlock / 4);
        for (uint32_t seq = 0; seq < 60000; ++seq) {
            if (seq % 97 == 0) {
                ring.Reset();
                generation = seq;
            }
            std::fill(block.begin(), block.end(), seq);
            while (!ring.Write(block.data(), kBlock))
                std::this_thread::yield();
        }
        stop = true;
    });
    bool whole = true, fresh = true;
    uint32_t last = 0;
    std::vector<uint32_t> block(kBlock / 4);
    int64_t reads = 0;
    while (!stop.load() || ring.FilledBytes() >= kBlock) {
        const uint32_t genBefore = generation.load();
        if (!ring.Read(block.data(), kBlock)) {
            std::this_thread::yield();
            continue;
        }
        ++reads;
        for (uint32_t v : block)
            whole = whole && v == block[0];
        // A read begun after a reset was published never delivers an older block,
        // and blocks never go backwards.
        fresh = fresh && block[0] >= genBefore && (reads == 1 || block[0] > last);
        last = block[0];
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(whole) << "a block was torn";
    EXPECT_TRUE(fresh) << "a block from before a reset was read after it";
}
