// The look at the JACK server that the program repeats once a second while a JACK
// output is awaited: it answers at once with what the last look found, finds a server
// that comes later, and a stopped server holds only the look's own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <signal.h>

#include "platform/JackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(JackServerLook, FindsAServerThatComesLaterAndNeverWaitsForOneThatIsStopped)
{
    ZORVEX_SKIP_WITHOUT_JACK();
    zorvex::test::TestJackServer server;
    // Started and ended (its name stays the one JACK_DEFAULT_SERVER gives the looks).
    ASSERT_TRUE(server.start(44100, 256));
    server.crash();
    EXPECT_TRUE(zorvex::test::eventually(10, [] { return LookForJackServer() == TJackServerSeen::Absent; }));

    ASSERT_TRUE(server.start(48000, 256));
    EXPECT_TRUE(zorvex::test::eventually(10, [] { return LookForJackServer() == TJackServerSeen::Running; }))
        << "a server that came later was not found";
    EXPECT_EQ(LastJackServerRate(), 48000u);

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        LookForJackServer();
        std::this_thread::sleep_for(50ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(server.pid(), SIGCONT);
    EXPECT_LT(took, 3s) << "a look waited for the stopped server";
    // The look held by the stopped server ends once it goes on: nothing of it is left to
    // run into libjack's clean-up when the test program ends.
    EXPECT_TRUE(zorvex::test::eventually(20, [] { return !JackServerLookRunning(); }));
}

} // namespace
