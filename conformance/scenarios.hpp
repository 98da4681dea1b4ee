// The scenarios: for each promise, the steps of the lifecycle that check
// it, run in a process of their own. The process that runs a scenario and
// the report that judges what it recorded both read it from here.
#ifndef QSP_CONFORMANCE_SCENARIOS_HPP
#define QSP_CONFORMANCE_SCENARIOS_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "host_adapter.h"

namespace qspc {

enum class act {
    begin,         // a new configuration, the first of the lifecycle
    set,           // a property set on `on`
    load,          // the plugin loaded into the first configuration
    copy,          // the first configuration copied, with `filter`: the copy
    create,        // a client made from `on`: a producer from the first, a consumer from the copy
    send,          // the client events of the client made from `on`, with `asked`
    acknowledge,   //
    consume,       //
    commit,        //
    destroy,       // the client made from `on` destroyed, and with it `on`; `on` alone
                   // where no client was made
    read_private,  // the private copies of `on`'s records read through the adapter
    memory,        // lifecycles of `kind` made and released, and the memory in use after
};

// Which of the two configurations of a lifecycle, or the client made from it.
enum class on { conf, copy };

// The lifecycles whose memory is measured, repeated.
enum class lifecycle_kind {
    conf_alone,   // a configuration with a property set, destroyed
    with_plugin,  // a configuration with the plugin loaded, destroyed
    copied,       // such a configuration and its copy, destroyed
    with_client,  // a client made from such a configuration, destroyed
};

struct step {
    act what = act::begin;
    on target = on::conf;
    std::string name, value;          // a set's property and value
    qsp_event asked{};                // an event's values asked for
    std::vector<std::string> filter;  // a copy's filter
    lifecycle_kind kind{};            // a memory step's lifecycle
    int round = 0;                    // the lifecycle it belongs to, from 1; 0 where there is one
    bool after_load = false;          // the configuration holds the plugin
};

struct scenario {
    std::string word;  // the promise it checks, as --only names it
    std::vector<step> steps;
    bool own_set_hook = false;   // the report's own on_conf_set, after the plugin's
    bool watch_streams = false;  // standard output and error looked at after each step
};

// The scenario of the promise named `word`, or null.
const scenario *scenario_named(const std::string &word);

// The step as a report line names it: "the load", "the first creation", ...
std::string describe(const step &s);

// What the plugin leaves out of its private copies: names beginning with
// one of these (quillstone_probe(7)).
bool filtered(const std::string &name);
extern const char *const filter_prefixes[2];

// The properties read from a private copy and its configuration.
extern const std::vector<std::string> read_names;

// The lifecycles of a memory kind made before its memory is first looked
// at, and those after which it is compared.
constexpr int warm_up_rounds = 10;
constexpr int measured_rounds = 4;

// A lifecycle kind, as a line says it.
std::string describe(lifecycle_kind kind);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_SCENARIOS_HPP
