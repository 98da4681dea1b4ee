#include "properties.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errstr.hpp"

namespace trelm {
namespace {

constexpr const char *offset_reset_choices[] = {"earliest", "latest", nullptr};

// In name order: lookups search it by halves (checked below at compile time).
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

constexpr bool name_before(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr bool in_name_order() {
    for (std::size_t i = 1; i < sizeof(properties) / sizeof(properties[0]); i++)
        if (!name_before(properties[i - 1].name, properties[i].name)) return false;
    return true;
}
static_assert(in_name_order(), "the property table must stay in name order");

}  // namespace

int property_find(const char *name) {
    std::size_t lo = 0, hi = property_cnt();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        int cmp = std::strcmp(properties[mid].name, name);
        if (cmp == 0) return static_cast<int>(mid);
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

const property &property_at(int idx) { return properties[idx]; }

std::size_t property_cnt() { return sizeof(properties) / sizeof(properties[0]); }

bool property_parse(const property &prop, const char *value, stored_text &out, char *errstr,
                    std::size_t errstr_size) {
    switch (prop.type) {
    case prop_type::string:
    case prop_type::plugin_paths: out.assign(value); return true;
    case prop_type::integer: {
        char *end = nullptr;
        errno = 0;
        long long v = std::strtoll(value, &end, 10);
        if (end == value || *end != '\0' || errno == ERANGE || v < prop.min || v > prop.max) {
            char expected[96];
            errstr_set(expected, sizeof(expected), "expected an integer from %lld to %lld",
                       prop.min, prop.max);
            refuse(prop, value, expected, errstr, errstr_size);
            return false;
        }
        char canonical[24];
        std::snprintf(canonical, sizeof(canonical), "%lld", v);
        out.assign(canonical);
        return true;
    }
    case prop_type::boolean:
        if (std::strcmp(value, "true") != 0 && std::strcmp(value, "false") != 0) {
            refuse(prop, value, "expected \"true\" or \"false\"", errstr, errstr_size);
            return false;
        }
        out.assign(value);
        return true;
    case prop_type::choice:
        for (const char *const *c = prop.choices; *c; c++)
            if (std::strcmp(*c, value) == 0) {
                out.assign(value);
                return true;
            }
        {
            std::string expected = "expected one of";
            for (const char *const *c = prop.choices; *c; c++)
                expected += std::string(c == prop.choices ? " \"" : ", \"") + *c + "\"";
            refuse(prop, value, expected.c_str(), errstr, errstr_size);
        }
        return false;
    }
    return false;
}

}  // namespace trelm
