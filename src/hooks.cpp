/*
 * Appends interceptors to a chain in registration order and reads them back by index, storing
 * interned name pointers rather than copies.
 */
#include "hooks.hpp"

#include "interned.hpp"

namespace trelm {

trelm_resp_err_t chain::add(const char *name, interceptor::any_fn *fn, void *opaque) {
    if (!name || !fn) return TRELM_RESP_ERR__INVALID_ARG;
    const char *kept = interned(name);
    for (std::size_t i = 0; i < items.size(); i++)
        if (items[i].name == kept) return TRELM_RESP_ERR__CONFLICT;
    items.push_back(interceptor{kept, fn, opaque});
    return TRELM_RESP_ERR_NO_ERROR;
}

bool chain::get(std::size_t idx, const char **namep, void **opaquep) const {
    // With two items, idx 2 is refused and neither output is written; an empty chain refuses even
    // 0.
    if (idx >= items.size()) return false;
    if (namep) *namep = items[idx].name;
    if (opaquep) *opaquep = items[idx].opaque;
    return true;
}

}  // namespace trelm
