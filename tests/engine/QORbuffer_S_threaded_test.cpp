#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "engine/QORbuffer_S.h"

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
