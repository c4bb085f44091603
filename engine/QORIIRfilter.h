// The cut-off filter: a 6-pole Chebyshev recursive filter (0.5 % pass-band ripple),
// low-pass or high-pass, for 44100 Hz audio. Each deck has one on its stereo audio
// (made by QORIIRfilterInit), and the BPM detection runs two more over its envelope.
//
// Threading: SetFilter runs on the user-interface thread and only publishes the new
// setting (atomics); Process and ProcessBlock run on one audio thread, which redesigns
// the filter at its next block. A change keeps the histories, so a sweep of the knob
// stays continuous; switching off clears them, so switching on starts from rest.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

class TIIRFilter {
public:
    // The most frames (Process) or samples (ProcessBlock) filtered in one pass; Process
    // takes longer calls in passes of this size.
    static constexpr int32_t MaxBlock = 8820;

    TIIRFilter();
    TIIRFilter(const TIIRFilter &) = delete;
    TIIRFilter &operator=(const TIIRFilter &) = delete;

    // Low-pass when LowPass, else high-pass, at CutOffHz; a cut-off of -1 switches the
    // filter off. Any thread; takes effect at the next block.
    void SetFilter(bool LowPass, float CutOffHz);
    float CutOff() const { return Setting().cutOff; }
    bool IsLowPass() const { return Setting().mode == 0.0f; }

    // Filters 16-bit stereo frames in place (Bytes div 4 frames). A block whose left
    // samples are all equal (silence) is left as it is. Runs on the audio thread.
    void Process(int16_t *Buffer, int32_t Bytes);
    // Filters exactly MaxBlock mono samples in place through the left channel's stages.
    // Runs on the deck's loader thread (BPM detection).
    void ProcessBlock(int16_t *Buffer);
    // The same as First.ProcessBlock(Buffer) then Second.ProcessBlock(Buffer), to the
    // bit, in about the time of one of them. Runs on the deck's loader thread.
    static void ProcessBlockPair(TIIRFilter &First, TIIRFilter &Second, int16_t *Buffer);

private:
    struct TSetting {
        float cutOff; // Hz; -1 off
        float mode;   // 0 low-pass, 1 high-pass
    };
    enum { cA0, cA1, cA2, cB1, cB2 };

    void Design(const TSetting &s);
    void ClearHistories();
    // One channel of one filter over its samples, stride apart.
    struct TLane {
        TIIRFilter *Filter;
        int Channel;
        int16_t *Samples;
    };

    // The kernels run on the audio thread (Process) and the loader thread (the blocks).
    // Pre: a design is current. Filters n samples of channel ch in place, stride apart;
    // the histories carry on as they end (SettleHistories closes a block).
    void RunStages(int ch, int16_t *samples, int32_t stride, int32_t n);
    // RunStages over two lanes at once (their filters' designs current); true when an
    // output of lane A differs from AFirst.
    static bool RunStagesPaired(const TLane &A, const TLane &B, int32_t stride, int32_t n, int16_t AFirst);
    void SettleHistories(int ch);
    // true when the caller should pass the audio through unchanged.
    bool PrepareBlock();

    float FCoefficients[3][5] = {};
    std::atomic<bool> FDirty{true};
    // Both values travel together as one 64-bit word (a struct in std::atomic makes
    // clang call the out-of-line atomic routines even where the word is lock-free).
    static uint64_t Pack(const TSetting &s) { return std::bit_cast<uint64_t>(s); }
    static TSetting Unpack(uint64_t w) { return std::bit_cast<TSetting>(w); }
    TSetting Setting() const { return Unpack(FSetting.load(std::memory_order_relaxed)); }
    std::atomic<uint64_t> FSetting{Pack(TSetting{19000.0f, 0.0f})};
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread reads the setting");
    bool FOff = false; // the audio thread's view of the setting
    float FInHistory[2][3][2] = {};  // [channel][stage][x(n-1), x(n-2)]
    float FOutHistory[2][3][2] = {}; // [channel][stage][y(n-1), y(n-2)]
};

// The deck filters, alive from QORIIRfilterInit to QORIIRfilterDone.
extern TIIRFilter *IIRFilterA;
extern TIIRFilter *IIRFilterB;
void QORIIRfilterInit();
void QORIIRfilterDone();
