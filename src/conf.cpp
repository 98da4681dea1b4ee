// Configuration objects: properties, copies, interceptors and the registry
// of live objects.
#include "conf.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "client.hpp"
#include "errstr.hpp"
#include "properties.hpp"

namespace {

using trelm::errstr_set;
using trelm::guarded;

// Live configurations by serial, which is their order of creation.
struct live_registry {
    std::mutex lock;  // guards all of it
    std::map<std::uint64_t, trelm_conf_t *> confs;
    std::uint64_t last_serial = 0;
};

// Never destroyed: a configuration may outlive the static objects.
live_registry &live() {
    static live_registry &registry = *new live_registry;
    return registry;
}

// A new configuration, a copy of the one with `origin_serial` if that is
// not 0. Whatever trelm_conf_copies() reads is set before it is listed.
// May throw std::bad_alloc.
trelm_conf_t *conf_create(std::uint64_t origin_serial = 0) {
    auto conf = std::make_unique<trelm_conf_t>();
    conf->values.resize(trelm::property_cnt());
    conf->origin_serial = origin_serial;
    live_registry &r = live();
    std::lock_guard<std::mutex> guard(r.lock);
    conf->serial = ++r.last_serial;
    r.confs.emplace(conf->serial, conf.get());
    return conf.release();
}

// Whether `name` begins with one of the (non-null) prefixes; an empty
// prefix begins every name.
bool leaves_out(const char *name, std::size_t cnt, const char **prefixes) {
    for (std::size_t i = 0; i < cnt; i++)
        if (prefixes[i] && std::strncmp(name, prefixes[i], std::strlen(prefixes[i])) == 0)
            return true;
    return false;
}

trelm_conf_res_t apply_property(trelm_conf_t *conf, int idx, const char *value, char *errstr,
                                std::size_t errstr_size) {
    const trelm::property &prop = trelm::property_at(idx);
    if (!value) {
        conf->values[idx].reset();
        return TRELM_CONF_OK;
    }
    std::string stored;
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
    if (conf.values[idx]) return conf.values[idx]->c_str();
    const char *def = property_at(idx).default_value;
    return def ? def : "";
}

long long conf_int(const trelm_conf_t &conf, const char *name) {
    return std::strtoll(conf_value(conf, name), nullptr, 10);
}

}  // namespace trelm

extern "C" trelm_conf_t *trelm_conf_new(void) {
    return guarded([] { return conf_create(); }).value_or(nullptr);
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
    conf->in_use++;
    auto res = guarded([&] {
        // By index: an interceptor may add interceptors while it runs.
        const trelm::chain &setters = conf->hooks.of<TRELM_HOOK_ON_CONF_SET>();
        for (std::size_t i = 0; i < setters.size(); i++) {
            auto *fn = setters[i].typed<TRELM_HOOK_ON_CONF_SET>();
            const void *caller = std::exchange(conf->acting, setters[i].owner);
            int res =
                trelm::call_out(fn, conf, name, value, errstr, errstr_size, setters[i].opaque);
            conf->acting = caller;
            if (res == TRELM_CONF_UNKNOWN) continue;
            trelm::errstr_terminate(errstr, errstr_size);  // it may have filled it
            if (res == TRELM_CONF_OK) return TRELM_CONF_OK;
            if (errstr && errstr_size > 0 && !errstr[0])
                errstr_set(errstr, errstr_size, "Interceptor \"%s\" refused \"%s\"",
                           setters[i].name->c_str(), name);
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
    });
    conf->in_use--;
    if (res) return *res;
    errstr_set(errstr, errstr_size, "Out of memory setting \"%s\"", name);
    return TRELM_CONF_INVALID;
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
    // Ended last: a destroy of the client meanwhile waits for the copy.
    trelm::client_use use(conf->client);
    trelm_conf_t *copy = nullptr;
    conf->in_use++;
    trelm_conf_t *result =
        guarded([&]() -> trelm_conf_t * {
            copy = conf_create(conf->serial);
            copy->in_use++;
            for (std::size_t i = 0; i < conf->values.size(); i++)
                if (conf->values[i] &&
                    !leaves_out(trelm::property_at(static_cast<int>(i)).name, filter_cnt, filter))
                    copy->values[i] = conf->values[i];
            copy->plugins = conf->plugins;
            copy->dr_msg_cb = conf->dr_msg_cb;
            copy->opaque = conf->opaque;
            // By index: an interceptor may add interceptors while it runs.
            const trelm::chain &duplicators = conf->hooks.of<TRELM_HOOK_ON_CONF_DUP>();
            for (std::size_t i = 0; i < duplicators.size(); i++) {
                auto *fn = duplicators[i].typed<TRELM_HOOK_ON_CONF_DUP>();
                if (trelm::call_out(fn, copy, conf, filter_cnt, filter, duplicators[i].opaque) !=
                    TRELM_RESP_ERR_NO_ERROR)
                    return nullptr;
            }
            return copy;
        }).value_or(nullptr);
    conf->in_use--;
    if (copy) copy->in_use--;
    // A copy that failed half way is destroyed like any other, so that the
    // interceptors already attached to it release what they hold.
    if (!result && copy) trelm_conf_destroy(copy);
    return result;
}

extern "C" trelm_conf_t *trelm_conf_dup(const trelm_conf_t *conf) {
    return trelm_conf_dup_filter(conf, 0, nullptr);
}

extern "C" void trelm_conf_destroy(trelm_conf_t *conf) {
    if (!conf || conf->destroying || conf->in_use) return;
    conf->destroying = true;
    // Each interceptor hears of the destruction exactly once; the chain is
    // emptied first, so that nothing can reach it again.
    trelm::chain destroyers =
        std::exchange(conf->hooks.of<TRELM_HOOK_ON_CONF_DESTROY>(), trelm::chain{});
    for (const trelm::interceptor &ic : destroyers.list)
        trelm::call_out(ic.typed<TRELM_HOOK_ON_CONF_DESTROY>(), ic.opaque);
    {
        live_registry &r = live();
        std::lock_guard<std::mutex> guard(r.lock);
        r.confs.erase(conf->serial);
    }
    delete conf;
}

extern "C" void trelm_conf_set_dr_msg_cb(trelm_conf_t *conf, trelm_dr_msg_cb_t *dr_msg_cb) {
    if (conf) conf->dr_msg_cb = dr_msg_cb;
}

extern "C" void trelm_conf_set_opaque(trelm_conf_t *conf, void *opaque) {
    if (conf) conf->opaque = opaque;
}

extern "C" size_t trelm_conf_live_cnt(void) {
    live_registry &r = live();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.confs.size();
}

extern "C" size_t trelm_conf_copies(const trelm_conf_t *conf, trelm_conf_t **copies, size_t size) {
    if (!conf) return 0;
    live_registry &r = live();
    std::lock_guard<std::mutex> guard(r.lock);
    std::size_t total = 0;
    for (const auto &entry : r.confs)
        if (entry.second->origin_serial == conf->serial) {
            if (copies && total < size) copies[total] = entry.second;
            total++;
        }
    return total;
}

extern "C" size_t trelm_conf_plugin_cnt(const trelm_conf_t *conf) {
    return conf ? conf->plugins.size() : 0;
}

extern "C" int trelm_conf_plugin_get(const trelm_conf_t *conf, size_t idx, const char **pathp,
                                     void **plug_opaquep) {
    if (!conf || idx >= conf->plugins.size()) return 0;
    if (pathp) *pathp = conf->plugins[idx].name.c_str();
    if (plug_opaquep) *plug_opaquep = conf->plugins[idx].plug_opaque;
    return 1;
}

// The registrations on a configuration, one for each of its kinds.
#define TRELM_ADD_client(kind, name)
#define TRELM_ADD_conf(kind, name)                                                           \
    extern "C" trelm_resp_err_t trelm_conf_interceptor_add_##name(                           \
        trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_##name##_t *fn,         \
        void *ic_opaque) {                                                                   \
        if (!conf) return TRELM_RESP_ERR__INVALID_ARG;                                       \
        if (conf->destroying) return TRELM_RESP_ERR__STATE;                                  \
        const void *owner = conf->acting;                                                    \
        return guarded([&] { return conf->hooks.add<kind>(ic_name, fn, ic_opaque, owner); }) \
            .value_or(TRELM_RESP_ERR__NOMEM);                                                \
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
