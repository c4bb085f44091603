#include <gtest/gtest.h>
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

TEST(TestSupport, WavHeaderIsCanonical)
{
    auto h = wavHeader(400, 2, 44100, 16);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h[22], 2);        // channels
    EXPECT_EQ(h[32], 4);        // block align
    EXPECT_EQ(h[40], 400 % 256); // data size, low byte
}
