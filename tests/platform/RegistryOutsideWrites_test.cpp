// Another program writes the settings file while this process holds it (a skin editor
// leaves "SkinTest" there before it asks for a test): a reload takes the other program's
// values, and a rewrite keeps them, except where this process changed a value itself.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

constexpr const char *Key = "\\SOFTWARE\\KELMAR\\ZORVX";

class RegistryOutsideWrites : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::filesystem::path userHive() const { return dir / "config" / "zorvex" / "HKEY_CURRENT_USER.hive"; }
    std::string fileText() const
    {
        auto bytes = readFile(userHive());
        return std::string(bytes.begin(), bytes.end());
    }
    // What this process holds: read from the file at the start.
    void Begin(TRegistry &reg)
    {
        ASSERT_TRUE(reg.OpenKey(Key, true));
        ASSERT_TRUE(reg.WriteString("SkinTest", "/skins/old"));
        ASSERT_TRUE(reg.WriteInteger("SkinNumber", 1));
        ASSERT_TRUE(reg.WriteInteger("PitchRange", 3));
        ASSERT_TRUE(reg.Flush());
    }
    void OtherProgramWrites(const std::string &lines)
    {
        writeFile(userHive(), "[HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\ZORVX]\n" + lines);
    }
    static std::string Text(const TRegistry &reg, const char *name)
    {
        std::string v = "<missing>";
        reg.ReadString(name, v);
        return v;
    }
    static int32_t Integer(const TRegistry &reg, const char *name)
    {
        int32_t v = -1;
        reg.ReadInteger(name, v);
        return v;
    }
};

TEST_F(RegistryOutsideWrites, AReloadTakesTheOtherProgramsValuesButNotOverOurChanges)
{
    TRegistry reg;
    Begin(reg);
    ASSERT_TRUE(reg.WriteInteger("PitchRange", 4)); // ours, not yet written
    OtherProgramWrites("s:SkinTest=/skins/new\ni:SkinNumber=2\ni:PitchRange=1\ni:Added=7\n");
    EXPECT_EQ(Text(reg, "SkinTest"), "/skins/old") << "nothing is read before the reload";
    reg.Reload();
    EXPECT_EQ(Text(reg, "SkinTest"), "/skins/new");
    EXPECT_EQ(Integer(reg, "SkinNumber"), 2);
    EXPECT_EQ(Integer(reg, "Added"), 7);
    EXPECT_EQ(Integer(reg, "PitchRange"), 4) << "this process's change stays";

    // Every handle of the process sees the reloaded value (one tree per file).
    TRegistry other;
    ASSERT_TRUE(other.OpenKeyReadOnly(Key));
    EXPECT_EQ(Text(other, "SkinTest"), "/skins/new");
}

TEST_F(RegistryOutsideWrites, ARewriteKeepsNewerValuesThisProcessDidNotChange)
{
    {
        TRegistry reg;
        Begin(reg);
        OtherProgramWrites("s:SkinTest=/skins/new\ni:SkinNumber=2\ni:PitchRange=1\n");
        // The exit writes every value: unchanged ones as they were read, one changed.
        ASSERT_TRUE(reg.WriteString("SkinTest", "/skins/old"));
        ASSERT_TRUE(reg.WriteInteger("SkinNumber", 1));
        ASSERT_TRUE(reg.WriteInteger("PitchRange", 4));
        ASSERT_TRUE(reg.WriteInteger("BendRange", 2));
        ASSERT_TRUE(reg.Flush());
        EXPECT_EQ(Text(reg, "SkinTest"), "/skins/new") << "the process sees what it wrote to the file";
    }
    const std::string text = fileText();
    for (const char *line : {"s:SkinTest=/skins/new\n", "i:SkinNumber=2\n", "i:PitchRange=4\n", "i:BendRange=2\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing from:\n" << text;

    // A second outside write after our rewrite counts against the rewrite, not the start.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    OtherProgramWrites("s:SkinTest=/skins/newer\ni:SkinNumber=2\ni:PitchRange=4\ni:BendRange=5\n");
    ASSERT_TRUE(reg.WriteInteger("SkinNumber", 3));
    ASSERT_TRUE(reg.Flush());
    EXPECT_EQ(Text(reg, "SkinTest"), "/skins/newer");
    EXPECT_EQ(Integer(reg, "SkinNumber"), 3);
    EXPECT_EQ(Integer(reg, "BendRange"), 5);
}

TEST_F(RegistryOutsideWrites, ADamagedOrMissingFileGivesNothing)
{
    TRegistry reg;
    Begin(reg);
    OtherProgramWrites("s:SkinTest=/skins/new\nthis line is damaged\n");
    reg.Reload();
    EXPECT_EQ(Text(reg, "SkinTest"), "/skins/old");
    std::filesystem::remove(userHive());
    reg.Reload();
    EXPECT_EQ(Text(reg, "SkinTest"), "/skins/old");
    EXPECT_EQ(Integer(reg, "SkinNumber"), 1);
}

} // namespace
