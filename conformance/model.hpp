// A scenario's run as the report reads it back from its records: the
// steps with what the program got, every call of the host's into the
// plugin's hooks and of the plugin's into the host, each with the step it
// came in and its arguments, and every pointer named by the role of what
// it points to (<conf#1>, <private#1>, <record#1>, <client#1>), as of
// when it was used.
#ifndef QSP_CONFORMANCE_MODEL_HPP
#define QSP_CONFORMANCE_MODEL_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "records.hpp"
#include "scenarios.hpp"
#include "supervise.hpp"

namespace qspc {

// A call the host made into one of the plugin's hooks (or its conf_init).
struct hook_call {
    std::string kind;
    std::size_t step = 0;
    std::string opaque;             // named
    std::vector<std::string> args;  // as recorded, pointers named
    std::string withheld;           // "released" or "unknown" when not handed on
    bool returned = false;
    std::string result;
    std::vector<std::string> published;  // on_new's: the four texts
};

// A call the plugin made into the host.
struct plugin_call {
    std::string fn;  // "trelm_conf_dup_filter", ..., "registration"
    std::size_t step = 0;
    std::vector<std::string> args;
    bool returned = false;
    std::string result;
};

struct step_seen {
    bool begun = false, ended = false;
    record fields;                   // its "stepped" record, after the kind and index
    std::string conf[2], client[2];  // the program's objects while it ran, named
};

struct run {
    const scenario *sc = nullptr;
    ending end;
    std::vector<step_seen> steps;
    std::vector<hook_call> hooks;
    std::vector<plugin_call> calls;
    std::vector<record> privates, own_sets, streams, memory;  // their records, pointers named
    std::vector<record> program_sets;  // the step, the configuration, the name
    std::vector<std::pair<std::size_t, std::string>> reports;  // "function: message" by step
    std::string cannot;                                        // why the scenario could not run
    std::string inside;    // where the process was when it ended, if not finished
    std::size_t last = 0;  // the last step begun
    bool any_step = false;

    bool finished() const { return end.how == ending::finished; }
    const step &at(std::size_t idx) const { return sc->steps[idx]; }
    // The hook calls of `kind` at step `idx`.
    std::vector<const hook_call *> hooks_at(std::size_t idx, const std::string &kind) const;
    // The registrations of `kind` the plugin made on `target`, in order:
    // the record, and what the host answered.
    std::vector<std::pair<std::string, std::string>> registrations(const std::string &kind,
                                                                   const std::string &target) const;
    // How the process ended, and where, when it did not finish.
    std::string ending_said() const;
};

run read_run(const scenario &sc, const job &j);

// A text field of a record ("=text" or "!") as a line shows it.
std::string shown(const std::string &field);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_MODEL_HPP
