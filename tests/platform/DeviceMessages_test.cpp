// On a machine without sound devices, listing them makes alsa-lib and libjack print
// some sixty lines of their own. They go to our handlers instead, and one line of ours
// says what was not found. The listing runs in a child process whose error output is
// read whole: the libraries' handlers are process-wide and set once.
#include "platform/DeviceLibraries.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DirectSound.h"
#include "platform/MidiIn.h"

namespace {

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, size_t(n));
    close(fd);
    return text;
}

bool CountDevice(const TGuid *, const char *Description, const char *, void *Context)
{
    if (std::strcmp(Description, "Primary Sound Driver") != 0 && std::strcmp(Description, "Null output") != 0)
        ++*static_cast<int *>(Context);
    return true;
}

struct TChildRun {
    std::string Out, Err;
    int Status = -1;
};

// The sound devices listed twice (as start-up does: once for the list, again when an
// output is made) and the MIDI devices once, in a fresh process; its output says how
// many sound devices were found and what the handlers were told.
TChildRun ListDevicesInChild()
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        // A server of a name of our own: none runs, whatever other tests start meanwhile.
        setenv("JACK_DEFAULT_SERVER", ("zorvex-none-" + std::to_string(getpid())).c_str(), 1);
        int devices = 0;
        DirectSoundEnumerateA(CountDevice, &devices);
        DirectSoundEnumerateA(CountDevice, &devices);
        midiInGetNumDevs();
        const TDeviceLibraryMessages m = DeviceLibraryMessages();
        std::printf("devices=%d alsa=%d jack=%d\n", devices, m.Alsa, m.Jack);
        std::fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    TChildRun run;
    run.Out = ReadAll(out[0]);
    run.Err = ReadAll(err[0]);
    waitpid(child, &run.Status, 0);
    return run;
}

} // namespace

TEST(DeviceMessages, WithoutSoundDevicesTheStartSaysOneLineOfItsOwn)
{
    const TChildRun run = ListDevicesInChild();
    ASSERT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0) << run.Err;
    int devices = -1, alsa = -1, jack = -1;
    ASSERT_EQ(std::sscanf(run.Out.c_str(), "devices=%d alsa=%d jack=%d", &devices, &alsa, &jack), 3) << run.Out;
    if (devices > 0)
        GTEST_SKIP() << "this machine has sound devices";
    // Both libraries had things to say, and said them to us.
    EXPECT_GT(alsa, 0);
    EXPECT_GT(jack, 0);
    EXPECT_EQ(run.Err, "Zorvex: no sound device was found (ALSA found no sound card and no JACK server is "
                       "running); sound goes to the \"Null output\".\n");
}
