// Helpers the media tests share: tones, pitch measurement and whole-song reads through
// the decoder front end.
#pragma once

#include "media/QORInputPlugins.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zorvex::test {

// Interleaved 16-bit tone: the left channel at Hz, the right (when stereo) at 1.5 Hz.
inline std::vector<int16_t> makeTone(int rate, int channels, double seconds, double hz, double amplitude = 12000.0)
{
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double f = c == 0 ? hz : hz * 1.5;
            out[i * channels + c] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * f * i / rate));
        }
    return out;
}

// The pitch of one channel of 16-bit stereo at 44100 Hz, by counting rising zero crossings.
inline double measurePitch(const std::vector<uint8_t> &stereo, int channel)
{
    const size_t frames = stereo.size() / 4;
    if (frames < 2)
        return 0.0;
    auto sample = [&](size_t i) {
        int16_t s;
        std::memcpy(&s, stereo.data() + i * 4 + channel * 2, 2);
        return s;
    };
    size_t crossings = 0, first = 0, last = 0;
    for (size_t i = 1; i < frames; ++i)
        if (sample(i - 1) < 0 && sample(i) >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * 44100.0 / static_cast<double>(last - first);
}

// Reads the open song through the provider in pieces of Block bytes, checking that no
// read writes past its piece (a canary run follows it). Answers the bytes in order.
inline std::vector<uint8_t> readInBlocks(TDataProvider &p, int32_t block, bool *canaryOk = nullptr)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(block) + 64);
    bool ok = true;
    for (int32_t pos = 0; pos < p.Length; pos += block) {
        std::memset(buf.data(), 0xA5, buf.size());
        const int32_t got = p.ReadData(pos, buf.data(), block);
        for (size_t i = static_cast<size_t>(block); i < buf.size(); ++i)
            ok = ok && buf[i] == 0xA5;
        if (got <= 0)
            break;
        ok = ok && got <= block;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (got < block)
            break;
    }
    if (canaryOk)
        *canaryOk = ok;
    return out;
}

// Index of the first differing byte, or -1 when equal (also in length).
inline long firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

} // namespace zorvex::test
