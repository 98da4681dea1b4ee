// The fixed table of properties a configuration knows, and their checks.
#ifndef TRELM_PROPERTIES_HPP
#define TRELM_PROPERTIES_HPP

#include <cstddef>
#include <string>

namespace trelm {

enum class prop_type { string, integer, boolean, choice, plugin_paths };

struct property {
    const char *name;
    prop_type type;
    const char *default_value;   // null: unset until set
    long long min, max;          // integer range
    const char *const *choices;  // null-terminated, for prop_type::choice
};

// Index of `name` in the table, or -1.
int property_find(const char *name);
const property &property_at(int idx);
std::size_t property_cnt();

// Checks `value` against the property and gives the text to store
// (integers in canonical decimal form). On refusal writes errstr. May throw
// std::bad_alloc.
bool property_parse(const property &prop, const char *value, std::string &out, char *errstr,
                    std::size_t errstr_size);

}  // namespace trelm

#endif
