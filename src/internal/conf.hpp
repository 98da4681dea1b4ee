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
    std::vector<std::optional<std::string>> values;  // by property index; none = default
    std::vector<trelm::loaded_plugin> plugins;
    // Libraries whose conf_init is running on this configuration: a load of
    // one of them from there is a load of a library already loaded.
    std::vector<const trelm::plugin_library *> initialising;
    // Whose code the host is running on it: the plugin library whose
    // conf_init or on_conf_set interceptor it called, or null for the
    // application's. What is registered meanwhile is that one's.
    const void *acting = nullptr;
    trelm::hook_chains<trelm::hook_target::conf> hooks;
    trelm_dr_msg_cb_t *dr_msg_cb = nullptr;
    void *opaque = nullptr;

    // Identity for trelm_conf_copies(): serials never dangle the way a
    // pointer to a destroyed source would.
    std::uint64_t serial = 0;
    std::uint64_t origin_serial = 0;
    bool destroying = false;
    // Calls running its set, copy or on_new interceptors (a copy being made
    // counts too): a destroy meanwhile does nothing, since the call goes on
    // with the object. Counted on a source that is const to the copy.
    mutable int in_use = 0;
    // The client that owns it, once it has been made a client of: a copy
    // of it is a call using the client.
    trelm_t *client = nullptr;
};

namespace trelm {

// The value of a known property: its set value, else its default, else "".
const char *conf_value(const trelm_conf_t &conf, const char *name);
long long conf_int(const trelm_conf_t &conf, const char *name);

}  // namespace trelm

#endif
