// Records written and read back.
#include "records.hpp"

#include <cstdio>

namespace qspc {

// Raw tabs and newlines come out only as separators, so records_of can split on them before it
// undoes any escape. The fields "a<tab>b" and "c" become a, backslash, t, b, a real tab, c and the
// newline.
std::string record_line(const record &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); i++) {
        if (i) line += '\t';
        for (char c : fields[i]) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\0': line += "\\0"; break;
            default: line += c;
            }
        }
    }
    return line + '\n';
}

std::vector<record> records_of(const std::string &text) {
    std::vector<record> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        // One field is there from the start, so an empty line reads as a record with a single
        // empty field.
        record fields(1);
        for (std::size_t i = at; i < end; i++) {
            char c = text[i];
            if (c == '\t') {
                fields.emplace_back();
            } else if (c == '\\' && i + 1 < end) {
                // Steps past the escaped character, so that an escaped backslash followed by a t
                // stays those two characters and does not turn into a tab.
                char next = text[++i];
                fields.back() += next == 't'   ? '\t'
                                 : next == 'n' ? '\n'
                                 : next == '0' ? '\0'
                                               : next;
            } else {
                fields.back() += c;
            }
        }
        out.push_back(std::move(fields));
    }
    return out;
}

std::string ptr(const void *p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

std::string reading_field(bool readable, const std::string &value) {
    return readable ? "=" + value : "!";
}

}  // namespace qspc
