// What the probe plugin costs its host, by the wall clock: events, property
// sets, loading and copies against the same work without the plugin (or
// the least the work needs); then events from many threads, in
// fixed-duration loops. All for information, with their spread: what gates
// is counted by callgrind (callgrind_figures.sh). Everything the plugin
// prints goes into a pipe, read as a test runner reads it.
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_conf.hpp"
#include "quillstone_probe.h"
#include "ratios.hpp"
#include "test.h"
#include "trelm.h"
#include "trelm_testing.h"

struct moxtally moxtally;

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::exit(2);
    }
}

trelm_t *producer(bool with_plugin, const char *partitions = "4") {
    return qsp_bench::client(TRELM_PRODUCER, with_plugin, partitions);
}

// The producers the one-thread benchmarks keep, destroyed before the thread
// cases clear the log (which must have no client).
std::vector<trelm_t *> kept;

trelm_t *kept_producer(bool with_plugin) {
    kept.push_back(producer(with_plugin));
    return kept.back();
}

// The record the plugin's lines name.
void *record_of(trelm_t *tl) {
    void *record = nullptr;
    trelm_interceptor_get(tl, TRELM_HOOK_ON_SEND, 0, nullptr, &record);
    return record;
}

// ---- One thread, Google Benchmark: for information ----

// Messages go to a partition the topic does not have, so that every event
// and line happens but the log does not grow through millions of
// iterations; delivery reports are served outside the timing.
constexpr int32_t no_partition = 99;

void *line_record;

void BM_line_send(benchmark::State &state) {
    for (auto _ : state) std::printf("on_send: %p\n", line_record);
}
BENCHMARK(BM_line_send);

void BM_line_ack(benchmark::State &state) {
    for (auto _ : state)
        std::printf("on_acknowledgement: %p: err %d, partition %d\n", line_record, -105, 99);
}
BENCHMARK(BM_line_ack);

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

// Each pair below runs without the plugin ("plain") and with it ("probe"),
// on a client or configuration of its own, made at its first run.
void BM_send(benchmark::State &state, bool with_plugin) {
    static trelm_t *tl[2] = {};
    trelm_t *&mine = tl[with_plugin];
    if (!mine) mine = kept_producer(with_plugin);
    produce_loop(state, mine);
}
BENCHMARK_CAPTURE(BM_send, plain, false);
BENCHMARK_CAPTURE(BM_send, probe, true);

// Delivery reports served in batches of 1024, timed per report.
void poll_loop(benchmark::State &state, trelm_t *tl) {
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1024; i++)
            trelm_produce(tl, "bench", no_partition, "payload", 7, nullptr, 0, nullptr);
        state.ResumeTiming();
        trelm_poll(tl);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_ack(benchmark::State &state, bool with_plugin) {
    static trelm_t *tl[2] = {};
    trelm_t *&mine = tl[with_plugin];
    if (!mine) mine = kept_producer(with_plugin);
    poll_loop(state, mine);
}
BENCHMARK_CAPTURE(BM_ack, plain, false);
BENCHMARK_CAPTURE(BM_ack, probe, true);

void set_loop(benchmark::State &state, trelm_conf_t *conf) {
    char errstr[256];
    long n = 0;
    for (auto _ : state)
        trelm_conf_set(conf, "client.id", ++n & 1 ? "odd" : "even", errstr, sizeof(errstr));
}

void BM_set(benchmark::State &state, bool with_plugin) {
    static trelm_conf_t *conf[2] = {};
    trelm_conf_t *&mine = conf[with_plugin];
    if (!mine) {
        mine = qsp_bench::full_conf();
        if (with_plugin) check(qsp_bench::load(mine), "loading the plugin");
    }
    set_loop(state, mine);  // "client.id" traces at level 3: gated off at level 1
}
BENCHMARK_CAPTURE(BM_set, plain, false);
BENCHMARK_CAPTURE(BM_set, probe, true);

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
    static trelm_conf_t *conf = qsp_bench::full_conf();
    std::vector<trelm_conf_t *> copies;
    copies.reserve(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) copies.push_back(trelm_conf_dup(conf));
        destroy_batch(state, copies);
    }
}
BENCHMARK(BM_copy_plain);

void BM_load_probe(benchmark::State &state) {
    static trelm_conf_t *conf = qsp_bench::full_conf();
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
    trelm_conf_t *conf = qsp_bench::full_conf();
    check(qsp_bench::load(conf), "loading the plugin");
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

// ---- Many threads, fixed duration: for information ----

// Operations per second of `work(thread)` on `threads` threads that start
// together and stop together after `seconds`: no thread stops contending
// before the others, as fixed iteration counts would let it.
template <typename Work>
double throughput(int threads, double seconds, Work work) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> done(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            struct test current;
            test_begin(&current, "bench");
            ready++;
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < 64; i++, n++) work(t, n);
            done[static_cast<std::size_t>(t)] = n;
            test_end();
        });
    while (ready.load() < threads) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread &th : pool) th.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long total = 0;
    for (long n : done) total += n;
    return static_cast<double>(total) / elapsed;
}

// Producers for `threads` threads, made one at a time as the plugin wants.
std::vector<trelm_t *> producers(int threads, bool with_plugin, const char *partitions) {
    std::vector<trelm_t *> v;
    for (int t = 0; t < threads; t++) v.push_back(producer(with_plugin, partitions));
    return v;
}

void destroy(std::vector<trelm_t *> &v) {
    for (trelm_t *tl : v) trelm_destroy(tl);
    v.clear();
    trelm_log_clear();
}

constexpr double window = 0.25;  // seconds per measurement
constexpr int repetitions = 9;

// The host alone: each thread its producer, all writing one topic of 16
// partitions, a partition each; reports served every 256 messages.
double host_alone(int threads) {
    std::vector<trelm_t *> p = producers(threads, false, "16");
    double rate = throughput(threads, window, [&](int t, long n) {
        trelm_produce(p[static_cast<std::size_t>(t)], "shared", t % 16, "payload", 7, nullptr, 0,
                      nullptr);
        if (n % 256 == 255) trelm_poll(p[static_cast<std::size_t>(t)]);
    });
    destroy(p);
    return rate;
}

// The plugin's events: each thread its producer carrying the plugin, a
// topic of its own; two lines per message.
double plugin_events(int threads) {
    std::vector<trelm_t *> p = producers(threads, true, "1");
    std::vector<std::string> topics;
    for (int t = 0; t < threads; t++) topics.push_back("events-" + std::to_string(t));
    double rate = throughput(threads, window, [&](int t, long n) {
        trelm_produce(p[static_cast<std::size_t>(t)], topics[static_cast<std::size_t>(t)].c_str(),
                      0, "payload", 7, nullptr, 0, nullptr);
        if (n % 256 == 255) trelm_poll(p[static_cast<std::size_t>(t)]);
    });
    destroy(p);
    return rate;
}

// The same two lines, written directly.
double bare_lines(int threads) {
    return throughput(threads, window, [](int, long) {
        std::printf("on_send: %p\n", line_record);
        std::printf("on_acknowledgement: %p: err %d, partition %d\n", line_record, 0, 0);
    });
}

// Reads and drops what the program writes to standard output, as a test
// runner reading a pipe would take it.
void drain(int fd) {
    static char buf[1 << 16];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Freed memory stays with the process: trimming it after every batch of
    // destroyed copies would time page faults, not the work.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    int pipe_fds[2];
    check(out && pipe(pipe_fds) == 0 && dup2(pipe_fds[1], STDOUT_FILENO) >= 0,
          "a pipe for standard output");
    std::thread reader(drain, pipe_fds[0]);
    test_level = 1;
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    line_record = record_of(kept_producer(true));

    using qsp_bench::at;
    auto added = [](const char *probe, const char *plain, const char *line) {
        return [=](const qsp_bench::times &t, std::size_t k) {
            return (at(t, probe, k) - at(t, plain, k)) / at(t, line, k);
        };
    };
    auto per = [](const char *a, const char *b) {
        return [=](const qsp_bench::times &t, std::size_t k) { return at(t, a, k) / at(t, b, k); };
    };
    std::vector<qsp_bench::ratio> ratios = {
        {"on_send through the host: what the plugin adds", "its line by one printf",
         added("BM_send/probe", "BM_send/plain", "BM_line_send")},
        {"on_acknowledgement through the host: what the plugin adds", "its line by one printf",
         [](const qsp_bench::times &t, std::size_t k) {
             return (at(t, "BM_ack/probe", k) - at(t, "BM_ack/plain", k)) / 1024 /
                    at(t, "BM_line_ack", k);
         }},
        {"a mirrored set, trace gated off", "the same set without the plugin",
         per("BM_set/probe", "BM_set/plain")},
        {"loading into a configuration with every property set", "copying it without the plugin",
         per("BM_load_probe", "BM_copy_plain")},
        {"a copy carrying the plugin, 1000 more live copies", "the same without them",
         per("BM_copy_probe/1256", "BM_copy_probe/256")},
    };
    qsp_bench::run_and_report(argc, argv, out, ratios);
    for (trelm_t *tl : kept) trelm_destroy(tl);

    // Interleaved: each repetition measures all six in turn.
    std::vector<double> host_scaling, relative_scaling, host_rates[2], plugin_rates[2],
        line_rates[2];
    for (int k = 0; k < repetitions; k++) {
        double h1 = host_alone(1), h16 = host_alone(16);
        double e1 = plugin_events(1), e16 = plugin_events(16);
        double l1 = bare_lines(1), l16 = bare_lines(16);
        host_scaling.push_back(h16 / h1);
        relative_scaling.push_back((e16 / e1) / (l16 / l1));
        host_rates[0].push_back(h1 / 1e6);
        host_rates[1].push_back(h16 / 1e6);
        plugin_rates[0].push_back(e1 / 1e6);
        plugin_rates[1].push_back(e16 / 1e6);
        line_rates[0].push_back(l1 / 1e6);
        line_rates[1].push_back(l16 / 1e6);
    }
    std::fflush(stdout);
    close(STDOUT_FILENO);
    close(pipe_fds[1]);
    reader.join();

    auto median = [](std::vector<double> v) { return qsp_bench::spread_of(std::move(v)).median; };
    std::fprintf(out,
                 "\nthreads, fixed %.2f s windows, %d repetitions (millions per second, medians): "
                 "host alone %.2f / %.2f, plugin events %.2f / %.2f, bare lines %.2f / %.2f "
                 "(1 / 16 threads)\n",
                 window, repetitions, median(host_rates[0]), median(host_rates[1]),
                 median(plugin_rates[0]), median(plugin_rates[1]), median(line_rates[0]),
                 median(line_rates[1]));
    // The machine's cores and load decide these: neither gates.
    cpu_set_t cpus;
    int cpu_cnt = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::fprintf(
        out,
        "\n| case (wall clock, fixed duration, for information; %d CPUs to run on) | baseline | "
        "median (range) |\n"
        "|---|---|---|\n"
        "| the host alone, 16 threads, one topic of 16 partitions | 1 thread | %s |\n"
        "| events from 16 threads through the plugin, topics of their own: scaling | the "
        "same lines written directly | %s |\n",
        cpu_cnt, qsp_bench::shown(qsp_bench::spread_of(host_scaling)).c_str(),
        qsp_bench::shown(qsp_bench::spread_of(relative_scaling)).c_str());
    std::fflush(out);
    return 0;
}
