// A unified diff of two texts, as `diff -u` prints it.
#ifndef QSP_TRANSCRIPT_DIFF_HPP
#define QSP_TRANSCRIPT_DIFF_HPP

#include <string>
#include <string_view>
#include <vector>

#include "sink.hpp"

namespace qsp_transcript {

// The lines of `from` and `to` that differ, with three lines of context
// around each change, under "--- from_name" and "+++ to_name"; "" when the
// texts are equal.
// One line of an edit script, a view into the text it comes from, with
// its newline (none for a last line without one).
struct edit {
    char op;  // ' ' kept, '-' only in from, '+' only in to
    std::string_view line;
};

// The shortest edit from `from` to `to`, line by line (past a cost diff
// also gives up on, a short one): kept lines, and between them what is
// gone before what is added, as diff -u prints a change.
std::vector<edit> edit_script(std::string_view from, std::string_view to);

std::string unified_diff(std::string_view from, std::string_view to, const std::string &from_name,
                         const std::string &to_name);
// The same, written at the end of `out`.
void unified_diff(std::string_view from, std::string_view to, const std::string &from_name,
                  const std::string &to_name, text_buffer &out);

}  // namespace qsp_transcript

#endif
