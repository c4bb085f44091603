// "xcore.dll" remembers its effect plug-in search between starts. The list it gives
// must always be the one a full search would give: any change in the plug-in folders
// shows at once, and a damaged or foreign cache file is never trusted.
//
// The LADSPA fixture takes its plug-in's name from the environment when the library is
// opened, so a test can tell a library that was opened again from one whose remembered
// offer was used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tests/engine/EffectFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace zorvex::test;

namespace {

const char *NamedFixtureSource = R"C(
#include <ladspa.h>
#include <stdlib.h>
#define EXPORT __attribute__((visibility("default")))
static LADSPA_Handle inst(const LADSPA_Descriptor *d, unsigned long rate) { (void)d; (void)rate; return malloc(1); }
static void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data) { (void)h; (void)port; (void)data; }
static void run(LADSPA_Handle h, unsigned long n) { (void)h; (void)n; }
static void cleanup(LADSPA_Handle h) { free(h); }
static const LADSPA_PortDescriptor ports[] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char *const names[] = {"In L", "In R", "Out L", "Out R"};
static const LADSPA_PortRangeHint hints[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
static LADSPA_Descriptor desc = {9101, "znamed", 0, "unnamed", "Zorvex", "None", 4, ports, names, hints, 0,
                                 inst, connect, 0, run, 0, 0, 0, cleanup};
__attribute__((constructor)) static void named(void) {
    const char *n = getenv("ZORVEX_FIXTURE_NAME");
    desc.Name = n ? n : FIXTURE_NAME;
}
EXPORT const LADSPA_Descriptor *ladspa_descriptor(unsigned long i) { return i == 0 ? &desc : 0; }
)C";

using TEnumCallback = int32_t (*)(const char *, const char *, int32_t);

std::vector<std::string> gNames;
int32_t Collect(const char *Path, const char *Name, int32_t)
{
    gNames.push_back(std::string(Name) + " @ " + fs::path(Path).filename().string());
    return 1;
}

class XcoreVstCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(xcore.Load(std::string(ZORVEX_BIN_DIR) + "/xcore.dll")) << xcore.LastError();
        ASSERT_TRUE(xcore.Bind("vst_enumerate_plugins", enumerate) && xcore.Bind("vst_deinit", deinit) &&
                    xcore.Bind("vst_load", load) && xcore.Bind("vst_unload", unload));
    }
    void TearDown() override { deinit(); }

    // What a search offers with these folders, each entry "name @ " and the last part of
    // the identity passed as its path: the LV2 URI's last segment, the LADSPA library
    // file with "#" and the label.
    std::vector<std::string> Search()
    {
        ScopedEnv ladspa("LADSPA_PATH", ladspaDir.path().string());
        ScopedEnv lv2("LV2_PATH", lv2Dir.path().string());
        gNames.clear();
        enumerate(Collect);
        return gNames;
    }
    void MakeLadspa(const std::string &File, const std::string &Name)
    {
        ASSERT_TRUE(CompileFixture(NamedFixtureSource, ladspaDir / File, {"FIXTURE_NAME=\"" + Name + "\""}));
        fs::remove(ladspaDir / (File + ".c"));
    }
    // The swh amplifier's bundle, copied so that the test may change it.
    void CopyAmplifierBundle(const std::string &Bundle)
    {
        std::error_code ec;
        fs::copy("/usr/lib/lv2/amp-swh.lv2", lv2Dir / Bundle, fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << "install swh-lv2 (scripts/install-deps --test)";
    }
    fs::path CacheFile() const { return cacheDir / "zorvex/effects.cache"; }

    TempDir cacheDir, ladspaDir, lv2Dir;
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cacheDir.path().string()};
    TDynamicLibrary xcore;
    void (*enumerate)(TEnumCallback) = nullptr;
    void (*deinit)() = nullptr;
    intptr_t (*load)(int32_t) = nullptr;
    void (*unload)(intptr_t) = nullptr;
};

std::string ReadAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets a file's modification time back to what it was, so that only its change time
// tells of the change.
void KeepModificationTime(const fs::path &p, const struct stat &before)
{
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(XcoreVstCacheTest, AnUnchangedLibraryIsNotOpenedAgainAndAnyChangeToItIsSeen)
{
    MakeLadspa("named.so", "First");
    {
        ScopedEnv name("ZORVEX_FIXTURE_NAME", "Opened once");
        EXPECT_EQ(Search(), std::vector<std::string>{"Opened once @ named.so#znamed"});
    }
    ASSERT_TRUE(fs::exists(CacheFile()));
    {
        // Unchanged: the remembered offer stands, the library is not opened.
        ScopedEnv name("ZORVEX_FIXTURE_NAME", "Opened twice");
        EXPECT_EQ(Search(), std::vector<std::string>{"Opened once @ named.so#znamed"});
    }

    struct TChange {
        const char *What;
        std::function<void(const fs::path &)> Make;
    } changes[] = {
        {"a rewrite that keeps the modification time",
         [](const fs::path &p) {
             struct stat before {};
             ASSERT_EQ(stat(p.c_str(), &before), 0);
             const std::string bytes = ReadAll(p);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
             KeepModificationTime(p, before);
         }},
        {"a change of its mode only",
         [](const fs::path &p) { fs::permissions(p, fs::perms::others_read, fs::perm_options::remove); }},
        {"another file renamed over it",
         [](const fs::path &p) {
             fs::copy_file(p, p.string() + ".new");
             fs::rename(p.string() + ".new", p);
         }},
    };
    for (const TChange &c : changes) {
        SCOPED_TRACE(c.What);
        c.Make(ladspaDir / "named.so");
        ScopedEnv name("ZORVEX_FIXTURE_NAME", c.What);
        EXPECT_EQ(Search(), std::vector<std::string>{std::string(c.What) + " @ named.so#znamed"});
    }
}

TEST_F(XcoreVstCacheTest, LibrariesAddedRemovedOrFailingShowAtTheNextSearch)
{
    MakeLadspa("a.so", "Alpha");
    EXPECT_EQ(Search(), std::vector<std::string>{"Alpha @ a.so#znamed"});

    MakeLadspa("b.so", "Beta");
    EXPECT_EQ(Search(), (std::vector<std::string>{"Alpha @ a.so#znamed", "Beta @ b.so#znamed"}));

    fs::remove(ladspaDir / "a.so");
    EXPECT_EQ(Search(), std::vector<std::string>{"Beta @ b.so#znamed"});

    // A library that cannot be opened offers nothing, and is not remembered as such: once
    // it can be opened again it is offered, even with its old identity.
    writeFile(ladspaDir / "broken.so", std::string("not a library"));
    EXPECT_EQ(Search(), std::vector<std::string>{"Beta @ b.so#znamed"});
    MakeLadspa("broken.so", "Mended");
    EXPECT_EQ(Search(), (std::vector<std::string>{"Beta @ b.so#znamed", "Mended @ broken.so#znamed"}));
}

TEST_F(XcoreVstCacheTest, Lv2ChangesAnywhereInTheFoldersShowAndRememberedPluginsStillLoad)
{
    CopyAmplifierBundle("amp.lv2");
    const std::vector<std::string> amplifier = {"Simple amplifier @ amp"};
    EXPECT_EQ(Search(), amplifier);
    EXPECT_EQ(Search(), amplifier); // from the cache this time

    // A plug-in from the remembered list loads: lilv reads the descriptions then.
    deinit();
    EXPECT_EQ(Search(), amplifier);
    const intptr_t handle = load(0);
    EXPECT_NE(handle, 0);
    unload(handle);

    // The name edited in place to one of the same length, the file's modification time
    // kept: its change time still tells.
    const fs::path description = lv2Dir / "amp.lv2/plugin.ttl";
    struct stat before {};
    ASSERT_EQ(stat(description.c_str(), &before), 0);
    std::string text = ReadAll(description);
    const size_t at = text.find("\"Simple amplifier\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 18, "\"Simple Amplifier\"");
    std::ofstream(description, std::ios::binary | std::ios::trunc) << text;
    KeepModificationTime(description, before);
    EXPECT_EQ(Search(), std::vector<std::string>{"Simple Amplifier @ amp"});

    // A bundle removed; a folder of the path that appears later.
    fs::remove_all(lv2Dir / "amp.lv2");
    EXPECT_EQ(Search(), std::vector<std::string>{});
    TempDir later;
    fs::remove(later.path());
    {
        ScopedEnv ladspa("LADSPA_PATH", ladspaDir.path().string());
        ScopedEnv lv2("LV2_PATH", lv2Dir.path().string() + ":" + later.path().string());
        gNames.clear();
        enumerate(Collect);
        EXPECT_EQ(gNames, std::vector<std::string>{});
        fs::create_directory(later.path());
        fs::copy("/usr/lib/lv2/amp-swh.lv2", later.path() / "amp.lv2", fs::copy_options::recursive);
        gNames.clear();
        enumerate(Collect);
        EXPECT_EQ(gNames, amplifier);
    }
}

TEST_F(XcoreVstCacheTest, ADamagedCacheFileIsIgnoredAndReplaced)
{
    MakeLadspa("named.so", "Real");
    CopyAmplifierBundle("amp.lv2");
    const std::vector<std::string> real = {"Simple amplifier @ amp", "Real @ named.so#znamed"};
    EXPECT_EQ(Search(), real);
    const std::string good = ReadAll(CacheFile());
    ASSERT_GT(good.size(), 100u);

    // A remembered name changed to one the fixture never gives, with the file's length kept.
    std::string forged = good;
    const size_t name = forged.find("Real");
    ASSERT_NE(name, std::string::npos);
    forged.replace(name, 4, "Fake");

    struct TDamage {
        const char *What;
        std::string Bytes;
    } damages[] = {
        {"empty", ""},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"a byte changed", forged},
        {"garbage", std::string(4096, '\x7f')},
        {"a field longer than the file", "999999999:abc,"},
        {"trailing bytes", good + "1:x,"},
    };
    for (const TDamage &d : damages) {
        SCOPED_TRACE(d.What);
        writeFile(CacheFile(), d.Bytes);
        EXPECT_EQ(Search(), real);
        EXPECT_EQ(ReadAll(CacheFile()), good) << "the damaged file is replaced by a sound one";
    }

    // A cache that cannot be read or written costs speed only.
    fs::remove(CacheFile());
    fs::create_directory(CacheFile());
    EXPECT_EQ(Search(), real);
}

} // namespace

// Something that is not a file in the cache's place (a FIFO no one writes to, a link
// to an endless device) costs no time and no memory: the search runs in full and a
// sound file replaces it.
TEST_F(XcoreVstCacheTest, ACacheThatIsNoRegularFileIsReplacedWithoutWaiting)
{
    MakeLadspa("named.so", "Real");
    const std::vector<std::string> real = {"Real @ named.so#znamed"};
    EXPECT_EQ(Search(), real);
    const std::string good = ReadAll(CacheFile());

    struct TPlanted {
        const char *What;
        std::function<void(const fs::path &)> Make;
    } planted[] = {
        {"a FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const TPlanted &p : planted) {
        SCOPED_TRACE(p.What);
        fs::remove(CacheFile());
        p.Make(CacheFile());
        // Should the reader block on the FIFO, a writer that opens and closes it ends the
        // read, so that the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) {
                const int fd = open(CacheFile().c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> found = Search();
        const bool inTime = std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
        done = true;
        watchdog.join();
        EXPECT_TRUE(inTime) << "the search waited on the cache";
        EXPECT_EQ(found, real);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(CacheFile())));
        EXPECT_EQ(ReadAll(CacheFile()), good);
    }
}
