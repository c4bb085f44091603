// A change of the equalizer's gains is heard from the first frame the next call gives
// out: the output already queued is filtered again with the new response and faded into,
// instead of playing out with the old one for up to a block. Every case is checked
// against engines that had one setting all along (what a listener would otherwise hear).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "engine/QORFFTfilter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 512;
constexpr int kFade = TFFTFilterEngine::FadeFrames;

struct TGains {
    double Low, Mid, High;
};

std::string Describe(const TGains &g)
{
    return std::to_string(g.Low) + "/" + std::to_string(g.Mid) + "/" + std::to_string(g.High) + " dB";
}

// Stereo: a tone in each band and a little noise, different on the right, and a silent
// stretch (which the engine skips) that ends mid-block.
std::vector<int16_t> Music(int frames)
{
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-400, 400);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        const bool silent = i >= 2300 && i < 3700;
        const double l = 9000 * std::sin(2 * kPi * 70 * t) + 6000 * std::sin(2 * kPi * 1000 * t) +
                         3000 * std::sin(2 * kPi * 9000 * t) + noise(rng);
        const double r = 8000 * std::sin(2 * kPi * 150 * t + 1) + 7000 * std::sin(2 * kPi * 2500 * t) + noise(rng);
        v[2 * static_cast<size_t>(i)] = silent ? 0 : static_cast<int16_t>(std::lrint(l));
        v[2 * static_cast<size_t>(i) + 1] = silent ? 0 : static_cast<int16_t>(std::lrint(r));
    }
    return v;
}

std::vector<int16_t> Tone(int frames, double f, double amplitude)
{
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * f * i / 44100.0)));
        v[2 * static_cast<size_t>(i)] = v[2 * static_cast<size_t>(i) + 1] = s;
    }
    return v;
}

void Apply(TFFTFilter &eq, const TGains &from, const TGains &to)
{
    // Only the bands that change, as the knobs do; the low band first when all move.
    if (to.Low != from.Low)
        eq.SetLow(to.Low);
    if (to.Mid != from.Mid)
        eq.SetMid(to.Mid);
    if (to.High != from.High)
        eq.SetHigh(to.High);
}

// Filters In in calls of CallSamples samples (a call may end mid-frame). The gains are
// Before from the start; the call that starts at frame ChangeAt (always a call's start)
// is the first to see After, set with every band in Force set even when it stays.
std::vector<int16_t> Filtered(std::vector<int16_t> v, int CallSamples, const TGains &Before, const TGains &After,
                         int ChangeAt, bool Force = false)
{
    TFFTFilter eq;
    Apply(eq, {0, 0, 0}, Before);
    const size_t change = 2 * static_cast<size_t>(ChangeAt);
    for (size_t at = 0; at < v.size();) {
        if (at == change) {
            if (Force) {
                eq.SetLow(After.Low);
                eq.SetMid(After.Mid);
                eq.SetHigh(After.High);
            } else {
                Apply(eq, Before, After);
            }
        }
        size_t n = std::min(v.size() - at, static_cast<size_t>(CallSamples));
        if (at < change)
            n = std::min(n, change - at);
        eq.Process(v.data() + at, static_cast<int32_t>(2 * n));
        at += n;
    }
    return v;
}

// Where two outputs first differ, as "frame F left: a against b"; empty when they agree
// from frame From on.
std::string FirstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int From = 0)
{
    for (size_t i = 2 * static_cast<size_t>(From); i < a.size(); ++i)
        if (a[i] != b[i])
            return "frame " + std::to_string(i / 2) + (i % 2 ? " right: " : " left: ") + std::to_string(a[i]) +
                   " against " + std::to_string(b[i]);
    return "";
}

// Landing points of a change, in frames into a block: at its start (the whole block is
// queued), just after, around the half-blocks the convolution works in, and near its end,
// where less than a fade is queued and the switch waits for the next block.
constexpr int kLandings[] = {0, 1, 127, 128, 255, 256, 460, 511};
// Call sizes in samples: one frame, a frame and a half (calls may end mid-frame), odd
// sizes, the fade's length, the mixer's usual pieces, more than the queues hold.
constexpr int kCalls[] = {2, 3, 2 * 37, 2 * kFade, 2 * 250, 2 * 441, 2 * 2205, 2 * 70000};

int CallFrames(int callSamples) { return callSamples / 2; }

// From the change on, the frames within which the fade ends: at once when a call takes
// at least a fade's worth (the next block is then filtered in that call), else after
// waiting for the next block (less than a fade away).
int FadeEndsWithin(int callSamples) { return CallFrames(callSamples) >= kFade ? kFade : 2 * kFade - 1; }

constexpr int kFrames = 3 * kBlock * 4;

int ChangeFrame(int landing) { return 4 * kBlock + landing; } // past the silence, sound again

uint64_t Fnv1a(const std::vector<int16_t> &v)
{
    uint64_t h = 1469598103934665603ull;
    for (int16_t s : v) {
        const auto u = static_cast<uint16_t>(s);
        h = (h ^ (u & 0xff)) * 1099511628211ull;
        h = (h ^ (u >> 8)) * 1099511628211ull;
    }
    return h;
}

} // namespace

// Without a change the output is what the equalizer gave before changes were re-filtered:
// the same for every call size (one frame, half-frames, odd sizes, more than the queues
// hold), and the same as then, held as a checksum of the whole output. The checksums were
// taken from the equalizer as it was (blocks filtered once, a new response used from the
// next block on).
TEST(TFFTFilterChange, WithoutAChangeTheOutputIsAsBefore)
{
    const struct {
        TGains Gains;
        uint64_t Checksum;
    } cases[] = {{{0, 0, 0}, 0x9f3cd0bd75487beaull}, {{-80, 6, -12}, 0x68484fc3faad456eull}};
    const auto in = Music(100000);
    for (const auto &c : cases) {
        const auto first = Filtered(in, 2 * 441, c.Gains, c.Gains, 0);
        EXPECT_EQ(Fnv1a(first), c.Checksum) << Describe(c.Gains);
        for (int call : {2, 3, 2 * 37, 2 * 1001, 2 * 2205, 2 * 70000})
            EXPECT_EQ(FirstDifference(Filtered(in, call, c.Gains, c.Gains, 0), first), "")
                << Describe(c.Gains) << ", calls of " << call << " samples";
    }
}

// The gains set again to what they already are: the output is the same, sample for
// sample, wherever the change lands and whatever the calls' sizes. The queued output and
// the tail after it are rebuilt exactly, or this shows it.
TEST(TFFTFilterChange, SettingTheSameGainsChangesNothing)
{
    const auto in = Music(kFrames);
    for (const TGains g : {TGains{0, 0, 0}, TGains{-80, 6, -12}}) {
        const auto steady = Filtered(in, 2 * 441, g, g, 0);
        for (int landing : kLandings)
            for (int call : kCalls) {
                const auto out = Filtered(in, call, g, g, ChangeFrame(landing), true);
                EXPECT_EQ(FirstDifference(out, steady), "")
                    << Describe(g) << " set again " << landing << " frames into a block, calls of " << call
                    << " samples";
            }
        // In the silence too (the blocks there skip the transforms).
        const auto out = Filtered(in, 2 * 250, g, g, 2900, true);
        EXPECT_EQ(FirstDifference(out, steady), "") << Describe(g) << " set again in the silence";
    }
}

// Before the change the output is the old setting's; during the fade every sample lies
// between what the old and the new setting give; from the fade's end on it is exactly
// what an equalizer that had the new setting from the start gives.
TEST(TFFTFilterChange, AfterTheFadeTheOutputIsTheNewSettingsExactly)
{
    const struct {
        TGains Before, After;
    } steps[] = {
        {{0, 0, 0}, {-80, -80, -80}}, // every band killed
        {{0, 0, 0}, {0, 6, 0}},       // +6 dB on one band
        {{-80, -80, -80}, {0, 0, 0}}, // back to 0
        {{6, -12, 3}, {0, 0, 0}},
    };
    const auto in = Music(kFrames);
    for (const auto &s : steps) {
        const auto oldRef = Filtered(in, 2 * 441, s.Before, s.Before, 0);
        const auto newRef = Filtered(in, 2 * 441, s.After, s.After, 0);
        for (int landing : kLandings)
            for (int call : kCalls) {
                const int at = ChangeFrame(landing);
                const int end = at + FadeEndsWithin(call);
                const auto out = Filtered(in, call, s.Before, s.After, at);
                const std::string where = Describe(s.Before) + " to " + Describe(s.After) + ", " +
                                          std::to_string(landing) + " frames into a block, calls of " +
                                          std::to_string(call) + " samples";
                EXPECT_EQ(FirstDifference(std::vector<int16_t>(out.begin(), out.begin() + 2 * at),
                                          std::vector<int16_t>(oldRef.begin(), oldRef.begin() + 2 * at)),
                          "")
                    << where << ": before the change";
                for (int i = 2 * at; i < 2 * end; ++i) {
                    const int lo = std::min(oldRef[i], newRef[i]), hi = std::max(oldRef[i], newRef[i]);
                    ASSERT_TRUE(out[i] >= lo && out[i] <= hi)
                        << where << ": frame " << i / 2 << (i % 2 ? " right" : " left") << " is " << out[i]
                        << ", outside " << lo << ".." << hi << " (old and new setting)";
                }
                EXPECT_EQ(FirstDifference(out, newRef, end), "") << where << ": after the fade";
            }
    }
}

// A kill of a steady tone, and the tone back: within the fade (half of it, in fact) once
// a call takes at least a fade's worth, within two fades for smaller calls, no sample is
// farther from what the new setting gives than half the tone's level.
TEST(TFFTFilterChange, AKillIsHeardWithinTheFade)
{
    const TGains open{0, 0, 0}, killed{-80, -80, -80};
    for (double f : {70.0, 1000.0, 9000.0}) {
        const auto in = Tone(kFrames, f, 20000);
        const auto loud = Filtered(in, 2 * 441, open, open, 0);
        const auto quiet = Filtered(in, 2 * 441, killed, killed, 0);
        for (const bool kill : {true, false}) {
            const auto &newRef = kill ? quiet : loud;
            for (int landing : kLandings)
                for (int call : kCalls) {
                    const int at = ChangeFrame(landing);
                    const auto out = Filtered(in, call, kill ? open : killed, kill ? killed : open, at);
                    int level = 0;
                    for (int i = 2 * (at - kBlock); i < 2 * at; ++i)
                        level = std::max(level, std::abs(int(loud[i])));
                    int heard = 0; // frames from the change to the last one still on the old side
                    for (int i = 2 * at; i < 2 * (at + 3 * kFade); ++i)
                        if (2 * std::abs(out[i] - newRef[i]) >= level)
                            heard = i / 2 + 1 - at;
                    const int within = CallFrames(call) >= kFade ? kFade : 2 * kFade;
                    EXPECT_LE(heard, within) << (kill ? "kill" : "back") << " of " << f << " Hz, " << landing
                                             << " frames into a block, calls of " << call
                                             << " samples: farther than half the level from the new setting until "
                                             << heard << " frames after the change";
                }
        }
    }
}

// No click: across the switch no sample-to-sample step is larger than the steps the old
// and the new setting make on their own, plus what the fade adds: the difference of the
// two times the fade's steepest step (pi / 2 / (fade + 1), about 0.024). Swapping the
// old samples for the new at once would step by the whole difference.
TEST(TFFTFilterChange, TheSwitchMakesNoClick)
{
    const TGains open{0, 0, 0};
    const TGains settings[] = {{-80, -80, -80}, {-80, 0, 0}, {0, -80, 0}, {0, 6, -80}};
    const double steepest = kPi / 2 / (kFade + 1);
    for (double f : {70.0, 1000.0}) {
        const auto in = Tone(kFrames, f, 20000);
        const auto oldRef = Filtered(in, 2 * 441, open, open, 0);
        for (const TGains &to : settings) {
            const auto newRef = Filtered(in, 2 * 441, to, to, 0);
            for (int landing : kLandings)
                for (int call : {2, 2 * kFade, 2 * 441}) {
                    const int at = ChangeFrame(landing);
                    const auto out = Filtered(in, call, open, to, at);
                    for (int ch = 0; ch < 2; ++ch) {
                        int own = 0, difference = 0, worst = 0, worstAt = 0;
                        for (int i = at - 1; i < at + 2 * kFade; ++i) {
                            const size_t k = 2 * static_cast<size_t>(i) + ch;
                            own = std::max({own, std::abs(oldRef[k + 2] - oldRef[k]),
                                            std::abs(newRef[k + 2] - newRef[k])});
                            difference = std::max(difference, std::abs(oldRef[k] - newRef[k]));
                            if (std::abs(out[k + 2] - out[k]) > worst) {
                                worst = std::abs(out[k + 2] - out[k]);
                                worstAt = i;
                            }
                        }
                        EXPECT_LE(worst, own + steepest * difference + 2)
                            << f << " Hz to " << Describe(to) << ", " << landing << " frames into a block, calls of "
                            << call << " samples, channel " << ch << ": a step of " << worst << " at frame "
                            << worstAt << "; the settings' own steps reach " << own << ", their difference "
                            << difference;
                    }
                }
        }
    }
}
