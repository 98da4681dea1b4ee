// A unified diff of two texts, as `diff -u` prints it.
#ifndef QSP_TRANSCRIPT_DIFF_HPP
#define QSP_TRANSCRIPT_DIFF_HPP

#include <string>

namespace qsp_transcript {

// The lines of `from` and `to` that differ, with three lines of context
// around each change, under "--- from_name" and "+++ to_name"; "" when the
// texts are equal.
std::string unified_diff(const std::string &from, const std::string &to,
                         const std::string &from_name, const std::string &to_name);

}  // namespace qsp_transcript

#endif
