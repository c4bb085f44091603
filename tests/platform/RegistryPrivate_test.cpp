// The user's settings are theirs alone whatever the umask and whatever another user
// put in their way: the folders made for them are 0700, a folder of another user (or
// one every user may write in) is neither read nor written, a link or a second hard
// link in the file's place is replaced and what it led to is left as it was, and a
// write that fails says why in words that fit the cause.
#include "platform/AtomicFile.h"
#include "platform/Registry.h"
#include "platform/RegularFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// A user nobody logs in as: the other user of these tests.
constexpr uid_t OtherUser = 65534;

mode_t ModeOf(const fs::path &p)
{
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string Text(const fs::path &p)
{
    const auto bytes = readFile(p);
    return std::string(bytes.begin(), bytes.end());
}

// One value written to the settings file and the key closed (which writes the file);
// false when the write failed.
bool WriteSetting(const std::string &name, const std::string &value)
{
    TRegistry reg;
    if (!reg.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true))
        return false;
    reg.WriteString(name, value);
    return reg.CloseKey();
}

// Runs Body in a child process (a hive that could not be written stays loaded for the
// rest of a process, and the child may take another user's id) and answers every file
// problem it told, one per line. AsUser: the user the child becomes first (-1: stays).
std::vector<std::string> ToldInAChild(const std::function<void()> &Body, int AsUser = -1)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {"no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (AsUser >= 0 && (setgid(gid_t(AsUser)) != 0 || setuid(uid_t(AsUser)) != 0))
            _exit(2);
        SetFileProblemHandler([&](const std::string &m) {
            const std::string line = m + "\n";
            [[maybe_unused]] auto n = write(fds[1], line.data(), line.size());
        });
        Body();
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<std::string> lines;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines.push_back("the child failed: status " + std::to_string(status));
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const auto &l : lines)
        all += l + "\n";
    return all;
}

class RegistryPrivate : public ::testing::Test {
protected:
    TempDir dir;
};

} // namespace

// Under umask 000, with no settings folder and no folder above it, the settings write
// and the one-copy lock (which makes the folder first at a start) both make every
// missing folder 0700.
TEST_F(RegistryPrivate, EveryFolderMadeForTheSettingsIsPrivateUnderAnOpenUmask)
{
    const struct {
        const char *what;
        std::function<bool()> make;
    } cases[] = {
        {"the settings written", [] { return WriteSetting("Fresh", "value"); }},
        {"the folder made for the lock", [] { return !RegistryUserFolder().empty(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path top = dir / c.what;
        ScopedEnv config("XDG_CONFIG_HOME", (top / "home/.config").string());
        const mode_t old = umask(0);
        const bool made = c.make();
        umask(old);
        ASSERT_TRUE(made);
        for (const fs::path &f : {top, top / "home", top / "home/.config", top / "home/.config/zorvex"})
            EXPECT_EQ(ModeOf(f) & 07777, 0700u) << f;
        if (fs::exists(top / "home/.config/zorvex/HKEY_CURRENT_USER.hive")) {
            EXPECT_EQ(ModeOf(top / "home/.config/zorvex/HKEY_CURRENT_USER.hive") & 07777, 0600u);
        }
    }
}

// A symbolic link or a second hard link standing in the settings file's place: the
// settings go into a file of their own there; what the link led to (a notes file of
// the user) keeps its text and its mode.
TEST_F(RegistryPrivate, ALinkInTheFilesPlaceIsReplacedNeverWrittenThrough)
{
    const struct {
        const char *what;
        bool symbolic;
    } cases[] = {{"a symbolic link", true}, {"a hard link", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path config = dir / c.what;
        ScopedEnv env("XDG_CONFIG_HOME", config.string());
        const fs::path hive = config / "zorvex/HKEY_CURRENT_USER.hive";
        fs::create_directories(hive.parent_path());
        ASSERT_EQ(chmod(hive.parent_path().c_str(), 0700), 0);
        const fs::path notes = dir / (std::string(c.what) + " notes.txt");
        const std::string before = "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ns:Note=keep me\n";
        writeFile(notes, before);
        ASSERT_EQ(chmod(notes.c_str(), 0644), 0);
        if (c.symbolic)
            fs::create_symlink(notes, hive);
        else
            fs::create_hard_link(notes, hive);

        EXPECT_TRUE(WriteSetting("LockPassword", "new text, longer than the notes were"));

        EXPECT_TRUE(S_ISREG(ModeOf(hive))) << "still a link";
        EXPECT_EQ(ModeOf(hive) & 07777, 0600u);
        EXPECT_NE(Text(hive).find("LockPassword=new text"), std::string::npos) << Text(hive);
        EXPECT_EQ(Text(notes), before) << "written through the link";
        EXPECT_EQ(ModeOf(notes) & 07777, 0644u) << "its mode changed through the link";
        EXPECT_EQ(fs::hard_link_count(hive), 1u);
    }
}

// A settings folder that another user owns, or that every user may write in: what it
// holds is not read, nothing is written there, and the message names the folder and
// what is wrong with it.
TEST_F(RegistryPrivate, ASettingsFolderNotTheUsersAloneIsNeitherReadNorWritten)
{
    const struct {
        const char *what;
        std::function<int(const fs::path &)> spoil;
        std::string said;
    } cases[] = {
        {"another user's", [](const fs::path &f) { return chown(f.c_str(), OtherUser, OtherUser); },
         "belongs to another user"},
        {"writable by every user", [](const fs::path &f) { return chmod(f.c_str(), 0777); },
         "may be written by every user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && geteuid() != 0) {
            std::printf("skipped: giving a folder to another user needs root\n");
            continue;
        }
        const fs::path config = dir / c.what;
        ScopedEnv env("XDG_CONFIG_HOME", config.string());
        const fs::path folder = config / "zorvex", hive = folder / "HKEY_CURRENT_USER.hive";
        fs::create_directories(folder);
        const std::string planted = "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\ns:PluginFileName1=/their/effect.so\n";
        writeFile(hive, planted);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        ASSERT_EQ(c.spoil(folder), 0);

        std::string read = "not read";
        bool written = true;
        const auto told = ToldInAChild([&] {
            TRegistry reg;
            if (reg.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true))
                reg.ReadString("PluginFileName1", read);
            reg.WriteString("LockPassword", "secret");
            written = reg.CloseKey();
            if (read != "not read" || written)
                _exit(3);
        });
        EXPECT_EQ(Text(hive), planted);
        ASSERT_EQ(told.size(), 1u) << Joined(told);
        EXPECT_NE(told[0].find("The settings folder \"" + folder.string() + "\" " + c.said), std::string::npos)
            << told[0];
    }
}

// A settings file that cannot be written names its cause, with advice that fits it: no
// stale reason, no disk space to free when a folder is in the way, and nothing promised
// for later (the write may be the last one, as the program ends).
TEST_F(RegistryPrivate, AFailedWriteNamesItsCause)
{
    const struct {
        const char *what;
        bool otherUser; // the write runs as another user (root writes through modes)
        std::function<void(const fs::path &hive)> before, spoil;
        std::string cause, advice;
    } cases[] = {
        {"a folder in the file's place", false, [](const fs::path &) {},
         [](const fs::path &hive) { fs::create_directory(hive); }, "(a folder stands in its place)",
         "Move that folder away"},
        {"permission denied", true,
         [](const fs::path &hive) {
             EXPECT_EQ(chown(hive.parent_path().c_str(), OtherUser, OtherUser), 0);
         },
         [](const fs::path &hive) { EXPECT_EQ(chmod(hive.parent_path().c_str(), 0500), 0); }, "(Permission denied)",
         "Make the folder \"" /* + the folder */},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUser && geteuid() != 0) {
            std::printf("skipped: writing as another user needs root\n");
            continue;
        }
        const fs::path config = dir / c.what;
        ScopedEnv env("XDG_CONFIG_HOME", config.string());
        const fs::path hive = config / "zorvex/HKEY_CURRENT_USER.hive";
        fs::create_directories(hive.parent_path());
        ASSERT_EQ(chmod(hive.parent_path().c_str(), 0700), 0);
        // The other user must reach the folder through the test's own.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(config.c_str(), 0755), 0);
        c.before(hive);
        const auto told = ToldInAChild(
            [&] {
                TRegistry reg;
                reg.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true); // the hive read: no file yet
                reg.WriteString("BendRange", "4");
                c.spoil(hive);
                if (reg.CloseKey())
                    _exit(3);
            },
            c.otherUser ? int(OtherUser) : -1);
        ASSERT_EQ(told.size(), 1u) << Joined(told);
        const std::string &m = told[0];
        EXPECT_EQ(m.rfind("The settings file \"" + hive.string() + "\" cannot be written " + c.cause, 0), 0u) << m;
        EXPECT_NE(m.find(c.advice), std::string::npos) << m;
        for (const char *wrong : {"File exists", "Free some space", "when it ends", "again"})
            EXPECT_EQ(m.find(wrong), std::string::npos) << wrong << " in: " << m;
    }
}
