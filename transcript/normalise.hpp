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

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qsp_transcript {

// Colour codes shown as the text \033, dropped, or kept as they are (for
// tests that check the codes themselves).
enum class colours { as_text, dropped, kept };

// The names given to the addresses of one transcript: "<conf#1>",
// "<record#2>", "<private#1>", "<client#1>", "<marker>", numbered per role
// in the order they first appear. Read in the order it was written, a
// transcript also tells when an object is made and when it is gone (a
// record after its destroy line, with its configuration and private copy),
// so that an address given out again names the new object apart; read as
// separate streams it does not, and each address keeps one name.
class roles {
public:
    explicit roles(bool in_order = true) : in_order_(in_order) {}

    // The name of `address` where it plays `role`; `created` when the line
    // is where the object comes into being, so that a reused address gets
    // a name of its own.
    std::string name(std::string_view address, const std::string &role, bool created);
    // Names `address` ahead of the text as `given` (e.g. "<record#1>"):
    // the object the caller knows it to be, kept through its creation line.
    void give(const std::string &address, const std::string &given);
    // The next name of `role`, as name() would give it.
    std::string next(const std::string &role);
    // The name of an address seen before and not released, or null.
    const std::string *known(std::string_view address) const;
    // The record is gone, and what it held with it.
    void release_record(std::string_view address);
    // What a record's creation line tied to it: its configuration and copy.
    void tie(std::string_view record, std::string_view conf, std::string_view copy);
    // Addresses in lines the plugin does not print, not seen before, are
    // named too ("<address#1>", ...), so that nothing of a run's own stays.
    void name_every_address() { every_ = true; }
    bool names_every_address() const { return every_; }

private:
    bool in_order_;
    bool every_ = false;
    std::map<std::string, std::string, std::less<>> names_;  // address -> name
    std::map<std::string, int, std::less<>> counts_;         // role -> names given
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> ties_;
    std::set<std::string, std::less<>> given_;  // named ahead, their creation line to come
};

// A text normalised as it comes, in pieces of any size: each line the
// pieces complete is normalised (as normalise() below does) and appended
// to the caller's output; a last line without its newline waits for the
// next piece, or for finish().
class normaliser {
public:
    // `elapsed`: the seconds of each trace replaced by "<elapsed>".
    normaliser(colours c, roles &r, bool elapsed = true);

    void feed(std::string_view piece, std::string &out);
    // The last line, when the text did not end with a newline.
    void finish(std::string &out);

private:
    void line(std::string_view text, std::string &out);
    void named(std::string_view message, std::string &out);
    void coded(std::string_view text, bool message, std::string &out);

    colours colours_;
    roles &roles_;
    bool elapsed_;
    std::string partial_;  // a line begun, its newline to come
    std::string named_;    // a line's message with its addresses named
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
// hook or entry point that prints it ("conf_init", "conf_init0",
// "on_conf_set", "on_conf_dup", "on_new", "on_send", "on_acknowledgement",
// "on_consume", "on_commit", "on_destroy", and "on_conf_destroy" for the
// configuration's destroy line), whether it is a trace, and its parts in
// the line's order: each address as printed, each number, and an
// on_conf_set's text between its configuration and its record. The parts
// are views into the line read.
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
