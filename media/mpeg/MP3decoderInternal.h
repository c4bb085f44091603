// What the units of the decoder core share: the process-wide decoding state, the bit
// reader and the entry points of each layer. Not for use outside media/mpeg.
#pragma once

#include <cstdint>
#include <cstring>

#include "media/mpeg/MP3decoder.h"

namespace mpeg {

// Reads most significant bit first from a buffer that the owner pads with at least
// kReadPadding zero bytes behind every byte the reader may be asked about, so that a
// peek never needs a bounds test; the owner bounds the position instead.
constexpr int kReadPadding = 64;

struct TBitReader {
    const uint8_t *data = nullptr;
    int32_t pos = 0; // bits from data

    // The next 32 bits at pos, of which at least 25 are valid.
    uint32_t Peek32() const
    {
        const uint8_t *p = data + (pos >> 3);
        const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        return v << (pos & 7);
    }
    // n = 0..24
    uint32_t Get(int n)
    {
        if (n == 0)
            return 0;
        const uint32_t v = Peek32() >> (32 - n);
        pos += n;
        return v;
    }
    uint32_t Get1() { return Get(1); }
};

// Decoded Huffman lookup: an entry is a leaf (x, y and the bits it used) or, for codes
// longer than the table's first-level width, the offset and width of a sub-table.
struct THuffmanLookup {
    const uint32_t *entries = nullptr;
    int rootBits = 0;
    int linbits = 0;
    bool empty = true; // table 0 (and the unused 4 and 14): every value is 0, no bits
};
constexpr uint32_t kHuffSub = 0x80000000u;

// Routine slots of the processor variants.
using TImdctLongFn = void (*)(const float *in, float *out36);
using TImdctShortFn = void (*)(const float *in, float *out12);
using TAliasFn = void (*)(float *spectrum, int boundaries);
using TWindowFn = void (*)(const float *vring, int newest, int16_t *pcm, int stride);
// The 32-point transform of count (at most kMaxDctBatch) time slots, inStride floats
// apart, into out[slot][0..31].
constexpr int kMaxDctBatch = 8;
using TDct32BatchFn = void (*)(const float *in, int inStride, int count, float (*out)[36]);
using TDequantFn = void (*)(const int32_t *values, float *out, int count, float factor);
using THybridFn = int (*)(int ch, float *spectrum, int nonZero, int blockType, bool mixed, float *hybrid);

struct TRoutines {
    TWindowFn windowMono = nullptr;
    TWindowFn windowDual = nullptr;
    TDct32BatchFn dct32Batch = nullptr; // the synthesis' 32-point transform
    int dctBatch = 1;                   // the time slots it takes best at once
    TDequantFn dequant = nullptr; // Layer III: sign(v) |v|^(4/3) x factor over a run
    THybridFn hybrid = nullptr;
    TImdctLongFn imdctLong = nullptr;
    TImdctShortFn imdctShort = nullptr;
    TAliasFn alias = nullptr;
};

// The process-wide decoding state.
struct TCoreState {
    // Set by InitDecoder.
    int layer = 0;          // 1, 2 or 3
    int version = 0;        // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int sampleRateIndex = 0;
    int streamChannels = 0; // 1 or 2: the current frame's (InitDecoder: the first frame's)
    int conversion = 0;     // 0 keep, 1 mix, 2 left, 3 right (a mono stream: 1, for its stereo frames)
    int outChannels = 0;
    int subbands = 32;      // sub-bands decoded
    int freeFrameBytes = 0; // frame size from InitDecoder, used by free-format frames
    TDecoderInfo info;
    bool ready = false;

    // Synthesis delay lines: 16 slots of 64 values per output channel.
    alignas(32) float vring[2][16][64];
    int vnewest[2] = {0, 0};

    // Layer III.
    alignas(16) uint8_t reservoir[8192 + kReadPadding];
    int reservoirWrite = 0;
    alignas(32) float overlap[2][32][18];
    int prevSubbands[2] = {0, 0};
    int lsfGranule = 0;
    const int16_t *longStart = nullptr;
    const int16_t *shortStart = nullptr;

    // A zero-padded copy of the frame being decoded: every read of side information,
    // Layer I and Layer II data stays inside it.
    alignas(16) uint8_t frame[8192 + kReadPadding];
    int frameDirty = 0; // bytes of frame that may be non-zero (the rest are zeros)
};

// The instruction sets of the routine slots. SetDecoderCpuFlags takes the widest the
// processor runs (SSE2 at least, which every x86-64 processor has); tests may force
// one to compare it with the plain scalar routines.
enum TRoutineLevel : int { kRoutinesScalar = 0, kRoutinesSse2 = 1, kRoutinesAvx2 = 2, kRoutinesAuto = -1 };
// Forces a level for every later SetDecoderCpuFlags and installs it now; kRoutinesAuto
// returns to the processor's choice. False when the processor cannot run that level.
bool ForceRoutineLevel(int level);
// The level installed in the slots.
int CurrentRoutineLevel();

extern TCoreState g;
extern TRoutines gRoutines;

// Tables built once per process.
void InitSynthesisTables();
void InitLayer3Tables();
void InitLayer12Tables();

// Per-stream set-up of each layer (after the common part of InitDecoder).
bool InitLayer12(const TMpegHeader &header);
void InitLayer3();

// Per-frame routines; frame points at g.frame.
TDecodeResult DecodeLayer1(const TMpegHeader &h, int frameBytes, int16_t *pcm);
TDecodeResult DecodeLayer2(const TMpegHeader &h, int frameBytes, int16_t *pcm);
TDecodeResult DecodeLayer3(const TMpegHeader &h, int frameBytes, int16_t *pcm);

// Synthesis of a run of time slots of sub-band samples laid out [slot][channel][32]
// (channels as the current frame has them) into the PCM output, after the conversion
// code. A mono frame of a stereo output sounds on both channels, each through its own
// synthesis history, as a stereo frame with equal channels would.
void SynthesizeSlots(const float *subbandSamples, int slots, int16_t *pcm);
// Synthesis of one output channel's time slots, each 32 sub-band samples, inStride
// floats apart.
void SynthesizeChannel(int outCh, const float *slots32, int slots, int16_t *pcm, int stride, int inStride = 32);
void ResetSynthesis();

// Reads the 4 header bytes into the record (no validity test).
void ReadHeaderFields(const uint8_t *b, TMpegHeader &h);
// Frame size without padding from a header's own fields; 0 for free format or a
// reserved value.
int32_t HeaderFrameBytes(const TMpegHeader &h);

} // namespace mpeg
