// The real program without a display it can reach: it ends at once with status 1 and
// one line that names the display, before the toolkit could abort with a text that
// blames the installation.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// A display number no X server of this machine listens on.
std::string UnusedDisplay()
{
    for (int n = 4242;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

TEST(DisplayCheck, AnUnreachableDisplayEndsTheStartWithOneLine)
{
    const std::string unused = UnusedDisplay();
    const struct {
        const char *what;
        std::string display; // "-": unset
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"no server there", unused, {}, "Zorvex cannot open the display \"" + unused + "\": "},
        {"named on the command line", ":0", {"-display", unused}, "Zorvex cannot open the display \"" + unused + "\": "},
        {"not a display name", "no display here", {}, "Zorvex cannot open the display \"no display here\": "},
        {"no display at all", "-", {}, "Zorvex needs a graphical session"},
    };
    ScopedEnv noPlatform("QT_QPA_PLATFORM", "", true);
    ScopedEnv noWayland("WAYLAND_DISPLAY", "", true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv display("DISPLAY", c.display, c.display == "-");
        std::vector<std::string> argv = {std::string(ZORVEX_BIN_DIR) + "/zorvex"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string output;
        EXPECT_EQ(runTool(argv, &output), 1) << output;
        EXPECT_EQ(output.rfind(c.said, 0), 0u) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
    }
}

// Without any display the line tells how to start the program under Xvfb: the program
// as it was started, not the build's own path, quoted where the shell needs it.
TEST(DisplayCheck, TheAdviceNamesTheProgramAsItWasStarted)
{
    TempDir dir;
    const fs::path plain = dir / "zorvex-1.0", spaced = dir / "my zorvex's copy";
    fs::create_symlink(std::string(ZORVEX_BIN_DIR) + "/zorvex", plain);
    fs::create_symlink(std::string(ZORVEX_BIN_DIR) + "/zorvex", spaced);
    const struct {
        std::string started, named;
    } cases[] = {
        {plain.string(), plain.string()},
        {spaced.string(), "'" + dir.path().string() + "/my zorvex'\\''s copy'"},
    };
    ScopedEnv noPlatform("QT_QPA_PLATFORM", "", true);
    ScopedEnv noWayland("WAYLAND_DISPLAY", "", true);
    ScopedEnv noDisplay("DISPLAY", "", true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.started);
        std::string output;
        EXPECT_EQ(runTool({c.started}, &output), 1) << output;
        const std::string tail = "run it under Xvfb: xvfb-run -a " + c.named + "\n";
        ASSERT_GE(output.size(), tail.size()) << output;
        EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << output;
    }
}

} // namespace
