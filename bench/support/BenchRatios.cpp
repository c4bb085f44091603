/*
 * Wraps the benchmark library's console reporter so that, besides the usual table, it gathers each
 * run's CPU time per iteration under the run's name without any "/round:<n>" suffix. After all
 * benchmarks finish, each requested pair is printed as the ratio of the two medians. A run that
 * reported an error is left out of the figures and makes the exit code 1.
 */
#include "bench/support/BenchRatios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace zorvex::bench {

namespace {

std::string Stem(const std::string &name)
{
    // Cuts at the first "/round:", so "BM_X/round:3" and a plain "BM_X" both land under "BM_X".
    const auto at = name.find("/round:");
    return at == std::string::npos ? name : name.substr(0, at);
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit TRatioReporter(const std::vector<TRatioPair> &pairs) : pairs_(pairs) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                failed_ = true;
                continue;
            }
            // Only iteration runs count; aggregate rows of repetitions would otherwise be counted
            // a second time.
            if (r.run_type == Run::RT_Iteration)
                times_[Stem(r.benchmark_name())].push_back(r.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (pairs_.empty())
            return;
        std::printf("\nRatios of CPU time, ours / reference (median round; below 1.0: ours is faster)\n");
        for (const TRatioPair &p : pairs_) {
            const double a = Median(p.ours), b = Median(p.reference);
            // Zero means no surviving run under that name: a misspelled stem, a filtered-out
            // benchmark or one that only errored.
            if (a <= 0.0 || b <= 0.0) {
                std::printf("  %-44s / %-34s   not measured\n", p.ours.c_str(), p.reference.c_str());
                continue;
            }
            std::printf("  %-44s / %-34s = %6.3f  %s\n", p.ours.c_str(), p.reference.c_str(), a / b,
                        p.note.c_str());
        }
        std::fflush(stdout);
    }

    bool Failed() const { return failed_; }

private:
    double Median(const std::string &stem)
    {
        auto it = times_.find(stem);
        if (it == times_.end() || it->second.empty())
            return 0.0;
        // Sorts a copy; with an even count this picks the upper middle, index 2 of four times.
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    std::vector<TRatioPair> pairs_;
    std::map<std::string, std::vector<double>> times_;
    bool failed_ = false;
};

} // namespace

bool SmokeRun()
{
    const char *v = std::getenv("ZORVEX_BENCH_SMOKE");
    // Unset, empty, or starting with '0' means off, so "0" and "01" are off while "1" or "yes" are
    // on.
    return v && *v && *v != '0';
}

std::string RoundName(const std::string &stem, int round) { return stem + "/round:" + std::to_string(round); }

int RunWithRatios(int argc, char **argv, const std::vector<TRatioPair> &pairs)
{
    benchmark::Initialize(&argc, argv);
    // Returns 1 before any benchmark runs when a flag was not understood.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}

} // namespace zorvex::bench
