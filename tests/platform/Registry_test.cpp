#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// Each test gets its own user hive (through XDG_CONFIG_HOME) and machine folder.
class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    void SetUp() override { RegistrySetMachineFolder((dir / "bin").string()); }
    void TearDown() override { RegistrySetMachineFolder(""); }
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
        ASSERT_TRUE(reg.WriteInteger("Low", INT32_MIN));
        ASSERT_TRUE(reg.WriteInteger("High", INT32_MAX));
    } // the last handle gone, the hive leaves memory: the next one reads the file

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(userHive().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepTheirCaseAndListInOrder)
{
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    for (const char *name : {"software\\asio\\Zeta", "SOFTWARE\\ASIO\\alpha", "software\\Asio\\Mid", "software\\asio\\ALPHA"})
        ASSERT_TRUE(reg.OpenKey(name, true)) << name;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ASIO\\", false));
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"alpha", "Mid", "Zeta"}));

    reg.WriteString("Description", "first");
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
    EXPECT_FALSE(reg.ReadInteger("PitchRange", v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(reg.GetDataType("PitchRange"), TRegDataType::String);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::None);
    // A write of the other type replaces it.
    EXPECT_TRUE(reg.WriteInteger("pitchrange", 800));
    EXPECT_TRUE(reg.ReadInteger("PitchRange", v));
    EXPECT_EQ(v, 800);
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"PitchRange"});
}

TEST_F(RegistryTest, HandlesShareOneHive)
{
    TRegistry writer, reader;
    ASSERT_TRUE(writer.OpenKey("SOFTWARE\\KELMAR\\ZORVX", true));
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
    EXPECT_FALSE(reg.OpenKey("Missing\\Key", false));
    EXPECT_FALSE(reg.KeyIsOpen());
    EXPECT_FALSE(reg.WriteInteger("x", 1));
    std::string text;
    EXPECT_FALSE(reg.ReadString("x", text));
    for (TRegRoot root : {TRegRoot::Users, TRegRoot::CurrentConfig}) {
        reg.SetRootKey(root);
        EXPECT_FALSE(reg.OpenKey("Anything", true));
    }
}

TEST_F(RegistryTest, DamagedOrStrangeFilesReadAsEmptyHives)
{
    const std::vector<std::string> damaged = {
        "s:Orphan=value before any key\n",
        "[HKEY_CURRENT_USER\\Key]\nx:Kind=1\n",
        "[HKEY_CURRENT_USER\\Key]\ni:Number=12abc\n",
        "[HKEY_CURRENT_USER\\Key]\ni:Number=4294967296\n",
        "[HKEY_CURRENT_USER\\Key]\ns:Bad=%4\n",
        "[HKEY_CURRENT_USER\\Key\n",
        "[HKEY_LOCAL_MACHINE\\Key]\ns:Other=root\n", // a key of another hive
        "[NOT_A_ROOT\\Key]\n",
        std::string("\0\xff\xfe garbage", 12),
    };
    std::filesystem::create_directories(userHive().parent_path());
    for (const auto &text : damaged) {
        writeFile(userHive(), text);
        TRegistry reg;
        EXPECT_FALSE(reg.OpenKey("Key", false)) << text;
        ASSERT_TRUE(reg.OpenKey("Key", true));
        EXPECT_TRUE(reg.GetValueNames().empty()) << text;
        reg.WriteString("Fresh", "value");
        ASSERT_TRUE(reg.CloseKey());
        EXPECT_EQ(fileText(userHive()), "; Zorvex registry hive\n[HKEY_CURRENT_USER\\Key]\ns:Fresh=value\n");
    }

    // A FIFO in the hive's place must not block the reader.
    std::filesystem::remove(userHive());
    ASSERT_EQ(mkfifo(userHive().c_str(), 0600), 0);
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Key", false));
}

TEST_F(RegistryTest, HandWrittenFileIsRead)
{
    std::filesystem::create_directories(dir / "bin");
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
    EXPECT_FALSE(RegistryMergeText("[HKEY_USERS\\x]\n", &line));
    EXPECT_EQ(line, 0);

    std::filesystem::create_directories(dir / "bin");
    ASSERT_TRUE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\JACK]\ns:clsid={1}\n"
                                  "[HKEY_CLASSES_ROOT\\clsid\\{1}\\InprocServer32]\ns:=OpenAsio.dll\n",
                                  &line));
    ASSERT_TRUE(RegistryMergeText("[HKEY_LOCAL_MACHINE\\software\\asio\\JACK]\ns:description=JACK\n"));
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\asio\\jack"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"clsid", "description"}));
    reg.SetRootKey(TRegRoot::ClassesRoot);
    ASSERT_TRUE(reg.OpenKeyReadOnly("CLSID\\{1}\\InprocServer32"));
    std::string text;
    EXPECT_TRUE(reg.ReadString("", text));
    EXPECT_EQ(text, "OpenAsio.dll");
}

TEST_F(RegistryTest, ProgramFolderHivesWereWrittenByTheBuild)
{
    RegistrySetMachineFolder(ZORVEX_BIN_DIR);
    TRegistry reg;
    reg.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Microsoft\\DirectX"));
    std::string text;
    EXPECT_TRUE(reg.ReadString("Version", text));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZORVEX_BIN_DIR) / "HKEY_CLASSES_ROOT.hive"));
}
