// Configuration objects: properties, copies, interceptors and the registry
// of live objects.
#include "conf.hpp"

#include <bitset>
#include <cstring>
#include <mutex>
#include <utility>

#include "errstr.hpp"
#include "properties.hpp"

namespace {

// Live configurations, as an intrusive list so that creating and destroying
// one costs the same however many others are alive.
std::mutex live_lock;
trelm_conf_t *live_head = nullptr;
std::size_t live_cnt = 0;
std::uint64_t last_serial = 0;

void live_link(trelm_conf_t *conf) {
    std::lock_guard<std::mutex> guard(live_lock);
    conf->serial = ++last_serial;
    conf->live_next = live_head;
    if (live_head) live_head->live_prev = conf;
    live_head = conf;
    live_cnt++;
}

void live_unlink(trelm_conf_t *conf) {
    std::lock_guard<std::mutex> guard(live_lock);
    if (conf->live_prev)
        conf->live_prev->live_next = conf->live_next;
    else
        live_head = conf->live_next;
    if (conf->live_next) conf->live_next->live_prev = conf->live_prev;
    live_cnt--;
}

trelm_conf_t *conf_create() {
    auto *conf = new trelm_conf_t;
    try {
        conf->values.resize(trelm::property_cnt());
    } catch (...) {
        delete conf;
        throw;
    }
    live_link(conf);
    return conf;
}

// The prefixes a filtered copy leaves out, and the first characters they
// begin with: the copy asks for every property, and most names are settled
// by their first character alone.
class prefix_filter {
public:
    prefix_filter(std::size_t cnt, const char **prefixes) : cnt_(cnt), prefixes_(prefixes) {
        for (std::size_t i = 0; i < cnt; i++)
            if (prefixes[i]) first_.set(static_cast<unsigned char>(prefixes[i][0]));
    }

    // Whether `name` begins with one of the (non-null) prefixes; an empty
    // prefix begins every name.
    bool leaves_out(const char *name) const {
        if (!first_[0] && !first_[static_cast<unsigned char>(name[0])]) return false;
        for (std::size_t i = 0; i < cnt_; i++)
            if (prefixes_[i] && std::strncmp(name, prefixes_[i], std::strlen(prefixes_[i])) == 0)
                return true;
        return false;
    }

private:
    std::size_t cnt_;
    const char **prefixes_;
    std::bitset<256> first_;
};

trelm_conf_res_t apply_property(trelm_conf_t *conf, int idx, const char *value, char *errstr,
                                std::size_t errstr_size) {
    const trelm::property &prop = trelm::property_at(idx);
    if (!value) {
        conf->values[idx].reset();
        return TRELM_CONF_OK;
    }
    trelm::stored_text stored;
    if (!trelm::property_parse(prop, value, stored, errstr, errstr_size)) return TRELM_CONF_INVALID;
    if (prop.type == trelm::prop_type::plugin_paths &&
        !trelm::plugins_load(conf, value, errstr, errstr_size))
        return TRELM_CONF_INVALID;
    conf->values[idx] = std::move(stored);
    return TRELM_CONF_OK;
}

}  // namespace

namespace trelm {

const char *conf_value(const trelm_conf_t &conf, const char *name) {
    int idx = property_find(name);
    if (idx < 0) return "";
    if (conf.values[idx].held()) return conf.values[idx].c_str();
    const char *def = property_at(idx).default_value;
    return def ? def : "";
}

long long conf_int(const trelm_conf_t &conf, const char *name) {
    return std::strtoll(conf_value(conf, name), nullptr, 10);
}

}  // namespace trelm

using trelm::errstr_set;
using trelm::guarded;

extern "C" trelm_conf_t *trelm_conf_new(void) {
    return guarded([] { return conf_create(); }, []() -> trelm_conf_t * { return nullptr; });
}

extern "C" trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *name, const char *value,
                                           char *errstr, size_t errstr_size) {
    trelm::errstr_clear(errstr, errstr_size);
    if (!conf || !name) {
        errstr_set(errstr, errstr_size, "Invalid argument: %s",
                   conf ? "null property name" : "null configuration");
        return TRELM_CONF_INVALID;
    }
    // Its destroy interceptors are running: they may have released what
    // the other interceptors would use.
    if (conf->destroying) {
        errstr_set(errstr, errstr_size,
                   "Invalid argument: the configuration is being destroyed, \"%s\" not set", name);
        return TRELM_CONF_INVALID;
    }
    return guarded(
        [&] {
            // By index: an interceptor may add interceptors while it runs.
            const trelm::chain &setters = conf->hooks.of<TRELM_HOOK_ON_CONF_SET>();
            for (std::size_t i = 0; i < setters.items.size(); i++) {
                const trelm::interceptor &ic = setters.items[i];
                trelm_conf_res_t res = ic.typed<TRELM_HOOK_ON_CONF_SET>()(conf, name, value, errstr,
                                                                          errstr_size, ic.opaque);
                if (res == TRELM_CONF_UNKNOWN) continue;
                if (res == TRELM_CONF_OK) return TRELM_CONF_OK;
                if (errstr && errstr_size > 0 && !errstr[0])
                    errstr_set(errstr, errstr_size, "Interceptor \"%s\" refused \"%s\"", ic.name,
                               name);
                return TRELM_CONF_INVALID;
            }
            // An interceptor that passed the property on may have left an
            // error text of its own; this call's outcome is the table's.
            trelm::errstr_clear(errstr, errstr_size);
            int idx = trelm::property_find(name);
            if (idx < 0) {
                errstr_set(errstr, errstr_size, "No such configuration property: \"%s\"", name);
                return TRELM_CONF_UNKNOWN;
            }
            return apply_property(conf, idx, value, errstr, errstr_size);
        },
        [&] {
            errstr_set(errstr, errstr_size, "Out of memory setting \"%s\"", name);
            return TRELM_CONF_INVALID;
        });
}

extern "C" trelm_conf_res_t trelm_conf_get(const trelm_conf_t *conf, const char *name, char *dest,
                                           size_t *dest_sizep) {
    if (!conf || !name || !dest_sizep) return TRELM_CONF_INVALID;
    if (trelm::property_find(name) < 0) return TRELM_CONF_UNKNOWN;
    const char *value = trelm::conf_value(*conf, name);
    std::size_t need = std::strlen(value) + 1;
    std::size_t have = *dest_sizep;
    *dest_sizep = need;
    if (!dest) return TRELM_CONF_OK;
    if (have < need) return TRELM_CONF_INVALID;
    std::memcpy(dest, value, need);
    return TRELM_CONF_OK;
}

extern "C" trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t filter_cnt,
                                               const char **filter) {
    if (!conf || conf->destroying || (filter_cnt > 0 && !filter)) return nullptr;
    trelm_conf_t *copy = nullptr;
    trelm_conf_t *result = guarded(
        [&]() -> trelm_conf_t * {
            copy = conf_create();
            prefix_filter filtered(filter_cnt, filter);
            for (std::size_t i = 0; i < conf->values.size(); i++)
                if (conf->values[i].held() &&
                    !filtered.leaves_out(trelm::property_at(static_cast<int>(i)).name))
                    copy->values[i] = conf->values[i];
            copy->plugins = conf->plugins;
            copy->dr_msg_cb = conf->dr_msg_cb;
            copy->opaque = conf->opaque;
            copy->origin_serial = conf->serial;
            // By index: an interceptor may add interceptors while it runs.
            const trelm::chain &duplicators = conf->hooks.of<TRELM_HOOK_ON_CONF_DUP>();
            for (std::size_t i = 0; i < duplicators.items.size(); i++) {
                const trelm::interceptor &ic = duplicators.items[i];
                if (ic.typed<TRELM_HOOK_ON_CONF_DUP>()(copy, conf, filter_cnt, filter, ic.opaque) !=
                    TRELM_RESP_ERR_NO_ERROR)
                    return nullptr;
            }
            return copy;
        },
        []() -> trelm_conf_t * { return nullptr; });
    // A copy that failed half way is destroyed like any other, so that the
    // interceptors already attached to it release what they hold.
    if (!result && copy) trelm_conf_destroy(copy);
    return result;
}

extern "C" trelm_conf_t *trelm_conf_dup(const trelm_conf_t *conf) {
    return trelm_conf_dup_filter(conf, 0, nullptr);
}

extern "C" void trelm_conf_destroy(trelm_conf_t *conf) {
    if (!conf || conf->destroying) return;
    conf->destroying = true;
    // Each interceptor hears of the destruction exactly once; the chain is
    // emptied first (moving it out leaves it empty), so that nothing can
    // reach it again.
    trelm::chain destroyers{std::move(conf->hooks.of<TRELM_HOOK_ON_CONF_DESTROY>())};
    for (std::size_t i = 0; i < destroyers.items.size(); i++)
        destroyers.items[i].typed<TRELM_HOOK_ON_CONF_DESTROY>()(destroyers.items[i].opaque);
    live_unlink(conf);
    delete conf;
}

extern "C" void trelm_conf_set_dr_msg_cb(trelm_conf_t *conf, trelm_dr_msg_cb_t *dr_msg_cb) {
    if (conf) conf->dr_msg_cb = dr_msg_cb;
}

extern "C" void trelm_conf_set_opaque(trelm_conf_t *conf, void *opaque) {
    if (conf) conf->opaque = opaque;
}

extern "C" size_t trelm_conf_live_cnt(void) {
    std::lock_guard<std::mutex> guard(live_lock);
    return live_cnt;
}

extern "C" size_t trelm_conf_copies(const trelm_conf_t *conf, trelm_conf_t **copies, size_t size) {
    if (!conf) return 0;
    std::lock_guard<std::mutex> guard(live_lock);
    // The list runs newest first; count first, then fill from the end.
    std::size_t total = 0;
    for (trelm_conf_t *c = live_head; c; c = c->live_next)
        if (c->origin_serial == conf->serial) total++;
    std::size_t pos = total;
    for (trelm_conf_t *c = live_head; c; c = c->live_next)
        if (c->origin_serial == conf->serial) {
            pos--;
            if (copies && pos < size) copies[pos] = c;
        }
    return total;
}

extern "C" size_t trelm_conf_plugin_cnt(const trelm_conf_t *conf) {
    return conf ? conf->plugins.size() : 0;
}

extern "C" int trelm_conf_plugin_get(const trelm_conf_t *conf, size_t idx, const char **pathp,
                                     void **plug_opaquep) {
    if (!conf || idx >= conf->plugins.size()) return 0;
    if (pathp) *pathp = conf->plugins[idx].library->path.c_str();
    if (plug_opaquep) *plug_opaquep = conf->plugins[idx].plug_opaque;
    return 1;
}

// The registrations on a configuration, one for each of its kinds.
#define TRELM_ADD_client(kind, name)
#define TRELM_ADD_conf(kind, name)                                                   \
    extern "C" trelm_resp_err_t trelm_conf_interceptor_add_##name(                   \
        trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_##name##_t *fn, \
        void *ic_opaque) {                                                           \
        if (!conf) return TRELM_RESP_ERR__INVALID_ARG;                               \
        if (conf->destroying) return TRELM_RESP_ERR__STATE;                          \
        return conf->hooks.add<kind>(ic_name, fn, ic_opaque);                        \
    }
#define TRELM_ADD(kind, target, name) TRELM_ADD_##target(kind, name)
TRELM_HOOK_KINDS(TRELM_ADD)
#undef TRELM_ADD
#undef TRELM_ADD_conf
#undef TRELM_ADD_client

extern "C" size_t trelm_conf_interceptor_cnt(const trelm_conf_t *conf, trelm_hook_t hook) {
    return conf ? conf->hooks.cnt(hook) : 0;
}

extern "C" int trelm_conf_interceptor_get(const trelm_conf_t *conf, trelm_hook_t hook, size_t idx,
                                          const char **namep, void **opaquep) {
    return conf && conf->hooks.get(hook, idx, namep, opaquep);
}
