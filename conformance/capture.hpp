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

// One line of the plugin, as the transcript library's table of its
// formats reads it, with what the report looks at taken out of it.
// Pointers stay as "%p" printed them.
struct plugin_line {
    // The hook that printed it ("conf_init", "conf_init0", "on_conf_set",
    // "on_conf_dup", "on_new", "on_send", "on_acknowledgement",
    // "on_consume", "on_commit", "on_destroy", "on_conf_destroy"), or "" for
    // a line of none (and for config1's second, unquoted set line, which
    // repeats its first).
    std::string hook;
    // conf_init: conf; conf_init0: conf, rec, other (its private copy);
    // on_conf_set: conf, name, value, rec; on_conf_dup: conf (the new one),
    // other (the old one), rec; on_new: other (the client), conf, rec; the
    // client hooks and on_conf_destroy: rec, and a and b, the numbers of
    // an event in the order printed (err and partition, partition and
    // offset, err).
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

}  // namespace qspc

#endif  // QSP_CONFORMANCE_CAPTURE_HPP
