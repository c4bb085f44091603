// The beat analysis's every output, pinned: work on its speed must leave each value
// exactly as the plain computation gives it. A digest covers each block's tempo, comb
// period, phase offset, beat curve and envelope, then the song's tempo and the
// histogram's top count.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;

namespace {

constexpr int32_t BF = BlockFramesConst;

class Digest {
public:
    void Add(const void *data, size_t bytes)
    {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash_ = (hash_ ^ p[i]) * 0x100000001b3ULL;
    }
    template <typename T> void Add(const T &value) { Add(&value, sizeof value); }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

uint64_t AnalysisDigest(const Pattern &pattern, bool slow, int32_t blocks)
{
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("d.wav", Drums(pattern, int64_t(blocks) * BF));
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    EXPECT_TRUE(deck.LoadFile("d.wav"));
    deck.LoaderStep(false);
    deck.SlowRange = slow ? 1 : 0;
    Digest d;
    for (int32_t b = 0; b < blocks; ++b) {
        deck.LoadBlock(b);
        deck.AnalyseBlock(b);
        const TSongBlock *blk = deck.BlockAt(b);
        EXPECT_TRUE(blk->Analysed.load());
        d.Add(blk->Tempo);
        d.Add(blk->CombPeriod);
        d.Add(blk->PhaseOffset);
        d.Add(blk->BeatCurve, sizeof blk->BeatCurve);
        d.Add(blk->Envelope, sizeof blk->Envelope);
    }
    d.Add(deck.SongBPM.load());
    d.Add(deck.HistogramMax.load());
    return d.Value();
}

} // namespace

TEST(BeatAnalysis, EveryOutputIsPinned)
{
    struct Case {
        const char *what;
        Pattern pattern;
        bool slow;
        uint64_t digest;
    };
    const Case cases[] = {
        {"house 128", {128.0}, false, 14372063926775746563ULL},
        {"noisy swing 126", {126.0, true, true, 0.16, true, 2500.0}, false, 15754770673183314467ULL},
        {"slow 90", {90.0}, true, 2853418947601478503ULL},
        // Too fast to trust: the beat curve comes from the onset function itself.
        {"fast 150", {150.0}, false, 1827495606610547463ULL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnalysisDigest(c.pattern, c.slow, 3), c.digest) << c.what;
}
