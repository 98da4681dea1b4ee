// The promises of the host contract that the plugin relies on, in the
// order printed, each checked by its own scenario and judged from what
// that scenario's process recorded: held, broken (with what was expected
// and what came), or not checked, where a promise its scenario needs is
// broken. Needs point to promises printed before.
#ifndef QSP_CONFORMANCE_PROMISES_HPP
#define QSP_CONFORMANCE_PROMISES_HPP

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "supervise.hpp"

namespace qspc {

struct promise {
    std::string word;  // its scenario's, which --only and --skip name
    std::string text;
    std::vector<std::string> needs;
};

// Every promise, in order.
const std::vector<promise> &promises();

struct verdict {
    enum answer_t { held, broken, not_checked } answer = held;
    std::string seen;         // broken: what was expected, and what came
    std::size_t because = 0;  // not checked: the broken promise it needs
};

// Runs the jobs of a batch of scenarios (run_jobs); false, with why, when
// it cannot.
using run_batch = std::function<bool(std::vector<job> &, std::string &)>;

// Each promise of `picked` (indexes into promises(), in order) judged from
// its scenario's run, and those they need from theirs: the scenarios run
// in batches, each once the promises it needs are judged, and not at all
// where one of those is broken, or not checked. The result has a verdict
// for every promise judged, by index; empty, with why, when `run` failed.
std::map<std::size_t, verdict> judge(const std::vector<std::size_t> &picked, const run_batch &run,
                                     std::string &why);

// The promises `picked` needs, itself included, in order.
std::vector<std::size_t> with_needs(const std::vector<std::size_t> &picked);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_PROMISES_HPP
