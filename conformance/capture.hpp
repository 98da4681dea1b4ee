// What the lifecycle's process writes, and how the report reads it back.
//
// The process writes everything to one file, in the order it happens: the
// plugin's lines (standard output and its traces on standard error) and the
// report's own records. A record is a line that begins with the byte 036
// (the record separator, which no line of the plugin begins with), then
// fields separated by tabs, each with its tabs, newlines and backslashes
// escaped. The report reads the file as it was left, however the process
// ended.
#ifndef QSP_CONFORMANCE_CAPTURE_HPP
#define QSP_CONFORMANCE_CAPTURE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace qspc {

// Writes one record to standard output, unbuffered in that process.
void note(const std::vector<std::string> &fields);

// A property's value as a record field: "=" and the value, or "!" when the
// host could not read it.
std::string reading_field(bool readable, const std::string &value);

// One line of the plugin, with what the report looks at taken out of it.
// Pointers stay as "%p" printed them.
struct plugin_line {
    enum kind_t {
        unparsed,         // a line of no kind below
        conf_init,        // conf_init(conf C) called ...: conf
        conf_init0,       // conf_init0(conf C) for ici R with ici->conf P: conf, rec, other
        conf_set,         // on_conf_set(conf C, "name", "value"): R: conf, name, value, rec
        conf_dup,         // on_conf_dup(new_conf N, old_conf O, ...ici R): conf (N), other (O), rec
        conf_destroy,     // conf_destroy called (opaque R vs M) ici R: rec
        on_new,           // on_new(tl T, conf C, ici->conf P): R: #n: other (T), conf, rec
        send,             // on_send: R
        acknowledgement,  // on_acknowledgement: R: err E, partition P: rec, a (E), b (P)
        consume,          // on_consume: R: partition P @ O: rec, a (P), b (O)
        commit,           // on_commit: R: err E: rec, a (E)
        destroy,          // on_destroy: R
    } kind = unparsed;
    std::string text;  // without a trace's prefix and colours
    std::string conf, rec, other, name, value;
    std::int64_t a = 0, b = 0;
};

// An entry of the file: a record, or a line of the plugin.
struct entry {
    bool is_record = false;
    std::vector<std::string> fields;  // a record's, unescaped
    plugin_line line;                 // a plugin line's
};

// Every entry of `text`, as the process wrote it.
std::vector<entry> entries_of(const std::string &text);

// The name of the hook a line of `kind` comes from ("on_send", ...).
const char *hook_of(plugin_line::kind_t kind);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_CAPTURE_HPP
