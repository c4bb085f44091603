// Thread priorities: lowering always works and touches only the calling thread; a
// refused real-time request leaves the thread running at normal priority.
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

int OwnNice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, LoweringNeedsNoRightsAndStaysOnTheThread)
{
    const struct {
        int level;
        int niceAtLeast;
    } cases[] = {{ppLower, 5}, {ppLowest, 15}};
    const int mine = OwnNice();
    for (const auto &c : cases) {
        int seen = -100;
        bool ok = false;
        std::thread t([&] {
            ok = SetCurrentThreadPriority(c.level);
            seen = OwnNice();
        });
        t.join();
        EXPECT_TRUE(ok) << c.level;
        EXPECT_GE(seen, c.niceAtLeast) << c.level;
    }
    EXPECT_EQ(OwnNice(), mine) << "another thread's priority changed this one";
}

TEST(ThreadPriority, IdleClass)
{
    int policy = -1;
    std::thread t([&] {
        EXPECT_TRUE(SetCurrentThreadPriority(ppIdle));
        sched_param p{};
        pthread_getschedparam(pthread_self(), &policy, &p);
    });
    t.join();
    EXPECT_EQ(policy, SCHED_IDLE);
}

// Granted or refused, the answer matches the thread's scheduling, and a refusal is
// counted (the program says so once on stderr).
TEST(ThreadPriority, RealtimeIsGrantedOrReportedRefused)
{
    int policy = -1;
    bool granted = false;
    const int before = RealtimeRefusals();
    std::thread t([&] {
        granted = SetCurrentThreadPriority(ppTimeCritical);
        sched_param p{};
        pthread_getschedparam(pthread_self(), &policy, &p);
    });
    t.join();
    if (granted) {
        EXPECT_EQ(policy, SCHED_FIFO);
    } else {
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(RealtimeRefusals(), before + 1);
    }
}

TEST(ThreadPriority, NormalAndUnknownLevelsChangeNothing)
{
    for (int level : {int(ppNormal), -3, 42}) {
        int niceAfter = 0, niceBefore = 0;
        std::thread t([&] {
            niceBefore = OwnNice();
            EXPECT_TRUE(SetCurrentThreadPriority(level));
            niceAfter = OwnNice();
        });
        t.join();
        EXPECT_EQ(niceAfter, niceBefore) << level;
    }
}

} // namespace
