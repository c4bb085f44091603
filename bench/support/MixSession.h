// A whole program for the mixing benchmarks: private home, settings and runtime folders,
// offscreen, started in this process with the Null output on a clock the benchmark
// drives, two generated songs (tones with a beat) loaded on the decks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvex::bench {

struct TMixSession {
    std::filesystem::path Root;
    bool Started = false;
    // Starts the program once; false (with the reason on stderr) when it cannot.
    bool Start();
    // Plays the Null output for that many frames in small steps, giving the feeder
    // thread and the user-interface thread their turns (about real time).
    void Play(int64_t Frames, int64_t Step = 441);
    // Loads both decks and waits until they are ready.
    bool LoadDecks();
    // Everything the Null output played since the last call.
    std::vector<uint8_t> TakePlayed();
    int64_t FramesPlayed = 0;
};
TMixSession &Session();

} // namespace zorvex::bench
