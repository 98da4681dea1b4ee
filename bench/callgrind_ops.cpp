// Operations for callgrind to count, N of one kind per run. Each kind runs
// inside one function, which callgrind_figures.sh has callgrind count alone
// (--toggle-collect), so that set-up costs nothing:
//
//   line_send, line_ack, line_consume, line_commit
//                        the plugin's line for the event, by one printf
//   send, ack, consume, commit (each _plain or _probe)
//                        the event through the host, without or with the plugin
//   set_plain, set_probe an ordinary property set on a full configuration
//   copy                 a copy of a full configuration without the plugin
//   load                 loading the plugin into such a configuration
//
// Usage: qsp_callgrind_ops KIND N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_conf.hpp"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"
#include "trelm_testing.h"

struct moxtally moxtally;

namespace {

using qsp_bench::full_conf;

// What the lines name: a record of the plugin's, as its own lines do, so
// that printing it takes as many digits.
void *record;

// The counted functions. noinline, and extern "C" so that their names are
// plain in callgrind's output.
extern "C" {
__attribute__((noinline)) void count_line_send(long n) {
    for (long i = 0; i < n; i++) std::printf("on_send: %p\n", record);
}
__attribute__((noinline)) void count_line_ack(long n) {
    for (long i = 0; i < n; i++)
        std::printf("on_acknowledgement: %p: err %d, partition %d\n", record, 0, 0);
}
__attribute__((noinline)) void count_line_consume(long n) {
    for (long i = 0; i < n; i++) std::printf("on_consume: %p: partition %d @ %ld\n", record, 0, i);
}
__attribute__((noinline)) void count_line_commit(long n) {
    for (long i = 0; i < n; i++) std::printf("on_commit: %p: err %d\n", record, 0);
}
__attribute__((noinline)) void count_send(trelm_t *tl, long n) {
    for (long i = 0; i < n; i++)
        trelm_produce(tl, "callgrind", 0, "payload", 7, nullptr, 0, nullptr);
}
__attribute__((noinline)) void count_ack(trelm_t *tl) { trelm_poll(tl); }
__attribute__((noinline)) void count_consume(trelm_t *tl, long n) {
    for (long i = 0; i < n; i++) trelm_message_destroy(trelm_consumer_poll(tl));
}
__attribute__((noinline)) void count_commit(trelm_t *tl, long n) {
    for (long i = 0; i < n; i++) trelm_commit(tl, nullptr);
}
__attribute__((noinline)) void count_set(trelm_conf_t *conf, long n) {
    char errstr[256];
    for (long i = 0; i < n; i++)
        trelm_conf_set(conf, "client.id", i & 1 ? "odd" : "even", errstr, sizeof(errstr));
}
__attribute__((noinline)) void count_copy(trelm_conf_t *conf, std::vector<trelm_conf_t *> *copies,
                                          long n) {
    for (long i = 0; i < n; i++) copies->push_back(trelm_conf_dup(conf));
}
__attribute__((noinline)) void count_load(std::vector<trelm_conf_t *> *confs) {
    char errstr[256];
    for (trelm_conf_t *c : *confs)
        trelm_conf_set(c, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr));
}
}

// N messages in partition 0 of "callgrind", for consumers to read.
void fill_log(long n) {
    trelm_t *producer = qsp_bench::client(TRELM_PRODUCER, false);
    count_send(producer, n);
    trelm_poll(producer);
    trelm_destroy(producer);
}

trelm_t *consumer_of_the_log(bool probe) {
    trelm_t *tl = qsp_bench::client(TRELM_CONSUMER, probe);
    trelm_assign(tl, "callgrind", 0, TRELM_OFFSET_BEGINNING);
    return tl;
}

int run(const std::string &kind, long n) {
    bool probe = kind.size() > 6 && kind.compare(kind.size() - 6, 6, "_probe") == 0;
    std::string event = kind.substr(0, kind.rfind('_'));
    trelm_t *lines_of =
        kind.rfind("line_", 0) == 0 ? qsp_bench::client(TRELM_PRODUCER, true) : nullptr;
    if (lines_of) trelm_interceptor_get(lines_of, TRELM_HOOK_ON_SEND, 0, nullptr, &record);
    if (kind == "line_send") {
        count_line_send(n);
    } else if (kind == "line_ack") {
        count_line_ack(n);
    } else if (kind == "line_consume") {
        count_line_consume(n);
    } else if (kind == "line_commit") {
        count_line_commit(n);
    } else if (event == "send") {
        trelm_t *tl = qsp_bench::client(TRELM_PRODUCER, probe);
        count_send(tl, n);
        trelm_destroy(tl);
    } else if (event == "ack") {
        trelm_t *tl = qsp_bench::client(TRELM_PRODUCER, probe);
        for (long i = 0; i < n; i++)
            trelm_produce(tl, "callgrind", 0, "payload", 7, nullptr, 0, nullptr);
        count_ack(tl);
        trelm_destroy(tl);
    } else if (event == "consume") {
        fill_log(n);
        trelm_t *tl = consumer_of_the_log(probe);
        count_consume(tl, n);
        trelm_destroy(tl);
    } else if (event == "commit") {
        fill_log(1);
        trelm_t *tl = consumer_of_the_log(probe);
        count_consume(tl, 1);
        count_commit(tl, n);
        trelm_destroy(tl);
    } else if (event == "set") {
        trelm_conf_t *conf = full_conf();
        if (probe && !qsp_bench::load(conf)) return 1;
        count_set(conf, n);
        trelm_conf_destroy(conf);
    } else if (kind == "copy" || kind == "load") {
        trelm_conf_t *conf = full_conf();
        std::vector<trelm_conf_t *> copies;
        copies.reserve(static_cast<std::size_t>(n));
        count_copy(conf, &copies, n);
        if (kind == "load") count_load(&copies);
        for (trelm_conf_t *c : copies) trelm_conf_destroy(c);
        trelm_conf_destroy(conf);
    } else {
        return 2;
    }
    if (lines_of) trelm_destroy(lines_of);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    long n = argc == 3 ? std::atol(argv[2]) : 0;
    if (n <= 0) {
        std::fprintf(stderr, "usage: %s KIND N\n", argv[0]);
        return 2;
    }
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    int status = run(argv[1], n);
    moxtally_release_texts(&moxtally);
    if (status == 2) std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
    return status;
}
