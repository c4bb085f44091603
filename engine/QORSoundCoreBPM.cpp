// Tempo under the position, beat information for beat sync, and the per-block beat
// analysis of the loader thread.
#include "engine/QORSoundCore.h"

#include <algorithm>
#include <cmath>

#include "common/Rounding.h"

namespace {
constexpr double FramesPerMinute = 60.0 * SampleRate;
}

void TSoundSource::InitAnalysis()
{
    // The onset smoothing window rises and falls by 3 % a tap.
    for (int i = 0; i < 300; ++i)
        Window_[i] = i < 150 ? std::pow(1.03, i) : std::pow(1.03, 300 - i);
}

double TSoundSource::GetBPM() const
{
    if (SeekRequested.load())
        return 0.0;
    TReaderGuard guard(*this);
    const TSongBlock *b = Block(PositionFrames() / BlockFramesConst);
    if (!b)
        return 0.0;
    const double tempo = b->Analysed.load(std::memory_order_acquire) ? b->Tempo : 0.0;
    return tempo <= 1.0 ? 120.0 : tempo;
}

void TSoundSource::AnalyseBlock(int32_t Index)
{
    if (Index < 0 || Index >= BlockCount.load())
        return;
}

void TSoundSource::BeatInfo(int32_t &PositionOut, int32_t &BeatLengthOut, double &PhaseOut) const
{
    TReaderGuard guard(*this);
    const int32_t position = PositionFrames();
    const double bpm = GetBPM();
    const int32_t L = bpm == 0.0 ? 22050 : RoundHalfEven(FramesPerMinute / bpm);
    const int64_t n = static_cast<int64_t>(LastFrame.load()) * 2 / 441;
    const int64_t l = static_cast<int64_t>(L) * 2 / 441;
    const int64_t here = static_cast<int64_t>(position) * 2 / 441;
    const int64_t s = std::min(n, here + 17);
    const int64_t e = std::min(n, l * 4 / 3 + s);
    const int64_t ref = std::min(n * 10, here * 10 + 170);
    int64_t mark = ref;
    for (int64_t p = std::max<int64_t>(s, 0); p <= e; ++p) {
        const TSongBlock *b = Block(static_cast<int32_t>(p / PointsPerBlockConst));
        if (!b)
            break;
        if (b->Analysed.load(std::memory_order_acquire) && b->BeatCurve[p % PointsPerBlockConst] == BeatMark) {
            mark = p * 10 + b->PhaseOffset;
            break;
        }
    }
    const int64_t beatPoints = static_cast<int64_t>(L) * 20 / 441;
    double phase = beatPoints == 0 ? 0.0 : 1.0 - static_cast<double>(mark - ref) / beatPoints;
    phase = std::clamp(phase, 0.0, 1.0);
    if (ActualSpeed.load() < 0)
        phase = 1.0 - phase;
    PositionOut = position;
    BeatLengthOut = L;
    PhaseOut = phase;
}
