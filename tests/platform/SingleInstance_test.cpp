// One copy per user: the lock, the request socket and the runtime folder's checks.
#include "platform/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zorvex::test;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { chmod(dir.path().c_str(), 0700); }
    TempDir dir;
    ScopedEnv run{"XDG_RUNTIME_DIR", dir.path().string()};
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
