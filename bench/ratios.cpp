#include "ratios.hpp"

#include <algorithm>
#include <ostream>
#include <streambuf>

namespace qsp_bench {
namespace {

// Google Benchmark's reporters write to a std::ostream; this one writes to
// the FILE the table goes to, so that both land in order in the stream the
// program was given, whatever that is.
class file_buf : public std::streambuf {
public:
    explicit file_buf(std::FILE *out) : out_(out) {}

protected:
    int_type overflow(int_type ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        return std::fputc(ch, out_) == EOF ? traits_type::eof() : ch;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), out_));
    }
    int sync() override { return std::fflush(out_); }

private:
    std::FILE *out_;
};

// Keeps each repetition's time while the console reporter prints.
class collector : public benchmark::ConsoleReporter {
public:
    explicit collector(times &t) : ConsoleReporter(OO_Tabular), times_(t) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
            times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        }
    }

private:
    times &times_;
};

}  // namespace

spread spread_of(std::vector<double> figures) {
    if (figures.empty()) return {0, 0, 0};
    std::sort(figures.begin(), figures.end());
    std::size_t n = figures.size();
    double median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    return {figures.front(), median, figures.back()};
}

std::string shown(const spread &s) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2fx (%.2f-%.2f)", s.median, s.min, s.max);
    return text;
}

double at(const times &t, const std::string &name, std::size_t repetition) {
    auto it = t.find(name);
    if (it == t.end() || repetition >= it->second.size()) return 0.0;
    return it->second[repetition];
}

times run_and_report(int argc, char **argv, std::FILE *out, const std::vector<ratio> &ratios) {
    // Plain lines for a file or a log; every repetition, in random order,
    // so that a baseline and its subject meet the same machine.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int args_cnt = static_cast<int>(args.size());
    benchmark::Initialize(&args_cnt, args.data());
    times t;
    collector reporter(t);
    file_buf buf(out);
    std::ostream console(&buf);
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    console.flush();

    std::size_t repetitions = 0;
    for (const auto &kv : t) repetitions = std::max(repetitions, kv.second.size());
    std::fprintf(out,
                 "\n| case (wall clock, for information) | baseline | median (range) |\n"
                 "|---|---|---|\n");
    for (const ratio &r : ratios) {
        std::vector<double> figures;
        for (std::size_t k = 0; k < repetitions; k++) figures.push_back(r.figure(t, k));
        std::fprintf(out, "| %s | %s | %s |\n", r.label.c_str(), r.baseline.c_str(),
                     shown(spread_of(figures)).c_str());
    }
    std::fflush(out);
    benchmark::Shutdown();
    return t;
}

}  // namespace qsp_bench
