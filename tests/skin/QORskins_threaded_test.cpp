// The skin read ahead on a thread of its own while start-up builds the windows (run
// under ThreadSanitizer too: the load takes the reader's work only after joining it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "skin/QORActions.h"
#include "skin/QORskinButton.h"
#include "skin/QORskins.h"
#include "tests/skin/SkinLoadFixture.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// The read-ahead's tests load skins as the loader's own tests do.
using SkinReadAheadTest = SkinLoadTest;

// A skin read ahead stands only while its two files are the very files it read; the
// load reads for itself otherwise, and fails as it would without the read-ahead.
TEST_F(SkinReadAheadTest, ASkinReadAheadIsUsedOnlyWhileItsFilesAreUnchanged)
{
    const std::string one = SkinXml(R"(<button posx="0" posy="0" width="10" height="10"/>)");
    const std::string two = SkinXml(R"(<button posx="0" posy="0" width="10" height="10"/>
        <button posx="10" posy="0" width="10" height="10"/>)");
    const QImage blue = Plain(64, 48, 0xFF0000FF), red = Plain(64, 48, 0xFFFF0000);
    // Rewrites a file in place with its modification time kept: only its change time tells.
    const auto rewrite = [](const std::string &path, const std::function<void()> &write) {
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        write();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct TCase {
        const char *What;
        std::function<void(const std::string &base)> Change; // after the read-ahead finished
        bool Loads;
        size_t Buttons;
        QRgb Pixel;
    } cases[] = {
        {"unchanged", [](const std::string &) {}, true, 1, 0xFF0000FF},
        {"bitmap rewritten", [&](const std::string &base) { rewrite(base + ".bmp", [&] { red.save(QString::fromStdString(base + ".bmp"), "BMP"); }); },
         true, 1, 0xFFFF0000},
        {"description rewritten", [&](const std::string &base) { writeFile(base + ".xml", two); }, true, 2, 0xFF0000FF},
        {"bitmap spoilt", [](const std::string &base) { writeFile(base + ".bmp", std::string("BM spoilt")); }, false, 0, 0},
        {"description gone", [](const std::string &base) { std::filesystem::remove(base + ".xml"); }, false, 0, 0},
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        UnloadSkin();
        const auto before = Write("before" + std::to_string(n), SkinXml(""), Plain(64, 48, 0xFF00FF00));
        ASSERT_TRUE(LoadSkin(before, host));
        const auto base = Write("ahead" + std::to_string(n++), one, blue);
        PrefetchSkin(base);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // it has read by now
        c.Change(base);
        EXPECT_EQ(LoadSkin(base, host), c.Loads);
        if (c.Loads) {
            EXPECT_EQ(SkinButtons().size(), c.Buttons);
            EXPECT_EQ(SkinBitmap().pixel(1, 1), c.Pixel);
        } else {
            EXPECT_EQ(SkinBitmap().pixel(1, 1), 0xFF00FF00u) << "the skin before stays";
        }
    }

    // A read-ahead of another skin is not used for this one.
    const auto other = Write("other", two, red);
    const auto wanted = Write("wanted", one, blue);
    PrefetchSkin(other);
    ASSERT_TRUE(LoadSkin(wanted, host));
    EXPECT_EQ(SkinButtons().size(), 1u);
    EXPECT_EQ(SkinBitmap().pixel(1, 1), 0xFF0000FFu);
    // One that no load took is dropped (its thread ended) at shut-down.
    PrefetchSkin(other);
    ForgetSkinPrefetch();
    ASSERT_TRUE(LoadSkin(other, host));
    EXPECT_EQ(SkinButtons().size(), 2u);
}

} // namespace
