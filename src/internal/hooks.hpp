// The chains that hold the kinds of interceptor the host knows, made from
// their table (hook_kinds.h). Registration, calling, roll-back and
// inspection are made from the table: a new kind is one line in it (and,
// in the contract header, its function type and registration call).
#ifndef TRELM_HOOKS_HPP
#define TRELM_HOOKS_HPP

#include <cstddef>

#include "hook_kinds.h"
#include "inline_list.hpp"
#include "trelm.h"
#include "trelm_testing.h"

namespace trelm {

enum class hook_target { conf, client };

struct hook_kind {
    trelm_hook_t kind;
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
// kind of that target (the inspection calls take any value from C).
constexpr int slot_of(trelm_hook_t kind, hook_target target) {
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

// One registered interceptor. Its function is kept untyped; the kind of
// the chain it is on gives it back its type. Its name is interned.
struct interceptor {
    using any_fn = void();
    const char *name;
    any_fn *fn;
    void *opaque;

    template <trelm_hook_t Kind>
    typename hook_fn<Kind>::type *typed() const {
        return reinterpret_cast<typename hook_fn<Kind>::type *>(fn);
    }
};

// The interceptors of one kind on one object, in registration order; the
// first two take no memory of their own.
struct chain {
    inline_list<interceptor, 2> items;

    // May throw std::bad_alloc; callers sit behind the C boundary's guard.
    trelm_resp_err_t add(const char *name, interceptor::any_fn *fn, void *opaque);
    bool get(std::size_t idx, const char **namep, void **opaquep) const;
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
    // a name already there, a null argument, no memory.
    template <trelm_hook_t Kind>
    trelm_resp_err_t add(const char *name, typename hook_fn<Kind>::type *fn,
                         void *opaque) noexcept {
        try {
            return of<Kind>().add(name, reinterpret_cast<interceptor::any_fn *>(fn), opaque);
        } catch (...) {
            return TRELM_RESP_ERR__NOMEM;
        }
    }

    // Calls fn(typed function, opaque) for each interceptor of `Kind`, on a
    // chain that cannot change while it runs, as a client's, which takes
    // interceptors only while the client is being created.
    template <trelm_hook_t Kind, typename Fn>
    void each(Fn &&fn) const {
        for (const interceptor &ic : of<Kind>().items) fn(ic.template typed<Kind>(), ic.opaque);
    }

    // The lengths of all chains, and a return to them: the interceptors
    // added since are dropped.
    struct marks {
        std::size_t lengths[kinds_of(Target)];
    };
    marks mark() const {
        marks m{};
        for (std::size_t i = 0; i < kinds_of(Target); i++) m.lengths[i] = chains[i].items.size();
        return m;
    }
    void roll_back(const marks &m) {
        for (std::size_t i = 0; i < kinds_of(Target); i++) chains[i].items.shrink(m.lengths[i]);
    }

    // Inspection, for any value a C caller passes as the kind.
    std::size_t cnt(trelm_hook_t kind) const {
        int slot = slot_of(kind, Target);
        return slot < 0 ? 0 : chains[slot].items.size();
    }
    bool get(trelm_hook_t kind, std::size_t idx, const char **namep, void **opaquep) const {
        int slot = slot_of(kind, Target);
        return slot >= 0 && chains[slot].get(idx, namep, opaquep);
    }
};

}  // namespace trelm

#endif
