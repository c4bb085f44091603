/*
 * Turns SIGTERM, SIGHUP and SIGINT into bytes on a non-blocking pipe: the handler writes the
 * signal's number, and the event loop reads them back one byte per signal through
 * TakeTerminationSignal. The pipe ends live in file-scope state that all four functions share.
 */
#include "platform/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
int gPipe[2] = {-1, -1};

// Async-signal-safe: one write, errno left as the interrupted code had it.
void OnSignal(int Number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(Number);
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int InstallTerminationSignals()
{
    if (gPipe[0] >= 0)
        return gPipe[0];
    // Non-blocking, so a full pipe cannot stall the handler and an empty one cannot stall the
    // reader. On failure both ends go back to -1, so a later call tries again.
    if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted, where they would otherwise fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    return gPipe[0];
}

int TerminationSignalDescriptor()
{
    return gPipe[0];
}

int TakeTerminationSignal()
{
    if (gPipe[0] < 0)
        return 0;
    unsigned char byte = 0;
    return read(gPipe[0], &byte, 1) == 1 ? int(byte) : 0;
}

void RestoreTerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
}
