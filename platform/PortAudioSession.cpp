#include "platform/PortAudioSession.h"

#include "platform/DeviceLibraries.h"
#include "platform/JackServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A PortAudio call takes milliseconds; a thread that holds the calls for longer is stuck
// in a device.
constexpr auto CallsWait = std::chrono::milliseconds(2000);

// The right to call PortAudio: taken by one thread at a time (a flag under a plain
// mutex, so that the wait has its bound).
std::mutex gCallsGuard;
std::condition_variable gCallsFree;
bool gCallsTaken = false;
// Held with the right: our own count of initialisations, and whether PortAudio stays
// initialised when it falls to 0.
int gCount = 0;
bool gKept = false;

// What PortAudio's own JACK client found: its JACK host API is there only when it
// connected to a server.
TJackServerSeen JackServerSeenBy(const TPortAudioLibrary &Pa)
{
    for (PaHostApiIndex i = 0, n = Pa.Pa_GetHostApiCount(); i < n; ++i)
        if (const PaHostApiInfo *info = Pa.Pa_GetHostApiInfo(i); info && info->type == paJACK)
            return TJackServerSeen::Running;
    return Pa.HasJackHostApi ? TJackServerSeen::Absent : TJackServerSeen::Unknown;
}

} // namespace

TPortAudioLock::TPortAudioLock()
{
    std::unique_lock<std::mutex> lock(gCallsGuard);
    held_ = gCallsFree.wait_for(lock, CallsWait, [] { return !gCallsTaken; });
    if (held_)
        gCallsTaken = true;
}

TPortAudioLock::~TPortAudioLock()
{
    if (!held_)
        return;
    {
        std::lock_guard<std::mutex> lock(gCallsGuard);
        gCallsTaken = false;
    }
    gCallsFree.notify_one();
}

bool PortAudioInitialize(const TPortAudioLibrary &Pa)
{
    if (gCount == 0 && !gKept) {
        if (Pa.Pa_Initialize() != paNoError)
            return false;
        const TJackServerSeen seen = JackServerSeenBy(Pa);
        NoteJackServer(seen);
        gKept = seen == TJackServerSeen::Running;
    }
    ++gCount;
    return true;
}

void PortAudioTerminate(const TPortAudioLibrary &Pa)
{
    if (gCount > 0 && --gCount == 0 && !gKept)
        Pa.Pa_Terminate();
}

TPortAudioSession::TPortAudioSession() : pa_(PortAudioLibrary())
{
    TPortAudioLock lock;
    held_ = pa_ && lock.Held() && PortAudioInitialize(*pa_);
}

TPortAudioSession::~TPortAudioSession()
{
    if (!held_)
        return;
    TPortAudioLock lock;
    if (lock.Held())
        PortAudioTerminate(*pa_);
}
