// A trace that its level gates off, against an empty out-of-line call: the
// plugin's source is compiled into this program so that its trace gate is
// measured as the plugin's hooks use it. By the wall clock, for
// information, and checking that nothing reaches standard error; with
// "count N", N of each for callgrind to count (callgrind_figures.sh).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "../tests/quillstone_probe/quillstone_probe.cpp"
#include "ratios.hpp"

struct moxtally moxtally;

namespace {

int record;

__attribute__((noinline)) void empty_call(int level, const char *format) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(format);
}

void gated_trace() {
    benchmark::ClobberMemory();  // the level is read afresh, as in a hook
    emit_trace(3, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n", static_cast<void *>(&record),
               "client.id", "value", static_cast<void *>(&record));
}

void an_empty_call() {
    benchmark::ClobberMemory();
    empty_call(3, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n");
}

void BM_empty_call(benchmark::State &state) {
    for (auto _ : state) an_empty_call();
}
BENCHMARK(BM_empty_call);

void BM_trace_gated(benchmark::State &state) {
    for (auto _ : state) gated_trace();
}
BENCHMARK(BM_trace_gated);

}  // namespace

// What callgrind counts, by name.
extern "C" __attribute__((noinline)) void count_trace_gated(long n) {
    for (long i = 0; i < n; i++) gated_trace();
}
extern "C" __attribute__((noinline)) void count_empty_call(long n) {
    for (long i = 0; i < n; i++) an_empty_call();
}

int main(int argc, char **argv) {
    test_level = 1;
    if (argc == 3 && !std::strcmp(argv[1], "count")) {
        long n = std::atol(argv[2]);
        count_trace_gated(n);
        count_empty_call(n);
        return 0;
    }
    // Anything the gated trace wrote would land in this file.
    char path[] = "/tmp/qsp-bench-stderr-XXXXXX";
    int file = mkstemp(path);
    unlink(path);
    int saved = dup(STDERR_FILENO);
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");

    using qsp_bench::at;
    std::vector<qsp_bench::ratio> ratios = {
        {"trace gated off by its level", "an empty out-of-line call",
         [](const qsp_bench::times &t, std::size_t k) {
             return at(t, "BM_trace_gated", k) / at(t, "BM_empty_call", k);
         }},
    };
    dup2(file, STDERR_FILENO);
    qsp_bench::run_and_report(argc, argv, out, ratios);
    dup2(saved, STDERR_FILENO);
    struct stat written;
    fstat(file, &written);
    std::fprintf(out, "bytes the gated trace wrote to standard error: %lld (target 0)\n",
                 static_cast<long long>(written.st_size));
    return written.st_size ? 1 : 0;
}
