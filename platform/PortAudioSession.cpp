#include "platform/PortAudioSession.h"

#include "platform/DeviceLibraries.h"

TPortAudioSession::TPortAudioSession() : pa_(PortAudioLibrary()), held_(pa_ && pa_->Pa_Initialize() == paNoError) {}

TPortAudioSession::~TPortAudioSession()
{
    if (held_)
        pa_->Pa_Terminate();
}
