// Heap allocations per event in steady state, host and plugin together:
// after a warm-up, every allocation made during a window of events of one
// kind is counted (the allocator is this program's, which counts). The
// log's own growth, one allocation each time a partition's room doubles,
// falls outside the window by the window's size. For information: these
// are mostly the host's, whichever host it is; the plugin's own
// allocations are counted, and gated, by callgrind_figures.sh.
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

void produce(trelm_t *tl) { trelm_produce(tl, "counted", 0, "payload", 7, nullptr, 0, nullptr); }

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

}  // namespace

int main() {
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    // The plugin's lines go where nobody reads them; the table to the
    // standard output given.
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !std::freopen("/dev/null", "w", stdout)) return 2;
    trelm_t *producer = qsp_bench::client(TRELM_PRODUCER, true);
    trelm_t *consumer = qsp_bench::client(TRELM_CONSUMER, true);
    trelm_assign(consumer, "counted", 0, TRELM_OFFSET_BEGINNING);

    sends_and_acks(producer, warm_up, true);
    long sends = sends_and_acks(producer, window / 2, true);
    long acks = sends_and_acks(producer, window / 2, false);
    auto consume = [&] { trelm_message_destroy(trelm_consumer_poll(consumer)); };
    for (long i = 0; i < warm_up; i++) consume();
    long consumes = 0;
    for (long i = 0; i < window / 2; i++) consumes += counted(consume);
    for (long i = 0; i < 100; i++) trelm_commit(consumer, nullptr);
    long commits = 0;
    for (long i = 0; i < window / 2; i++)
        commits += counted([&] { trelm_commit(consumer, nullptr); });
    trelm_destroy(producer);
    trelm_destroy(consumer);

    auto per = [](long n) { return static_cast<double>(n) / (window / 2); };
    std::fprintf(out,
                 "\n| heap allocations per event in steady state (%ld events each), for "
                 "information | send | ack | consume | commit |\n|---|---|---|---|---|\n"
                 "| host and plugin | %.4f | %.4f | %.4f | %.4f |\n",
                 window / 2, per(sends), per(acks), per(consumes), per(commits));
    std::fclose(out);
    return 0;
}
