// The transcript command's user rules and masked expected lines, as
// tables of texts.
#include <gtest/gtest.h>

#include <string>

#include "masks.hpp"
#include "roles.hpp"
#include "rules.hpp"

namespace qsp_transcript {
namespace {

struct glob_case {
    const char *glob, *text;
    bool matches;
};
// Googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of glob_case. Without it a failing row would be printed as the raw bytes of its pointers, not as
// its texts.
void PrintTo(const glob_case &c, std::ostream *os) { *os << c.glob << " / " << c.text; }

// C++ halves the backslashes before the matcher sees them: "\\*" is the two-character glob \*,
// which takes a literal star and nothing else. A row matches only if the glob uses up the whole
// text, so "a*c" takes "abbbc" but not "abbbcd", where a d is left over.
const glob_case glob_cases[] = {
    {"", "", true},
    {"", "a", false},
    {"*", "", true},
    {"*", "anything", true},
    {"a*", "a", true},
    {"a*c", "abbbc", true},
    {"a*c", "abbbcd", false},
    {"a*b*c", "axxbyybzc", true},  // the last '*' gone back to, past a first b
    {"a*b*c", "axxbyy", false},
    {"?", "", false},
    {"?", "x", true},
    {"??:??", "10:11", true},
    {"??:??", "10:1", false},
    {"\\*", "*", true},
    {"\\*", "x", false},
    {"\\?", "?", true},
    {"\\?", "x", false},
    {"a\\\\b", "a\\b", true},
    {"trailing\\", "trailing\\", true},  // a last backslash is itself
    {"*x", "xxxxxy", false},
    {"[ab]", "[ab]", true},  // no brackets: they are themselves
};

class glob_table : public ::testing::TestWithParam<glob_case> {};
TEST_P(glob_table, matches_the_whole_text) {
    EXPECT_EQ(glob_matches(GetParam().glob, GetParam().text), GetParam().matches);
}
INSTANTIATE_TEST_SUITE_P(cases, glob_table, ::testing::ValuesIn(glob_cases));

// A mask needs a space before its bracket and a newline or the text's end right after it. The (re)
// form is recognised here even in a build with QSP_NO_PATTERNS, where the rows that match by it
// are left out.
TEST(has_masks, only_at_a_lines_end) {
    EXPECT_TRUE(has_masks("a (re)\n"));
    EXPECT_TRUE(has_masks("x\na (glob)"));
    EXPECT_FALSE(has_masks("a (re) b\n"));
    EXPECT_FALSE(has_masks("a(re)\n"));
    EXPECT_FALSE(has_masks("a (glob)x\n"));
}

// Effective is the expected text with each matched mask replaced by the actual line it took.
// Updated is the actual text with those same lines turned back into their masks. A mask that
// matches nothing stays as written in effective and is absent from updated.
struct mask_case {
    const char *label, *expected, *actual, *effective, *updated;
};
void PrintTo(const mask_case &c, std::ostream *os) { *os << c.label; }

// In two_masks_in_one_change, "x *" takes "x 1", the second actual line. The search for "y *"
// starts after it and finds "y 3", so "y 2" stays a plain line in updated although the glob would
// fit it.
const mask_case mask_cases[] = {
    {"a_glob_that_matches", "a\nid * (glob)\nb\n", "a\nid 7\nb\n", "a\nid 7\nb\n",
     "a\nid * (glob)\nb\n"},
    {"a_glob_that_misses", "a\nid ? (glob)\nb\n", "a\nid 77\nb\n", "a\nid ? (glob)\nb\n",
     "a\nid 77\nb\n"},
    {"a_mask_kept_beside_a_change", "id * (glob)\nold\n", "id 7\nnew\n", "id 7\nold\n",
     "id * (glob)\nnew\n"},
    // Each mask takes the first line after the last one taken.
    {"two_masks_in_one_change", "x * (glob)\ny * (glob)\n", "y 2\nx 1\ny 3\n", "x 1\ny 3\n",
     "y 2\nx * (glob)\ny * (glob)\n"},
    {"a_last_line_without_its_newline", "id * (glob)", "id 7", "id 7", "id * (glob)"},
    {"lines_added_before_a_mask", "id * (glob)\n", "new\nid 7\n", "id 7\n", "new\nid * (glob)\n"},
#ifndef QSP_NO_PATTERNS
    {"an_re_that_matches_whole", "took [0-9]+ ms (re)\n", "took 15 ms\n", "took 15 ms\n",
     "took [0-9]+ ms (re)\n"},
    {"an_re_that_matches_part_only", "took [0-9]+ (re)\n", "took 15 ms\n", "took [0-9]+ (re)\n",
     "took 15 ms\n"},
#endif
};

class mask_table : public ::testing::TestWithParam<mask_case> {};
// A mask that misses still gives true; false is for a pattern that cannot be used. The assertion
// stops the test there, before the two texts are compared.
TEST_P(mask_table, pairs_each_mask_with_the_line_it_matches) {
    masked m;
    std::string error;
    ASSERT_TRUE(match_masks(GetParam().expected, GetParam().actual, "golden", m, error)) << error;
    EXPECT_EQ(m.effective, GetParam().effective);
    EXPECT_EQ(m.updated, GetParam().updated);
}
// The label becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, mask_table, ::testing::ValuesIn(mask_cases),
                         [](const auto &info) { return std::string(info.param.label); });

#ifndef QSP_NO_PATTERNS
// Lines count from one, and the name passed in heads the message. The pattern is quoted without
// its " (re)" ending, which leaves "x (".
TEST(match_masks, names_the_line_of_an_re_that_does_not_compile) {
    masked m;
    std::string error;
    EXPECT_FALSE(match_masks("a\nb\nx ( (re)\n", "a\nb\nx\n", "golden", m, error));
    EXPECT_EQ(error, "golden:3: the (re) line's pattern does not compile: missing ): x (");
}

struct rules_case {
    const char *label, *rules, *text, *applied;
};
void PrintTo(const rules_case &c, std::ostream *os) { *os << c.label; }

// Role numbers follow the matched text and carry over from line to line: 7, 8, 7, 9 give 1, 2, 1,
// 3, and the 8 on the next line is 2 again. In escapes_in_the_replacement the rule reads \\\<n#>:
// the first pair gives one backslash, and the escaped < keeps <n#> from being a role.
const rules_case rules_cases[] = {
    {"first_match", "s/a/b/", "aaa\n", "baa\n"},
    {"every_match", "s/a/b/g", "aaa\n", "bbb\n"},
    {"groups", "s/(x)(y)/\\2\\1\\0/", "xy\n", "yxxy\n"},
    {"roles_by_first_appearance", "s/[0-9]+/<n#>/g", "7 8 7 9\n8\n",
     "<n#1> <n#2> <n#1> <n#3>\n<n#2>\n"},
    {"a_role_of_a_group", "s/port ([0-9]+)/port <port#\\1>/", "port 80\nport 81\nport 80\n",
     "port <port#1>\nport <port#2>\nport <port#1>\n"},
    {"dropped_lines", "/^#/d", "a\n# b\nc\n# d", "a\nc\n"},
    {"in_order", "s/a/b/\ns/b/c/", "a\n", "c\n"},
    {"another_delimiter", "s|spool/[a-z]+|<spool>|", "in spool/abc\n", "in <spool>\n"},
    {"an_escaped_delimiter", "s/a\\/b/<\\/>/", "a/b\n", "</>\n"},
    {"escapes_in_the_replacement", "s/a/\\\\\\<n#>/", "a\n", "\\<n#>\n"},
    {"the_last_line_without_its_newline", "s/a/b/", "a\na", "b\nb"},
    {"comments_and_blanks", "# s/a/b/\n\n   s/a/c/   \n", "a\n", "c\n"},
    {"empty_matches_as_sed_has_them", "s/b*/-/g", "xbbx\n", "-x-x-\n"},
};

class rules_table : public ::testing::TestWithParam<rules_case> {};
TEST_P(rules_table, apply_to_each_line) {
    user_rules rules;
    std::string error;
    ASSERT_TRUE(rules.read(GetParam().rules, "rules", error)) << error;
    // Fresh roles for each row, so that its numbers start at 1 whatever rows ran before.
    roles r;
    text_buffer out;
    rules.apply(GetParam().text, r, out);
    EXPECT_EQ(out.view(), GetParam().applied);
}
INSTANTIATE_TEST_SUITE_P(cases, rules_table, ::testing::ValuesIn(rules_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// The literal a rule's matches must hold is found wherever it is in the
// line, in any case the pattern allows, and a line without it is left.
TEST(user_rules, find_their_literal_anywhere_in_a_line) {
    user_rules rules;
    std::string error;
    ASSERT_TRUE(
        rules.read("s/port [0-9]+/<port>/\ns/(?i)thread [0-9]+/<thread>/\n"
                   "s/a long literal, longer than sixteen bytes/<long>/",
                   "rules", error))
        << error;
    // The padding starts the literal at each column from 0 to 79. No rule matches a dot, so the
    // padding must come out unchanged.
    for (std::size_t before = 0; before < 80; before++) {
        const std::string pad(before, '.');
        // The rows that stay as they are come close to a match: "PORT 80" fails on case, as only
        // the thread rule has (?i), "port x" has the literal but no digit, and the last text is
        // one letter short.
        for (const auto &[text, applied] :
             {std::pair<std::string, std::string>{"port 80", "<port>"},
              {"THREAD 7", "<thread>"},
              {"Thread 7", "<thread>"},
              {"PORT 80", "PORT 80"},
              {"port x", "port x"},
              {"a long literal, longer than sixteen bytes", "<long>"},
              {"a long literal, longer than sixteen byte",
               "a long literal, longer than sixteen byte"}}) {
            // Twice, the second time as the text's last line.
            auto twice = [&pad](const std::string &line) {
                std::string both = pad;
                both += line;
                both += '\n';
                both += pad;
                both += line;
                return both;
            };
            roles r;
            text_buffer out;
            rules.apply(twice(text), r, out);
            EXPECT_EQ(out.view(), twice(applied)) << before << " " << text;
        }
    }
}

// The rule and the direct call draw on one counter for "record". The call takes 1, so r1 becomes 2
// and r2 becomes 3; a separate count would give two things the same name. The second r1 stays
// because the rule has no g.
TEST(user_rules, number_a_role_on_from_the_built_in_names) {
    user_rules rules;
    std::string error;
    ASSERT_TRUE(rules.read("s/r[0-9]/<record#>/", "rules", error)) << error;
    roles r;
    EXPECT_EQ(r.next("record"), "<record#1>");  // as a built-in name takes it
    text_buffer out;
    rules.apply("r1 r1\nr2\n", r, out);
    EXPECT_EQ(out.view(), "<record#2> r1\n<record#3>\n");
}
#endif

}  // namespace
}  // namespace qsp_transcript
