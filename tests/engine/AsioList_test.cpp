/*
 * Tests that the ASIO driver list is built from the machine registry. Each fixture test points the
 * machine hives at a fresh temporary folder, merges registry text describing drivers, and checks
 * which drivers come back and in what order. A driver is listed only if its class id parses and
 * its InprocServer32 file exists. A bare file name is looked up in the Windows folder, so TearDown
 * deletes any file a test put there. The last test reads the hives shipped beside the built
 * program instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "common/QORUtils.h"
#include "engine/AsioList.h"
#include "platform/Asio.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class AsioListTest : public ::testing::Test {
protected:
    // Redirecting the machine registry to this test's own temporary folder means each test starts
    // with no keys at all.
    void SetUp() override { RegistrySetMachineFolder(dir.path().string()); }
    void TearDown() override
    {
        // Resetting the folder keeps later tests from reading these hives. The bare driver file
        // lives outside the temporary folder, so it has to be removed by hand.
        RegistrySetMachineFolder("");
        if (!bareFile.empty())
            fs::remove(bareFile);
    }
    void Registry(const std::string &text) { ASSERT_TRUE(RegistryMergeText(text)); }
    // Builds the two keys a driver needs: software\asio\<name> holding the clsid string, and
    // clsid\<clsid>\InprocServer32 whose default value is the server path.
    std::string Driver(const std::string &name, const TGuid &id, const std::string &server)
    {
        const std::string clsid = GuidToString(id);
        return "[HKEY_LOCAL_MACHINE\\software\\asio\\" + name + "]\ns:clsid=" + clsid +
               "\n[HKEY_CLASSES_ROOT\\clsid\\" + clsid + "\\InprocServer32]\ns:=" + server + "\n";
    }

    zorvex::test::TempDir dir;
    std::string bareFile;
};

TEST_F(AsioListTest, NoAsioKeyGivesAnEmptyList)
{
    // Starting with three records shows that the call replaces the list's contents rather than
    // appending to them.
    TAsioDriverList list(3);
    GetAsioDriverList(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(AsioListTest, ListsDriversWhoseServerFileExistsInKeyOrder)
{
    const std::string server = (dir / "driver.dll").string();
    zorvex::test::writeFile(server, std::string("x"));
    // A bare file name is found in the Windows folder (the program folder here).
    const std::string bare = "zorvex-asio-test-" + std::to_string(getpid()) + ".dll";
    bareFile = GetWindowsFolder() + "/" + bare;
    zorvex::test::writeFile(bareFile, std::string("x"));

    // Of these five drivers, Gone's server file is missing, Broken's clsid does not parse, and
    // NoServer has no InprocServer32 key. That leaves Alpha and Beta, and Alpha is listed first
    // even though it is merged after Beta.
    Registry(Driver("Beta", GuidFromName("beta"), server) + Driver("Alpha", GuidFromName("alpha"), bare) +
             Driver("Gone", GuidFromName("gone"), (dir / "missing.dll").string()) +
             "[HKEY_LOCAL_MACHINE\\software\\asio\\Broken]\ns:clsid=not-a-guid\n" +
             "[HKEY_LOCAL_MACHINE\\software\\asio\\NoServer]\ns:clsid=" + GuidToString(GuidFromName("none")) + "\n");
    TAsioDriverList list;
    GetAsioDriverList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].Name, "Alpha");
    EXPECT_EQ(list[0].ClassId, GuidFromName("alpha"));
    EXPECT_EQ(std::string(list[0].Path), bareFile);
    EXPECT_STREQ(list[1].Name, "Beta");
    EXPECT_EQ(std::string(list[1].Path), server);

    std::string path = "unchanged";
    // For a class whose server file is missing, the lookup returns -1 and leaves the output string
    // untouched.
    EXPECT_EQ(GetInprocServerPath(GuidToString(GuidFromName("gone")), path), -1);
    EXPECT_EQ(path, "unchanged");
}

// The program folder's hives (written by the build) name our two drivers with the class
// identifiers "OpenAsio.dll" answers to, served by that library beside the program.
TEST(AsioListBuild, TheProgramFolderRegistersOurTwoDrivers)
{
    // This test points at the program folder's hives, not a temporary one, so it must reset the
    // folder itself at the end.
    RegistrySetMachineFolder(ZORVEX_BIN_DIR);
    struct Case {
        const char *Name;
        TGuid Id;
    } cases[] = {{"JACK", JackAsioClassId}, {"Dummy", DummyAsioClassId}};
    for (const auto &c : cases) {
        TRegistry reg;
        reg.SetRootKey(TRegRoot::LocalMachine);
        ASSERT_TRUE(reg.OpenKeyReadOnly(std::string("software\\asio\\") + c.Name)) << c.Name;
        std::string clsid;
        ASSERT_TRUE(reg.ReadString("clsid", clsid));
        TGuid id;
        ASSERT_TRUE(GuidFromString(clsid, id));
        EXPECT_EQ(id, c.Id) << c.Name;
        TRegistry server;
        server.SetRootKey(TRegRoot::ClassesRoot);
        ASSERT_TRUE(server.OpenKeyReadOnly("clsid\\" + clsid + "\\InprocServer32"));
        std::string path;
        ASSERT_TRUE(server.ReadString("", path));
        EXPECT_EQ(path, "OpenAsio.dll");
    }
    RegistrySetMachineFolder("");
}

} // namespace
