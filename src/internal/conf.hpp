// The configuration object and what the rest of the host needs of it.
#ifndef TRELM_CONF_HPP
#define TRELM_CONF_HPP

#include <cstdint>
#include <vector>

#include "hooks.hpp"
#include "inline_list.hpp"
#include "plugin.hpp"
#include "stored_text.hpp"
#include "trelm.h"

struct trelm_conf_s {
    std::vector<trelm::stored_text> values;  // by property index; none held = default
    trelm::inline_list<trelm::loaded_plugin, 2> plugins;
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
