// What the plugin costs inside a host, counted by callgrind: the cases of
// plugin_costs.cpp, and what each host gives them. The cases are the same
// for every host; each host's file (costs_src_host.cpp,
// costs_contract_host.cpp) makes its configurations and clients and fires
// its clients' events in its own way. Built once per host, against that
// host's header.
#ifndef QSP_BENCH_PLUGIN_COSTS_HPP
#define QSP_BENCH_PLUGIN_COSTS_HPP

#include <cstdint>
#include <memory>

#include "trelm.h"

namespace qsp_costs {

// The client events the plugin prints a line for.
enum class event { send, acknowledgement, consume, commit };

// What the event lines show where a host chooses: a bare line prints the
// same, so that both write as many characters.
struct line_values {
    int ack_err;
    int ack_partition;
    int consume_partition;
    int64_t first_offset;  // the n consumed messages have the n offsets from here
    int commit_err;
};

// A client carrying the plugin, ready to have `n` events of one kind fired
// (made and primed outside the count).
class events {
public:
    virtual ~events() = default;
    // The counted part: the n events.
    virtual void fire() = 0;
};

// The host's side. Each exits with a message when the host refuses.
const char *host_name();
line_values values();
// A new configuration with every property set.
trelm_conf_t *full_conf();
// Loads the plugin into `conf`.
void load(trelm_conf_t *conf);
trelm_conf_t *copy(const trelm_conf_t *conf);
// A client of a full configuration carrying the plugin, and its end (the
// configuration goes with it).
trelm_t *client();
void destroy(trelm_t *tl);
void *record_of(trelm_t *tl);
std::unique_ptr<events> prepare(event e, long n);

}  // namespace qsp_costs

#endif
