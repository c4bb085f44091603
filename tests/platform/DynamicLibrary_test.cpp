#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"

TEST(DynamicLibrary, RefusesRelativeAndMissingPaths)
{
    TDynamicLibrary lib;
    EXPECT_FALSE(lib.Load("libm.so.6")); // a bare name could be resolved from anywhere
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(lib.Load("/nonexistent/xcore.dll"));
    EXPECT_FALSE(lib.LastError().empty());
    EXPECT_EQ(lib.Symbol("anything"), nullptr);
}
