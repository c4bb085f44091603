/*
 * Four threads, each with its own TRegistry handle, write integer values into two shared keys at
 * the same time; each key is then read back to check that no write went missing.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

// Handles on several threads share one hive; its lock keeps every write.
TEST(RegistryThreaded, WritersOnSeveralThreadsLoseNothing)
{
    TempDir dir;
    // Pointing the config home at a temporary folder starts the hive empty for each run.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    constexpr int kThreads = 4, kValues = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            TRegistry reg;
            if (!reg.OpenKey("Shared\\Thread" + std::to_string(t % 2), true))
                return;
            for (int i = 0; i < kValues; ++i)
                reg.WriteInteger("v" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto &th : threads)
        th.join();
    for (int k = 0; k < 2; ++k) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly("Shared\\Thread" + std::to_string(k)));
        // Threads t and t+2 share key t%2, and their value names differ by t, so each key must
        // hold 4/2*200 = 400 distinct names.
        EXPECT_EQ(reg.GetValueNames().size(), size_t(kThreads / 2 * kValues));
    }
}
