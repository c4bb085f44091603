// Plain PCM layout conversions: wave-format records, decoded blocks into the system's
// sample stream, sample saturation, and the ASIO driver sample types. Nothing here
// allocates or keeps state between calls.
#pragma once

#include <cstdint>

// The Windows WAVEFORMATEX record, field by field (never written to a file as a struct).
struct TWaveFormatEx {
    uint16_t wFormatTag = 0;      // 1 = PCM
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// Note the argument order: bits before channels.
void WaveFormatInit(TWaveFormatEx &Format, uint16_t Bits, uint16_t Channels, uint32_t Rate);
