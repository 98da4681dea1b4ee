// A user's own rules for the lines of a transcript, applied after the
// built-in names, in the order written: text of the program's own that
// changes from run to run (times, ids, ports, paths) replaced by a fixed
// text or by a name numbered by first appearance, or whole lines dropped.
//
// A rules file holds one rule a line; blank lines and lines starting with
// '#' are skipped, as are blanks around a rule:
//
//   s/PATTERN/REPLACEMENT/     the first match of PATTERN in the line
//   s/PATTERN/REPLACEMENT/g    every match
//   /PATTERN/d                 the line dropped when PATTERN matches it
//
// PATTERN is RE2's (as grep -E reads it, with \d, \s, \b and the like).
// Any character but a letter, digit, blank or backslash may stand for s's
// '/' (s|a/b|c|); a backslash before it makes it part of the pattern or
// the replacement. In REPLACEMENT, \0 is the match and \1 to \9 its
// groups; <NAME#> names the match by role, <NAME#\N> group N: the same
// text gets the same name through the transcript, a new one the next
// number (<port#1>, <port#2>, ...). \\ is a backslash, \< a '<'.
#ifndef QSP_TRANSCRIPT_RULES_HPP
#define QSP_TRANSCRIPT_RULES_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patterns.hpp"
#include "roles.hpp"
#include "sink.hpp"

namespace qsp_transcript {

class user_rules {
public:
    // Reads the rules of `text`, named `name` in errors: false with
    // "name:line: why" in `error` for the first rule that cannot be read or
    // whose pattern does not compile.
    bool read(std::string_view text, const std::string &name, std::string &error);
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

    // `text`, whole lines (the last maybe without its newline), with the
    // rules applied to each line, at the end of `out`. Names are taken from
    // `r`, so that a role's numbers go on from the built-in ones.
    void apply(std::string_view text, roles &r, text_buffer &out);

private:
    // A piece of a replacement: literal text, a group's text, or a group's
    // text named by role.
    struct piece {
        enum : std::uint8_t { text, group, role } is;
        std::uint8_t group_number = 0;
        std::string literal;  // the text, or the role
    };
    struct rule {
        pattern re;
        bool drop = false, every = false;
        std::vector<piece> replacement;
        int groups_used = 1;  // of the match, for find()
    };
    // Whether the line was kept, its text in `line_` (as rewritten), the
    // rules that may match it in maybe_.
    bool line(std::string_view text, roles &r);
    bool substitute(const rule &rule, roles &r);
    const std::string &named(const std::string &role, std::string_view value, roles &r);

    std::vector<rule> rules_;
    pattern_filter filter_;
    const std::vector<int> *maybe_ = nullptr;         // the rules that may match the line
    std::vector<pattern_filter::literal_at> places_;  // of the literals in a text
    std::vector<int> held_;                           // the literals a line holds
    std::string line_, next_;
    // Each role's names, by the text named.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> names_;
};

}  // namespace qsp_transcript

#endif
