// Heap allocations per event in steady state that the plugin adds to its
// host's: after a warm-up, every allocation made during a window of events
// of one kind is counted (the allocator is this program's, which counts),
// for clients without the plugin and with it. The log's own growth, one
// allocation each time a partition's room doubles, falls outside the window
// by the window's size. Fails unless the plugin adds none.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "alloc_fail.h"
#include "bench_conf.hpp"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

namespace {

constexpr long warm_up = 20000;  // the partition's room grows to 32768 records
constexpr long window = 10000;   // and the window's records fit in it

// Allocations made during `one`.
long counted(const std::function<void()> &one) {
    alloc_fail_arm(nullptr, LONG_MAX);  // never reached: only counted
    one();
    alloc_fail_arm(nullptr, 0);
    return alloc_fail_calls();
}

const char *topic = "counted";

void produce(trelm_t *tl) { trelm_produce(tl, topic, 0, "payload", 7, nullptr, 0, nullptr); }

// Sends and their reports in batches of 100, counting the allocations of
// the one or the other.
long sends_and_acks(trelm_t *tl, long events, bool count_sends) {
    long n = 0;
    for (long i = 0; i < events; i += 100) {
        for (int j = 0; j < 100; j++)
            if (count_sends)
                n += counted([&] { produce(tl); });
            else
                produce(tl);
        if (count_sends)
            trelm_poll(tl);
        else
            n += counted([&] { trelm_poll(tl); });
    }
    return n;
}

struct counts {
    long sends = 0, acks = 0, consumes = 0, commits = 0;
};

// The allocations of each kind of event for a producer and a consumer of
// their own topic.
counts measured(bool with_plugin, const char *of_topic) {
    topic = of_topic;
    trelm_t *producer = qsp_bench::client(TRELM_PRODUCER, with_plugin);
    trelm_t *consumer = qsp_bench::client(TRELM_CONSUMER, with_plugin);
    trelm_assign(consumer, topic, 0, TRELM_OFFSET_BEGINNING);

    sends_and_acks(producer, warm_up, true);
    counts c;
    c.sends = sends_and_acks(producer, window / 2, true);
    c.acks = sends_and_acks(producer, window / 2, false);
    auto consume = [&] { trelm_message_destroy(trelm_consumer_poll(consumer)); };
    for (long i = 0; i < warm_up; i++) consume();
    for (long i = 0; i < window / 2; i++) c.consumes += counted(consume);
    for (long i = 0; i < 100; i++) trelm_commit(consumer, nullptr);
    for (long i = 0; i < window / 2; i++)
        c.commits += counted([&] { trelm_commit(consumer, nullptr); });
    trelm_destroy(producer);
    trelm_destroy(consumer);

    return c;
}

}  // namespace

int main() {
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    // The plugin's lines go where nobody reads them; the table to the
    // standard output given.
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !std::freopen("/dev/null", "w", stdout)) return 2;
    counts bare = measured(false, "counted_bare");
    counts probe = measured(true, "counted_probe");
    counts added{probe.sends - bare.sends, probe.acks - bare.acks, probe.consumes - bare.consumes,
                 probe.commits - bare.commits};

    long all = added.sends + added.acks + added.consumes + added.commits;
    auto per = [](long n) { return static_cast<double>(n) / (window / 2); };
    auto row = [&](const char *label, const counts &n, const char *target, const char *met) {
        std::fprintf(out, "| %s | %.4f | %.4f | %.4f | %.4f | %s | %s |\n", label, per(n.sends),
                     per(n.acks), per(n.consumes), per(n.commits), target, met);
    };
    std::fprintf(out,
                 "\n| heap allocations per event in steady state (%ld events each) | send | ack | "
                 "consume | commit | target | met |\n|---|---|---|---|---|---|---|\n",
                 window / 2);
    row("host alone", bare, "", "");
    row("host and plugin", probe, "", "");
    row("added by the plugin", added, "0", all == 0 ? "yes" : "NO");
    std::fclose(out);
    return all == 0 ? 0 : 1;
}
