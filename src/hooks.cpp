#include "hooks.hpp"

namespace trelm {

trelm_resp_err_t chain::add(const char *name, interceptor::any_fn *fn, void *opaque) {
    if (!name || !fn) return TRELM_RESP_ERR__INVALID_ARG;
    for (const interceptor &ic : items)
        if (ic.name == name) return TRELM_RESP_ERR__CONFLICT;
    items.push_back(interceptor{name, fn, opaque});
    return TRELM_RESP_ERR_NO_ERROR;
}

bool chain::get(std::size_t idx, const char **namep, void **opaquep) const {
    if (idx >= items.size()) return false;
    if (namep) *namep = items[idx].name.c_str();
    if (opaquep) *opaquep = items[idx].opaque;
    return true;
}

}  // namespace trelm
