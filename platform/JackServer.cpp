/*
 * Keeps the last JACK findings in atomics that any thread may read, and runs looks at the server
 * on detached threads, at most one at a time.
 */
#include "platform/JackServer.h"

#include "platform/DeviceLibraries.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<TJackServerSeen> gSeen{TJackServerSeen::Unknown};
std::atomic<unsigned> gRate{0};
std::atomic<bool> gLooking{false};
std::atomic<TJackServerSeen> gLooked{TJackServerSeen::Unknown};

} // namespace

void NoteJackServer(TJackServerSeen Seen)
{
    gSeen.store(Seen);
}

TJackServerSeen LastJackServerSeen()
{
    return gSeen.load();
}

void NoteJackServerRate(unsigned Rate)
{
    gRate.store(Rate);
}

unsigned LastJackServerRate()
{
    return gRate.load();
}

bool JackServerLookRunning()
{
    return gLooking.load();
}

TJackServerSeen LookForJackServer()
{
    const TJackLibrary *jack = JackLibrary();
    if (!jack)
        return TJackServerSeen::Absent;
    // Only the caller that turns the flag from false to true starts a thread; every other caller
    // answers the last finished result at once.
    if (!gLooking.exchange(true)) {
        std::thread([jack] {
            jack_status_t status{};
            // JackNoStartServer keeps the look from launching a server of its own.
            jack_client_t *client = jack->jack_client_open("Zorvex", JackNoStartServer, &status);
            const TJackServerSeen seen = client ? TJackServerSeen::Running : TJackServerSeen::Absent;
            if (client) {
                NoteJackServerRate(jack->jack_get_sample_rate(client));
                jack->jack_client_close(client);
            }
            NoteJackServer(seen);
            gLooked.store(seen);
            // Cleared last, so anyone who sees no look running also sees its results.
            gLooking.store(false);
        }).detach();
    }
    return gLooked.load();
}
