/*
 * Checks the ring buffer of MIDI items. Creation rejects zero and any capacity above
 * MaxCircBufCapacity, 65535 among them. A full ring refuses pushes, and peek and drop on an empty
 * ring fail.
 */
#include "app/Circbuf.h"

#include <gtest/gtest.h>

TEST(Circbuf, CapacityStaysWithinTheSixteenBitBlockSize)
{
    EXPECT_EQ(CircBufCreate(0), nullptr);
    EXPECT_EQ(CircBufCreate(MaxCircBufCapacity + 1), nullptr);
    EXPECT_EQ(CircBufCreate(65535), nullptr);
    TCircularBuffer *ring = CircBufCreate(MaxCircBufCapacity);
    ASSERT_NE(ring, nullptr);
    for (uint32_t i = 0; i < MaxCircBufCapacity; ++i)
        ASSERT_TRUE(CircBufPush(ring, {i, i, nullptr}));
    EXPECT_FALSE(CircBufPush(ring, {}));
    EXPECT_EQ(ring->count.load(), MaxCircBufCapacity);
    CircBufDestroy(ring);
}

TEST(Circbuf, KeepsOrderAcrossTheWrap)
{
    TCircularBuffer *ring = CircBufCreate(3);
    ASSERT_NE(ring, nullptr);
    TMidiBufferItem item;
    EXPECT_FALSE(CircBufPeek(ring, item));
    EXPECT_FALSE(CircBufDrop(ring));
    uint32_t next = 0, expected = 0;
    // With capacity 3, round 0 pushes items 0 to 2 and removes 0 and 1. Each later round refills
    // the two freed places and removes two more, so the positions wrap around the three slots
    // while items still come out in push order.
    for (int round = 0; round < 5; ++round) {
        while (CircBufPush(ring, {next, next * 10, nullptr}))
            ++next;
        EXPECT_EQ(ring->count.load(), 3);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(CircBufPeek(ring, item));
            EXPECT_EQ(item.timestamp, expected);
            EXPECT_EQ(item.data, expected * 10);
            ASSERT_TRUE(CircBufDrop(ring));
            ++expected;
        }
    }
    CircBufDestroy(ring);
}
