#include "engine/FFTFilterUnit.h"

#include "common/Rounding.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t Log2Floor(int32_t v)
{
    int32_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

int32_t KindOf(const TWaveFormatEx &f)
{
    if (f.wFormatTag != 1)
        return -1;
    return (f.wBitsPerSample == 16 ? 1 : 0) | (f.nChannels == 2 ? 2 : 0);
}

int32_t BlockLog2(int32_t length)
{
    const int32_t l = length < 2 ? 2 : (length > 1024 ? 1024 : length);
    return Log2Floor(l);
}

// The program's rounding rule (nearest, halves to even) by the processor's own
// conversion in its default rounding mode: no library call per sample.
inline int16_t Saturate(float v, bool &clipped)
{
    if (!(v > -65536.0f && v < 65536.0f)) { // far out of range, or not a number
        clipped = true;
        return v > 0.0f ? 32767 : (v < 0.0f ? -32768 : 0);
    }
    const int32_t r = _mm_cvtss_si32(_mm_set_ss(v));
    if (r > 32767) {
        clipped = true;
        return 32767;
    }
    if (r < -32768) {
        clipped = true;
        return -32768;
    }
    return static_cast<int16_t>(r);
}

} // namespace

TFFTFilterEngine::TFFTFilterEngine(const TWaveFormatEx &Format, int32_t Length, int32_t Capacity)
    : FFormatKind(KindOf(Format)), FRate(static_cast<int32_t>(Format.nSamplesPerSec)),
      FChannels(Format.nChannels == 2 ? 2 : 1), FN(1 << BlockLog2(Length)), FM(FN / 2), FLog2N(BlockLog2(Length)),
      FCapacity(Capacity < FN * 4 ? FN * 4 : Capacity), FInQueue(static_cast<size_t>(FCapacity)),
      FOutQueue(static_cast<size_t>(FCapacity)),
      FTail(static_cast<size_t>(FM * 2)), FGain(static_cast<size_t>(FM + 1)), FResponseRe(static_cast<size_t>(FN)),
      FResponseIm(static_cast<size_t>(FN)), FScrambledRe(static_cast<size_t>(FN)),
      FScrambledIm(static_cast<size_t>(FN)), FNextRe(static_cast<size_t>(FN)), FNextIm(static_cast<size_t>(FN)),
      FHistory(static_cast<size_t>(3 * FN * FChannels)), FRefiltered(static_cast<size_t>(2 * FN * FChannels)),
      FFade(static_cast<size_t>(FadeFrames)), FWorkRe(static_cast<size_t>(FN)), FWorkIm(static_cast<size_t>(FN))
{
    FFTCreateTables(FTables, FLog2N);
    // One block of silence is queued from the start: the output then always holds a
    // block more than the caller takes, so the delay is constant and no call, whatever
    // its size, ever finds the queue short in mid-stream (which would drop a gap of
    // silence into the music).
    FOutFill = 2 * FChannels * FN;
    // Raised cosine, neither end included: the first faded frame already moves a little
    // and the last is not yet the new sample, so the fade has no step at either end.
    for (int32_t i = 0; i < FadeFrames; ++i)
        FFade[i] = static_cast<float>(0.5 - 0.5 * std::cos(kPi * (i + 1) / (FadeFrames + 1)));
    const float unity = static_cast<float>(std::pow(10.0, 6.0 / 20.0));
    for (int32_t j = 0; j <= FM; ++j)
        FGain[j] = unity;
    Design();
}

void TFFTFilterEngine::SetWindow(int32_t Type)
{
    FWindow = Type;
    Design();
}

void TFFTFilterEngine::SetBandHz(float LowHz, float HighHz, float GainDb)
{
    const int32_t nyquist = FRate / 2;
    if (LowHz >= nyquist)
        LowHz = static_cast<float>(nyquist - 1);
    if (HighHz > nyquist)
        HighHz = static_cast<float>(nyquist);
    if (LowHz > HighHz)
        std::swap(LowHz, HighHz);
    if (LowHz == HighHz)
        HighHz += 1.0f;
    const double width = static_cast<double>(FRate) / FN;
    SetBandBins(RoundHalfEven(LowHz / width), RoundHalfEven(HighHz / width), GainDb);
}

void TFFTFilterEngine::SetBandBins(int32_t FirstBin, int32_t LastBin, float GainDb)
{
    // +6 dB: taking the real part of the one-sided response halves it again.
    const float factor = static_cast<float>(std::pow(10.0, (static_cast<double>(GainDb) + 6.0) / 20.0));
    for (int32_t j = FirstBin < 0 ? 0 : FirstBin; j <= LastBin && j <= FM; ++j)
        FGain[j] = factor;
    Design();
}

// Frequency sampling: the one-sided response, delayed by N/4 samples, transformed to
// taps; the real part windowed over M + 1 taps (symmetric about tap N/4, so linear
// phase); then the taps' spectrum becomes the response the convolution multiplies by.
void TFFTFilterEngine::Design()
{
    float *re = FWorkRe.Data(), *im = FWorkIm.Data();
    for (int32_t j = 0; j < FN; ++j) {
        if (j > FM) {
            re[j] = im[j] = 0.0f;
            continue;
        }
        float a = FGain[j];
        if (j == 0 || j == FM)
            a *= 0.5f;
        // A delay of N/4: the rotation by j quarter turns.
        static const float quarterCos[4] = {1.0f, 0.0f, -1.0f, 0.0f};
        static const float quarterSin[4] = {0.0f, 1.0f, 0.0f, -1.0f};
        re[j] = a * quarterCos[j & 3];
        im[j] = a * quarterSin[j & 3];
    }
    FFTTransform(FTables, re, im, 1);
    for (int32_t k = 0; k < FN; ++k) {
        double w = 1.0;
        switch (FWindow) {
        case WindowHann:
            w = 0.5 - 0.5 * std::cos(2.0 * kPi * k / FM);
            break;
        case WindowHamming:
            w = 0.54 - 0.46 * std::cos(2.0 * kPi * k / FM);
            break;
        default:
            break;
        }
        re[k] = k <= FM ? static_cast<float>(w * re[k]) : 0.0f;
        im[k] = 0.0f;
    }
    FFTTransform(FTables, re, im, -2);
    std::memcpy(FResponseRe.Data(), re, sizeof(float) * static_cast<size_t>(FN));
    std::memcpy(FResponseIm.Data(), im, sizeof(float) * static_cast<size_t>(FN));
    const int32_t *rev = FTables.BitReverse->Data();
    const float invN = FTables.InvN;
    for (int32_t i = 0; i < FN; ++i) {
        FNextRe[i] = re[rev[i]] * invN;
        FNextIm[i] = im[rev[i]] * invN;
    }
    // Before the first block nothing was filtered yet (the queue holds its silence, the
    // tails are zero): the new response simply takes over.
    if (FBlocksDone == 0)
        UseNewResponse();
    else
        FNewResponse = true;
}

void TFFTFilterEngine::UseNewResponse()
{
    std::memcpy(FScrambledRe.Data(), FNextRe.Data(), sizeof(float) * static_cast<size_t>(FN));
    std::memcpy(FScrambledIm.Data(), FNextIm.Data(), sizeof(float) * static_cast<size_t>(FN));
    FNewResponse = false;
}

int16_t *TFFTFilterEngine::HistoryOf(int64_t Block) const
{
    const int64_t slot = ((Block % 3) + 3) % 3;
    return FHistory.Data() + static_cast<size_t>(slot) * FN * FChannels;
}

// Runs on the audio thread, once per new response. The queued output (the read point
// on) comes from the last one or two blocks. Those blocks are convolved again with the
// new response, after the block before them, whose convolution leaves the tail they
// start with; the tail after the last block is then the new response's too, so the
// blocks to come join on exactly. The queued samples fade into the new ones.
bool TFFTFilterEngine::RefilterQueue()
{
    UseNewResponse();
    // In samples: a caller may take half a frame, and the queue's end is always the last
    // block's end, so positions are counted back from there.
    const int32_t blockValues = FN * FChannels;
    const int32_t queued = FOutFill / 2;
    int32_t blocks = (queued + blockValues - 1) / blockValues;
    if (blocks > 2)
        blocks = 2; // never more than two are queued; older samples would stay as they are
    const int64_t skipped = FSkippedBlocks;
    bool clipped = false;
    for (int32_t j = 0; j <= blocks; ++j) {
        const int16_t *in = HistoryOf(FBlocksDone - 1 - blocks + j);
        // The first block only leaves its tail: its output is overwritten by the next.
        int16_t *out = FRefiltered.Data() + static_cast<size_t>(j == 0 ? 0 : j - 1) * blockValues;
        for (int32_t ch = 0; ch < FChannels; ++ch) {
            const bool c = Convolve(ch, in + ch, out + ch, FChannels);
            clipped = clipped || (j > 0 && c);
        }
    }
    FSkippedBlocks = skipped; // a count of the stream's blocks, not of this work

    // Queue sample s holds what FRefiltered holds at s - startsAt.
    const int32_t startsAt = queued - blocks * blockValues;
    const int32_t from = startsAt > 0 ? startsAt : 0;
    const int32_t firstFrame = (from - startsAt) / FChannels;
    int16_t *queue = FOutQueue.Data();
    const int16_t *fresh = FRefiltered.Data();
    bool unused = false;
    for (int32_t s = from; s < queued; ++s) {
        const int32_t r = s - startsAt;
        const int32_t i = r / FChannels - firstFrame; // frames into the fade
        if (i < FadeFrames)
            queue[s] = Saturate(static_cast<float>(queue[s]) + static_cast<float>(fresh[r] - queue[s]) * FFade[i],
                                unused);
        else
            queue[s] = fresh[r];
    }
    return clipped;
}

// Runs on the audio thread. A silent block: what the transforms of zeros would give
// (exact zeros), so the output is the tail rounded, then silence, and the tail is
// spent. Rounding the tail alone is what Convolve does with a zero block's first half.
bool TFFTFilterEngine::FlushTail(int32_t Channel, int16_t *Out, int32_t Stride)
{
    float *tail = FTail.Data() + static_cast<size_t>(Channel) * FM;
    bool clipped = false;
    // A tail already spent (a long silence) rounds to zeros: only the zeros are written.
    uint32_t bits = 0;
    for (int32_t i = 0; i < FM; ++i) {
        uint32_t b;
        std::memcpy(&b, &tail[i], sizeof b);
        bits |= b;
    }
    if (bits == 0) {
        for (int32_t i = 0; i < FN; ++i)
            Out[static_cast<size_t>(i) * Stride] = 0;
    } else {
        for (int32_t i = 0; i < FM; ++i) {
            Out[static_cast<size_t>(i) * Stride] = Saturate(tail[i], clipped);
            Out[static_cast<size_t>(FM + i) * Stride] = 0;
            tail[i] = 0.0f;
        }
    }
    ++FSkippedBlocks;
    return clipped;
}

// Runs on the audio thread. In holds N samples of one channel,
// Stride apart; Out takes the N results at the same stride.
bool TFFTFilterEngine::Convolve(int32_t Channel, const int16_t *In, int16_t *Out, int32_t Stride)
{
    if (SkipSilentBlocks) {
        int32_t any = 0;
        for (int32_t i = 0; i < FN; ++i)
            any |= In[static_cast<size_t>(i) * Stride];
        if (any == 0)
            return FlushTail(Channel, Out, Stride);
    }
    float *re = FWorkRe.Data(), *im = FWorkIm.Data();
    float *tail = FTail.Data() + static_cast<size_t>(Channel) * FM;
    for (int32_t i = 0; i < FM; ++i) {
        re[i] = In[static_cast<size_t>(i) * Stride];
        im[i] = In[static_cast<size_t>(FM + i) * Stride];
        re[FM + i] = 0.0f;
        im[FM + i] = 0.0f;
    }
    FFTForwardScrambled(FTables, re, im);
    FFTComplexMultiply(re, im, FScrambledRe.Data(), FScrambledIm.Data(), FN);
    FFTInverseScrambled(FTables, re, im);
    bool clipped = false;
    for (int32_t i = 0; i < FM; ++i) {
        Out[static_cast<size_t>(i) * Stride] = Saturate(re[i] + tail[i], clipped);
        Out[static_cast<size_t>(FM + i) * Stride] = Saturate(re[FM + i] + im[i], clipped);
        tail[i] = im[FM + i];
    }
    return clipped;
}

bool TFFTFilterEngine::Filter(int16_t *Buffer, int32_t Bytes)
{
    if (!Buffer || Bytes <= 0 || (FFormatKind & 1) == 0)
        return false;
    // Keep each piece within the queues' room: what is left in them is less than one
    // block, so half a queue always fits.
    const int32_t frameBytes = 2 * FChannels;
    const int32_t pieceMax = (FCapacity / 2) * 2 / frameBytes * frameBytes;
    bool clipped = false;
    while (Bytes > 0) {
        const int32_t piece = Bytes < pieceMax ? Bytes : pieceMax;
        clipped = FilterPiece(Buffer, piece) || clipped;
        Buffer += piece / 2;
        Bytes -= piece;
    }
    return clipped;
}

bool TFFTFilterEngine::FilterPiece(int16_t *Buffer, int32_t Bytes)
{
    Bytes &= ~1; // whole samples only
    int16_t *in = FInQueue.Data();
    int16_t *out = FOutQueue.Data();
    std::memcpy(reinterpret_cast<uint8_t *>(in) + FInFill, Buffer, static_cast<size_t>(Bytes));
    FInFill += Bytes;

    const int32_t frameBytes = 2 * FChannels;
    const int32_t blockBytes = frameBytes * FN;
    const int32_t blocks = (FInFill / frameBytes) / FN;
    bool clipped = false;
    // A new response: now, when enough is queued to fade over; else right after the next
    // block, which this call filters unless it takes less than what is queued.
    if (FNewResponse && FOutFill >= frameBytes * FadeFrames)
        clipped = RefilterQueue();
    for (int32_t b = 0; b < blocks; ++b) {
        const int16_t *block = in + static_cast<size_t>(b) * FN * FChannels;
        int16_t *outAt = out + FOutFill / 2;
        for (int32_t ch = 0; ch < FChannels; ++ch)
            clipped = Convolve(ch, block + ch, outAt + ch, FChannels) || clipped;
        std::memcpy(HistoryOf(FBlocksDone), block, static_cast<size_t>(blockBytes));
        ++FBlocksDone;
        FOutFill += blockBytes;
        if (FNewResponse)
            clipped = RefilterQueue() || clipped;
    }
    const int32_t consumed = blockBytes * blocks;
    FInFill -= consumed;
    std::memmove(in, reinterpret_cast<uint8_t *>(in) + consumed, static_cast<size_t>(FInFill));

    const int32_t take = Bytes < FOutFill ? Bytes : FOutFill;
    std::memset(Buffer, 0, static_cast<size_t>(Bytes - take));
    std::memcpy(reinterpret_cast<uint8_t *>(Buffer) + (Bytes - take), out, static_cast<size_t>(take));
    FOutFill -= take;
    std::memmove(out, reinterpret_cast<uint8_t *>(out) + take, static_cast<size_t>(FOutFill));
    return clipped;
}
