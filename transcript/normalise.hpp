// What the probe plugin prints, made comparable from run to run: every
// address it prints is named by the role it plays, the seconds of each
// trace are a fixed token, and colour codes are shown as text or dropped.
//
// Every scan here costs time linear in the line and a stack that does not
// grow with it: a line is matched against the one format of the plugin's
// whose literal start it has, and nothing is ever scanned twice over. Any bytes are taken, NULs
// included. A text is normalised as it comes, line by line, so that memory grows with its longest
// line and the addresses it names, not with the text.
#ifndef QSP_TRANSCRIPT_NORMALISE_HPP
#define QSP_TRANSCRIPT_NORMALISE_HPP

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roles.hpp"

namespace qsp_transcript {

// Colour codes shown as the text \033, dropped, or kept as they are (for
// tests that check the codes themselves).
enum class colours { as_text, dropped, kept };

// A text normalised as it comes, in pieces of any size: each line the
// pieces complete is normalised (as normalise() below does) and appended
// to the caller's output; a last line without its newline waits for the
// next piece, or for finish().
class normaliser {
public:
    // `elapsed`: the seconds of each trace replaced by "<elapsed>".
    normaliser(colours c, roles &r, bool elapsed = true);

    void feed(std::string_view piece, text_buffer &out);
    void feed(std::string_view piece, std::string &out);
    // The last line, when the text did not end with a newline.
    void finish(text_buffer &out);
    void finish(std::string &out);

private:
    void line(std::string_view text, sink &out);
    const char *message_in_place(const char *at, const char *guard, sink &out);
    void other_line(std::string_view text, bool tried, sink &out);
    void prefix(std::string_view trace, std::size_t found, std::size_t length, sink &out);
    bool plugin_message(std::string_view text, sink &out);
    void message(std::string_view text, sink &out);
    void named(std::string_view message, sink &out);
    void coded(std::string_view text, bool message, sink &out);

    colours colours_;
    roles &roles_;
    bool elapsed_;
    text_buffer partial_;  // a line begun, its newline to come
    text_buffer named_;    // a line's message with its addresses named
public:
    static constexpr std::size_t most_parts = 5;  // of any line of the plugin's

private:
    std::array<address_text, most_parts> parts_;  // of the line matched last
};

// `text` with its addresses named (through `r`, which carries the names
// over to the next text of the same transcript), its trace seconds
// replaced by "<elapsed>" and its colour codes shown as \033 or dropped.
// Lines the plugin does not print keep their text, but for addresses
// already named; "(nil)" stays.
std::string normalise(const std::string &text, colours c, roles &r);

// `text` with its addresses named alone: seconds and colour codes as
// they are.
std::string name_addresses(const std::string &text, roles &r);

// One of the plugin's lines, read with the same table of its formats: the
// hook that prints it, by its name in the table of hook kinds
// (trelm_hook_kinds.h; "on_conf_destroy" for the configuration's destroy
// line), or the entry point ("conf_init", "conf_init0"); whether it is a
// trace; and its parts in the line's order: each address as printed, each
// number, and an on_conf_set's text between its configuration and its
// record. The parts are views into the line read.
struct plugin_line {
    std::string_view hook;
    bool trace = false;
    std::vector<std::string_view> parts;
};

// The table of the plugin's formats itself, for a program that makes the
// same substitutions another way: each line's hook, its form ("A@" an
// address, "N@" a signed decimal number, "*@" any text, and the rest
// literal), and the role of each part in order ("" for one kept as it is).
struct plugin_format {
    std::string_view hook;
    std::string_view form;
    std::vector<std::string> roles;
};
std::vector<plugin_format> plugin_formats();

// `line`, without its newline (a trace with its prefix and colour codes,
// or with the reset of the trace before it), as the plugin's line it is,
// or nothing.
std::optional<plugin_line> read_plugin_line(std::string_view line);

// An on_conf_set's text, "\"name\", \"value\"", as its name and value, split
// at the first "\", \"" (the plugin escapes neither); nothing for a text of
// another shape (config1's second, unquoted line).
std::optional<std::pair<std::string_view, std::string_view>> quoted_setting(std::string_view text);

}  // namespace qsp_transcript

#endif
