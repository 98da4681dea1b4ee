// The report's forms: one line per promise, the Test Anything Protocol,
// and JUnit XML (its schema, junit.xsd, is beside this file and
// installed with the manual page's examples).
#ifndef QSP_CONFORMANCE_OUTPUT_HPP
#define QSP_CONFORMANCE_OUTPUT_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "promises.hpp"

namespace qspc {

// The promises picked, in order, each with its verdict.
struct report_line {
    std::size_t number;  // its place among all promises, from 1
    const promise *p;
    verdict v;
};

// "held: ...", "broken: ...: ...", "not checked: ...: \"...\" is broken".
std::string as_text(const std::vector<report_line> &lines);
// A version line, a plan, and a line per promise.
std::string as_tap(const std::vector<report_line> &lines, int version);
// A version line and "Bail out!" with `why`, on one line.
std::string tap_bail_out(const std::string &why, int version);
// A testsuite with a testcase per promise: a failure for a broken one, a
// skipped one for one not checked. `error`, when not empty, is one
// testcase's error instead: what kept the promises from being judged.
std::string as_junit(const std::vector<report_line> &lines, const std::string &error);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_OUTPUT_HPP
