// Runs the registered benchmarks and then prints the ratio of our time to each
// reference's, from runs registered as "<stem>/round:<n>" (the same work measured in
// several interleaved rounds; the median round counts) or under their plain name.
#pragma once

#include <string>
#include <vector>

namespace zorvex::bench {

struct TRatioPair {
    std::string ours;      // run name without the round suffix
    std::string reference;
    std::string note;      // printed beside the ratio, may be empty
};

// True when ZORVEX_BENCH_SMOKE is set: the sanitizer build runs every benchmark once
// with tiny inputs so that a broken benchmark fails the tests; its figures mean nothing.
bool SmokeRun();

// The name of round r of a stem.
std::string RoundName(const std::string &stem, int round);

// RunSpecifiedBenchmarks with the console reporter, then the ratios (ours / reference:
// below 1.0 means ours is faster) of the CPU time per iteration: on a shared machine
// the wall time also counts the time the thread waited for a core. Answers the process exit code: 1 when a benchmark
// reported an error.
int RunWithRatios(int argc, char **argv, const std::vector<TRatioPair> &pairs);

} // namespace zorvex::bench
