// The promises of the host contract the plugin relies on, each judged from
// what the lifecycle's process left: held, broken (with what was seen), or
// not checked, when a broken promise it needs made it impossible to check.
#ifndef QSP_CONFORMANCE_PROMISES_HPP
#define QSP_CONFORMANCE_PROMISES_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "supervise.hpp"

namespace qspc {

struct verdict {
    enum answer_t { held, broken, not_checked } answer = held;
    std::string seen;         // broken: what was seen
    std::size_t because = 0;  // not checked: the broken promise it needs
};

struct judged {
    std::string promise;
    verdict v;
};

// Every promise, in the order of the lifecycle, judged from the process's
// file (`captured`) and how the process ended.
std::vector<judged> judge(const std::string &captured, const ending &end);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_PROMISES_HPP
