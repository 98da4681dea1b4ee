// What the probe plugin costs its host: events, property sets, loading,
// copies and concurrent events, each against the same work without the
// plugin (or the least the work needs) measured in the same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_conf.hpp"
#include "quillstone_probe.h"
#include "ratios.hpp"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

namespace {

constexpr int max_threads = 16;
// Messages go to a partition the topic does not have: every event and its
// line happen, but the log does not grow through millions of iterations.
constexpr int32_t no_partition = 99;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::exit(2);
    }
}

using qsp_bench::full_conf;

void load(trelm_conf_t *conf) { check(qsp_bench::load(conf), "loading the plugin"); }

trelm_t *producer(bool with_plugin) {
    trelm_conf_t *conf = full_conf();
    if (with_plugin) load(conf);
    char errstr[256];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    check(tl != nullptr, errstr);
    for (char **slot : {&moxtally.config1, &moxtally.config2, &moxtally.session_timeout_ms,
                        &moxtally.socket_timeout_ms}) {
        std::free(*slot);
        *slot = nullptr;
    }
    return tl;
}

// The line the plugin writes for a sent message, written directly.
void BM_line_printf(benchmark::State &state) {
    static int record;
    for (auto _ : state) std::printf("on_send: %p\n", static_cast<void *>(&record));
}
BENCHMARK(BM_line_printf);

// One message through the host; delivery reports are served now and then,
// outside the timing.
void produce_loop(benchmark::State &state, trelm_t *tl) {
    long n = 0;
    for (auto _ : state) {
        trelm_produce(tl, "bench", no_partition, "payload", 7, nullptr, 0, nullptr);
        if (++n % 1024 == 0) {
            state.PauseTiming();
            trelm_poll(tl);
            state.ResumeTiming();
        }
    }
    trelm_poll(tl);
}

void BM_produce_plain(benchmark::State &state) {
    static trelm_t *tl = producer(false);
    produce_loop(state, tl);
}
BENCHMARK(BM_produce_plain);

void BM_produce_probe(benchmark::State &state) {
    static trelm_t *tl = producer(true);
    produce_loop(state, tl);
}
BENCHMARK(BM_produce_probe);

void set_loop(benchmark::State &state, trelm_conf_t *conf) {
    char errstr[256];
    long n = 0;
    for (auto _ : state)
        trelm_conf_set(conf, "client.id", ++n & 1 ? "odd" : "even", errstr, sizeof(errstr));
}

void BM_set_plain(benchmark::State &state) {
    static trelm_conf_t *conf = full_conf();
    set_loop(state, conf);
}
BENCHMARK(BM_set_plain);

void BM_set_probe(benchmark::State &state) {
    static trelm_conf_t *conf = [] {
        trelm_conf_t *c = full_conf();
        load(c);
        return c;
    }();
    set_loop(state, conf);  // "client.id" traces at level 3: gated off at level 1
}
BENCHMARK(BM_set_probe);

// Copies and loads are timed in batches, so that pausing the timer for the
// untimed set-up and clean-up around them costs next to nothing.
constexpr int batch = 256;

void destroy_batch(benchmark::State &state, std::vector<trelm_conf_t *> &confs) {
    state.PauseTiming();
    for (trelm_conf_t *c : confs) trelm_conf_destroy(c);
    confs.clear();
    state.ResumeTiming();
}

void BM_copy_plain(benchmark::State &state) {
    static trelm_conf_t *conf = full_conf();
    std::vector<trelm_conf_t *> copies;
    copies.reserve(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) copies.push_back(trelm_conf_dup(conf));
        destroy_batch(state, copies);
    }
}
BENCHMARK(BM_copy_plain);

void BM_load_probe(benchmark::State &state) {
    static trelm_conf_t *conf = full_conf();
    std::vector<trelm_conf_t *> copies;
    copies.reserve(batch);
    char errstr[256];
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; i++) copies.push_back(trelm_conf_dup(conf));
        state.ResumeTiming();
        for (trelm_conf_t *c : copies)
            trelm_conf_set(c, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr));
        destroy_batch(state, copies);
    }
}
BENCHMARK(BM_load_probe);

// A copy of a configuration carrying the plugin while `range(0)` copies
// (those made here included) are alive.
void BM_copy_probe(benchmark::State &state) {
    trelm_conf_t *conf = full_conf();
    load(conf);
    std::vector<trelm_conf_t *> live;
    for (long i = batch; i < state.range(0); i++) live.push_back(trelm_conf_dup(conf));
    std::vector<trelm_conf_t *> copies;
    copies.reserve(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) copies.push_back(trelm_conf_dup(conf));
        destroy_batch(state, copies);
    }
    for (trelm_conf_t *c : live) trelm_conf_destroy(c);
    trelm_conf_destroy(conf);
}
BENCHMARK(BM_copy_probe)->Arg(batch)->Arg(1000 + batch);

// Events from several threads, each with its producer (created before, one
// at a time, as the plugin requires) and its own current test.
std::vector<trelm_t *> thread_producers;

void BM_events_threads(benchmark::State &state) {
    struct test current;
    test_begin(&current, "bench");
    trelm_t *tl = thread_producers[static_cast<size_t>(state.thread_index())];
    std::string topic = "bench-thread-" + std::to_string(state.thread_index());
    long n = 0;
    for (auto _ : state) {
        // A topic of its own: the log's lock is the host's, not the plugin's.
        trelm_produce(tl, topic.c_str(), no_partition, "payload", 7, nullptr, 0, nullptr);
        if (++n % 256 == 0) trelm_poll(tl);
    }
    trelm_poll(tl);
    state.SetItemsProcessed(state.iterations());
    test_end();
}
BENCHMARK(BM_events_threads)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The two lines of an event written directly from as many threads: what the
// output stream's lock alone allows.
void BM_lines_threads(benchmark::State &state) {
    static int record;
    for (auto _ : state) {
        std::printf("on_send: %p\n", static_cast<void *>(&record));
        std::printf("on_acknowledgement: %p: err %d, partition %d\n", static_cast<void *>(&record),
                    -105, 99);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lines_threads)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

double get(const std::map<std::string, double> &t, const std::string &name) {
    auto it = t.find(name);
    return it == t.end() ? 0.0 : it->second;
}

// Total throughput with `threads` threads over that with one.
double scaling(const std::map<std::string, double> &t, const std::string &name, int threads) {
    return get(t, name + "/real_time/threads:" + std::to_string(threads) + ":rate") /
           get(t, name + "/real_time/threads:1:rate");
}

}  // namespace

int main(int argc, char **argv) {
    // The plugin's lines go where a quiet test run sends them; the report
    // goes to the real standard output.
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    check(out && std::freopen("/dev/null", "w", stdout), "redirecting standard output");
    test_level = 1;
    moxtally.conf_init.max = 1 << 30;
    moxtally.on_new.max = 1 << 30;
    for (int i = 0; i < max_threads; i++) thread_producers.push_back(producer(true));

    using qsp_bench::ratio;
    std::vector<ratio> ratios = {
        {"on_send event through the host: added cost", "one direct printf of the line",
         [](const auto &t) {
             return (get(t, "BM_produce_probe") - get(t, "BM_produce_plain")) /
                    get(t, "BM_line_printf");
         },
         1.10, true},
        {"mirrored trelm_conf_set, trace gated off", "the same set without the plugin",
         [](const auto &t) { return get(t, "BM_set_probe") / get(t, "BM_set_plain"); }, 2.2, true},
        {"loading into a configuration with every property", "copying it without the plugin",
         [](const auto &t) { return get(t, "BM_load_probe") / get(t, "BM_copy_plain"); }, 1.3,
         true},
        {"copy carrying the plugin, 1000 more live copies", "the same without them",
         [](const auto &t) {
             return get(t, "BM_copy_probe/" + std::to_string(1000 + batch)) /
                    get(t, "BM_copy_probe/" + std::to_string(batch));
         },
         1.2, true},
        // The stream's lock convoy caps total throughput below one thread's
        // for any writer of stdout, so these two are shown, not gating...
        {"events from 4 threads: total throughput", "1 thread",
         [](const auto &t) { return scaling(t, "BM_events_threads", 4); }, 1.0, false, false},
        {"events from 16 threads: total throughput", "1 thread",
         [](const auto &t) { return scaling(t, "BM_events_threads", 16); }, 1.0, false, false},
        // ...and what the plugin answers for is that it scales as the bare
        // lines do: it adds no shared point of its own.
        {"events from 4 threads: scaling", "the lines written directly, 4 threads",
         [](const auto &t) {
             return scaling(t, "BM_events_threads", 4) / scaling(t, "BM_lines_threads", 4);
         },
         0.9, false},
        {"events from 16 threads: scaling", "the lines written directly, 16 threads",
         [](const auto &t) {
             return scaling(t, "BM_events_threads", 16) / scaling(t, "BM_lines_threads", 16);
         },
         0.9, false},
    };
    int missed = qsp_bench::run_and_report(argc, argv, out, ratios);
    for (trelm_t *tl : thread_producers) trelm_destroy(tl);
    return missed ? 1 : 0;
}
