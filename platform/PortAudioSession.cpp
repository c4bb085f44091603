#include "platform/PortAudioSession.h"

#include "platform/DeviceLibraries.h"
#include "platform/JackServer.h"

namespace {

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

TPortAudioSession::TPortAudioSession() : pa_(PortAudioLibrary()), held_(pa_ && pa_->Pa_Initialize() == paNoError)
{
    if (held_)
        NoteJackServer(JackServerSeenBy(*pa_));
}

TPortAudioSession::~TPortAudioSession()
{
    if (held_)
        pa_->Pa_Terminate();
}
