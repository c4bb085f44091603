/*
 * Exercises TRegZQ, the settings store, over a per-test user hive. It covers defaults written back
 * for missing values, values that outlive an instance, wrongly typed values, path and root-number
 * parsing, creation switched off, keys that cannot open, Flush, and a disk that refuses the hive.
 * The fixture sets XDG_CONFIG_HOME to a fresh temporary folder for each test. StoredType reads
 * back through a separate read-only TRegistry, so tests see what actually reached the store rather
 * than what TRegZQ reports.
 */
#include <gtest/gtest.h>

#include "common/ZQReg.h"
#include "platform/RegularFile.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvex::test;

namespace {

const char *const kSettingsKey = "\\SOFTWARE\\KELMAR\\ZORVX";

// A settings store as start-up makes it, over a user hive of the test's own.
class ZQRegTest : public ::testing::Test {
protected:
    TempDir dir;
    // dir is declared first so it is constructed before this initializer uses its path, since
    // members are initialized in declaration order.
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};

    static void OpenSettings(TRegZQ &reg)
    {
        // Root number 2 is the current-user hive, the same root StoredType reads.
        reg.SetRootKeyNumber(2);
        reg.SetPath(kSettingsKey);
    }
    static TRegDataType StoredType(const std::string &name)
    {
        TRegistry raw;
        raw.SetRootKey(TRegRoot::CurrentUser);
        // A missing key gives None, which lets tests assert that nothing was written.
        return raw.OpenKeyReadOnly(kSettingsKey) ? raw.GetDataType(name) : TRegDataType::None;
    }
};

} // namespace

TEST_F(ZQRegTest, MissingValueIsCreatedWithItsDefault)
{
    TRegZQ reg;
    OpenSettings(reg);
    ASSERT_TRUE(reg.KeyOpen());
    // A missing value is returned as its default and also stored, with the type of the read that
    // created it.
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 800);
    EXPECT_EQ(reg.LastInteger(), 800);
    EXPECT_EQ(StoredType("PitchRange"), TRegDataType::Integer);

    std::string text;
    reg.ReadString("LockPassword", "", text);
    EXPECT_EQ(StoredType("LockPassword"), TRegDataType::String);
    EXPECT_TRUE(reg.ReadBool("AutoDj", true));
    // A bool is stored as an integer value.
    EXPECT_EQ(StoredType("AutoDj"), TRegDataType::Integer);
    EXPECT_FALSE(reg.Error());
}

TEST_F(ZQRegTest, SettingsSurviveANewInstance)
{
    {
        // This instance is destroyed at the end of the block before the next one opens the key, so
        // its writes must be in the store by then.
        TRegZQ reg;
        OpenSettings(reg);
        reg.WriteInteger("AutoDjMixingTime", 100);
        reg.WriteString("PluginFileName1", "/effects/echo.so");
        reg.WriteBool("ShowHints", false);
        reg.WriteBool("Random", true);
    }
    TRegZQ reg;
    OpenSettings(reg);
    EXPECT_EQ(reg.ReadInteger("AutoDjMixingTime", 0), 100);
    std::string text;
    reg.ReadString("PluginFileName1", "-", text);
    EXPECT_EQ(text, "/effects/echo.so");
    EXPECT_FALSE(reg.ReadBool("ShowHints", true));
    EXPECT_TRUE(reg.ReadBool("Random", false));
}

// A hand edit stored one value with the wrong type: that read gives its default, and
// every later read and write still works, so the settings written at exit are kept.
TEST_F(ZQRegTest, WrongTypeGivesTheDefaultAndKeepsLaterWrites)
{
    {
        TRegistry raw;
        // TRegistry's default root is the current-user hive here, the same one TRegZQ uses with
        // root 2.
        ASSERT_TRUE(raw.OpenKey(kSettingsKey, true));
        raw.WriteString("PitchRange", "eight hundred");
        raw.WriteInteger("SkinTest", 5);
        raw.WriteInteger("BendRange", 300);
    }
    {
        TRegZQ reg;
        OpenSettings(reg);
        // A string where an integer is expected yields the default and sets LastReadFailed, but
        // not Error.
        EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 800);
        EXPECT_TRUE(reg.LastReadFailed());
        std::string text;
        // The reverse mismatch, an integer read as text, also gives the default.
        reg.ReadString("SkinTest", "default", text);
        EXPECT_EQ(text, "default");
        EXPECT_EQ(reg.ReadInteger("BendRange", 0), 300);
        // A later read that succeeds clears LastReadFailed again.
        EXPECT_FALSE(reg.LastReadFailed());
        EXPECT_FALSE(reg.Error());
        // Overwriting the wrongly typed value with an integer must work, and it is read back as
        // 1600 below.
        reg.WriteInteger("PitchRange", 1600);
        reg.WriteInteger("CrossFaderCurve", 2);
    }
    TRegZQ reg;
    OpenSettings(reg);
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 1600);
    EXPECT_EQ(reg.ReadInteger("CrossFaderCurve", 0), 2);
}

TEST_F(ZQRegTest, PathsAndRootNumbers)
{
    struct Case {
        int32_t rootBefore;
        const char *path;
        int32_t rootAfter;
        const char *storedPath;
    };
    // A leading HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE is stripped from the path and sets root 2
    // or 3. Without a recognised root name, the path and root are kept as given, leading backslash
    // included.
    const Case cases[] = {
        {3, "HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX", 2, "SOFTWARE\\KELMAR\\ZORVX"},
        {2, "\\SOFTWARE\\KELMAR\\ZORVX", 2, "\\SOFTWARE\\KELMAR\\ZORVX"},
        {2, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DirectX", 3, "SOFTWARE\\Microsoft\\DirectX"},
        {2, "hkey_local_machine\\Key", 2, "hkey_local_machine\\Key"}, // root names are case-sensitive
        {2, "Plain", 2, "Plain"},
    };
    for (const auto &c : cases) {
        TRegZQ reg;
        reg.SetRootKeyNumber(c.rootBefore);
        reg.SetPath(c.path);
        EXPECT_EQ(reg.RootKeyNumber(), c.rootAfter) << c.path;
        EXPECT_EQ(reg.Path(), c.storedPath) << c.path;
    }

    TRegZQ reg;
    reg.ChangeRootKey(9);
    // An out-of-range root number becomes 0.
    EXPECT_EQ(reg.RootKeyNumber(), 0);
    reg.SetRootKeyNumber(130); // 130 and 127 selects root 2, the number is kept
    EXPECT_EQ(reg.RootKeyNumber(), 130);
    reg.SetPath("Key");
    EXPECT_TRUE(reg.KeyOpen());
    reg.WriteInteger("x", 1);
    TRegistry raw;
    EXPECT_TRUE(raw.OpenKeyReadOnly("Key")); // landed in HKEY_CURRENT_USER
}

TEST_F(ZQRegTest, CreateOffLeavesMissingValuesMissing)
{
    TRegZQ reg;
    reg.SetCanCreate(false);
    OpenSettings(reg);
    // With creation off, SetPath on a missing key fails and sets Error.
    EXPECT_FALSE(reg.KeyOpen()); // the key does not exist and may not be made
    EXPECT_TRUE(reg.Error());

    reg.SetCanCreate(true);
    OpenSettings(reg);
    ASSERT_TRUE(reg.KeyOpen());
    reg.SetCanCreate(false);
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 800);
    EXPECT_TRUE(reg.LastReadFailed());
    // With creation off, a missing value's default is returned but not stored.
    EXPECT_EQ(StoredType("PitchRange"), TRegDataType::None);
    reg.WriteInteger("BendRange", 300); // writes still land
    EXPECT_EQ(StoredType("BendRange"), TRegDataType::Integer);
}

TEST_F(ZQRegTest, KeyThatCannotOpenGivesDefaultsAndDropsWrites)
{
    TRegZQ reg;
    // Nothing opens under this root, so every read below returns its default and the write is
    // dropped.
    reg.SetRootKeyNumber(4); // HKEY_USERS: no hive here
    reg.SetPath(kSettingsKey);
    EXPECT_TRUE(reg.Error());
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 800);
    reg.WriteInteger("PitchRange", 1600);
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 800);
    std::string text;
    reg.ReadString("LastDirectory", "none", text);
    EXPECT_EQ(text, "none");

    // The next SetPath that opens a key clears the failure.
    reg.ChangeRootKey(2);
    // Opening the key under root 2 clears Error, and writes land again.
    reg.SetPath(kSettingsKey);
    EXPECT_FALSE(reg.Error());
    reg.WriteInteger("PitchRange", 1600);
    EXPECT_EQ(reg.ReadInteger("PitchRange", 800), 1600);
}

// What Flush writes is on the disk at once, while the key stays open: a kill right
// after it keeps the values (the store is never closed here).
TEST_F(ZQRegTest, FlushPutsTheWritesOnTheDiskWhileTheKeyStaysOpen)
{
    const std::string hive = RegistryHiveFile(TRegRoot::CurrentUser);
    const auto onDisk = [&] {
        const auto bytes = readFile(hive);
        return std::string(bytes.begin(), bytes.end());
    };
    TRegZQ reg;
    OpenSettings(reg);
    // Flush succeeds on an open key with nothing pending.
    ASSERT_TRUE(reg.Flush());
    reg.WriteInteger("PitchRange", 4);
    reg.WriteBool("Locked", true);
    // Before the flush, the new value is not in the hive file.
    EXPECT_EQ(onDisk().find("Locked"), std::string::npos) << "written only in memory before the flush";
    ASSERT_TRUE(reg.Flush());
    // The hive file stores an integer as "i:Name=value", and a bool true as 1.
    EXPECT_NE(onDisk().find("i:PitchRange=4"), std::string::npos) << onDisk();
    EXPECT_NE(onDisk().find("i:Locked=1"), std::string::npos) << onDisk();
    EXPECT_TRUE(reg.KeyOpen());
    reg.WriteInteger("PitchRange", 2);
    EXPECT_EQ(reg.ReadInteger("PitchRange", 3), 2) << "the key still serves reads and writes";

    TRegZQ closed;
    // Flush on an instance that never opened a key reports failure.
    EXPECT_FALSE(closed.Flush()) << "no key open";
}

// A disk that refuses the settings file (a file-size limit stands for a full disk) is
// told to the user, once however often the settings are saved, naming the file; the
// file keeps what it held.
TEST_F(ZQRegTest, ASettingsFileTheDiskRefusesIsToldOnce)
{
    const std::string hive = RegistryHiveFile(TRegRoot::CurrentUser);
    {
        // This instance is gone before the snapshot, so the file holds "before" when it is read.
        TRegZQ reg;
        OpenSettings(reg);
        reg.WriteString("LockPassword", "before");
    }
    const auto before = readFile(hive);
    int fds[2];
    // The child's handler reports through this pipe, since the child's memory is separate from the
    // parent's.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Ignoring SIGXFSZ makes writes past the size limit fail with an error instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        // The 256-byte limit is below the 1000-character value written, so every flush in the loop
        // must fail.
        const struct rlimit limit = {256, 256};
        setrlimit(RLIMIT_FSIZE, &limit);
        int told = 0;
        SetFileProblemHandler([&](const std::string &m) {
            ++told;
            const std::string line = m + "\n";
            [[maybe_unused]] auto n = write(fds[1], line.data(), line.size());
        });
        TRegZQ reg;
        OpenSettings(reg);
        bool anyOk = false;
        // Three failing saves must produce one report. The exit code is 3 if any Flush claimed
        // success, else the number of reports.
        for (int n = 0; n < 3; ++n) {
            reg.WriteString("LockPassword", std::string(1000, char('a' + n)));
            anyOk = reg.Flush() || anyOk;
        }
        // _exit ends the child without running exit handlers or the test framework's shutdown in a
        // forked copy.
        _exit(anyOk ? 3 : told);
    }
    // Closing the parent's write end lets read see end of file once the child exits.
    close(fds[1]);
    std::string messages;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        messages.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "told once (3: a flush claimed success)\n" << messages;
    EXPECT_NE(messages.find(hive), std::string::npos) << messages;
    // The refused saves must leave the file exactly as it was before the child ran.
    EXPECT_EQ(readFile(hive), before);
}
