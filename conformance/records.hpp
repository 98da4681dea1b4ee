// What a scenario's process tells the report: records, one a line, in the
// order things happened, on a file of its own apart from standard output
// and standard error (which the host may use, or close). A record is
// fields separated by tabs, each with its backslashes, tabs, newlines and
// NUL bytes escaped, so that any value goes through whole.
#ifndef QSP_CONFORMANCE_RECORDS_HPP
#define QSP_CONFORMANCE_RECORDS_HPP

#include <string>
#include <vector>

namespace qspc {

using record = std::vector<std::string>;

// One record as its line, newline included.
std::string record_line(const record &fields);

// Every whole record of `text`; a last line without its newline (the
// process ended while writing it) is not one.
std::vector<record> records_of(const std::string &text);

// A pointer as a record field ("%p", "(nil)" for null).
std::string ptr(const void *p);

// A property's value as a record field: "=" and the value, or "!" when
// the adapter could not read it.
std::string reading_field(bool readable, const std::string &value);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_RECORDS_HPP
