// The chains that hold the kinds of interceptor the host knows, made from
// their table (trelm_hook_kinds.h). Registration, calling, roll-back and
// inspection are made from the table: a new kind is one line in it (and,
// in the contract header, its function type and registration call).
#ifndef TRELM_HOOKS_HPP
#define TRELM_HOOKS_HPP

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "trelm.h"
#include "trelm_hook_kinds.h"
#include "trelm_testing.h"

namespace trelm {

enum class hook_target { conf, client };

struct hook_kind {
    int kind;
    hook_target target;
};

constexpr hook_kind hook_kinds[] = {
#define TRELM_HOOK_ROW(kind, target, name) {kind, hook_target::target},
    TRELM_HOOK_KINDS(TRELM_HOOK_ROW)
#undef TRELM_HOOK_ROW
};

// The number of kinds registered on `target`.
constexpr std::size_t kinds_of(hook_target target) {
    std::size_t n = 0;
    for (const hook_kind &k : hook_kinds) n += k.target == target;
    return n;
}

// A kind's place among the kinds of `target`, or -1 for a value that is no
// kind of that target (the inspection calls take any int from C).
constexpr int slot_of(int kind, hook_target target) {
    int slot = 0;
    for (const hook_kind &k : hook_kinds) {
        if (k.target != target) continue;
        if (k.kind == kind) return slot;
        slot++;
    }
    return -1;
}

// The function type of each kind.
template <trelm_hook_t Kind>
struct hook_fn;
#define TRELM_HOOK_FN(kind, target, name)            \
    template <>                                      \
    struct hook_fn<kind> {                           \
        using type = trelm_interceptor_f_##name##_t; \
    };
TRELM_HOOK_KINDS(TRELM_HOOK_FN)
#undef TRELM_HOOK_FN

// The names on a chain, in the order of their text, each kept once: a name
// already there is found in log n comparisons, not by reading every name.
// A name stays where it is until it leaves the chain.
using name_set = std::set<std::string, std::less<>>;

// One registered interceptor. Its function is kept untyped; the kind of
// the chain it is on gives it back its type.
struct interceptor {
    using any_fn = void();
    name_set::const_iterator name;  // its chain's copy
    any_fn *fn;
    void *opaque;
    // The plugin library whose code registered it (its conf_init, or an
    // interceptor of its own that the host was running), or null for the
    // application's: what a failed conf_init takes back is its own, not
    // what the application or a plugin it loaded registered meanwhile.
    const void *owner;

    template <trelm_hook_t Kind>
    typename hook_fn<Kind>::type *typed() const {
        return reinterpret_cast<typename hook_fn<Kind>::type *>(fn);
    }
};

// The interceptors of one kind on one object, in registration order, and
// their names. Moved, never copied: a copy's interceptors would name the
// names of the chain it was copied from.
struct chain {
    std::vector<interceptor> list;
    name_set names;

    chain() = default;
    chain(chain &&) = default;
    chain &operator=(chain &&) = default;
    chain(const chain &) = delete;
    chain &operator=(const chain &) = delete;

    std::size_t size() const { return list.size(); }
    const interceptor &operator[](std::size_t i) const { return list[i]; }
};

// The chains of an object registered on as `Target`: one per kind.
template <hook_target Target>
struct hook_chains {
    chain chains[kinds_of(Target)];

    template <trelm_hook_t Kind>
    chain &of() {
        static_assert(slot_of(Kind, Target) >= 0, "no such kind for this object");
        return chains[slot_of(Kind, Target)];
    }
    template <trelm_hook_t Kind>
    const chain &of() const {
        static_assert(slot_of(Kind, Target) >= 0, "no such kind for this object");
        return chains[slot_of(Kind, Target)];
    }

    // Registers `fn` under `name` on the chain of `Kind`, or gives why not:
    // a null argument, a name already there (compared by text). May throw
    // std::bad_alloc; callers sit behind the C boundary's guard.
    template <trelm_hook_t Kind>
    trelm_resp_err_t add(const char *name, typename hook_fn<Kind>::type *fn, void *opaque,
                         const void *owner = nullptr) {
        if (!name || !fn) return TRELM_RESP_ERR__INVALID_ARG;
        chain &c = of<Kind>();
        auto named = c.names.emplace(name);
        if (!named.second) return TRELM_RESP_ERR__CONFLICT;
        try {
            c.list.push_back(interceptor{named.first, reinterpret_cast<interceptor::any_fn *>(fn),
                                         opaque, owner});
        } catch (...) {
            c.names.erase(named.first);
            throw;
        }
        return TRELM_RESP_ERR_NO_ERROR;
    }

    // Calls fn(typed function, opaque) for each interceptor of `Kind`. By
    // index: an interceptor may add interceptors to the chain while it runs
    // (a client's, while the client is being created), which moves the
    // chain's elements; those it adds run in this pass too, after it.
    template <trelm_hook_t Kind, typename Fn>
    void each(Fn &&fn) const {
        const chain &c = of<Kind>();
        for (std::size_t i = 0; i < c.size(); i++) fn(c[i].template typed<Kind>(), c[i].opaque);
    }

    // The lengths of all chains, and a return to them: the interceptors
    // `owner` added since are dropped, those of others stay in their order.
    struct marks {
        std::size_t lengths[kinds_of(Target)];
    };
    marks mark() const {
        marks m{};
        for (std::size_t i = 0; i < kinds_of(Target); i++) m.lengths[i] = chains[i].size();
        return m;
    }
    void roll_back(const marks &m, const void *owner) {
        for (std::size_t i = 0; i < kinds_of(Target); i++) {
            chain &c = chains[i];
            if (c.size() <= m.lengths[i]) continue;
            auto owned = [&](const interceptor &ic) { return ic.owner == owner; };
            auto since = c.list.begin() + static_cast<std::ptrdiff_t>(m.lengths[i]);
            for (auto it = since; it != c.list.end(); ++it)
                if (owned(*it)) c.names.erase(it->name);
            c.list.erase(std::remove_if(since, c.list.end(), owned), c.list.end());
        }
    }

    // Inspection, for any int a C caller passes as the kind.
    std::size_t cnt(int kind) const {
        int slot = slot_of(kind, Target);
        return slot < 0 ? 0 : chains[slot].size();
    }
    bool get(int kind, std::size_t idx, const char **namep, void **opaquep) const {
        int slot = slot_of(kind, Target);
        if (slot < 0 || idx >= chains[slot].size()) return false;
        if (namep) *namep = chains[slot][idx].name->c_str();
        if (opaquep) *opaquep = chains[slot][idx].opaque;
        return true;
    }
};

}  // namespace trelm

#endif
