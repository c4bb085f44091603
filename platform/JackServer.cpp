#include "platform/JackServer.h"

#include <atomic>

namespace {

std::atomic<TJackServerSeen> gSeen{TJackServerSeen::Unknown};
std::atomic<unsigned> gRate{0};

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
