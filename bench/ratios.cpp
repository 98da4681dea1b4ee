#include "ratios.hpp"

#include <unistd.h>

#include <fstream>

namespace qsp_bench {
namespace {

// Keeps the median of each benchmark (per-iteration time in ns, and the
// item rate where there is one) while the console reporter prints.
class collector : public benchmark::ConsoleReporter {
public:
    explicit collector(std::map<std::string, double> &times) : times_(times) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            std::string name = run.run_name.str();
            times_[name] = run.GetAdjustedRealTime();
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) times_[name + ":rate"] = rate->second;
        }
    }

private:
    std::map<std::string, double> &times_;
};

}  // namespace

int run_and_report(int argc, char **argv, std::FILE *out, const std::vector<ratio> &ratios) {
    // The table is for reading in a file or a log: no colours.
    std::vector<char *> args(argv, argv + argc);
    char no_color[] = "--benchmark_color=false";
    args.insert(args.begin() + 1, no_color);
    int args_cnt = static_cast<int>(args.size());
    benchmark::Initialize(&args_cnt, args.data());
    std::map<std::string, double> times;
    collector reporter(times);
    std::ofstream console("/dev/fd/" + std::to_string(fileno(out)));
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    console.flush();

    int missed = 0;
    std::fprintf(out, "\n| case | baseline | figure | target | met |\n|---|---|---|---|---|\n");
    for (const ratio &r : ratios) {
        double figure = r.figure(times);
        bool met = r.at_most ? figure <= r.target : figure >= r.target;
        if (r.gating) missed += !met;
        std::fprintf(out, "| %s | %s | %.2fx | %s %.2fx | %s |\n", r.label.c_str(),
                     r.baseline.c_str(), figure, r.at_most ? "<=" : ">=", r.target,
                     met        ? "yes"
                     : r.gating ? "NO"
                                : "no (see README)");
    }
    std::fflush(out);
    benchmark::Shutdown();
    return missed;
}

}  // namespace qsp_bench
