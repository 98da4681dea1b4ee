// Expected lines that match by pattern: a line of an expected transcript
// that ends in " (re)" matches an actual line that its pattern (RE2's)
// matches whole, and one that ends in " (glob)" a line its glob matches
// ('*' any text, '?' any one byte, '\' before a character for that
// character itself). Every other line matches only itself.
#ifndef QSP_TRANSCRIPT_MASKS_HPP
#define QSP_TRANSCRIPT_MASKS_HPP

#include <string>
#include <string_view>

namespace qsp_transcript {

// Whether `glob` matches all of `text`, in time at most the product of
// their lengths.
bool glob_matches(std::string_view glob, std::string_view text);

// Whether `text` has a line that matches by pattern (or, of a diff, a
// line with one: it then ends the same way).
bool has_masks(std::string_view text);

// The expected text `expected` (read from `name`) held against the actual
// `actual`: each of its masked lines paired with the actual line it
// matches, in order, where the texts differ. `effective` is the expected
// text with each masked line that matched replaced by its actual line (so
// that it differs from `actual` just where the two really differ), and
// `updated` the actual text with each such line given back its mask: what
// rewriting the expected file writes. False with "name:line: why" in
// `error` for a " (re)" line whose pattern does not compile.
struct masked {
    std::string effective, updated;
};
bool match_masks(std::string_view expected, std::string_view actual, const std::string &name,
                 masked &out, std::string &error);

}  // namespace qsp_transcript

#endif
