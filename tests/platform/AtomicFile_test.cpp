#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

TEST(AtomicFile, ReplacesContentsKeepsModeLeavesNoTemporary)
{
    TempDir dir;
    const auto file = dir / "list1.lst";
    writeFile(file, std::string("old contents that are longer"));
    chmod(file.c_str(), 0600);

    const std::string text = "new";
    ASSERT_TRUE(WriteFileAtomically(file.string(), text.data(), text.size()));
    auto bytes = readFile(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "list1.lst~"));
}

TEST(AtomicFile, FailureLeavesTheFileAlone)
{
    TempDir dir;
    const auto sub = dir / "ro";
    std::filesystem::create_directory(sub);
    const auto file = sub / "lists.ssa";
    writeFile(file, std::string("keep me"));
    chmod(sub.c_str(), 0500); // the temporary copy cannot be made
    const std::string text = "lost";
    if (geteuid() != 0) { // root ignores directory permissions
        EXPECT_FALSE(WriteFileAtomically(file.string(), text.data(), text.size()));
        auto bytes = readFile(file);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
    }
    EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "x").string(), text.data(), text.size()));
}
