// The DirectSound stand-in's way to a PortAudio device in tests: PortAudio's JACK
// host (on a test's own JACK server), and a looping 16-bit stereo buffer on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DirectSound.h"

namespace zorvex::test {

// The first device whose description names JACK, if PortAudio lists one.
inline std::optional<TGuid> FindPortAudioJackDevice()
{
    std::optional<TGuid> found;
    DirectSoundEnumerateA(
        [](const TGuid *guid, const char *description, const char *, void *context) {
            auto *f = static_cast<std::optional<TGuid> *>(context);
            if (guid && !*f && std::string(description).find("JACK") != std::string::npos)
                *f = *guid;
            return true;
        },
        &found);
    return found;
}

// A secondary buffer of the given size in 44.1 kHz 16-bit stereo; null when refused.
inline IDirectSoundBuffer *MakeStereoBuffer(IDirectSound *ds, uint32_t bytes)
{
    TDSWaveFormat format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    TDSBufferDesc desc;
    desc.dwSize = 36;
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer *buffer = nullptr;
    return ds->CreateSoundBuffer(&desc, &buffer, nullptr) == DS_OK ? buffer : nullptr;
}

} // namespace zorvex::test
