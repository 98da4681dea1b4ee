/*
 * Looks up configuration properties in a constant table and checks the text given for one. A
 * caller gets an index from property_find(), the row from property_at(), and passes that row to
 * property_parse(), which picks its check by the row's type and either fills the output string or
 * writes an error text.
 */
#include "properties.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errstr.hpp"

namespace trelm {
namespace {

constexpr const char *offset_reset_choices[] = {"earliest", "latest", nullptr};

// The two numbers are inclusive bounds, read only for integer rows. A choice row must have a
// null-terminated list, since property_parse() walks it without checking the pointer.
constexpr property properties[] = {
    {"auto.offset.reset", prop_type::choice, "earliest", 0, 0, offset_reset_choices},
    {"bootstrap.servers", prop_type::string, nullptr, 0, 0, nullptr},
    {"client.id", prop_type::string, "trelm", 0, 0, nullptr},
    {"enable.auto.commit", prop_type::boolean, "false", 0, 0, nullptr},
    {"group.id", prop_type::string, nullptr, 0, 0, nullptr},
    {"message.max.bytes", prop_type::integer, "1000000", 1000, 1000000000, nullptr},
    {"num.partitions", prop_type::integer, "3", 1, 1000, nullptr},
    {"plugin.library.paths", prop_type::plugin_paths, nullptr, 0, 0, nullptr},
    {"sasl.password", prop_type::string, nullptr, 0, 0, nullptr},
    {"sasl.username", prop_type::string, nullptr, 0, 0, nullptr},
    {"session.timeout.ms", prop_type::integer, "45000", 1, 3600000, nullptr},
    {"socket.timeout.ms", prop_type::integer, "60000", 10, 300000, nullptr},
};

void refuse(const property &prop, const char *value, const char *expected, char *errstr,
            std::size_t errstr_size) {
    errstr_set(errstr, errstr_size, "Invalid value \"%s\" for configuration property \"%s\": %s",
               value, prop.name, expected);
}

}  // namespace

// Matches the whole name, case-sensitively. Callers must catch the -1 before property_at(), which
// does no range check.
int property_find(const char *name) {
    for (std::size_t i = 0; i < property_cnt(); i++)
        if (std::strcmp(properties[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

const property &property_at(int idx) { return properties[idx]; }

std::size_t property_cnt() { return sizeof(properties) / sizeof(properties[0]); }

// The value must not be null. The output is written only on success, so a refused value leaves it
// as it was.
bool property_parse(const property &prop, const char *value, std::string &out, char *errstr,
                    std::size_t errstr_size) {
    switch (prop.type) {
    case prop_type::string:
    case prop_type::plugin_paths: out = value; return true;
    case prop_type::integer: {
        char *end = nullptr;
        errno = 0;
        long long v = std::strtoll(value, &end, 10);
        // Refuses text without digits, trailing characters, overflow and values out of range: for
        // "num.partitions", "12x" stops at the x and "1001" exceeds 1000.
        if (end == value || *end != '\0' || errno == ERANGE || v < prop.min || v > prop.max) {
            char expected[96];
            errstr_set(expected, sizeof(expected), "expected an integer from %lld to %lld",
                       prop.min, prop.max);
            refuse(prop, value, expected, errstr, errstr_size);
            return false;
        }
        // Stores the parsed number, not the text given, so "+007" becomes "7".
        out = std::to_string(v);
        return true;
    }
    case prop_type::boolean:
        if (std::strcmp(value, "true") != 0 && std::strcmp(value, "false") != 0) {
            refuse(prop, value, "expected \"true\" or \"false\"", errstr, errstr_size);
            return false;
        }
        out = value;
        return true;
    case prop_type::choice:
        for (const char *const *c = prop.choices; *c; c++)
            if (std::strcmp(*c, value) == 0) {
                out = value;
                return true;
            }
        {
            std::string expected = "expected one of";
            // Only the first choice goes without a comma, giving: expected one of "earliest",
            // "latest".
            for (const char *const *c = prop.choices; *c; c++)
                expected += std::string(c == prop.choices ? " \"" : ", \"") + *c + "\"";
            refuse(prop, value, expected.c_str(), errstr, errstr_size);
        }
        return false;
    }
    return false;
}

}  // namespace trelm
