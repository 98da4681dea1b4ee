// The configuration object and what the rest of the host needs of it.
#ifndef TRELM_CONF_HPP
#define TRELM_CONF_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hooks.hpp"
#include "plugin.hpp"
#include "trelm.h"

struct trelm_conf_s {
    std::vector<std::optional<std::string>> values;  // by property index; empty = default
    std::vector<trelm::loaded_plugin> plugins;
    trelm::hook_chains<trelm::hook_target::conf> hooks;
    trelm_dr_msg_cb_t *dr_msg_cb = nullptr;
    void *opaque = nullptr;

    // Identity for trelm_conf_copies(): serials never dangle the way a
    // pointer to a destroyed source would.
    std::uint64_t serial = 0;
    std::uint64_t origin_serial = 0;
    trelm_conf_s *live_prev = nullptr;
    trelm_conf_s *live_next = nullptr;
    bool destroying = false;
};

namespace trelm {

// The value of a known property: its set value, else its default, else "".
// Allocates nothing, so that it can be used outside the allocation guard.
const char *conf_value(const trelm_conf_t &conf, const char *name);
long long conf_int(const trelm_conf_t &conf, const char *name);

}  // namespace trelm

#endif
