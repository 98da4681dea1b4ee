// Expected files beside the tests.
#ifndef QSP_EXPECTED_HPP
#define QSP_EXPECTED_HPP

#include <string>

namespace qsp {

// The contents of the expected file `name` (a path below tests/expected/);
// with QSP_UPDATE_EXPECTED 1, yes, true or on in the environment, `actual`
// is written there instead (replaced whole), and given back. A file that
// cannot be read or written gives the reason, which no actual text equals.
std::string expected_file(const std::string &name, const std::string &actual);

}  // namespace qsp

#endif
