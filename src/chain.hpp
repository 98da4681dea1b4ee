// An ordered chain of named interceptors of one kind.
#ifndef TRELM_CHAIN_HPP
#define TRELM_CHAIN_HPP

#include <cstring>
#include <string>
#include <vector>

#include "trelm.h"

namespace trelm {

template <typename Fn>
struct interceptor {
    std::string name;
    Fn *fn;
    void *opaque;
};

template <typename Fn>
struct chain {
    std::vector<interceptor<Fn>> items;

    // May throw std::bad_alloc; callers sit behind the C boundary's guard.
    trelm_resp_err_t add(const char *name, Fn *fn, void *opaque) {
        if (!name || !fn) return TRELM_RESP_ERR__INVALID_ARG;
        for (const interceptor<Fn> &ic : items)
            if (ic.name == name) return TRELM_RESP_ERR__CONFLICT;
        items.push_back(interceptor<Fn>{name, fn, opaque});
        return TRELM_RESP_ERR_NO_ERROR;
    }

    bool get(std::size_t idx, const char **namep, void **opaquep) const {
        if (idx >= items.size()) return false;
        if (namep) *namep = items[idx].name.c_str();
        if (opaquep) *opaquep = items[idx].opaque;
        return true;
    }
};

}  // namespace trelm

#endif
