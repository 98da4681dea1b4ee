// The transcript command's normalising and diffing, as tables of texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diff.hpp"
#include "generated_run.hpp"
#include "normalise.hpp"
#include "trelm_hook_kinds.h"

namespace qsp_transcript {
namespace {

using namespace std::string_literals;

struct normalise_case {
    const char *label;
    const char *text;
    const char *normalised;
    bool in_order = true;  // read as written (merged), not as separate streams
    colours c = colours::as_text;
};

void PrintTo(const normalise_case &c, std::ostream *os) { *os << c.label; }

// clang-format off
const normalise_case normalise_cases[] = {
    {"loading",
     "\033[36m[demo                        /  1.500s] conf_init(conf 0x1a) called (setting opaque to 0x7f)\n"
     "\033[0m\033[36m[demo                        /  1.500s] conf_init0(conf 0x1a) for ici 0x2b with ici->conf 0x3c\n"
     "\033[0m",
     "\\033[36m[demo                        /<elapsed>s] conf_init(conf <conf#1>) called (setting opaque to <marker>)\n"
     "\\033[0m\\033[36m[demo                        /<elapsed>s] conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n"
     "\\033[0m"},
    {"colours_dropped",
     "\033[36m[demo                        /  1.500s] conf_init(conf 0x1a) called (setting opaque to 0x7f)\n\033[0m",
     "[demo                        /<elapsed>s] conf_init(conf <conf#1>) called (setting opaque to <marker>)\n",
     true, colours::dropped},
    // The name is kept, however long, and whatever it holds.
    {"test_name_with_a_slash_and_long",
     "\033[36m[cases/a_test_name_longer_than_twenty_eight/ 10.000s] on_send: 0x1\n",
     "\\033[36m[cases/a_test_name_longer_than_twenty_eight/<elapsed>s] on_send: <record#1>\n"},
    // Two configurations and a copy: three configurations, three records.
    {"two_configurations_and_a_copy",
     "conf_init0(conf 0xa) for ici 0xb with ici->conf 0xc\n"
     "conf_init0(conf 0xd) for ici 0xe with ici->conf 0xf\n"
     "on_conf_dup(new_conf 0x10, old_conf 0xa, filter_cnt 0, ici 0xb)\n"
     "conf_init0(conf 0x10) for ici 0x11 with ici->conf 0x12\n"
     "on_conf_set(conf 0x10, \"client.id\", \"x\"): 0x11\n",
     "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n"
     "conf_init0(conf <conf#2>) for ici <record#2> with ici->conf <private#2>\n"
     "on_conf_dup(new_conf <conf#3>, old_conf <conf#1>, filter_cnt 0, ici <record#1>)\n"
     "conf_init0(conf <conf#3>) for ici <record#3> with ici->conf <private#3>\n"
     "on_conf_set(conf <conf#3>, \"client.id\", \"x\"): <record#3>\n"},
    {"client_creation",
     "on_new(tl 0x40, conf 0xa, ici->conf 0xc): 0xb: #1\n",
     "on_new(tl <client#1>, conf <conf#1>, ici->conf <private#1>): <record#1>: #1\n"},
    // A record seen first in an event line is a record all the same.
    {"events",
     "on_send: 0x5\n"
     "on_acknowledgement: 0x5: err -105, partition 7\n"
     "on_consume: 0x6: partition 0 @ -1001\n"
     "on_commit: 0x6: err 0\n"
     "on_destroy: 0x5\n"
     "conf_destroy called (opaque 0x5 vs 0x99) ici 0x5\n",
     "on_send: <record#1>\n"
     "on_acknowledgement: <record#1>: err -105, partition 7\n"
     "on_consume: <record#2>: partition 0 @ -1001\n"
     "on_commit: <record#2>: err 0\n"
     "on_destroy: <record#1>\n"
     "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n"},
    {"null_pointers",
     "conf_init(conf (nil)) called (setting opaque to 0x7f)\non_send: (nil)\n",
     "conf_init(conf (nil)) called (setting opaque to <marker>)\non_send: (nil)\n"},
    // A value that looks like an address is a value.
    {"value_like_an_address",
     "on_conf_set(conf 0xa, \"client.id\", \"0xa\"): 0xb\n"
     "on_conf_set(conf 0xa, quillstone_probe.config1, 0xb): 0xb\n",
     "on_conf_set(conf <conf#1>, \"client.id\", \"0xa\"): <record#1>\n"
     "on_conf_set(conf <conf#1>, quillstone_probe.config1, 0xb): <record#1>\n"},
    // Text of the program's own: addresses seen before are named, others kept.
    {"other_lines",
     "on_send: 0x5\n# the record 0x5, a number 0x1234, and 0x5x\n",
     "on_send: <record#1>\n# the record <record#1>, a number 0x1234, and <record#1>x\n"},
    // An address given out again after its record is gone names a new one,
    // when the transcript is read in the order it was written.
    {"address_given_out_again",
     "conf_init0(conf 0xa) for ici 0xb with ici->conf 0xc\n"
     "conf_destroy called (opaque 0xb vs 0x9) ici 0xb\n"
     "conf_init0(conf 0xa) for ici 0xb with ici->conf 0xc\n"
     "on_send: 0xb\n",
     "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n"
     "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n"
     "conf_init0(conf <conf#2>) for ici <record#2> with ici->conf <private#2>\n"
     "on_send: <record#2>\n"},
    {"address_given_out_again_read_as_streams",
     "conf_init0(conf 0xa) for ici 0xb with ici->conf 0xc\n"
     "conf_destroy called (opaque 0xb vs 0x9) ici 0xb\n"
     "conf_init0(conf 0xa) for ici 0xb with ici->conf 0xc\n",
     "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n"
     "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n"
     "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n",
     false},
    {"no_newline_at_the_end", "on_send: 0x5", "on_send: <record#1>"},
    // A trace after a line the program began and did not end: the program's
    // text, then the trace, named as it would be on a line of its own.
    {"a_trace_after_a_partial_line",
     "on_send: 0x5\n"
     "written so far 0x5 \033[1m\033[36m[demo                        /  0.123s] on_new(tl 0x40, conf 0xa, ici->conf 0xc): 0xb: #1\n"
     "\033[0m",
     "on_send: <record#1>\n"
     "written so far <record#1> \\033[1m\\033[36m[demo                        /<elapsed>s] on_new(tl <client#1>, conf <conf#1>, ici->conf <private#1>): <record#2>: #1\n"
     "\\033[0m"},
    {"a_trace_after_a_partial_line_colours_dropped",
     "so far \033[1m\033[36m[demo                        /  0.123s] on_send: 0x5\n\033[0m",
     "so far [demo                        /<elapsed>s] on_send: <record#1>\n", true, colours::dropped},
    // A line is of a format in one way at most: its free text takes what
    // the parts after it leave, which are read from the line's end.
    {"free_text_that_looks_like_the_rest_of_the_line",
     "on_conf_set(conf 0xa, \"v): 0xb\"): 0xc\n",
     "on_conf_set(conf <conf#1>, \"v): 0xb\"): <record#1>\n"},
    {"a_null_pointer_after_the_free_text",
     "on_conf_dup(new_conf 0x1, old_conf 0x2, filter_cnt 3, ici (nil))\n",
     "on_conf_dup(new_conf <conf#1>, old_conf <conf#2>, filter_cnt 3, ici (nil))\n"},
    // Near misses are lines of the program's own.
    {"near_misses",
     "on_conf_set(conf 0xa): 0xb\non_send: 0x\non_send: 0x5 \non_send: 0X5\n"
     "on_commit: 0x5:\non_destroy: 0x5\n",
     "on_conf_set(conf 0xa): 0xb\non_send: 0x\non_send: 0x5 \non_send: 0X5\n"
     "on_commit: 0x5:\non_destroy: <record#1>\n"},
    // Codes inside a line the plugin does not print, and an ESC that starts none.
    {"codes_inside_a_line_shown", "a \033[1mbold\033[0m \033x\n", "a \\033[1mbold\\033[0m \\033x\n"},
    {"codes_inside_a_line_dropped", "a \033[1mbold\033[0m \033x\n", "a bold \033x\n", true,
     colours::dropped},
};
// clang-format on

class normalise_table : public ::testing::TestWithParam<normalise_case> {};

TEST_P(normalise_table, names_each_address_by_its_role) {
    const normalise_case &c = GetParam();
    roles r(c.in_order);
    EXPECT_EQ(normalise(c.text, c.c, r), c.normalised);
}

// Read as it comes, in pieces of any size, a text is normalised as it is
// whole: each cut, at every place of a line or between lines, changes
// nothing.
TEST_P(normalise_table, is_the_same_read_in_pieces) {
    const normalise_case &c = GetParam();
    const std::string text = c.text;
    for (std::size_t size = 1; size <= text.size(); size++) {
        roles r(c.in_order);
        normaliser n(c.c, r);
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += size)
            n.feed(std::string_view(text).substr(at, size), out);
        n.finish(out);
        EXPECT_EQ(out, c.normalised) << "in pieces of " << size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, normalise_table, ::testing::ValuesIn(normalise_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// A piece that ends no line is held until one does, and finish() gives the
// last line without its newline; an empty piece changes nothing.
TEST(normaliser, holds_a_line_until_its_newline) {
    roles r;
    normaliser n(colours::as_text, r);
    std::string out;
    n.feed("on_se", out);
    n.feed("", out);
    EXPECT_EQ(out, "");
    n.feed("nd: 0x5\non_destroy: 0x", out);
    EXPECT_EQ(out, "on_send: <record#1>\n");
    n.feed("5", out);
    n.finish(out);
    EXPECT_EQ(out, "on_send: <record#1>\non_destroy: <record#1>");
    n.finish(out);
    EXPECT_EQ(out, "on_send: <record#1>\non_destroy: <record#1>");
}

TEST(normalise, carries_names_from_one_stream_to_the_next) {
    roles r(false);
    EXPECT_EQ(normalise("on_send: 0x5\n", colours::as_text, r), "on_send: <record#1>\n");
    EXPECT_EQ(normalise("on_new(tl 0x7, conf 0x8, ici->conf 0x9): 0x5: #1\n", colours::as_text, r),
              "on_new(tl <client#1>, conf <conf#1>, ici->conf <private#1>): <record#1>: #1\n");
}

// A run with clients and addresses given out again, its lines matched
// where they lie in the text, is normalised as the same run read in
// pieces too short for that, line by line.
TEST(normalise, is_the_same_matched_where_it_lies_as_line_by_line) {
    const std::string text = qsp_generated::run(20000, 3, 2);
    roles whole, in_pieces;
    const std::string expected = normalise(text, colours::as_text, whole);
    normaliser n(colours::as_text, in_pieces);
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 4000)
        n.feed(std::string_view(text).substr(at, 4000), out);
    n.finish(out);
    EXPECT_TRUE(out == expected);  // not printed: a megabyte
}

// A name too long to be kept as it is shown is written all the same, and
// the parts after it are named as ever, in a line read by itself and in
// one matched where it lies.
TEST(normalise, writes_a_long_name_and_the_parts_after_it) {
    const std::string long_name = "<" + std::string(40, 'c') + ">";
    const std::string after = "\n" + std::string(5000, '#') + "\n";
    for (const std::string &rest : {std::string("\n"), after}) {
        roles r;
        r.give("0x40", long_name);
        std::string text = "on_new(tl 0x40, conf 0xa, ici->conf 0xc): 0xb: #1",
                    named = "on_new(tl ";
        text += rest;
        named += long_name;
        named += ", conf <conf#1>, ici->conf <private#1>): <record#1>: #1";
        named += rest;
        EXPECT_EQ(normalise(text, colours::as_text, r), named);
    }
}

// Addresses of every length from 1 to 17 hex digits, at the end of a line
// and before more text, each a record of its own however many digits it
// shares with another, and named again the same.
TEST(normalise, tells_every_address_apart_by_all_its_digits) {
    std::mt19937_64 random(7);
    std::vector<std::string> addresses;
    for (int digits = 1; digits <= 17; digits++)
        for (int i = 0; i < 8; i++) {
            char text[32];
            unsigned long long v = random() | 1ULL << 63;
            std::snprintf(text, sizeof(text), "0x%llx", v >> (64 - 4 * std::min(digits, 16)));
            std::string a = text;
            if (digits == 17) a += "5";
            // One digit changed, the first among them (a leading zero).
            char &d = a[a.size() - 1 - static_cast<std::size_t>(i) % (a.size() - 2)];
            if (i % 2) d = d == '0' ? 'f' : '0';
            addresses.push_back(a);
        }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    std::string text, expected;
    for (int pass = 0; pass < 2; pass++)
        for (std::size_t i = 0; i < addresses.size(); i++) {
            std::string record = "<record#" + std::to_string(i + 1) + ">";
            for (std::string *t : {&text, &expected}) {
                const std::string &named = t == &text ? addresses[i] : record;
                *t += "on_send: ";
                *t += named;
                *t += "\non_commit: ";
                *t += named;
                *t += ": err 0\n";
            }
        }
    roles r;
    EXPECT_EQ(normalise(text, colours::as_text, r), expected);
}

// Whatever a program prints is taken, in time linear in the line and
// without a stack that grows with it: a long run-on token in any of the
// line shapes the command knows, binary bytes, NULs.
struct hostile_case {
    const char *label;
    std::string text;
    std::string normalised;
    colours c = colours::as_text;
};

void PrintTo(const hostile_case &c, std::ostream *os) { *os << c.label; }

const std::string long_run(std::size_t{1} << 20, 'f');
const std::string long_digits(std::size_t{1} << 20, '7');
const std::string long_padding(std::size_t{1} << 20, ' ');

const hostile_case hostile_cases[] = {
    {"an_address_of_a_megabyte", "0x" + long_run + "\n", "0x" + long_run + "\n"},
    {"a_plugin_line_with_a_long_number", "on_consume: 0x5: partition 1 @ " + long_digits + "\n",
     "on_consume: <record#1>: partition 1 @ " + long_digits + "\n"},
    // Not one of the plugin's lines: its text stays as it is.
    {"a_line_like_the_plugins_with_a_long_tail", "on_consume: 0x5: " + long_run + "\n",
     "on_consume: 0x5: " + long_run + "\n"},
    {"a_plugin_address_of_a_megabyte", "on_send: 0x" + long_run + "\n", "on_send: <record#1>\n"},
    {"a_trace_prefix_with_long_padding", "\033[36m[t" + long_padding + "/  1.500s] on_send: 0x5\n",
     "\\033[36m[t" + long_padding + "/<elapsed>s] on_send: <record#1>\n"},
    {"colours_dropped_on_a_long_run_of_digits", "\033[" + long_digits + "x\n",
     "\033[" + long_digits + "x\n", colours::dropped},
    {"a_long_colour_code_dropped", "a\033[" + long_digits + "mb\n", "ab\n", colours::dropped},
    {"nul_bytes", "on_send: 0x5\n\0 0x5 \0\n"s, "on_send: <record#1>\n\0 <record#1> \0\n"s},
    {"bytes_of_every_value",
     [] {
         std::string all;
         for (int b = 0; b < 256; b++) all += static_cast<char>(b);
         return all;
     }(),
     [] {
         std::string all;
         for (int b = 0; b < 256; b++)
             all += b == 033 ? std::string("\\033") : std::string(1, static_cast<char>(b));
         return all;
     }()},
};

class hostile_input : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_input, is_normalised_or_passed_through) {
    const hostile_case &c = GetParam();
    roles r;
    EXPECT_TRUE(normalise(c.text, c.c, r) == c.normalised);  // not printed: megabytes
}

// Followed by more than a match reads, as a long transcript's lines are,
// its lines are matched where they lie in the text: the same result.
TEST_P(hostile_input, is_the_same_matched_where_it_lies) {
    const hostile_case &c = GetParam();
    const std::string after = "\n" + std::string(5000, '#') + "\n";
    roles r;
    EXPECT_TRUE(normalise(c.text + after, c.c, r) == c.normalised + after);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_input, ::testing::ValuesIn(hostile_cases),
                         [](const auto &info) { return std::string(info.param.label); });

struct diff_case {
    const char *label;
    const char *from;
    const char *to;
    const char *diff;
};

void PrintTo(const diff_case &c, std::ostream *os) { *os << c.label; }

// clang-format off
const diff_case diff_cases[] = {
    {"equal", "a\nb\n", "a\nb\n", ""},
    {"one_line_changed_in_the_middle",
     "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
     "--- expected\n+++ actual\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
    {"two_changes_far_apart",
     "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n",
     "--- expected\n+++ actual\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+twelve\n"},
    {"lines_added_to_nothing", "", "a\nb\n", "--- expected\n+++ actual\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
    {"newline_missing_at_the_end", "a\n", "a",
     "--- expected\n+++ actual\n@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"},
    {"lines_removed_to_nothing", "a\nb\n", "", "--- expected\n+++ actual\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
    // Where equal lines leave the place of a change open, it goes where
    // diff puts it.
    {"a_line_added_among_equal_ones", "a\na\nb\n", "a\na\na\nb\n",
     "--- expected\n+++ actual\n@@ -1,3 +1,4 @@\n a\n a\n+a\n b\n"},
    {"repeated_block_removed", "x\ny\nx\ny\nz\n", "x\ny\nz\n",
     "--- expected\n+++ actual\n@@ -1,5 +1,3 @@\n x\n y\n-x\n-y\n z\n"},
    {"changes_within_six_lines_share_a_hunk",
     "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "one\n2\n3\n4\n5\n6\n7\nEIGHT\n9\n",
     "--- expected\n+++ actual\n@@ -1,9 +1,9 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+EIGHT\n 9\n"},
};
// clang-format on

class diff_table : public ::testing::TestWithParam<diff_case> {};

TEST_P(diff_table, is_unified_with_three_lines_of_context) {
    const diff_case &c = GetParam();
    EXPECT_EQ(unified_diff(c.from, c.to, "expected", "actual"), c.diff);
}

INSTANTIATE_TEST_SUITE_P(cases, diff_table, ::testing::ValuesIn(diff_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// The diff's memory is linear in the texts: a whole table of the two
// lengths' product would take tens of gigabytes here.
TEST(diff, of_long_texts_that_mostly_agree_costs_what_they_hold) {
    std::string from, to;
    for (int i = 0; i < 100000; i++) {
        std::string line = "line " + std::to_string(i) + "\n";
        from += line;
        to += i == 50000 ? "changed\n" : line;
    }
    EXPECT_EQ(unified_diff(from, to, "expected", "actual"),
              "--- expected\n+++ actual\n@@ -49998,7 +49998,7 @@\n line 49997\n line 49998\n"
              " line 49999\n-line 50000\n+changed\n line 50001\n line 50002\n line 50003\n");
}

// Each of the plugin's lines read as its hook and its parts; a line of
// another shape, or one of the plugin's with a part of the wrong kind, is
// none of them.
struct read_case {
    const char *label;
    std::string line;
    const char *hook;  // null: not the plugin's line
    bool trace;
    std::vector<std::string> parts;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.label; }

// clang-format off
const read_case read_cases[] = {
    {"conf_init", "\033[36m[t                           /  0.000s] conf_init(conf 0x1a) called (setting opaque to 0x7f)",
     "conf_init", true, {"0x1a", "0x7f"}},
    {"conf_init0_after_a_reset", "\033[0m\033[36m[t/  1.500s] conf_init0(conf 0x1a) for ici 0x2b with ici->conf (nil)",
     "conf_init0", true, {"0x1a", "0x2b", "(nil)"}},
    {"on_conf_set", "\033[36m[t/  0.000s] on_conf_set(conf 0x1a, \"a, b\", \"c\"): 0x2b",
     "on_conf_set", true, {"0x1a", "\"a, b\", \"c\"", "0x2b"}},
    {"on_conf_dup", "\033[36m[t/  0.000s] on_conf_dup(new_conf 0x1, old_conf 0x2, filter_cnt 0, ici 0x3)",
     "on_conf_dup", true, {"0x1", "0x2", "0", "0x3"}},
    {"on_new", "\033[36m[t/  0.000s] on_new(tl 0x1, conf 0x2, ici->conf 0x3): 0x4: #12",
     "on_new", true, {"0x1", "0x2", "0x3", "0x4", "12"}},
    {"on_send", "on_send: 0x5", "on_send", false, {"0x5"}},
    {"on_acknowledgement_at_the_extremes", "on_acknowledgement: 0x5: err -2147483648, partition 2147483647",
     "on_acknowledgement", false, {"0x5", "-2147483648", "2147483647"}},
    {"on_consume", "on_consume: 0x5: partition -1 @ -9223372036854775808",
     "on_consume", false, {"0x5", "-1", "-9223372036854775808"}},
    {"on_commit", "on_commit: 0x5: err -106", "on_commit", false, {"0x5", "-106"}},
    {"on_destroy", "on_destroy: 0x5", "on_destroy", false, {"0x5"}},
    {"conf_destroy", "conf_destroy called (opaque 0x5 vs 0x7f) ici 0x5",
     "on_conf_destroy", false, {"0x5", "0x7f", "0x5"}},
    {"a_word_for_a_number", "on_commit: 0x5: err none", nullptr, false, {}},
    {"a_number_for_an_address", "on_send: 5", nullptr, false, {}},
    {"more_after_the_line", "on_destroy: 0x5 and more", nullptr, false, {}},
    {"a_trace_without_its_seconds", "\033[36m[t] on_send: 0x5", nullptr, false, {}},
    {"another_line", "# a step of the program", nullptr, false, {}},
};
// clang-format on

class read_table : public ::testing::TestWithParam<read_case> {};

TEST_P(read_table, gives_the_hook_and_the_parts) {
    const read_case &c = GetParam();
    std::optional<plugin_line> l = read_plugin_line(c.line);
    ASSERT_EQ(l.has_value(), c.hook != nullptr);
    if (!l) return;
    EXPECT_EQ(l->hook, c.hook);
    EXPECT_EQ(l->trace, c.trace);
    EXPECT_EQ(std::vector<std::string>(l->parts.begin(), l->parts.end()), c.parts);
}

INSTANTIATE_TEST_SUITE_P(cases, read_table, ::testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// Every kind of the table of hook kinds has the form of its line: a kind
// added there is a form to add here.
TEST(plugin_formats, have_one_for_each_hook_kind) {
    std::vector<std::string_view> hooks;
    for (const plugin_format &f : plugin_formats()) hooks.push_back(f.hook);
#define QSP_ONE_FORM(kind, target, name) \
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), #name), 1) << #name;
    TRELM_HOOK_KINDS(QSP_ONE_FORM)
#undef QSP_ONE_FORM
}

TEST(quoted_setting, splits_at_the_first_quote_comma_quote) {
    auto s = quoted_setting("\"session.timeout.ms\", \"6000\"");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "session.timeout.ms");
    EXPECT_EQ(s->second, "6000");
    s = quoted_setting("\"a\", \"b\", \"c\"");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "a");
    EXPECT_EQ(s->second, "b\", \"c");
    EXPECT_FALSE(quoted_setting("quillstone_probe.config1, one"));
    EXPECT_FALSE(quoted_setting("\"\""));
}

// Longer texts than the table's, compared with what diff -u prints for
// them: a transcript of the plugin's kind with a few lines changed, as a
// failing golden test shows it, and texts edited at random.
struct generated_case {
    const char *label;
    int lines;
    int distinct;  // distinct lines of the random texts; 0: a transcript; -1: two runs
    int edits;     // with two runs: changes of the second run's own lines, or -1 for another run
};

void PrintTo(const generated_case &c, std::ostream *os) { *os << c.label; }

// A lifecycle's lines over and over, each record at an address of its own.
std::string transcript(int lines) {
    std::string text;
    for (int i = 0; i < lines; i++) {
        std::string record = "<record#" + std::to_string(i / 6 + 1) + ">";
        const std::string kinds[] = {
            "on_send: " + record,
            "on_acknowledgement: " + record + ": err 0, partition 1",
            "on_consume: " + record + ": partition 2 @ " + std::to_string(i),
            "on_commit: " + record + ": err 0",
            "# message " + std::to_string(i) + " of the run",
            "on_destroy: " + record};
        text += kinds[i % 6] + "\n";
    }
    return text;
}

// `text` with `edits` runs of lines changed, removed or added at random.
std::string edited(const std::string &text, int edits, int distinct, std::mt19937 &random) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
    }
    for (int e = 0; e < edits && !lines.empty(); e++) {
        auto at = lines.begin() + static_cast<long>(random() % lines.size());
        auto run = static_cast<long>(random() % 4 + 1);
        std::string line = distinct
                               ? std::to_string(random() % static_cast<unsigned>(distinct))
                               : "# a line this run printed instead (" + std::to_string(e) + ")";
        switch (random() % 3) {
        case 0: *at = line; break;
        case 1: lines.erase(at, std::min(at + run, lines.end())); break;
        default: lines.insert(at, static_cast<std::size_t>(run), line); break;
        }
    }
    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    return out;
}

std::string written(const std::string &dir, const char *name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// What `command` prints, and its exit status in `status`.
std::string output_of(const std::string &command, int &status) {
    std::string out;
    status = -1;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
    int waited = pclose(pipe);
    status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return out;
}

class against_diff : public ::testing::TestWithParam<generated_case> {};

TEST_P(against_diff, gives_the_hunks_diff_u_gives) {
    const generated_case &c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.lines + c.distinct + c.edits));
    std::string from, to;
    if (c.distinct < 0) {
        // Runs of the plugin's kind as the command names them: the same
        // run with its own lines changed, or another run altogether.
        roles first, second;
        from = normalise(qsp_generated::run(c.lines, 1), colours::as_text, first);
        to = normalise(qsp_generated::run(c.lines, c.edits < 0 ? 2 : 1, std::max(c.edits, 0)),
                       colours::as_text, second);
    } else {
        if (c.distinct)
            for (int i = 0; i < c.lines; i++) from += std::to_string(random() % c.distinct) + "\n";
        else
            from = transcript(c.lines);
        to = edited(from, c.edits, c.distinct, random);
    }

    char dir[] = "/tmp/qsp-against-diff-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string expected = written(dir, "expected", from);
    int status;
    std::string theirs = output_of(
        "diff -u --label expected --label actual " + expected + " " + written(dir, "actual", to),
        status);
    EXPECT_EQ(status, 1);
    std::string ours = unified_diff(from, to, "expected", "actual");
    if (c.distinct >= 0 || c.edits >= 0) {
        EXPECT_TRUE(ours == theirs);  // not printed: long
    } else {
        // Two runs that share little: diff gives up some of the shortest
        // edit for speed where this diff does not; it takes no more lines
        // away and adds no more than diff does, and patch makes the one
        // text of the other with it.
        auto count = [](const std::string &d, const char *op) {
            std::size_t n = 0;
            for (std::size_t at = d.find('\n') + 1; at < d.size(); at = d.find('\n', at) + 1)
                n += d.compare(at, 1, op) == 0 && d.compare(at, 4, "+++ ") != 0;
            return n;
        };
        EXPECT_LE(count(ours, "-"), count(theirs, "-"));
        EXPECT_LE(count(ours, "+"), count(theirs, "+"));
        output_of("patch -s -o " + std::string(dir) + "/patched " + expected + " " +
                      written(dir, "ours.diff", ours),
                  status);
        EXPECT_EQ(status, 0);
        std::ifstream patched(std::string(dir) + "/patched", std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(patched), {}) == to);
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
}

const generated_case generated_cases[] = {
    {"transcript_with_three_changes", 20000, 0, 3},
    {"transcript_edited_in_many_places", 20000, 0, 200},
    {"many_distinct_lines", 3000, 1000, 100},
    {"run_with_three_changes", 100000, -1, 3},
    {"two_different_runs", 20000, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(cases, against_diff, ::testing::ValuesIn(generated_cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qsp_transcript
