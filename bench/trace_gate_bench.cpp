// A trace that its level gates off, against an empty out-of-line call: the
// plugin's source is compiled into this program so that its trace function
// is measured as the plugin's hooks call it.
#include <sys/stat.h>
#include <unistd.h>

#include "../tests/quillstone_probe/quillstone_probe.cpp"
#include "ratios.hpp"

struct moxtally moxtally;

namespace {

__attribute__((noinline)) void empty_call(int level, const char *format) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(format);
}

void BM_empty_call(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::ClobberMemory();
        empty_call(3, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n");
    }
}
BENCHMARK(BM_empty_call);

void BM_trace_gated(benchmark::State &state) {
    static int record;
    for (auto _ : state) {
        benchmark::ClobberMemory();  // the level is read afresh, as in a hook
        emit_trace(3, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n", static_cast<void *>(&record),
                   "client.id", "value", static_cast<void *>(&record));
    }
}
BENCHMARK(BM_trace_gated);

double get(const std::map<std::string, double> &t, const char *name) {
    auto it = t.find(name);
    return it == t.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char **argv) {
    test_level = 1;
    // Anything the gated trace wrote would land in this file.
    char path[] = "/tmp/qsp-bench-stderr-XXXXXX";
    int file = mkstemp(path);
    unlink(path);
    int saved = dup(STDERR_FILENO);
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");

    std::vector<qsp_bench::ratio> ratios = {
        {"trace gated off by its level", "an empty out-of-line call",
         [](const auto &t) { return get(t, "BM_trace_gated") / get(t, "BM_empty_call"); }, 1.5,
         true},
    };
    dup2(file, STDERR_FILENO);
    int missed = qsp_bench::run_and_report(argc, argv, out, ratios);
    dup2(saved, STDERR_FILENO);
    struct stat written;
    fstat(file, &written);
    std::fprintf(out, "bytes the gated trace wrote to standard error: %lld\n",
                 static_cast<long long>(written.st_size));
    return missed || written.st_size ? 1 : 0;
}
