// The MPEG audio decoder core: frame headers, Layers I, II and III of MPEG-1, MPEG-2
// and MPEG-2.5, and the polyphase synthesis into 16-bit PCM.
//
// The core is a single-stream engine: its decoding state is one process-wide object,
// set up by InitDecoder and advanced by DecodeFrame. Callers keep it to one stream at
// a time (the MP3 front end does so under the decoder lock) and call InitDecoder again
// after every seek.
#pragma once

#include <cstdint>

// The 13 fields of a frame header, as read from its 4 bytes b0..b3.
struct TMpegHeader {
    int32_t sync = 0;            // 1: 12-bit sync 0xFFF; 2: 11-bit sync 0xFFE and a 0 bit (MPEG-2.5)
    int32_t id = 0;              // 1 = MPEG-1, 0 = MPEG-2 or MPEG-2.5
    int32_t layer = 0;           // layer code: 3 = Layer I, 2 = Layer II, 1 = Layer III
    int32_t protection = 0;      // 0 = a 16-bit CRC follows the header
    int32_t bitRateIndex = 0;
    int32_t sampleRateIndex = 0;
    int32_t padding = 0;
    int32_t privateBit = 0;
    int32_t mode = 0;            // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int32_t modeExtension = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t emphasis = 0;
};

// The output format of the last successful InitDecoder.
struct TDecoderInfo {
    int32_t channels = 0;
    int32_t samplesPerFrame = 0; // all channels together
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t frameBytes = 0;      // without the padding slot
    int32_t type = 0;
};

struct TDecodeResult {
    int32_t inputBytes = 0;
    int32_t outputBytes = 0;
};

// The front end's test of a frame header: sync, no reserved version, layer, bit-rate
// (free format is refused too), sample-rate or emphasis value.
inline bool IsValidMpegHeader(const uint8_t *b)
{
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
           (b[2] >> 4) != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3 && (b[3] & 3) != 2;
}

// Fills the header from the bytes and answers the frame size in bytes without the
// padding slot; 0 without a sync, with a reserved layer or sample rate (whose table
// value would make the size negative), or when a free-format size cannot be measured
// in the available bytes (a negative count means none are available).
int32_t ParseFrameHeader(const uint8_t *bytes, int32_t available, TMpegHeader &header);

// Searches the buffer for a sync; answers the frame size of the header found (0 for
// none), its bit rate in bits per second and the count of bytes before it.
int32_t FindFrameHeader(const uint8_t *buffer, int32_t count, TMpegHeader &header, int32_t &bitRate,
                        int32_t &skipped);

// Sets the core up for the stream of this header: 1 on success, 0 when the layer,
// the codes or the header's combination are not supported. Reduction must be 0,
// conversion 0 (stream channels), 1 (mono mix), 2 (left) or 3 (right); the frequency
// limit is in Hz (at least 1000). The transform code is accepted and not used.
int32_t InitDecoder(const TMpegHeader &header, int32_t frameBytes, int32_t reduction, int32_t transform,
                    int32_t conversion, int32_t frequencyLimit);

// Decodes the frame that starts at frame (available bytes from there; reads never go
// past them) into interleaved 16-bit PCM (room for samplesPerFrame samples).
// Answers (0, 0) when the frame was not decodable. A frame may be mono or stereo
// whatever the stream's first frame was: the output keeps InitDecoder's channels (a
// mono frame sounds on both, a stereo frame of a mono stream is mixed).
TDecodeResult DecodeFrame(const uint8_t *frame, int32_t available, int16_t *pcm);

void GetDecoderInfo(TDecoderInfo &info);

// Counts the calls of InitDecoder. A caller that finds the count unchanged since its
// own InitDecoder knows that the core still holds its stream's state, so it may go on
// decoding from where it stopped.
uint32_t DecoderGeneration();

// Chooses one routine per processor-variant slot. The feature word's 3DNow! and x87
// variants have no counterpart on the processors this runs on; the slots take SSE2
// routines, or AVX2 ones where the processor has AVX2 and FMA (a check of its own, as
// the word has no bit for them). Every variant gives the scalar routines' bits.
void SetDecoderCpuFlags(uint32_t features);
// The feature word last given to SetDecoderCpuFlags, after its own adjustment.
uint32_t DecoderCpuFlags();
