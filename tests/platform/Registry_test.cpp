/*
 * Checks the registry emulation's file-backed hives: values written through TRegistry reach the
 * user hive file under XDG_CONFIG_HOME and come back in a fresh handle, names match in any case,
 * value types stay apart, handles share one hive, and damaged or unreadable files cost no good
 * data. The fixture sends the user hive to a temporary config folder and the machine hives to a
 * temporary "bin" folder. Tests that must read from disk first drop every handle, so the next
 * handle loads the file rather than the hive still in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Registry.h"
#include "platform/RegularFile.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// Each test gets its own user hive (through XDG_CONFIG_HOME) and machine folder.
class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    // The machine folder is where the LocalMachine and ClassesRoot hives are read and merged;
    // TearDown passes an empty path so no later test reaches this test's removed folder.
    void SetUp() override { RegistrySetMachineFolder((dir / "bin").string()); }
    void TearDown() override { RegistrySetMachineFolder(""); }
    // The path the registry uses for the current user's hive under XDG_CONFIG_HOME, so tests can
    // inspect or plant the file.
    std::filesystem::path userHive() const { return dir / "config" / "zorvex" / "HKEY_CURRENT_USER.hive"; }
    std::string fileText(const std::filesystem::path &p) const
    {
        auto bytes = readFile(p);
        return std::string(bytes.begin(), bytes.end());
    }
};

} // namespace

TEST_F(RegistryTest, ValuesOfEveryShapeSurviveANewInstance)
{
    // Each text probes the file format: newlines, '=' and percent signs, an empty name, UTF-8, an
    // embedded NUL (length 3 keeps it), padding spaces and brackets. All must come back byte for
    // byte.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"LastDirectory", "/opt/zorvex/bin/"},
        {"Multi", "line one\nline two\r\n\tend"},
        {"a=b", "x=y%41%"},
        {"", "default value"},
        {"Unicode", "Ünïcødé ♫ ドラム"},
        {"Zero", std::string("a\0b", 3)},
        {"Spaces", "  padded  "},
        {"[Bracketed]", "]["},
    };
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\KELMAR\\ZORVX", true));
        for (const auto &[name, text] : texts)
            ASSERT_TRUE(reg.WriteString(name, text));
        ASSERT_TRUE(reg.WriteInteger("PitchRange", 800));
        // INT32_MIN and INT32_MAX cover both ends of the signed 32-bit range.
        ASSERT_TRUE(reg.WriteInteger("Low", INT32_MIN));
        ASSERT_TRUE(reg.WriteInteger("High", INT32_MAX));
    } // the last handle gone, the hive leaves memory: the next one reads the file

    // The file exists here only because the write scope has ended.
    ASSERT_TRUE(std::filesystem::exists(userHive()));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\KELMAR\\ZORVX"));
    for (const auto &[name, text] : texts) {
        std::string got;
        EXPECT_TRUE(reg.ReadString(name, got)) << name;
        EXPECT_EQ(got, text) << name;
    }
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("PitchRange", v));
    EXPECT_EQ(v, 800);
    // "low" and "HIGH" differ in case from the written names, so lookup after a reload ignores
    // case too.
    EXPECT_TRUE(reg.ReadInteger("low", v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(reg.ReadInteger("HIGH", v));
    EXPECT_EQ(v, INT32_MAX);
}

TEST_F(RegistryTest, UserHiveIsPrivate)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true));
        reg.WriteString("LockPassword", "secret");
    }
    struct stat st;
    ASSERT_EQ(stat(userHive().c_str(), &st), 0);
    // The file is 0600; for the folder only the group and other bits are checked.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(userHive().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepTheirCaseAndListInOrder)
{
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    // "alpha" and "ALPHA" name one key, so four opens make three subkeys. The first spelling is
    // kept, and the listing sorts ignoring case: alpha, Mid, Zeta.
    for (const char *name : {"software\\asio\\Zeta", "SOFTWARE\\ASIO\\alpha", "software\\Asio\\Mid", "software\\asio\\ALPHA"})
        ASSERT_TRUE(reg.OpenKey(name, true)) << name;
    // Leading and trailing backslashes do not change which key opens.
    ASSERT_TRUE(reg.OpenKey("\\Software\\ASIO\\", false));
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"alpha", "Mid", "Zeta"}));

    reg.WriteString("Description", "first");
    // Same name in another case: the text becomes "second", but the name keeps its first spelling
    // "Description".
    reg.WriteString("DESCRIPTION", "second");
    reg.WriteInteger("clsid", 1);
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"clsid", "Description"}));
    std::string text;
    EXPECT_TRUE(reg.ReadString("description", text));
    EXPECT_EQ(text, "second");
}

TEST_F(RegistryTest, ValueOfTheOtherTypeIsNotRead)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Key", true));
    reg.WriteString("PitchRange", "800");
    int32_t v = 7;
    // The string "800" is not converted to a number, and v keeps 7, so a failed read leaves its
    // output untouched.
    EXPECT_FALSE(reg.ReadInteger("PitchRange", v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(reg.GetDataType("PitchRange"), TRegDataType::String);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::None);
    // A write of the other type replaces it.
    EXPECT_TRUE(reg.WriteInteger("pitchrange", 800));
    EXPECT_TRUE(reg.ReadInteger("PitchRange", v));
    EXPECT_EQ(v, 800);
    // One value remains, under its first spelling, not two of different types.
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"PitchRange"});
}

TEST_F(RegistryTest, HandlesShareOneHive)
{
    TRegistry writer, reader;
    ASSERT_TRUE(writer.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true));
    // Opened by a lower-case spelling, the reader sees the writer's value at once because both
    // reach the same hive in memory.
    ASSERT_TRUE(reader.OpenKeyReadOnly("software\\kelmar\\zorvx"));
    ASSERT_TRUE(writer.WriteInteger("AutoDj", 1));
    int32_t v = 0;
    EXPECT_TRUE(reader.ReadInteger("AutoDj", v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(reader.WriteInteger("AutoDj", 0)); // opened read-only
}

TEST_F(RegistryTest, KeysThatCannotOpen)
{
    TRegistry reg;
    // A missing key without create fails and leaves no key open, so the read and write that follow
    // fail as well.
    EXPECT_FALSE(reg.OpenKey("Missing\\Key", false));
    EXPECT_FALSE(reg.KeyIsOpen());
    EXPECT_FALSE(reg.WriteInteger("x", 1));
    std::string text;
    EXPECT_FALSE(reg.ReadString("x", text));
    // These two roots refuse even an open that may create.
    for (TRegRoot root : {TRegRoot::Users, TRegRoot::CurrentConfig}) {
        reg.SetRootKey(root);
        EXPECT_FALSE(reg.OpenKey("Anything", true));
    }
}

// One damaged line costs that line only: every good line is read, the file as it was
// is kept aside before the first rewrite, and the user is told once.
TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheFileKeptAside)
{
    const std::string good1 = "[HKEY_CURRENT_USER\\Key]\ns:Before=1\n";
    const std::string good2 = "[HKEY_CURRENT_USER\\Key]\ni:After=2\n";
    // One bad line each: a value before any key, an unknown type letter, trailing text, 4294967296
    // (2^32, past 32 bits), a cut percent escape, an unclosed key (its value goes too), another
    // hive's root, no root, and binary bytes (12 with the NUL).
    const std::vector<std::string> damaged = {
        "s:Orphan=value before any key\n",
        "x:Kind=1\n",
        "i:Number=12abc\n",
        "i:Number=4294967296\n",
        "s:Bad=%4\n",
        "[HKEY_CURRENT_USER\\Lost\ns:UnderTheBadKey=x\n",
        "[HKEY_LOCAL_MACHINE\\Key]\ns:Other=root\n", // a key of another hive
        "[NOT_A_ROOT\\Key]\n",
        std::string("\0\xff\xfe garbage\n", 12),
    };
    std::vector<std::string> told;
    SetFileProblemHandler([&](const std::string &m) { told.push_back(m); });
    std::filesystem::create_directories(userHive().parent_path());
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string &bad = damaged[i];
        SCOPED_TRACE(bad);
        // Removed each round so the comparison below sees this round's copy, not an earlier one.
        std::filesystem::remove(userHive().string() + ".damaged");
        const std::string text = bad + good1 + good2;
        writeFile(userHive(), text);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Key", false));
        std::string before;
        int32_t after = 0;
        EXPECT_TRUE(reg.ReadString("Before", before));
        EXPECT_EQ(before, "1");
        EXPECT_TRUE(reg.ReadInteger("After", after));
        EXPECT_EQ(after, 2);
        EXPECT_EQ(reg.GetValueNames().size(), 2u);
        reg.WriteString("Fresh", "value");
        ASSERT_TRUE(reg.CloseKey());
        // The rewrite opens with a header comment, keeps only good values sorted by name, and
        // drops every damaged line.
        EXPECT_EQ(fileText(userHive()),
                  "; Zorvex registry hive\n[HKEY_CURRENT_USER\\Key]\ni:After=2\ns:Before=1\ns:Fresh=value\n");
        // The copy aside holds the file exactly as it was read, damaged line included.
        EXPECT_EQ(fileText(userHive().string() + ".damaged"), text);
        ASSERT_FALSE(told.empty());
        EXPECT_NE(told.back().find(userHive().string() + ".damaged"), std::string::npos) << told.back();
    }
    // A sound file is rewritten without a copy aside.
    std::filesystem::remove(userHive().string() + ".damaged");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Key", false));
        reg.WriteString("Again", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(userHive().string() + ".damaged"));
    // Reset so no later test calls a handler that pushes into this test's gone vector.
    SetFileProblemHandler(nullptr);
}

// What cannot be read is never overwritten: a FIFO (which must not block the reader
// either) or a folder in the hive's place stays as it is.
TEST_F(RegistryTest, UnreadableFileIsNeverOverwritten)
{
    std::vector<std::string> told;
    SetFileProblemHandler([&](const std::string &m) { told.push_back(m); });
    for (bool fifo : {true, false}) {
        // A folder of its own each time: a hive that could not be written stays in memory.
        const auto config = dir / (fifo ? "fifo" : "folder");
        ScopedEnv env("XDG_CONFIG_HOME", config.string());
        const auto hive = config / "zorvex" / "HKEY_CURRENT_USER.hive";
        std::filesystem::create_directories(hive.parent_path());
        if (fifo)
            ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(hive);
        TRegistry reg;
        // An unreadable hive gives no key without create; with create the key lives in memory
        // only.
        EXPECT_FALSE(reg.OpenKey("Key", false));
        ASSERT_TRUE(reg.OpenKey("Key", true)); // the settings still work in memory
        reg.WriteString("Fresh", "value");
        // CloseKey reports the failed write, yet the value stays readable in memory, and lstat
        // shows the FIFO or folder untouched.
        EXPECT_FALSE(reg.CloseKey()) << "the write must fail";
        std::string got;
        ASSERT_TRUE(reg.OpenKey("Key", false));
        EXPECT_TRUE(reg.ReadString("Fresh", got));
        struct stat st;
        ASSERT_EQ(lstat(hive.c_str(), &st), 0);
        EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    }
    EXPECT_FALSE(told.empty());
    SetFileProblemHandler(nullptr);
}

TEST_F(RegistryTest, HandWrittenFileIsRead)
{
    std::filesystem::create_directories(dir / "bin");
    // Hand-written: CRLF endings, ';' and '#' comments, a blank line, a doubled backslash after
    // the root, a repeated value where the later wins, literal backslashes in a value, and a
    // negative integer.
    writeFile(dir / "bin" / "HKEY_LOCAL_MACHINE.hive",
              "; written by hand\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\Microsoft\\DirectX]\r\n"
              "s:Version=4.09.00.0904\r\n"
              "# the later line wins\n"
              "s:Version=4.09.00.0905\n"
              "s:Path=C:\\WINDOWS\\system32\n"
              "i:Negative=-42\n");
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Microsoft\\DirectX"));
    std::string text;
    EXPECT_TRUE(reg.ReadString("Version", text));
    EXPECT_EQ(text, "4.09.00.0905");
    EXPECT_TRUE(reg.ReadString("Path", text));
    EXPECT_EQ(text, "C:\\WINDOWS\\system32");
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("Negative", v));
    EXPECT_EQ(v, -42);
}

TEST_F(RegistryTest, MergeIsAllOrNothing)
{
    int line = -1;
    EXPECT_FALSE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\JACK]\n"
                                   "s:clsid={1}\n"
                                   "description=no type\n",
                                   &line));
    EXPECT_EQ(line, 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "HKEY_LOCAL_MACHINE.hive"));
    // A merge into HKEY_USERS fails too, and the reported line is 0 here.
    EXPECT_FALSE(RegistryMergeText("[HKEY_USERS\\x]\n", &line));
    EXPECT_EQ(line, 0);

    std::filesystem::create_directories(dir / "bin");
    ASSERT_TRUE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\JACK]\ns:clsid={1}\n"
                                  "[HKEY_CLASSES_ROOT\\clsid\\{1}\\InprocServer32]\ns:=OpenAsio.dll\n",
                                  &line));
    // A second merge into the same key adds to it: clsid from the first merge remains beside
    // description.
    ASSERT_TRUE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\JACK]\ns:description=JACK\n"));
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\asio\\jack"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"clsid", "description"}));
    reg.SetRootKey(TRegRoot::ClassesRoot);
    // "CLSID" differs in case from the merged "clsid" and still opens it.
    ASSERT_TRUE(reg.OpenKeyReadOnly("CLSID\\{1}\\InprocServer32"));
    std::string text;
    // The empty name reads the value merged as "s:=".
    EXPECT_TRUE(reg.ReadString("", text));
    EXPECT_EQ(text, "OpenAsio.dll");
}

TEST_F(RegistryTest, ProgramFolderHivesWereWrittenByTheBuild)
{
    // ZORVEX_BIN_DIR is the build's program folder; this reads the hives the build put there, and
    // TearDown still resets the folder.
    RegistrySetMachineFolder(ZORVEX_BIN_DIR);
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Microsoft\\DirectX"));
    std::string text;
    EXPECT_TRUE(reg.ReadString("Version", text));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZORVEX_BIN_DIR) / "HKEY_CLASSES_ROOT.hive"));
}
