// What the host and the plugin do to each other, seen from between them,
// in a scenario's process. The report defines the contract's calls
// itself, so that the plugin's calls into the host come here first (the
// program's own symbols come before the host's); each of them is recorded
// with its arguments and handed on to the host. The plugin's hooks are
// registered with the host as the report's trampolines, which record each
// call the host makes, with every argument, and hand it on to the
// plugin's hook with the same arguments: unless its record is not one the
// plugin made and still holds, since the plugin would read through it.
// Calls the host or the report make are handed on without a record.
#ifndef QSP_CONFORMANCE_OBSERVE_HPP
#define QSP_CONFORMANCE_OBSERVE_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "records.hpp"
#include "trelm.h"

namespace qspc {

enum class observing {
    scenario,  // every call recorded and handed on
    quiet,     // handed on without a record: the memory of repeated lifecycles
    identity,  // the plugin alone: its calls recorded, answered here, and the host not called
};

// Records go to `record_fd`; `plugin` is loaded here at once, so that its
// calls are told from the host's and the program's by where they come
// from. False, with why, when it cannot be loaded.
bool observe_begin(int record_fd, const char *plugin, observing mode, std::string &why);
void observe_mode(observing mode);

// The step now running, named in every record.
void observe_step(std::size_t idx);
// The error buffer the program gives the step's calls, and its size.
void observe_error_buffer(const char *buffer, std::size_t size);
// The filter the program gives the step's copy.
void observe_copy_filter(std::size_t cnt);

// Writes one record: one write, so that records of several threads never
// mix.
void note(const record &fields);

// The private copies the plugin was given for `conf`, in order.
std::vector<trelm_conf_t *> private_copies(const trelm_conf_t *conf);

// What the plugin registered in identity mode: its on_conf_destroy and the
// record it gave it, to release that record with.
struct registered_destroy {
    trelm_interceptor_f_on_conf_destroy_t *fn = nullptr;
    void *opaque = nullptr;
};
registered_destroy identity_destroy();

// A property's value through the adapter, as a record field.
std::string reading(const trelm_conf_t *conf, const std::string &name);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_OBSERVE_HPP
