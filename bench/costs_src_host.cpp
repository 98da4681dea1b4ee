// The plugin's costs on this project's host: its clients' events come from
// producing, serving delivery reports, consuming and committing.
#include <cstdio>
#include <cstdlib>

#include "bench_conf.hpp"
#include "plugin_costs.hpp"
#include "trelm_testing.h"

namespace qsp_costs {
namespace {

void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(2);
}

// Checks each send, so a refused one cannot leave fewer messages or reports than n. Reports are
// not served here; they wait for a trelm_poll.
void produce(trelm_t *tl, const char *topic, long n) {
    for (long i = 0; i < n; i++)
        check(trelm_produce(tl, topic, 0, "payload", 7, nullptr, 0, nullptr) ==
                  TRELM_RESP_ERR_NO_ERROR,
              "producing");
}

class host_events : public events {
public:
    // Does all the work an event depends on before fire(): a filled log and an assigned consumer
    // for consume and commit, n unserved reports for acknowledgement, nothing more than the client
    // for send.
    host_events(event e, long n) : e_(e), n_(n) {
        bool consumer = e == event::consume || e == event::commit;
        tl_ = qsp_bench::client(consumer ? TRELM_CONSUMER : TRELM_PRODUCER, true);
        if (consumer) {
            // A topic of its own, so that its offsets start at 0.
            const char *topic = e == event::consume ? "consumed" : "committed";
            // A producer without the plugin, so that filling the log prints no plugin lines.
            trelm_t *producer = qsp_bench::client(TRELM_PRODUCER, false);
            // Consuming needs a message for each of the n polls, committing just one: for n =
            // 1000, 1000 messages or 1.
            produce(producer, topic, e == event::consume ? n : 1);
            trelm_poll(producer);
            trelm_destroy(producer);
            check(trelm_assign(tl_, topic, 0, TRELM_OFFSET_BEGINNING) == TRELM_RESP_ERR_NO_ERROR,
                  "assigning");
            // Reads the one message, so that the commits in fire() have a consumed position to
            // work on.
            if (e == event::commit) trelm_message_destroy(trelm_consumer_poll(tl_));
        } else if (e == event::acknowledgement) {
            produce(tl_, "acknowledged", n);
        }
    }
    ~host_events() override { trelm_destroy(tl_); }
    // For consume and acknowledgement the constructor prepared enough for one call only; a second
    // would find the messages read or the reports served.
    void fire() override {
        switch (e_) {
        case event::send: produce(tl_, "sent", n_); break;
        // A single poll covers the n reports queued by the constructor, where the other events
        // loop n times.
        case event::acknowledgement: trelm_poll(tl_); break;
        case event::consume:
            for (long i = 0; i < n_; i++) trelm_message_destroy(trelm_consumer_poll(tl_));
            break;
        case event::commit:
            for (long i = 0; i < n_; i++) trelm_commit(tl_, nullptr);
            break;
        }
    }

private:
    event e_;
    long n_;
    trelm_t *tl_;
};

}  // namespace

const char *host_name() { return "this project's host"; }
line_values values() { return {0, 0, 0, 0, 0}; }
trelm_conf_t *full_conf() { return qsp_bench::full_conf(); }
// qsp_bench::load has already printed the host's reason; check adds which step failed and exits.
void load(trelm_conf_t *conf) { check(qsp_bench::load(conf), "loading the plugin"); }
trelm_conf_t *copy(const trelm_conf_t *conf) { return trelm_conf_dup(conf); }
trelm_t *client() { return qsp_bench::client(TRELM_PRODUCER, true); }
void destroy(trelm_t *tl) { trelm_destroy(tl); }

void *record_of(trelm_t *tl) {
    void *record = nullptr;
    // Index 0 is the client's first on_send interceptor, whose opaque pointer is the record the
    // plugin's lines name.
    trelm_interceptor_get(tl, TRELM_HOOK_ON_SEND, 0, nullptr, &record);
    return record;
}

std::unique_ptr<events> prepare(event e, long n) { return std::make_unique<host_events>(e, n); }

}  // namespace qsp_costs
