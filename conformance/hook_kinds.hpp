// The kinds of hook the report knows, from the table of hook kinds
// (trelm_hook_kinds.h): a kind the table gains is one the report knows,
// and a switch over them that lacks it does not compile (-Wswitch).
#ifndef QSP_CONFORMANCE_HOOK_KINDS_HPP
#define QSP_CONFORMANCE_HOOK_KINDS_HPP

#include <string_view>

#include "trelm_hook_kinds.h"

namespace qspc {

enum class hook {
#define QSP_HOOK(kind, on, name) name,
    TRELM_HOOK_KINDS(QSP_HOOK)
#undef QSP_HOOK
};

struct hook_kind {
    hook kind;
    const char *name;  // as the records and the promises name it
    bool on_conf;      // registered on a configuration, not on a client
};

// In the order of the table.
constexpr hook_kind hook_kinds[] = {
#define QSP_HOOK(kind, on, name) {hook::name, #name, std::string_view(#on) == "conf"},
    TRELM_HOOK_KINDS(QSP_HOOK)
#undef QSP_HOOK
};

}  // namespace qspc

#endif
