/*
 * Checks the QORUtils helpers against tables of inputs and expected results, covering clamping,
 * divisor search, text padding, rectangle hits, file lookup with wildcards, and the lookup of
 * registry values and system and user folders. Registry-backed tests point the machine hive at a
 * fresh temporary folder with RegistrySetMachineFolder and fill it through RegistryMergeText. They
 * end by setting the folder back to "" so later tests see the default. Folder tests drive each
 * lookup through environment variables set with ScopedEnv objects declared inside each loop pass
 * or block.
 */
#include <gtest/gtest.h>

#include "common/QORUtils.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
namespace fs = std::filesystem;

TEST(QORUtils, ClampInt)
{
    struct Case {
        int32_t value, low, high, expected;
    };
    // The first three rows have low above high. Their expected results fit a check of value < low
    // first, giving low, then of value > high, giving high: 5 gives 10, while 10 and 15 give 0.
    const Case cases[] = {
        {5, 10, 0, 10},   {15, 10, 0, 0},    {10, 10, 0, 0}, {-1, 0, 127, 0},
        {200, 0, 127, 127}, {64, 0, 127, 64}, {0, 0, 127, 0},  {127, 0, 127, 127},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClampInt(c.value, c.low, c.high), c.expected) << c.value << " in " << c.low << ".." << c.high;
}

TEST(QORUtils, NearestDivisor)
{
    struct Case {
        int32_t n, want, expected;
    };
    // The row comments imply a search window of 2 to 2*Want-1 (Want 3 gives 2..5, Want 2 gives
    // 2..3), with N returned when nothing in it divides N. For 4410 and 1000, 882 lies 118 away
    // and 1470 lies 470 away, so 882 wins; for 1300 the distances are 418 and 170, so 1470 wins.
    const Case cases[] = {
        {12, 5, 4},     // 4 and 6 tie at distance 1: the smaller wins
        {7, 3, 7},      // no divisor in 2..5
        {10, 0, 10},    // Want < 1
        {10, -3, 10},
        {4410, 1000, 882}, // block sizes: 4410 = 2*3^2*5*7^2
        {4410, 1300, 1470},
        {100, 1, 100},  // the range 2..1 is empty
        {9, 2, 3},      // 3 is the only divisor in 2..3
        {2147483646, 2147483647, 2147483646}, // N itself lies in range
        {2147483646, 40000, 41706},
        {2147483647, 1000000, 2147483647}, // a prime
        {0, 5, 5},      // every number divides 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(NearestDivisor(c.n, c.want), c.expected) << c.n << ", " << c.want;
}

TEST(QORUtils, TwoDigitTextAndPointInRect)
{
    // Values below 10 get a leading zero, and wider values are kept whole rather than cut to two
    // digits.
    EXPECT_EQ(TwoDigitText(7), "07");
    EXPECT_EQ(TwoDigitText(0), "00");
    EXPECT_EQ(TwoDigitText(12), "12");
    EXPECT_EQ(TwoDigitText(123), "123");

    // The rectangle from (10,20) to (30,40) includes all four edges and corners; one step past any
    // edge is outside.
    for (auto [x, y] : {std::pair{10, 20}, {30, 20}, {10, 40}, {30, 40}, {20, 30}})
        EXPECT_TRUE(IsPointInRect(x, y, 10, 20, 30, 40)) << x << "," << y;
    for (auto [x, y] : {std::pair{9, 20}, {31, 20}, {10, 19}, {10, 41}})
        EXPECT_FALSE(IsPointInRect(x, y, 10, 20, 30, 40)) << x << "," << y;
}

TEST(QORUtils, FileOrFolderExists)
{
    TempDir dir;
    writeFile(dir / "Song.MP3", std::string("x"));
    fs::create_directory(dir / "folder.mp3");
    // The link's target is never created, so the entry is only a dangling link and must not count
    // as an existing file.
    fs::create_symlink(dir / "missing", dir / "dangling");
    struct Case {
        std::string name;
        bool expected;
    };
    const Case cases[] = {
        {(dir / "Song.MP3").string(), true},
        {(dir / "song.mp3").string(), false}, // file names are case-sensitive here
        {(dir / "folder.mp3").string(), false}, // a folder does not count
        {dir.path().string(), false},
        {(dir / "dangling").string(), false},
        {(dir / "*.mp3").string(), true},     // wildcards match case-insensitively
        {(dir / "S?ng.*").string(), true},
        {(dir / "*.*").string(), true},
        {(dir / "*.wav").string(), false},
        {(dir / "nothing" / "*.*").string(), false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileOrFolderExists(c.name), c.expected) << c.name;

    // A pattern whose only matches are folders finds nothing, as with the exact folder name above.
    TempDir onlyFolders;
    fs::create_directory(onlyFolders / "sub");
    EXPECT_FALSE(FileOrFolderExists((onlyFolders / "*").string()));
}

TEST(QORUtils, DirectXVersionTexts)
{
    struct Case {
        const char *version; // nullptr: no value at all
        int32_t major, minor;
    };
    // The expected values take the major version from the second dotted field and the minor from
    // the third: "4.09.00.0904" gives 9 and 0.
    const Case cases[] = {
        {"4.09.00.0904", 9, 0},
        {"4.08.01.0881", 8, 1},
        {"4.10.2.1", 10, 2},
        {"4.09.00", 0, 0},  // fewer than three dots
        {"4.x.7.1", 0, 7},  // a field that is no number counts as 0
        {"....", 0, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        // A fresh folder for each row keeps one row's stored Version from being seen by the next.
        TempDir dir;
        RegistrySetMachineFolder(dir.path().string());
        if (c.version) {
            // In the merge text, a bracketed line names the key and "s:" marks a string value.
            ASSERT_TRUE(RegistryMergeText(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DirectX]\ns:Version=") +
                                          c.version + "\n"));
        }
        // Both outputs start at -1, so the rows that expect 0 show that GetDirectXVersion writes
        // both even when the value is missing or unreadable.
        int32_t major = -1, minor = -1;
        GetDirectXVersion(major, minor);
        EXPECT_EQ(major, c.major) << (c.version ? c.version : "(none)");
        EXPECT_EQ(minor, c.minor) << (c.version ? c.version : "(none)");
    }
    RegistrySetMachineFolder("");
}

TEST(QORUtils, BuiltProgramFolderHasDirectX8OrLater)
{
    // The registry files in the built program folder must report DirectX 8 or later.
    RegistrySetMachineFolder(ZORVEX_BIN_DIR);
    int32_t major = 0, minor = 0;
    GetDirectXVersion(major, minor);
    EXPECT_GE(major, 8); // start-up refuses to run below 8
    RegistrySetMachineFolder("");
}

TEST(QORUtils, ReadRegistryText)
{
    TempDir dir;
    RegistrySetMachineFolder(dir.path().string());
    // "s:=" stores the key's unnamed default value. "i:" stores an integer, and "%00" puts a zero
    // character inside the text.
    ASSERT_TRUE(RegistryMergeText("[HKEY_CLASSES_ROOT\\clsid\\{1}\\InprocServer32]\n"
                                  "s:=/opt/zorvex/OpenAsio.dll\n"
                                  "s:Cut=before%00after\n"
                                  "i:Number=5\n"
                                  "s:Long=" + std::string(255, 'a') + "\n"
                                  "s:TooLong=" + std::string(256, 'a') + "\n"));
    struct Case {
        const char *key, *name, *expected;
    };
    // Key and value names match regardless of case. The text stops at the embedded zero, and an
    // integer value or one of 256 characters gives empty text.
    const Case cases[] = {
        {"clsid\\{1}\\InprocServer32", "", "/opt/zorvex/OpenAsio.dll"},
        {"CLSID\\{1}\\InprocServer32", "cut", "before"},
        {"clsid\\{1}\\InprocServer32", "Number", ""},
        {"clsid\\{1}\\InprocServer32", "TooLong", ""},
        {"clsid\\{1}\\InprocServer32", "Missing", ""},
        {"clsid\\{2}\\InprocServer32", "", ""},
    };
    for (const auto &c : cases) {
        // Starting from "stale" shows that every failed lookup clears the output rather than
        // leaving it unchanged.
        std::string text = "stale";
        ReadRegistryText(TRegRoot::ClassesRoot, c.key, c.name, text);
        EXPECT_EQ(text, c.expected) << c.key << " " << c.name;
    }
    std::string text;
    ReadRegistryText(TRegRoot::ClassesRoot, "clsid\\{1}\\InprocServer32", "Long", text);
    // 255 characters is the longest value that is still returned.
    EXPECT_EQ(text.size(), 255u);
    RegistrySetMachineFolder("");
}

TEST(QORUtils, MyDocumentsFolderLookupOrder)
{
    TempDir dir;
    const fs::path home = dir / "home", drive = dir / "drive", profile = dir / "profile";
    for (const auto &p : {home, home / "Documents", drive / "users" / "me", profile, profile / "Dokumente"})
        fs::create_directories(p);
    // The XDG documents variable is removed, and the config folder named does not exist yet, so
    // the table rows see no XDG setting.
    ScopedEnv noDocs("XDG_DOCUMENTS_DIR", "", true);
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());

    struct Case {
        const char *what;
        std::string home, homeDrive, homePath, userProfile; // "-": unset
        std::string expected;
    };
    const std::string unset = "-";
    // The rows give the order HOME/Documents, then HOME itself, then HOMEDRIVE joined with
    // HOMEPATH, then USERPROFILE. A trailing slash on HOME is dropped from the result.
    const Case cases[] = {
        {"HOME with Documents", home.string() + "/", unset, unset, unset, (home / "Documents").string()},
        {"HOME without Documents", profile.string(), unset, unset, unset, profile.string()},
        {"HOME missing, drive and path", (dir / "gone").string(), drive.string(), "/users/me/", unset,
         (drive / "users" / "me").string()},
        {"drive and path too short", unset, "/", "", unset, ""},
        {"USERPROFILE last", unset, unset, unset, profile.string(), profile.string()},
        {"nothing", unset, unset, unset, unset, ""},
    };
    for (const auto &c : cases) {
        ScopedEnv h("HOME", c.home, c.home == unset);
        ScopedEnv d("HOMEDRIVE", c.homeDrive, c.homeDrive == unset);
        ScopedEnv p("HOMEPATH", c.homePath, c.homePath == unset);
        ScopedEnv u("USERPROFILE", c.userProfile, c.userProfile == unset);
        EXPECT_EQ(GetMyDocumentsFolder(), c.expected) << c.what;
    }

    // The XDG documents folder name, from user-dirs.dirs or the environment.
    ScopedEnv h("HOME", profile.string());
    fs::create_directories(dir / "config");
    // $HOME in user-dirs.dirs is expanded from HOME, which now points at the profile folder.
    writeFile(dir / "config" / "user-dirs.dirs", std::string("# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    EXPECT_EQ(GetMyDocumentsFolder(), (profile / "Dokumente").string());
    {
        // The environment variable wins over the user-dirs.dirs line written above.
        ScopedEnv docs("XDG_DOCUMENTS_DIR", (home / "Documents").string()); // outside HOME: the folder set
        EXPECT_EQ(GetMyDocumentsFolder(), (home / "Documents").string());
    }
    {
        ScopedEnv docs("XDG_DOCUMENTS_DIR", "$HOME"); // the home folder itself
        EXPECT_EQ(GetMyDocumentsFolder(), profile.string());
    }
}

// A documents folder set outside the home folder (another disk) is used when it exists;
// the user whose "Zorvex Data" already lives in the folder found without it keeps it.
TEST(QORUtils, MyDocumentsFolderSetElsewhere)
{
    struct Case {
        const char *what;
        bool inFile;       // set in user-dirs.dirs, else in the environment
        bool setExists, setHasData, homeDocuments, homeHasData, homeExists;
        const char *expected; // "set", "home/Documents", "home" or ""
    };
    // Columns follow the field order above. The folder set wins when it exists, unless "Zorvex
    // Data" exists only in the folder that would be found without it; data in both keeps the
    // folder set.
    const Case cases[] = {
        {"the folder set", false, true, false, true, false, true, "set"},
        {"the folder set, from user-dirs.dirs", true, true, false, true, false, true, "set"},
        {"the folder set is missing", false, false, false, true, false, true, "home/Documents"},
        {"the data lives in the home's documents", false, true, false, true, true, true, "home/Documents"},
        {"the data lives in the home folder", true, true, false, false, true, true, "home"},
        {"the data lives in both", false, true, true, true, true, true, "set"},
        {"no home folder", false, true, false, false, false, false, "set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path home = dir / "home", set = dir / "disk" / "Docs";
        if (c.homeExists)
            fs::create_directories(home);
        if (c.homeDocuments)
            fs::create_directories(home / "Documents");
        if (c.homeHasData)
            fs::create_directories((c.homeDocuments ? home / "Documents" : home) / "Zorvex Data");
        if (c.setExists)
            fs::create_directories(set);
        if (c.setHasData)
            fs::create_directories(set / "Zorvex Data");
        fs::create_directories(dir / "config");
        if (c.inFile)
            writeFile(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + set.string() + "/\"\n");
        // When the setting comes from the file, the environment variable is removed so only the
        // file can supply it.
        ScopedEnv docs("XDG_DOCUMENTS_DIR", set.string(), c.inFile);
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        ScopedEnv h("HOME", home.string());
        // HOMEDRIVE and USERPROFILE are removed, so only HOME and the folder set can answer.
        ScopedEnv d("HOMEDRIVE", "", true);
        ScopedEnv u("USERPROFILE", "", true);
        // "set" maps to the set folder, an empty name to empty text, and any other name to a path
        // under the test folder.
        const std::string expected = std::string(c.expected) == "set" ? set.string()
                                     : std::string(c.expected).empty() ? std::string()
                                                                       : (dir / c.expected).string();
        EXPECT_EQ(GetMyDocumentsFolder(), expected);
    }
}

TEST(QORUtils, PlatformFolders)
{
    TempDir dir;
    {
        // A trailing slash on TMPDIR is dropped from the result.
        ScopedEnv tmp("TMPDIR", dir.path().string() + "/");
        EXPECT_EQ(GetTempFolder(), dir.path().string());
    }
    {
        ScopedEnv tmp("TMPDIR", (dir / "missing").string());
        // A TMPDIR naming a missing folder falls back to /tmp.
        EXPECT_EQ(GetTempFolder(), "/tmp");
    }
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // The "Windows folder" is expected to be the folder holding the running executable, found
    // through /proc/self/exe.
    EXPECT_EQ(GetWindowsFolder(), exe.parent_path().string());
}

TEST(QORUtils, ProductMajorVersionFromTheSharedObjectName)
{
    TempDir dir;
    writeFile(dir / "libaspi.so.4.2.1", std::string("x"));
    fs::create_symlink("libaspi.so.4.2.1", dir / "libaspi.so");
    writeFile(dir / "libold.so.3", std::string("x"));
    writeFile(dir / "WNASPI32.DLL", std::string("x"));
    writeFile(dir / "libodd.so.4x", std::string("x"));
    struct Case {
        std::string name;
        int32_t expected;
    };
    // The major version is the first number after ".so.", read through a symlink when needed, so
    // libaspi.so gives 4. A field such as "4x", a name with no version, or a missing file gives
    // -1.
    const Case cases[] = {
        {(dir / "libaspi.so").string(), 4},
        {(dir / "libaspi.so.4.2.1").string(), 4},
        {(dir / "libold.so.3").string(), 3},
        {(dir / "WNASPI32.DLL").string(), -1},
        {(dir / "libodd.so.4x").string(), -1},
        {(dir / "missing.so.5").string(), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetProductMajorVersion(c.name), c.expected) << c.name;
}

TEST(QORUtils, AdministratorIsRoot)
{
    // Only an effective user id of 0 counts as administrator.
    EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
}
