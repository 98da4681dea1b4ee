// The lifecycle the report drives: one table of steps, which the process
// that runs them and the report that reads what they did both follow.
#ifndef QSP_CONFORMANCE_LIFECYCLE_HPP
#define QSP_CONFORMANCE_LIFECYCLE_HPP

#include <cstddef>
#include <string>

#include "host_adapter.h"
#include "lifecycle.h"

namespace qspc {

// The steps of the lifecycle the programs share (lifecycle.h), and the
// report's own.
enum class act {
    set = QSP_SET,        // a property set on `on`, before the load or after it
    load = QSP_LOAD,      // the plugin loaded into the configuration
    copy = QSP_COPY,      // the configuration copied: the copy
    create = QSP_CREATE,  // a client made from `on`: a producer from the configuration, a
                          // consumer from the copy
    send = QSP_SEND,      // the client events, with `asked`
    acknowledge = QSP_ACKNOWLEDGE,
    consume = QSP_CONSUME,
    commit = QSP_COMMIT,
    destroy = QSP_DESTROY,  // the client made from `on` destroyed, and with it `on`
    read_private =
        QSP_ACT_CNT,  // the private copy of `on`'s state record, read through the adapter
    end,              // the process leaves
};

// The step at which the host calls a kind of hook ("on_new", ...: the
// names of the table of hook kinds): how the lifecycle makes it happen.
act act_of(const std::string &hook);

// Which of the two configurations, or the client made from it.
enum class on { conf = QSP_ON_CONF, copy = QSP_ON_COPY };

struct step {
    act what;
    on target;
    const char *name;   // a set's property
    const char *value;  // its value
    qsp_event asked;    // an event's values asked for
};

extern const step plan[];
extern const std::size_t plan_cnt;

// What the plugin leaves out of its private copies: names beginning with
// one of these (quillstone_probe(7)).
extern const char *const filter_prefixes[];
extern const std::size_t filter_prefix_cnt;
bool filtered(const std::string &name);

// The properties read from a private copy and its configuration.
extern const char *const read_names[];
extern const std::size_t read_name_cnt;

// The step as a report line names it: "the load", "the first destroy", ...
std::string describe(std::size_t idx);

// Runs the whole plan with `plugin` in this process, writing its records
// (capture.hpp) to standard output, where the plugin's lines go too.
void lifecycle(const char *plugin);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_LIFECYCLE_HPP
