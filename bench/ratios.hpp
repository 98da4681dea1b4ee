// Wall-clock figures, for information: each a ratio against a baseline
// measured in the same run, with baseline and subject interleaved, and
// printed with its spread over the repetitions. What gates is counted by
// callgrind (callgrind_figures.sh), which does not move with the machine's
// load.
#ifndef QSP_BENCH_RATIOS_HPP
#define QSP_BENCH_RATIOS_HPP

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qsp_bench {

// Nanoseconds per iteration of each benchmark, one per repetition.
using times = std::map<std::string, std::vector<double>>;

// The least, middle and greatest of some figures.
struct spread {
    double min, median, max;
};
spread spread_of(std::vector<double> figures);
// "1.23x (1.10-1.40)": the median and the range.
std::string shown(const spread &s);

// One line of the table: a figure from the times of one repetition.
struct ratio {
    std::string label;
    std::string baseline;
    std::function<double(const times &, std::size_t repetition)> figure;
};

// Runs the registered benchmarks (each repetition reported, in random
// order), prints Google Benchmark's own lines and then the table to `out`,
// the stream given, and gives back the times.
times run_and_report(int argc, char **argv, std::FILE *out, const std::vector<ratio> &ratios);

// The ns per iteration of `name` in `repetition`.
double at(const times &t, const std::string &name, std::size_t repetition);

}  // namespace qsp_bench

#endif
