// Writers racing on one file: each rewrite is whole, never a mix of two, also in the
// private folder, where a link is replaced rather than followed.
#include <gtest/gtest.h>

#include <thread>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

TEST(AtomicFileThreaded, TwoWritersNeverMixTheirContents)
{
    for (const bool inPrivateFolder : {false, true}) {
        SCOPED_TRACE(inPrivateFolder ? "in the private folder" : "elsewhere");
        TempDir dir;
        SetPrivateFolder(inPrivateFolder ? dir.path().string() : std::string());
        const auto file = dir / "song.mp3";
        // Contents of different lengths, so that a tail of one inside the other shows.
        const std::string a(300000, 'a');
        const std::string b(120000, 'b');
        writeFile(file, a);
        std::atomic<int> failures{0};
        auto writer = [&](const std::string &data) {
            for (int round = 0; round < 180; ++round)
                if (!WriteFileAtomically(file.string(), data.data(), data.size()))
                    ++failures;
        };
        std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
        for (int check = 0; check < 400; ++check) {
            const auto bytes = readFile(file);
            const std::string now(bytes.begin(), bytes.end());
            ASSERT_TRUE(now == a || now == b) << "a mixed file of " << now.size() << " bytes";
        }
        t1.join();
        t2.join();
        SetPrivateFolder("");
        EXPECT_EQ(failures.load(), 0);
        const auto bytes = readFile(file);
        const std::string last(bytes.begin(), bytes.end());
        EXPECT_TRUE(last == a || last == b);
        size_t names = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
            ++names;
        EXPECT_EQ(names, 1u) << "temporary copies left behind";
    }
}
