// One copy per user: the lock, the request socket and the runtime folder's checks.
#include "platform/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvex::test;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { chmod(dir.path().c_str(), 0700); }
    TempDir dir;
    ScopedEnv run{"XDG_RUNTIME_DIR", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
};

TEST_F(SingleInstanceTest, TheSecondHolderIsRefusedUntilTheFirstReleases)
{
    TSingleInstance first, second;
    ASSERT_TRUE(first.Acquire("zorvxmutex")) << first.LastError();
    EXPECT_FALSE(second.Acquire("zorvxmutex"));
    EXPECT_NE(second.LastError().find("zorvxmutex.lock"), std::string::npos) << second.LastError();
    first.Release();
    EXPECT_TRUE(second.Acquire("zorvxmutex")) << second.LastError();
}

TEST_F(SingleInstanceTest, RequestsArriveWholeAndMalformedOnesAreDropped)
{
    TSingleInstance owner;
    ASSERT_TRUE(owner.Acquire("zorvxmutex"));
    ASSERT_GE(owner.ListenDescriptor(), 0);
    EXPECT_TRUE(SendInstanceRequest("zorvxmutex", {9787, 7878, 963}));
    std::vector<TInstanceRequest> requests = owner.TakeRequests();
    // Raw peers: text that is not three numbers is dropped.
    for (const char *text : {"hello\n", "9787 7878\n", "9787 7878 963 extra\n", ""}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = (dir / "zorvxmutex").string();
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_GE(write(fd, text, std::strlen(text)), 0);
        close(fd);
        for (const auto &r : owner.TakeRequests())
            requests.push_back(r);
    }
    EXPECT_TRUE(SendInstanceRequest("zorvxmutex", {1, -2, 3}));
    for (const auto &r : owner.TakeRequests())
        requests.push_back(r);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Message, 9787u);
    EXPECT_EQ(requests[0].WParam, 7878);
    EXPECT_EQ(requests[0].LParam, 963);
    EXPECT_EQ(requests[1].WParam, -2);
    EXPECT_TRUE(owner.TakeRequests().empty());
}

TEST_F(SingleInstanceTest, NoOneListensWithoutAnOwner)
{
    EXPECT_FALSE(SendInstanceRequest("zorvxmutex", {9787, 7878, 963}));
}

// A runtime folder that others may write is not used: a lock there could be taken or
// faked by another user.
TEST_F(SingleInstanceTest, AnOpenRuntimeFolderIsNotUsed)
{
    chmod(dir.path().c_str(), 0777);
    const std::string folder = InstanceRuntimeFolder();
    EXPECT_NE(folder, dir.path().string());
    if (!folder.empty()) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << folder;
        EXPECT_EQ(st.st_uid, getuid());
    }
}

} // namespace

// One copy per user whatever the runtime folder says: a second copy with a runtime
// folder of its own still finds the first by the lock beside the settings.
TEST_F(SingleInstanceTest, TwoRuntimeFoldersStillMakeOneCopy)
{
    TempDir other;
    chmod(other.path().c_str(), 0700);
    TSingleInstance first;
    ASSERT_TRUE(first.Acquire("zorvxmutex")) << first.LastError();
    {
        ScopedEnv run2("XDG_RUNTIME_DIR", other.path().string());
        TSingleInstance second;
        EXPECT_FALSE(second.Acquire("zorvxmutex"));
        EXPECT_TRUE(second.AnotherCopyRuns());
        EXPECT_NE(second.LastError().find((dir / "config/zorvex/zorvxmutex.lock").string()), std::string::npos)
            << second.LastError();
    }
    first.Release();
    ScopedEnv run2("XDG_RUNTIME_DIR", other.path().string());
    TSingleInstance third;
    EXPECT_TRUE(third.Acquire("zorvxmutex")) << third.LastError();
}

// Idle, slow and flooding peers hold up nothing: every call returns at once, a slow
// request still arrives whole, an idle one goes at its deadline, a flood is cut.
TEST_F(SingleInstanceTest, PeersThatDoNotFinishNeverBlockTheReader)
{
    TSingleInstance owner;
    ASSERT_TRUE(owner.Acquire("zorvxmutex"));
    const auto connectPeer = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir / "zorvxmutex").c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    };
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(connectPeer());
    const int slow = connectPeer();
    ASSERT_EQ(write(slow, "9787 ", 5), 5);
    const int flood = connectPeer();
    const std::string junk(4096, '7');
    ASSERT_GT(write(flood, junk.data(), junk.size()), 0);

    using namespace std::chrono;
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(owner.TakeRequests().empty());
    // The old reader waited 200 ms on each of these seven peers.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 150);
    EXPECT_EQ(owner.ConnectionDescriptors().size(), 6u) << "the flood was cut at its size cap";
    EXPECT_GE(owner.NextDeadlineMs(), 0);

    ASSERT_EQ(write(slow, "7878 963\n", 9), 9);
    const std::vector<TInstanceRequest> got = owner.TakeRequests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].LParam, 963);
    EXPECT_EQ(owner.ConnectionDescriptors().size(), 5u);

    std::this_thread::sleep_for(milliseconds(TSingleInstance::RequestDeadlineMs + 50));
    EXPECT_TRUE(owner.TakeRequests().empty());
    EXPECT_TRUE(owner.ConnectionDescriptors().empty()) << "idle peers go at their deadline";
    EXPECT_EQ(owner.NextDeadlineMs(), -1);
    for (int fd : idle)
        close(fd);
    close(slow);
    close(flood);
}

// A runtime folder that cannot be used is named in the message; it is no sign of
// another copy. Here: the user "nobody" finds its fallback folder made by root.
TEST_F(SingleInstanceTest, AnotherUsersRuntimeFolderIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a folder for another user needs root";
    const uid_t nobody = 65534;
    const std::string fallback = "/tmp/zorvex-" + std::to_string(nobody);
    struct stat st {};
    if (lstat(fallback.c_str(), &st) == 0)
        GTEST_SKIP() << fallback << " exists already";
    ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CONFIG_HOME", "/nonexistent/zorvex-test", 1);
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        TSingleInstance one;
        const bool acquired = one.Acquire("zorvxmutex");
        const std::string text = one.LastError();
        [[maybe_unused]] auto n = write(fds[1], text.data(), text.size());
        _exit(acquired ? 3 : one.AnotherCopyRuns() ? 4 : 0);
    }
    close(fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(fallback.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: started, 4: taken for another copy";
    EXPECT_NE(message.find(fallback), std::string::npos) << message;
    EXPECT_NE(message.find("another user"), std::string::npos) << message;
}
