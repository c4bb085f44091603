// The songs the mixing tests play, and how they measure a tone in what was played.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zorvex::test::e2e {

inline void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A song: a steady tone under a kick drum on every beat, 16-bit stereo WAV.
inline void WriteSong(const std::filesystem::path &path, double toneHz, double bpm, double seconds)
{
    const int frames = int(seconds * 44100);
    std::vector<uint8_t> b(44 + size_t(frames) * 4);
    std::memcpy(b.data(), "RIFF", 4);
    Put32(b, 4, uint32_t(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    Put32(b, 16, 16);
    b[20] = 1;
    b[22] = 2;
    Put32(b, 24, 44100);
    Put32(b, 28, 176400);
    b[32] = 4;
    b[34] = 16;
    std::memcpy(b.data() + 36, "data", 4);
    Put32(b, 40, uint32_t(frames * 4));
    const double beat = 60.0 / bpm;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        const double sinceBeat = std::fmod(t, beat);
        const double kick = sinceBeat < 0.08 ? std::exp(-sinceBeat * 40.0) * std::sin(2 * M_PI * 55.0 * sinceBeat) : 0.0;
        // The tone fades a little over the song, so no stretch of it repeats exactly.
        const double v = 0.25 * (1.0 - t / 200.0) * std::sin(2 * M_PI * toneHz * t) + 0.6 * kick;
        const int16_t s = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
        for (int c = 0; c < 2; ++c) {
            b[44 + size_t(i) * 4 + c * 2] = uint8_t(s);
            b[44 + size_t(i) * 4 + c * 2 + 1] = uint8_t(uint16_t(s) >> 8);
        }
    }
    zorvex::test::writeFile(path, b);
}

// The power of one frequency in a stretch of the left channel (Goertzel), in dB.
inline double ToneDb(const int16_t *frames, int n, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / 44100.0);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = frames[2 * i] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 10 * std::log10(power / n / n + 1e-20);
}

} // namespace zorvex::test::e2e
