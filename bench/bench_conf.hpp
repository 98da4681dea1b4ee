// The configuration and clients the benchmarks work on: every property of
// the host set.
#ifndef QSP_BENCH_CONF_HPP
#define QSP_BENCH_CONF_HPP

#include "trelm.h"

namespace qsp_bench {

// A new configuration with every known property set; exits on a refusal.
trelm_conf_t *full_conf();
// Loads the plugin into `conf`; false, with the reason on standard error,
// when the host refuses.
bool load(trelm_conf_t *conf);
// A client of a full configuration with `partitions` for new topics, with
// or without the plugin, its published texts released; exits on a refusal.
trelm_t *client(trelm_type_t type, bool with_plugin, const char *partitions = "4");

}  // namespace qsp_bench

#endif
