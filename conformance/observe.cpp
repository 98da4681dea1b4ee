// The contract's calls, defined here in front of the host's, and the
// trampolines the plugin's hooks are registered as.
#include "observe.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm_hook_kinds.h"

namespace qspc {

namespace {

int record_fd = 3;  // as a scenario's process has it
observing mode = observing::scenario;
const void *plugin_base = nullptr;  // where the plugin's file is mapped
std::size_t current_step = 0;
const char *error_buffer = nullptr;
std::size_t error_buffer_size = 0;
std::size_t copy_filter_cnt = 0;

// Guards everything below, and the records' order.
std::recursive_mutex lock;
std::set<void *> live;      // the records the plugin registered and holds
std::set<void *> released;  // those it released in its on_conf_destroy
std::vector<std::pair<const trelm_conf_t *, trelm_conf_t *>> privates;
std::size_t reports_seen = 0;
void *identity_release_opaque = nullptr;

// How deep the calling thread is in hooks of the plugin: a call of the
// plugin's outside any is from its conf_init, the one entry the host
// finds by name.
thread_local int depth = 0;

// The plugin's hook of each kind, as it registered it (each type named
// whole before its member's name, as clang-tidy wants a macro's argument).
struct {
#define QSP_FN(kind, on, name) std::add_pointer<trelm_interceptor_f_##name##_t>::type name;
    TRELM_HOOK_KINDS(QSP_FN)
#undef QSP_FN
} plugin_fns;

bool quiet() { return mode == observing::quiet; }

void write_all(const std::string &text) {
    const char *at = text.data();
    std::size_t left = text.size();
    while (left && record_fd >= 0) {
        ssize_t n = write(record_fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string step_field() { return std::to_string(current_step); }

std::string number(long long n) { return std::to_string(n); }

std::string text_field(const char *text) {
    return reading_field(text != nullptr, text ? text : "");
}

// Whether the call that returns to `address` comes from the plugin.
bool from_plugin(const void *address) {
    Dl_info info;
    return plugin_base && dladdr(address, &info) && info.dli_fbase == plugin_base;
}

// Whether it comes from this program, its adapter included.
bool from_program(const void *address) {
    static const void *base = [] {
        Dl_info info;
        return dladdr(reinterpret_cast<const void *>(&write_all), &info) ? info.dli_fbase : nullptr;
    }();
    Dl_info info;
    return base && dladdr(address, &info) && info.dli_fbase == base;
}

// The function the host defines under `name`, after this program.
template <typename F>
F *host_fn(const char *name) {
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "quillstone_conformance: the host defines no %s\n", name);
        std::abort();
    }
    F *fn;
    std::memcpy(&fn, &found, sizeof(fn));
    return fn;
}

// What the plugin reported to the harness since the last look.
void note_reports() {
    struct test_report report;
    for (; test_report_get(reports_seen, &report); reports_seen++)
        if (!quiet()) note({"report", step_field(), report.function, report.message});
}

// A call of the host's into one of the plugin's hooks: recorded with its
// arguments; true when it may be handed on.
bool enter(const char *kind, void *opaque, record args) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (quiet()) return true;
    record fields{"hook", step_field(), kind, ptr(opaque)};
    for (std::string &a : args) fields.push_back(std::move(a));
    note(fields);
    if (live.count(opaque)) return true;
    note({"withheld", step_field(), kind, released.count(opaque) ? "released" : "unknown"});
    return false;
}

// The hook's answer, and what it reported and published meanwhile.
void leave(const char *kind, long long result) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!quiet()) note({"returned", step_field(), kind, number(result)});
    note_reports();
}

// The plugin's call of `fn` into the host, before it is made.
void calling(const char *fn, record args) {
    if (quiet()) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    record fields{"call", step_field(), fn};
    for (std::string &a : args) fields.push_back(std::move(a));
    note(fields);
}

void called(const char *fn, const std::string &result) {
    if (quiet()) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    note({"called", step_field(), fn, result});
}

// A message as the hook got it.
record message_fields(const trelm_message_t *msg) {
    if (!msg) return {"NULL"};
    return {"message",
            number(msg->err),
            number(msg->partition),
            number(msg->offset),
            ptr(msg->tlt),
            ptr(msg->payload),
            number(static_cast<long long>(msg->len)),
            ptr(msg->key),
            number(static_cast<long long>(msg->key_len)),
            ptr(msg->_private)};
}

// Where an error buffer given to a hook lies: in the program's, with the
// bytes left to its end; or elsewhere.
std::string buffer_field(const char *errstr) {
    if (!errstr) return "NULL";
    if (error_buffer && errstr >= error_buffer && errstr < error_buffer + error_buffer_size)
        return "program:" + std::to_string(error_buffer + error_buffer_size - errstr);
    return "host";
}

// --- the trampolines ---------------------------------------------------------

trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *conf, void *opaque, char *errstr,
                        size_t errstr_size) {
    if (!enter("on_new", opaque,
               {ptr(tl), ptr(conf), buffer_field(errstr),
                number(static_cast<long long>(errstr_size))}))
        return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = plugin_fns.on_new(tl, conf, opaque, errstr, errstr_size);
    depth--;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!quiet())
            note({"published", step_field(), text_field(moxtally.session_timeout_ms),
                  text_field(moxtally.socket_timeout_ms), text_field(moxtally.config1),
                  text_field(moxtally.config2)});
        moxtally_release_texts(&moxtally);
    }
    leave("on_new", r);
    return r;
}

trelm_conf_res_t on_conf_set(trelm_conf_t *conf, const char *name, const char *val, char *errstr,
                             size_t errstr_size, void *opaque) {
    // What the configuration holds under the name while the hook is asked.
    std::string held = quiet() || !name ? "" : reading(conf, name);
    if (!enter("on_conf_set", opaque,
               {ptr(conf), text_field(name), text_field(val), buffer_field(errstr),
                number(static_cast<long long>(errstr_size)), held}))
        return TRELM_CONF_UNKNOWN;
    depth++;
    trelm_conf_res_t r = plugin_fns.on_conf_set(conf, name, val, errstr, errstr_size, opaque);
    depth--;
    leave("on_conf_set", r);
    return r;
}

trelm_resp_err_t on_conf_dup(trelm_conf_t *new_conf, const trelm_conf_t *old_conf,
                             size_t filter_cnt, const char **filter, void *opaque) {
    record args{ptr(new_conf), ptr(old_conf), number(static_cast<long long>(filter_cnt))};
    // The names of the filter the program gave, as far as the count given
    // here and that filter's own both reach.
    if (!filter) {
        args.push_back("NULL");
    } else {
        for (std::size_t i = 0; i < filter_cnt && i < copy_filter_cnt; i++)
            args.push_back(text_field(filter[i]));
    }
    if (!enter("on_conf_dup", opaque, args)) return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = plugin_fns.on_conf_dup(new_conf, old_conf, filter_cnt, filter, opaque);
    depth--;
    leave("on_conf_dup", r);
    return r;
}

trelm_resp_err_t on_conf_destroy(void *opaque) {
    if (!enter("on_conf_destroy", opaque, {})) return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = plugin_fns.on_conf_destroy(opaque);
    depth--;
    if (!quiet()) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        live.erase(opaque);
        released.insert(opaque);
    }
    leave("on_conf_destroy", r);
    return r;
}

// A message event's hook: the plugin reads the message, so none is handed
// on without one.
template <typename F>
trelm_resp_err_t message_hook(const char *kind, F *fn, trelm_t *tl, trelm_message_t *msg,
                              void *opaque) {
    record args{ptr(tl)};
    for (std::string &f : message_fields(msg)) args.push_back(std::move(f));
    if (!enter(kind, opaque, args) || !msg) return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = fn(tl, msg, opaque);
    depth--;
    leave(kind, r);
    return r;
}

trelm_resp_err_t on_send(trelm_t *tl, trelm_message_t *msg, void *opaque) {
    return message_hook("on_send", plugin_fns.on_send, tl, msg, opaque);
}
trelm_resp_err_t on_acknowledgement(trelm_t *tl, trelm_message_t *msg, void *opaque) {
    return message_hook("on_acknowledgement", plugin_fns.on_acknowledgement, tl, msg, opaque);
}
trelm_resp_err_t on_consume(trelm_t *tl, trelm_message_t *msg, void *opaque) {
    return message_hook("on_consume", plugin_fns.on_consume, tl, msg, opaque);
}

trelm_resp_err_t on_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets,
                           trelm_resp_err_t err, void *opaque) {
    if (!enter("on_commit", opaque, {ptr(tl), ptr(offsets), number(err)}))
        return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = plugin_fns.on_commit(tl, offsets, err, opaque);
    depth--;
    leave("on_commit", r);
    return r;
}

trelm_resp_err_t on_destroy(trelm_t *tl, void *opaque) {
    if (!enter("on_destroy", opaque, {ptr(tl)})) return TRELM_RESP_ERR_NO_ERROR;
    depth++;
    trelm_resp_err_t r = plugin_fns.on_destroy(tl, opaque);
    depth--;
    leave("on_destroy", r);
    return r;
}

// A registration of the plugin's: its hook kept, the trampoline registered
// in its place with the same record.
template <typename Target, typename F>
trelm_resp_err_t registration(const char *add_fn, const char *kind, Target *target,
                              const char *ic_name, F *fn, F *trampoline, F **kept, void *opaque) {
    using add_t = trelm_resp_err_t(Target *, const char *, F *, void *);
    static_assert(sizeof(add_t *) == sizeof(void *), "a function pointer as dlsym gives it");
    add_t *host = host_fn<add_t>(add_fn);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        *kept = fn;
        // Repeated lifecycles measure the memory in use: nothing kept of them.
        if (!quiet()) {
            live.insert(opaque);
            released.erase(opaque);
        }
    }
    calling("registration", {kind, ptr(target), text_field(ic_name), ptr(opaque)});
    trelm_resp_err_t err = TRELM_RESP_ERR_NO_ERROR;
    if (mode != observing::identity)
        err = host(target, ic_name, fn ? trampoline : nullptr, opaque);
    else if (std::string(kind) == "on_conf_destroy")
        identity_release_opaque = opaque;
    called("registration", number(err));
    return err;
}

}  // namespace

bool observe_begin(int fd, const char *plugin, observing m, std::string &why) {
    record_fd = fd;
    mode = m;
    void *handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    void *entry = handle ? dlsym(handle, "conf_init") : nullptr;
    Dl_info info;
    if (!handle) {
        const char *said = dlerror();
        why = said ? said : "it does not load";
        return false;
    }
    if (!entry || !dladdr(entry, &info)) {
        why = "it exports no conf_init";
        return false;
    }
    plugin_base = info.dli_fbase;
    return true;
}

void observe_mode(observing m) { mode = m; }
void observe_step(std::size_t idx) { current_step = idx; }
void observe_error_buffer(const char *buffer, std::size_t size) {
    error_buffer = buffer;
    error_buffer_size = size;
}
void observe_copy_filter(std::size_t cnt) { copy_filter_cnt = cnt; }

void note(const record &fields) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    write_all(record_line(fields));
}

std::vector<trelm_conf_t *> private_copies(const trelm_conf_t *conf) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<trelm_conf_t *> found;
    for (const auto &p : privates)
        if (p.first == conf && p.second) found.push_back(p.second);
    return found;
}

registered_destroy identity_destroy() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return {plugin_fns.on_conf_destroy, identity_release_opaque};
}

std::string reading(const trelm_conf_t *conf, const std::string &name) {
    long len = qsp_host_conf_get(conf, name.c_str(), nullptr, 0);
    if (len < 0) return reading_field(false, "");
    std::vector<char> value(static_cast<std::size_t>(len) + 1);
    if (qsp_host_conf_get(conf, name.c_str(), value.data(), value.size()) != len)
        return reading_field(false, "");
    return reading_field(true, std::string(value.data(), static_cast<std::size_t>(len)));
}

}  // namespace qspc

// --- the contract's calls --------------------------------------------------

using namespace qspc;

#define QSP_VISIBLE __attribute__((visibility("default")))

extern "C" QSP_VISIBLE trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf,
                                                           size_t filter_cnt, const char **filter) {
    using fn_t = trelm_conf_t *(const trelm_conf_t *, size_t, const char **);
    static fn_t *host = host_fn<fn_t>("trelm_conf_dup_filter");
    if (!from_plugin(__builtin_return_address(0))) return host(conf, filter_cnt, filter);
    // Outside any of its hooks, the plugin is in its conf_init.
    if (depth == 0 && !quiet()) note({"hook", step_field(), "conf_init", "", ptr(conf)});
    record args{ptr(conf), number(static_cast<long long>(filter_cnt))};
    for (std::size_t i = 0; filter && i < filter_cnt && i < 4; i++)
        args.push_back(text_field(filter[i]));
    calling("trelm_conf_dup_filter", args);
    trelm_conf_t *copy = mode == observing::identity ? nullptr : host(conf, filter_cnt, filter);
    if (!quiet()) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        privates.emplace_back(conf, copy);
    }
    called("trelm_conf_dup_filter", ptr(copy));
    return copy;
}

extern "C" QSP_VISIBLE trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *name,
                                                       const char *value, char *errstr,
                                                       size_t errstr_size) {
    using fn_t = trelm_conf_res_t(trelm_conf_t *, const char *, const char *, char *, size_t);
    static fn_t *host = host_fn<fn_t>("trelm_conf_set");
    const void *caller = __builtin_return_address(0);
    if (!from_plugin(caller)) {
        // A set of the program's own, or its adapter's (a default a client
        // needs): the configuration's on_conf_set hooks are due.
        if (!quiet() && from_program(caller))
            note({"program_set", step_field(), ptr(conf), text_field(name)});
        return host(conf, name, value, errstr, errstr_size);
    }
    calling("trelm_conf_set", {ptr(conf), text_field(name), text_field(value)});
    trelm_conf_res_t r = mode == observing::identity ? TRELM_CONF_UNKNOWN
                                                     : host(conf, name, value, errstr, errstr_size);
    called("trelm_conf_set", number(r));
    return r;
}

extern "C" QSP_VISIBLE void trelm_conf_destroy(trelm_conf_t *conf) {
    using fn_t = void(trelm_conf_t *);
    static fn_t *host = host_fn<fn_t>("trelm_conf_destroy");
    if (!from_plugin(__builtin_return_address(0))) return host(conf);
    calling("trelm_conf_destroy", {ptr(conf)});
    if (mode != observing::identity) host(conf);
    called("trelm_conf_destroy", "");
}

// The registrations, one for each kind of the table of hook kinds.
#define QSP_ADD_conf(name)                                                                        \
    extern "C" QSP_VISIBLE trelm_resp_err_t trelm_conf_interceptor_add_##name(                    \
        trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_##name##_t *fn,              \
        void *opaque) {                                                                           \
        using fn_t = trelm_resp_err_t(trelm_conf_t *, const char *,                               \
                                      trelm_interceptor_f_##name##_t *, void *);                  \
        if (!from_plugin(__builtin_return_address(0)))                                            \
            return host_fn<fn_t>("trelm_conf_interceptor_add_" #name)(conf, ic_name, fn, opaque); \
        return registration("trelm_conf_interceptor_add_" #name, #name, conf, ic_name, fn,        \
                            qspc::name, &plugin_fns.name, opaque);                                \
    }
#define QSP_ADD_client(name)                                                                     \
    extern "C" QSP_VISIBLE trelm_resp_err_t trelm_interceptor_add_##name(                        \
        trelm_t *tl, const char *ic_name, trelm_interceptor_f_##name##_t *fn, void *opaque) {    \
        using fn_t =                                                                             \
            trelm_resp_err_t(trelm_t *, const char *, trelm_interceptor_f_##name##_t *, void *); \
        if (!from_plugin(__builtin_return_address(0)))                                           \
            return host_fn<fn_t>("trelm_interceptor_add_" #name)(tl, ic_name, fn, opaque);       \
        return registration("trelm_interceptor_add_" #name, #name, tl, ic_name, fn, qspc::name,  \
                            &plugin_fns.name, opaque);                                           \
    }
#define QSP_ADD(kind, target, name) QSP_ADD_##target(name)
TRELM_HOOK_KINDS(QSP_ADD)
#undef QSP_ADD
