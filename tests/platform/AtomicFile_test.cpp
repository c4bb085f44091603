#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

std::string text(const std::filesystem::path &p)
{
    const auto bytes = readFile(p);
    return std::string(bytes.begin(), bytes.end());
}

// Names in the folder other than the ones given: a temporary copy left behind.
std::vector<std::string> strays(const std::filesystem::path &dir, std::initializer_list<std::string> known)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            out.push_back(name);
    }
    return out;
}

} // namespace

TEST(AtomicFile, ReplacesContentsKeepsModeLeavesNoTemporary)
{
    TempDir dir;
    const auto file = dir / "list1.lst";
    writeFile(file, std::string("old contents that are longer"));
    chmod(file.c_str(), 0600);

    const std::string data = "new";
    ASSERT_TRUE(WriteFileAtomically(file.string(), data.data(), data.size()));
    EXPECT_EQ(text(file), "new");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(strays(dir.path(), {"list1.lst"}).empty());
    // A new file gets the mode asked for, whatever the umask.
    const auto fresh = dir / "fresh.ssa";
    ASSERT_TRUE(WriteFileAtomically(fresh.string(), data.data(), data.size(), 0640));
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A failed write leaves the file as it was and no temporary copy behind, for every
// user: the write runs in a child whose file-size limit is below the new contents,
// which binds root too.
TEST(AtomicFile, FailureLeavesTheFileAlone)
{
    TempDir dir;
    const auto file = dir / "lists.ssa";
    writeFile(file, std::string("keep me"));
    const std::string big(64 * 1024, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(WriteFileAtomically(file.string(), big.data(), big.size()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
    EXPECT_EQ(text(file), "keep me");
    EXPECT_TRUE(strays(dir.path(), {"lists.ssa"}).empty());
    EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "x").string(), big.data(), big.size()));
}

// Through a symbolic link the target is written and the link stays; a file with two
// hard links stays one file; the owner and group stay.
TEST(AtomicFile, LinksAndOwnerSurvive)
{
    TempDir dir;
    const auto real = dir / "real.hive";
    writeFile(real, std::string("old"));
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_symlink("../real.hive", dir / "elsewhere" / "link.hive");
    const std::string one = "through the link";
    ASSERT_TRUE(WriteFileAtomically((dir / "elsewhere" / "link.hive").string(), one.data(), one.size()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "elsewhere" / "link.hive"));
    EXPECT_EQ(text(real), one);
    // A link to a file not yet made makes that file.
    std::filesystem::create_symlink("made.hive", dir / "dangling.hive");
    ASSERT_TRUE(WriteFileAtomically((dir / "dangling.hive").string(), one.data(), one.size()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.hive"));
    EXPECT_EQ(text(dir / "made.hive"), one);

    const auto song = dir / "song.mp3";
    writeFile(song, std::string("original song bytes"));
    std::filesystem::create_hard_link(song, dir / "same song.mp3");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(song.c_str(), 1234, 5678), 0);
    }
    chmod(song.c_str(), 0640);
    struct stat before, after, other;
    ASSERT_EQ(stat(song.c_str(), &before), 0);
    const std::string two = "tagged";
    ASSERT_TRUE(WriteFileAtomically(song.string(), two.data(), two.size()));
    ASSERT_EQ(stat(song.c_str(), &after), 0);
    ASSERT_EQ(stat((dir / "same song.mp3").c_str(), &other), 0);
    EXPECT_EQ(after.st_ino, other.st_ino) << "the hard links were split";
    EXPECT_EQ(text(dir / "same song.mp3"), two);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // A single-link file owned by another user keeps its owner after the rename.
    const auto owned = dir / "owned.ssa";
    writeFile(owned, std::string("x"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(owned.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(stat(owned.c_str(), &before), 0);
    ASSERT_TRUE(WriteFileAtomically(owned.string(), two.data(), two.size()));
    ASSERT_EQ(stat(owned.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a single-link file is replaced by the rename";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_TRUE(strays(dir.path(), {"real.hive", "elsewhere", "dangling.hive", "made.hive", "song.mp3",
                                    "same song.mp3", "owned.ssa"})
                    .empty());
}

// A folder, FIFO or device in the file's place is refused at once, never written
// into, never waited on.
TEST(AtomicFile, SpecialFilesAreRefused)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("/dev/null", dir / "devnull");
    const std::string data = "x";
    for (const char *name : {"fifo", "folder", "devnull"}) {
        EXPECT_FALSE(WriteFileAtomically((dir / name).string(), data.data(), data.size())) << name;
    }
    struct stat st;
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_TRUE(strays(dir.path(), {"fifo", "folder", "devnull"}).empty());
}

// The user's data folder under umask 000: the folders are made 0700, and a file the
// program rewrites there is a private regular file whatever stood in its place; a file
// outside the folder (a sibling folder of a similar name too) keeps the usual rules.
TEST(AtomicFile, ThePrivateFolderHoldsOnlyTheUsersOwnFiles)
{
    TempDir dir;
    const mode_t oldMask = umask(0);
    const auto data = dir / "Documents" / "Zorvex Data";
    ASSERT_TRUE(MakePrivateFolder((data / "lists").string()));
    std::filesystem::create_directory(dir / "shared");
    chmod((dir / "shared").c_str(), 0755);
    ASSERT_TRUE(MakePrivateFolder((dir / "shared").string()));
    umask(oldMask);
    const auto modeOf = [](const std::filesystem::path &p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    for (const auto &f : {dir / "Documents", data, data / "lists"})
        EXPECT_EQ(modeOf(f), 0700u) << f;
    EXPECT_EQ(modeOf(dir / "shared"), 0755u) << "a folder that is there keeps its mode";

    SetPrivateFolder(data.string() + "/");
    const auto victim = dir / "victim";
    struct TPlanted {
        const char *What;
        std::function<void(const std::filesystem::path &)> Plant;
    } planted[] = {
        {"a link to another file", [&](const std::filesystem::path &p) { std::filesystem::create_symlink(victim, p); }},
        {"a link to a file not yet made",
         [&](const std::filesystem::path &p) { std::filesystem::create_symlink(dir / "made", p); }},
        {"a hard link to another file", [&](const std::filesystem::path &p) { std::filesystem::create_hard_link(victim, p); }},
        {"a file anyone may write",
         [](const std::filesystem::path &p) {
             writeFile(p, std::string("old"));
             chmod(p.c_str(), 0666);
         }},
        {"nothing", [](const std::filesystem::path &) {}},
    };
    const std::string rows = "the user's rows";
    for (const TPlanted &p : planted) {
        SCOPED_TRACE(p.What);
        writeFile(victim, std::string("not the program's"));
        chmod(victim.c_str(), 0644);
        const auto file = data / "lists" / "list5.lst";
        std::filesystem::remove(file);
        p.Plant(file);
        ASSERT_TRUE(WriteFileAtomically(file.string(), rows.data(), rows.size()));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(text(file), rows);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(text(victim), "not the program's");
        EXPECT_EQ(modeOf(victim), 0644u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "made")));
    }

    // Beside the folder, a link is still written through.
    std::filesystem::create_directory(dir / "Documents" / "Zorvex Data2");
    const auto outside = dir / "Documents" / "Zorvex Data2" / "link";
    std::filesystem::create_symlink(victim, outside);
    ASSERT_TRUE(WriteFileAtomically(outside.string(), rows.data(), rows.size()));
    EXPECT_TRUE(std::filesystem::is_symlink(outside));
    EXPECT_EQ(text(victim), rows);
    SetPrivateFolder("");
}
