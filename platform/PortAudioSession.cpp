#include "platform/PortAudioSession.h"

#include <portaudio.h>

TPortAudioSession::TPortAudioSession() : held_(Pa_Initialize() == paNoError) {}

TPortAudioSession::~TPortAudioSession()
{
    if (held_)
        Pa_Terminate();
}
