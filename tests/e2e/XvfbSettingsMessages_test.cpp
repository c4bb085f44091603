// The real program on a desktop of its own (Xvfb with openbox), ended by a signal
// while its settings file cannot be written: the log says so once, with the cause,
// and promises nothing for later, since the program is ending.
#include "tests/e2e/XvfbSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace zorvex::test;
using namespace zorvex::test::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace

TEST(XvfbSettingsMessages, ASignalsFailedSettingsSaveIsToldOnceAndTruly)
{
    ZORVEX_SKIP_WITHOUT_DESKTOP();
    TempDir dir;
    XvfbDesktop desktop(dir.path());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb or openbox did not start; see " << dir.path();
    const fs::path log = Artefacts() / "settings_messages_signal.log";
    Process zorvex({std::string(ZORVEX_BIN_DIR) + "/zorvex"}, log);
    ASSERT_FALSE(WaitForWindow("800x600", true, 90s).empty()) << "no main window; see " << log;
    // The first start's settings are written when it ends: a folder takes the file's
    // place before that.
    const fs::path hive = desktop.SettingsFile();
    ASSERT_TRUE(eventually(30, [&] { return fs::is_directory(hive.parent_path()); }));
    ASSERT_FALSE(fs::exists(hive)) << "the settings were written before the end";
    fs::create_directory(hive);
    kill(zorvex.Pid(), SIGTERM);
    EXPECT_EQ(zorvex.WaitExit(60s), 0) << Text(log);

    const std::string said = Text(log);
    const std::string message = "The settings file \"" + hive.string() + "\" cannot be written (a folder stands in its place)";
    EXPECT_EQ(Count(said, message), 1u) << said;
    EXPECT_EQ(Count(said, "cannot be written"), 1u) << said;
    for (const char *untrue : {"when it ends", "again at the next", "File exists", "Free some space"})
        EXPECT_EQ(said.find(untrue), std::string::npos) << untrue << " in:\n" << said;
}
