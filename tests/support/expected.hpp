// Expected files beside the tests.
#ifndef QSP_EXPECTED_HPP
#define QSP_EXPECTED_HPP

#include <string>

namespace qsp {

// The contents of the expected file `name` (a path below tests/expected/);
// with QSP_UPDATE_EXPECTED set in the environment, `actual` is written
// there instead, and given back.
std::string expected_file(const std::string &name, const std::string &actual);

}  // namespace qsp

#endif
