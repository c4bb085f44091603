// Plain PCM layout conversions: wave-format records, decoded blocks into the system's
// sample stream, sample saturation, and the ASIO driver sample types. Nothing here
// allocates or keeps state between calls.
#pragma once

#include <cmath>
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

// True for the layouts ConvertPCM takes as a source: PCM of 1 or 2 channels, 8 or 16
// bits, 1 to 48000 Hz. Anything else would divide by zero or overrun the scratch area.
bool IsConvertibleFormat(const TWaveFormatEx &Format);

// Which destination frame the sample-rate step fills from which source frame. The
// step drops or repeats whole frames with an integer accumulator that starts half a
// frame in; these are its closed forms, so a stream converted piece by piece from any
// frame equals the stream converted in one go.
// The source frame that destination frame DstFrame is taken from.
int64_t ConvertSourceFrameOf(int64_t DstFrame, uint32_t SrcRate, uint32_t DstRate);
// How many destination frames SrcFrames source frames give.
int64_t ConvertDestFrames(int64_t SrcFrames, uint32_t SrcRate, uint32_t DstRate);

// Converts SrcBytes bytes of PCM at Src into Dst, as the start of a stream; answers
// the bytes written, never more than DstCapacity (whole frames only). Refuses (0)
// source layouts outside IsConvertibleFormat and destinations that are not 16-bit
// with at least as many channels as the source.
int32_t ConvertPCM(const TWaveFormatEx &DstFormat, void *Dst, int32_t DstCapacity,
                   const TWaveFormatEx &SrcFormat, const void *Src, int32_t SrcBytes);

// The same conversion for a piece in the middle of a stream: Src holds the stream's
// source frames from SrcFirstFrame on, and Dst receives destination frames from
// DstFirstFrame on, for as long as their source frames lie inside Src and Dst has room.
int32_t ConvertPCMAt(const TWaveFormatEx &DstFormat, void *Dst, int32_t DstCapacity,
                     const TWaveFormatEx &SrcFormat, const void *Src, int32_t SrcBytes,
                     int64_t SrcFirstFrame, int64_t DstFirstFrame);

// X rounded half to even and saturated to a 16-bit sample. Runs on the audio thread.
inline int32_t ClampToInt16(double X) noexcept
{
    if (!(X == X))
        return 0;
    if (X >= 32767.0)
        return 32767;
    if (X <= -32768.0)
        return -32768;
    return static_cast<int32_t>(std::nearbyint(X));
}

// ASIO driver sample-type codes (the driver interface's numbering; 148 is our own
// 8-bit unsigned type).
enum : int32_t {
    AsioInt16MSB = 0,
    AsioInt24MSB = 1,
    AsioInt32MSB = 2,
    AsioFloat32MSB = 3,
    AsioFloat64MSB = 4,
    AsioInt32MSB16 = 8,
    AsioInt32MSB18 = 9,
    AsioInt32MSB20 = 10,
    AsioInt32MSB24 = 11,
    AsioInt16LSB = 16,
    AsioInt24LSB = 17,
    AsioInt32LSB = 18,
    AsioFloat32LSB = 19,
    AsioFloat64LSB = 20,
    AsioInt32LSB16 = 24,
    AsioInt32LSB18 = 25,
    AsioInt32LSB20 = 26,
    AsioInt32LSB24 = 27,
    AsioByte = 128,
    AsioUInt8 = 148,
};

// Bytes one sample of the type takes; 0 for an unknown code.
int32_t AsioSampleBytes(int32_t Code) noexcept;

// Three bytes as a left-justified 32-bit value (low byte 0), and back (top three bytes).
int32_t Unpack24LE(const uint8_t *P) noexcept;
int32_t Unpack24BE(const uint8_t *P) noexcept;
void Pack24LE(uint8_t *P, int32_t Value) noexcept;
void Pack24BE(uint8_t *P, int32_t Value) noexcept;

// Converts one channel of SrcCount samples into DstCount samples of another type and
// rate (linear interpolation between neighbours when the rates differ); answers the
// count of samples the caller may take as produced. Never reads past SrcCount samples
// nor writes past DstCount. Runs on the audio thread.
int32_t ConvertToAsioFormat(const void *Src, int32_t SrcType, int32_t SrcRate, int32_t SrcCount,
                            void *Dst, int32_t DstType, int32_t DstRate, int32_t DstCount) noexcept;
