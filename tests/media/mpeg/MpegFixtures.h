// Fixtures and oracles shared by the MPEG decoder tests: tones and sweeps encoded at
// test time by the Debian encoders, libmpg123 as the reference decoder, and a plain
// frame walker that drives our decoder core the way the front end does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zorvex::test {

struct TPcm {
    std::vector<int16_t> samples; // interleaved
    int channels = 0;
    long rate = 0;
};

// A sine sweep from 30 Hz to 0.45 x rate on the left and a slower, quieter one on the
// right, so that a swapped or mixed channel shows.
std::vector<int16_t> SweepSignal(int rate, int channels, double seconds, double amplitude = 0.7);

// Writes the signal as WAV and runs the encoder; argv's "IN" and "OUT" are replaced by
// the file names. Answers the encoded bytes (empty when the encoder failed).
std::vector<uint8_t> EncodeWith(const TempDir &dir, const std::string &name, const std::vector<int16_t> &pcm,
                                int channels, int rate, std::vector<std::string> argv);

// libmpg123 on the bytes (all frames, no gapless trimming); forceDecoder names one of
// its decoders ("generic") or is empty for its own choice. channels 1 or 2 holds the
// output to that many channels whatever the frames carry (0: the stream's own).
TPcm OracleDecode(const std::vector<uint8_t> &bytes, const std::string &forceDecoder = "", int channels = 0);

// libmpg123's floating-point output in 16-bit units (1.0 = one step), the reference
// for the accuracy bounds.
std::vector<double> OracleDecodeFloat(const std::vector<uint8_t> &bytes);

// Our core frame by frame from the first valid header (a Xing or Info frame is
// decoded as the stream's first frame, as the oracle does when it is told nothing).
TPcm CoreDecode(const std::vector<uint8_t> &bytes);

// The largest sample difference over the common length, and where it first passes
// the tolerance (-1 when it never does).
struct TDiff {
    int maxAbs = 0;
    long firstOver = -1;
    size_t compared = 0;
};
TDiff ComparePcm(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int tolerance, size_t offset = 0);

// Decodes the bytes with every routine level forced in turn (SSE2, AVX2) and expects
// each within one step of the plain scalar routines. A level the processor cannot run
// is skipped and said so on the output. Leaves the processor's own choice installed.
void ExpectEveryRoutineLevelAgrees(const std::vector<uint8_t> &bytes, const std::string &what);

} // namespace zorvex::test
