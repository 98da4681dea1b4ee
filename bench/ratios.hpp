// Benchmarks reported as ratios to a baseline measured in the same run:
// figures that mean the same on a fast machine and a slow, busy one.
#ifndef QSP_BENCH_RATIOS_HPP
#define QSP_BENCH_RATIOS_HPP

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qsp_bench {

// One line of the table: a figure computed from the measured times (median
// ns per iteration, or items per second for throughput), and its target.
struct ratio {
    std::string label;
    std::string baseline;
    std::function<double(const std::map<std::string, double> &)> figure;
    double target;
    bool at_most;        // the figure must be at most the target, else at least
    bool gating = true;  // false: shown for reference, its miss explained in the README
};

// Runs the registered benchmarks (with median aggregates), prints the
// benchmark console output and then the table to `out`, and returns the
// number of gating figures that missed their target.
int run_and_report(int argc, char **argv, std::FILE *out, const std::vector<ratio> &ratios);

}  // namespace qsp_bench

#endif
