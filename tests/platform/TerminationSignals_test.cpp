// A logout, a shutdown or Ctrl+C reach the event loop through the pipe instead of
// ending the process on the spot; each signal is told once, by its number.
#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Run in a child: the test process keeps its own signal actions.
int InChild(int (*Body)())
{
    const pid_t child = fork();
    if (child == 0)
        _exit(Body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace

TEST(TerminationSignals, EachSignalWaitsInThePipeForTheEventLoop)
{
    const int rc = InChild([] {
        if (TerminationSignalDescriptor() != -1)
            return 10; // nothing is watched before the install
        const int fd = InstallTerminationSignals();
        if (fd < 0 || InstallTerminationSignals() != fd || TerminationSignalDescriptor() != fd)
            return 11;
        if (TakeTerminationSignal() != 0)
            return 12; // nothing pending yet, and the read does not wait
        for (int s : {SIGTERM, SIGHUP, SIGINT}) {
            raise(s); // the process goes on
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1)
                return 13; // the event loop would be woken
            if (TakeTerminationSignal() != s)
                return 14;
        }
        // After the shut-down the default actions are back.
        RestoreTerminationSignals();
        raise(SIGTERM);
        return 15;
    });
    EXPECT_EQ(rc, 100 + SIGTERM) << "10..15: the step that failed";
}
