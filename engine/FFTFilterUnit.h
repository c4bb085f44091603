// The equalizer's filter engine: a linear-phase FIR filter designed by frequency
// sampling (per-bin gains, Hann window, 257 taps for N = 512) and applied by fast
// convolution, overlap-add, two half-blocks of one channel per complex FFT pair.
//
// Threading: one thread (the output thread) designs and filters, one after the other,
// so a redesign never meets a half-filtered block; no lock is needed or taken (the
// owner builds the engine before that thread first uses it).
#pragma once

#include "engine/AllocateUnit.h"
#include "engine/FFTUnit.h"
#include "media/QORdsp_resampling.h"

#include <cstdint>

class TFFTFilterEngine {
public:
    enum : int32_t { WindowRectangle = 0, WindowHamming = 1, WindowHann = 2 };

    // Length is rounded down to a power of two and capped at 1024; Capacity is the
    // size of each queue in samples.
    TFFTFilterEngine(const TWaveFormatEx &Format, int32_t Length, int32_t Capacity);
    TFFTFilterEngine(const TFFTFilterEngine &) = delete;
    TFFTFilterEngine &operator=(const TFFTFilterEngine &) = delete;

    void SetWindow(int32_t Type);
    // Gain in dB for the bins of LowHz .. HighHz (rounded to nearest bins), then redesign.
    void SetBandHz(float LowHz, float HighHz, float GainDb);
    void SetBandBins(int32_t FirstBin, int32_t LastBin, float GainDb);

    // Filters Bytes of 16-bit interleaved audio in place, delayed by one block plus the
    // kernel's centre (N + N/4 frames) whatever the call sizes. True when a sample was clipped. Calls
    // larger than the queues run in pieces. Runs on the audio thread.
    //
    // A new response (a band or the window changed) is not left to the next block: the
    // output already queued was filtered with the old one and would keep a kill from being
    // heard for up to N frames. Filter re-filters the queued output from the blocks' kept
    // input with the new response and fades from the old samples to the new ones over
    // FadeFrames frames from the first frame it gives out. From the fade's end on, the
    // output is exactly what an engine that had the new response from the start gives.
    // When fewer than FadeFrames frames are queued, the switch waits for the next block (in
    // the same call unless the call takes less than what is queued). So a change is
    // complete within 2 * FadeFrames - 1 frames of output after the call that sees it starts.
    bool Filter(int16_t *Buffer, int32_t Bytes);

    // 64 frames (1.5 ms): long enough that swapping a kill in makes no click, short
    // enough that waiting plus fading stays within the mixer's 147-frame gain ramp.
    static constexpr int32_t FadeFrames = 64;

    int32_t N() const { return FN; }
    int32_t FormatKind() const { return FFormatKind; }
    // The designed response, N complex values (scaled by 1/N), for tests and benchmarks.
    const float *ResponseRe() const { return FResponseRe.Data(); }
    const float *ResponseIm() const { return FResponseIm.Data(); }
    // The per-bin factors, M + 1 values.
    const float *BinGains() const { return FGain.Data(); }

    // A block of one channel whose N input samples are all zero skips the transforms:
    // they would give exact zeros, so the block's output is the overlap tail left by the
    // blocks before it (then silence) and the tail becomes zero, exactly as the full
    // convolution gives. A paused deck feeds the equalizer silence all the time. Tests
    // turn it off to compare; SkippedBlocks counts the blocks that took it.
    bool SkipSilentBlocks = true;
    int64_t SkippedBlocks() const { return FSkippedBlocks; }

private:
    void Design();
    bool FilterPiece(int16_t *Buffer, int32_t Bytes);
    bool Convolve(int32_t Channel, const int16_t *In, int16_t *Out, int32_t Stride);
    bool FlushTail(int32_t Channel, int16_t *Out, int32_t Stride);
    void UseNewResponse();
    bool RefilterQueue();
    int16_t *HistoryOf(int64_t Block) const;

    int32_t FFormatKind;
    int32_t FRate;
    int32_t FChannels;
    int32_t FN;
    int32_t FM;
    int32_t FLog2N;
    TFFTTables FTables;
    int32_t FCapacity; // samples in each queue
    TFixedArray<int16_t> FInQueue;
    TFixedArray<int16_t> FOutQueue;
    int32_t FInFill = 0;  // bytes
    int32_t FOutFill = 0; // bytes
    int32_t FWindow = WindowHann;
    TFixedArray<float> FTail; // per channel, M values
    TFixedArray<float> FGain; // bins 0..M
    TFixedArray<float> FResponseRe, FResponseIm;
    // The response again in bit-reversed order, scaled by 1/N, as the convolution uses it;
    // the newest design waits in FNext until the queued output is re-filtered with it.
    TFixedArray<float> FScrambledRe, FScrambledIm;
    TFixedArray<float> FNextRe, FNextIm;
    bool FNewResponse = false;
    // The input of the last three blocks (interleaved, block b in slot b mod 3; zero before
    // the first block, as the stream before its start): the queued output comes from the
    // last two, and the one before them leaves the tail the older of the two starts with.
    TFixedArray<int16_t> FHistory;
    int64_t FBlocksDone = 0;
    TFixedArray<int16_t> FRefiltered; // two blocks of output, re-filtered
    TFixedArray<float> FFade;         // FadeFrames weights of the new samples, rising
    TFixedArray<float> FWorkRe, FWorkIm;
    int64_t FSkippedBlocks = 0;
};
