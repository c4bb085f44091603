// Songs for deck tests: a reader that serves generated sample streams by name, so a
// test can open a song of any length without writing it to disk.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QORSoundCore.h"

namespace zorvex::test {

struct FakeSong {
    int64_t Frames = 0;
    // Left and right sample of a frame.
    std::function<std::pair<int16_t, int16_t>(int64_t)> Sample;
    // Report a different length than the frames served (a damaged or huge song).
    int64_t ReportedBytes = -1;
};

class FakeLibrary {
public:
    void Add(const std::string &Name, FakeSong Song)
    {
        std::lock_guard<std::mutex> g(Lock);
        Songs[Name] = std::make_shared<FakeSong>(std::move(Song));
    }
    std::shared_ptr<FakeSong> Find(const std::string &Name)
    {
        std::lock_guard<std::mutex> g(Lock);
        auto it = Songs.find(Name);
        return it == Songs.end() ? nullptr : it->second;
    }
    std::mutex Lock;
    std::map<std::string, std::shared_ptr<FakeSong>> Songs;
    int Reads = 0;
};

class FakeReader final : public TSongReader {
public:
    explicit FakeReader(std::shared_ptr<FakeLibrary> Library) : Library_(std::move(Library)) {}
    bool Open(const std::string &FileName) override
    {
        Song_ = Library_->Find(FileName);
        return Song_ != nullptr;
    }
    int64_t Length() override
    {
        if (!Song_)
            return 0;
        return Song_->ReportedBytes >= 0 ? Song_->ReportedBytes : Song_->Frames * 4;
    }
    int32_t ReadData(int32_t Pos, void *Dest, int32_t Count) override
    {
        if (!Song_ || Pos < 0)
            return 0;
        {
            std::lock_guard<std::mutex> g(Library_->Lock);
            ++Library_->Reads;
        }
        const int64_t first = Pos / 4;
        const int64_t frames = std::min<int64_t>(Count / 4, Song_->Frames - first);
        if (frames <= 0)
            return 0;
        auto *out = static_cast<int16_t *>(Dest);
        for (int64_t k = 0; k < frames; ++k) {
            auto [l, r] = Song_->Sample(first + k);
            out[2 * k] = l;
            out[2 * k + 1] = r;
        }
        return static_cast<int32_t>(frames * 4);
    }
    void Close() override { Song_.reset(); }

private:
    std::shared_ptr<FakeLibrary> Library_;
    std::shared_ptr<FakeSong> Song_;
};

inline FakeSong ConstantSong(int64_t Frames, int16_t Value)
{
    return {Frames, [Value](int64_t) { return std::pair<int16_t, int16_t>(Value, Value); }};
}

// A ramp that rises by one a frame and wraps every 20000 frames: locally linear, so the
// cubic reproduces it exactly between its wrap points.
inline FakeSong RampSong(int64_t Frames)
{
    return {Frames, [](int64_t f) {
                const auto v = static_cast<int16_t>(f % 20000);
                return std::pair<int16_t, int16_t>(v, static_cast<int16_t>(-v));
            }};
}

// Drum tracks at a known tempo, for the beat detection's tests and benchmark.
struct Pattern {
    double Bpm;
    bool Snare = true;     // noise bursts on beats 2 and 4
    bool Hats = true;      // short high noise on the eighths
    double Swing = 0.0;    // the off-beat eighth delayed by this fraction of a beat
    bool Bass = true;      // a sustained bass line on the roots
    double Noise = 300.0;  // background noise amplitude
    bool KickOnly = false; // a plain click track
};

// A drum pattern as a function of the frame, so songs need no storage.
inline FakeSong Drums(const Pattern &p, int64_t frames)
{
    auto song = [p](int64_t f) {
        const double beat = 60.0 * 44100.0 / p.Bpm;
        const double inBeat = std::fmod(static_cast<double>(f), beat);
        const int64_t beatNo = static_cast<int64_t>(f / beat);
        double v = 0.0;
        // Kick: a falling 150 -> 60 Hz sine decaying over about 120 ms.
        const double tk = inBeat / 44100.0;
        if (tk < 0.15)
            v += 14000 * std::exp(-tk * 30) * std::sin(2 * 3.14159265358979323846 * (60 * tk + 90 * (1 - std::exp(-tk * 25)) / 25));
        uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
        x ^= x >> 16;
        x *= 2246822519u;
        x ^= x >> 13;
        const double white = static_cast<double>(x % 20001) / 10000.0 - 1.0;
        if (!p.KickOnly) {
            if (p.Snare && beatNo % 2 == 1 && tk < 0.08)
                v += 6000 * std::exp(-tk * 50) * white;
            if (p.Hats) {
                const double off = beat * (0.5 + p.Swing);
                const double th = (inBeat >= off ? inBeat - off : inBeat) / 44100.0;
                if (th < 0.02)
                    v += 2500 * std::exp(-th * 200) * (white - 0.5 * std::sin(2 * 3.14159265358979323846 * 9000 * th));
            }
            if (p.Bass) {
                static const double roots[4] = {55.0, 55.0, 73.4, 65.4};
                const double freq = roots[(beatNo / 4) % 4];
                v += 3000 * std::sin(2 * 3.14159265358979323846 * freq * f / 44100.0);
            }
            v += p.Noise * white;
        }
        const auto s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        return std::pair<int16_t, int16_t>(s, s);
    };
    return {frames, song};
}

} // namespace zorvex::test
