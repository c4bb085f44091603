/*
 * Checks TBufferSmall, a fixed-capacity byte ring, on one thread. The first test is a hand-traced
 * wrap-around; the second compares the ring with a std::deque used as a FIFO model. Write and Read
 * move all n bytes or none and return whether they did, and after every step FilledBytes and
 * FreeBytes must match the model.
 */
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "engine/QORbuffer_S.h"

TEST(TBufferSmall, WrapsAtTheEnd)
{
    TBufferSmall ring(10);
    const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {};
    ASSERT_TRUE(ring.Write(in, 8));
    ASSERT_TRUE(ring.Read(out, 6));
    // Six of the eight bytes written have been read, so 2 are held and 8 are free; a write of 9 is
    // refused whole, not written in part.
    EXPECT_FALSE(ring.Write(in, 9)); // 8 free
    EXPECT_EQ(ring.FreeBytes(), 8);
    ASSERT_TRUE(ring.Write(in, 8));  // 2 at the end, 6 from the start
    EXPECT_EQ(ring.FreeBytes(), 0);
    EXPECT_EQ(ring.FilledBytes(), 10);
    ASSERT_TRUE(ring.Read(out, 10));
    const uint8_t expected[10] = {7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(expected, expected + 10));

    // Zero and negative counts return false rather than passing as a successful no-op.
    EXPECT_FALSE(ring.Write(in, 0));
    EXPECT_FALSE(ring.Read(out, 0));
    EXPECT_FALSE(ring.Write(in, -1));
    EXPECT_FALSE(ring.Read(out, -1));
}

// The ring against a plain queue: random writes, reads and resets must agree byte for
// byte, and a refused call must leave both the ring and the caller's buffer unchanged.
TEST(TBufferSmall, BehavesLikeAQueue)
{
    std::mt19937 rng(20261212);
    for (int32_t capacity : {1, 2, 7, 10, 64, 4096, 35280}) {
        TBufferSmall ring(capacity);
        std::deque<uint8_t> model;
        uint8_t next = 0;
        // Two bytes beyond the capacity let n reach capacity + 1, the oversized case that is
        // always refused, without overrunning buf.
        std::vector<uint8_t> buf(static_cast<size_t>(capacity) + 2);
        std::uniform_int_distribution<int> op(0, 99);
        std::uniform_int_distribution<int32_t> size(0, capacity + 1);
        for (int step = 0; step < 5000; ++step) {
            const int which = op(rng);
            const int32_t n = size(rng);
            // About 45% of steps write, 45% read and 2% reset; the remaining 8% only recheck the
            // counts.
            if (which < 45) {
                for (int32_t i = 0; i < n; ++i)
                    buf[i] = next++;
                // A refused write rewinds next by n, modulo 256, so the byte stream the model
                // expects stays contiguous.
                const bool fits = n > 0 && n <= capacity - static_cast<int32_t>(model.size());
                ASSERT_EQ(ring.Write(buf.data(), n), fits) << "capacity " << capacity << " step " << step;
                if (fits)
                    model.insert(model.end(), buf.begin(), buf.begin() + n);
                else
                    next = static_cast<uint8_t>(next - n);
            } else if (which < 90) {
                // Pre-filling with 0xEE shows whether a refused read left the caller's buffer
                // untouched.
                std::fill(buf.begin(), buf.end(), 0xEE);
                const bool there = n > 0 && n <= static_cast<int32_t>(model.size());
                ASSERT_EQ(ring.Read(buf.data(), n), there) << "capacity " << capacity << " step " << step;
                if (there) {
                    for (int32_t i = 0; i < n; ++i) {
                        ASSERT_EQ(buf[i], model.front()) << "capacity " << capacity << " step " << step << " byte " << i;
                        model.pop_front();
                    }
                } else {
                    for (uint8_t b : buf)
                        ASSERT_EQ(b, 0xEE);
                }
            } else if (which < 92) {
                ring.Reset();
                model.clear();
            }
            ASSERT_EQ(ring.FilledBytes(), static_cast<int32_t>(model.size()));
            ASSERT_EQ(ring.FreeBytes(), capacity - static_cast<int32_t>(model.size()));
        }
    }
}
