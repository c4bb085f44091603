#include "platform/JackServer.h"

#include <atomic>

namespace {

std::atomic<TJackServerSeen> gSeen{TJackServerSeen::Unknown};

} // namespace

void NoteJackServer(TJackServerSeen Seen)
{
    gSeen.store(Seen);
}

TJackServerSeen LastJackServerSeen()
{
    return gSeen.load();
}
