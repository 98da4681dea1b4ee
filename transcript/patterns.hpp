// Patterns as RE2 reads them (the syntax of `grep -E` and `sed -E`, with
// Perl's classes such as \d and \s), matched in time linear in the text
// whatever the pattern. A build without RE2 has none: every pattern then
// fails to compile, saying so, and the rest of the command works as before.
#ifndef QSP_TRANSCRIPT_PATTERNS_HPP
#define QSP_TRANSCRIPT_PATTERNS_HPP

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qsp_transcript {

// Whether this build matches patterns at all.
bool patterns_supported();
// What a pattern's error says in a build without them.
extern const char *const no_pattern_support;

class pattern {
public:
    // `text` compiled; ok() tells whether it did, error() why not.
    explicit pattern(std::string_view text);
    ~pattern();
    pattern(pattern &&) noexcept;
    pattern &operator=(pattern &&) noexcept;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // Its capturing groups, (...), counted from 1.
    int groups() const;
    // Whether it matches all of `text`.
    bool whole(std::string_view text) const;
    // Its first match in `text` that starts at `from` or later: the match
    // in found[0] and its first n - 1 groups in found[1..n) (empty views of
    // no place for a group that took no part); false when there is none.
    bool find(std::string_view text, std::size_t from, std::string_view *found, int n) const;

private:
    struct compiled;
    std::unique_ptr<compiled> re_;
    std::string error_;
};

// Patterns held against a text together, by the literal texts each
// one's matches must hold (RE2's filter of them): which of the patterns
// may match it. The literals are found in one pass over the text, sixteen
// bytes at a time, by each one's rarest byte; a pattern that holds no
// literal of three bytes or more may match any text.
class pattern_filter {
public:
    pattern_filter();
    ~pattern_filter();
    pattern_filter(pattern_filter &&) noexcept;
    pattern_filter &operator=(pattern_filter &&) noexcept;
    // Pattern number size() so far; false with the reason when `text`
    // does not compile.
    bool add(std::string_view text, std::string &error);
    void compile();
    // The patterns that may match `text`, by their numbers in order: the
    // filter's until it is next asked.
    const std::vector<int> &maybe(std::string_view text) const;
    // Where in `text` the literals are, in order of place, each by its
    // number; and the patterns that may match a text that holds the
    // literals `held` (put in order), as maybe() gives them. A text of
    // many lines is looked through at once so.
    struct literal_at {
        std::size_t begin, end;
        int literal;
    };
    void literals(std::string_view text, std::vector<literal_at> &found) const;
    const std::vector<int> &maybe_given(std::vector<int> &held) const;

private:
    struct compiled;
    std::unique_ptr<compiled> filter_;
};

}  // namespace qsp_transcript

#endif
