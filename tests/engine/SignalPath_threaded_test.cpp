// The whole signal path, end to end: a deck plays a generated song through its cut-off
// filter and equalizer, the mixer applies the volume and crossfader, and the master
// output's feeder writes it into the output's buffer, which the Null device plays. What
// it played is measured tone by tone and compared with levels worked out here from the
// settings alone (decibels add; a pass band passes, a stop band stops).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/QORDSoutput.h"
#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"
#include "engine/QORmixer.h"
#include "platform/MMTimer.h"
#include "tests/engine/DeckTestSupport.h"

using namespace zorvex::test;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Rate = 44100.0;

// The song: three tones of equal amplitude in both channels, in the equalizer's mid and
// high bands (well away from their edges) and above the cut-off.
struct TTone {
    double Hz;
    double Amplitude;
};
const TTone Tones[] = {{500.0, 4000.0}, {7000.0, 4000.0}, {16000.0, 4000.0}};

double SongSample(int64_t f)
{
    double v = 0.0;
    for (const auto &t : Tones)
        v += t.Amplitude * std::sin(2 * Pi * t.Hz * static_cast<double>(f) / Rate);
    return v;
}

// The amplitude of one frequency in a stretch of samples (one bin of a Fourier sum over
// whole periods of it).
double AmplitudeAt(const std::vector<double> &x, double hz)
{
    const double period = Rate / hz;
    const auto n = static_cast<size_t>(std::floor(static_cast<double>(x.size()) / period) * period);
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += x[i] * std::polar(1.0, -2 * Pi * hz * static_cast<double>(i) / Rate);
    return 2.0 * std::abs(sum) / static_cast<double>(n);
}

double Db(double factor) { return 20.0 * std::log10(factor); }

} // namespace

TEST(SignalPath, ADeckThroughFilterEqualizerMixerAndOutputSoundsAsItsSettingsSay)
{
    const TGuid device = GuidFromName("signal path device");
    std::vector<TDSTestDevice> devices = {{true, device, "Signal path", "sp.sys"}};
    DSoundSetTestDevices(&devices);
    DSoundSetManualClock(true);
    MMTimerSetManual(true);
    QORDSoutputInit();
    DSoundNullTakePlayed(device);

    // The deck and its chain.
    SetSongInfoPath("");
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("tones.wav", {5LL * 44100, [](int64_t f) {
                               const auto s = static_cast<int16_t>(std::lrint(SongSample(f)));
                               return std::pair<int16_t, int16_t>(s, s);
                           }});
    TSoundSource deck(true, std::make_unique<FakeReader>(lib), /*ManualLoader=*/true);
    ASSERT_TRUE(deck.LoadFile("tones.wav"));
    deck.LoaderStep(false);
    ASSERT_TRUE(deck.SongOpen.load());
    TIIRFilter cutOff;
    cutOff.SetFilter(/*LowPass=*/true, 8000.0f);
    deck.Equalizer->SetLow(0.0);
    deck.Equalizer->SetMid(0.0);
    deck.Equalizer->SetHigh(-12.0);

    // The mixer: deck A alone, its volume and crossfader down.
    auto mixer = std::make_unique<TQORMixer>();
    mixer->SetDeckA(DeckSourceOf(&deck), DeckStageOf(&cutOff), DeckStageOf(deck.Equalizer.get()));
    mixer->OutputMode = 0;
    const double volumeDb = -6.0, crossfaderDb = -3.0;
    mixer->SetVolumeA(volumeDb);
    mixer->SetCrossfaderA(crossfaderDb);
    AudioRunning = true;

    // The master output on the Null device, its clock run by hand.
    constexpr uint32_t blockFrames = 2205, blockCount = 4;
    TDSoutput &out = *DSMaster.load();
    out.INIT(1, nullptr, false, false, {}, mixer->MainCallback(), mixer->MainCallback(), blockCount, blockFrames * 4,
             device);
    ASSERT_TRUE(out.Initialised());
    auto play = [&](uint32_t frames) {
        const uint32_t before = out.Polls();
        DSoundNullAdvance(frames);
        MMTimerFireAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.Polls() == before)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the feeder did not answer";
    };
    // The first render takes the deck to its cue point; then it plays.
    for (int i = 0; i < 8 && !deck.TransportReady.load(); ++i)
        play(blockFrames);
    ASSERT_TRUE(deck.TransportReady.load());
    deck.PlayPause();
    for (int i = 0; i < 60; ++i) // about 3 s
        play(blockFrames);
    out.deINIT();
    AudioRunning = false;

    const std::vector<uint8_t> bytes = DSoundNullTakePlayed(device);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // The last 1.5 s played: well past the start, the ramps and the filters' settling.
    const size_t frames = samples.size() / 2;
    ASSERT_GT(frames, 2u * 44100);
    const size_t from = frames - 66150;
    std::vector<double> left, right;
    for (size_t f = from; f < frames; ++f) {
        left.push_back(samples[2 * f]);
        right.push_back(samples[2 * f + 1]);
    }

    // What the settings say, in decibels: the deck plays at 0.9 of full scale (its
    // headroom); the cut-off filter passes what lies well below it with its pass-band
    // factor of 6.5385 / 6 and stops a tone an octave above it; the high band is cut by
    // 12 dB (the mid band left alone); volume and crossfader add.
    const double deckHeadroomDb = Db(0.9);
    const double cutOffPassDb = Db(6.5385 / 6.0);
    const double faderDb = volumeDb + crossfaderDb;
    const double expectMidDb = Db(Tones[0].Amplitude) + deckHeadroomDb + cutOffPassDb + faderDb;
    const double expectHighDb = Db(Tones[1].Amplitude) + deckHeadroomDb + cutOffPassDb - 12.0 + faderDb;
    for (const auto *channel : {&left, &right}) {
        EXPECT_NEAR(Db(AmplitudeAt(*channel, Tones[0].Hz)), expectMidDb, 0.25);
        EXPECT_NEAR(Db(AmplitudeAt(*channel, Tones[1].Hz)), expectHighDb, 0.25);
        EXPECT_LT(Db(AmplitudeAt(*channel, Tones[2].Hz)), expectMidDb - 40.0);
        // Nothing else is there: the power is that of the two tones that pass.
        double power = 0.0;
        for (double v : *channel)
            power += v * v;
        const double rms = std::sqrt(power / static_cast<double>(channel->size()));
        const double tonesRms =
            std::sqrt((std::pow(10.0, expectMidDb / 10.0) + std::pow(10.0, expectHighDb / 10.0)) / 2.0);
        EXPECT_NEAR(Db(rms), Db(tonesRms), 0.25);
    }

    QORDSoutputFinalize();
    DSoundSetTestDevices(nullptr);
    DSoundSetManualClock(false);
    MMTimerSetManual(false);
}
