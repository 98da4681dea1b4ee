// A scenario's process: the steps done through the contract and the host
// adapter, each between its "step" and "stepped" records, with what the
// program set, asked and got back; what the host and the plugin did to
// each other meanwhile is recorded by observe.cpp.
#include "child.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_check.h"
#include "hook_kinds.hpp"
#include "lifecycle.h"
#include "observe.hpp"
#include "quillstone_probe.h"
#include "scenarios.hpp"
#include "test.h"
#include "trelm.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QSP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QSP_SANITIZED 1
#endif
#endif
#ifdef QSP_SANITIZED
// The sanitizers' count of the bytes their allocator holds for the
// program (their allocator_interface.h, which not every compiler ships).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace qspc {

const char *const child_flag = "--quillstone-conformance-child";
const char *const identity_job = "identity";
const char *const adapter_job = "adapter";

namespace {

constexpr int record_fd = 3;
const char *const own_name = "quillstone_conformance";

// The program's error buffer for a set, with room past its size that
// nothing may write.
constexpr std::size_t errstr_size = 512;
constexpr std::size_t errstr_guard = 1024;
constexpr unsigned char guard_byte = 0xa5;

// The bytes the process's allocator holds for it now: the sanitizer's own
// count where one replaces the allocator; otherwise the C library's,
// which valgrind's replacement gives as well.
long long memory_in_use() {
#ifdef QSP_SANITIZED
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct mallinfo m = mallinfo();
#pragma GCC diagnostic pop
    return static_cast<long long>(m.uordblks) + m.hblkhd;
#endif
}

[[noreturn]] void finish() {
    note({"done"});
    std::fflush(nullptr);
#ifdef QSP_CHILD_EXITS
    // A coverage build's counters are written as the process exits.
    std::exit(0);
#else
    // Nothing after the last record is the host's to judge: no exit
    // handlers, and no memory checker's summary of what the host and the
    // plugin still hold.
    raise(SIGKILL);
    _exit(0);
#endif
}

trelm_conf_res_t own_on_conf_set(trelm_conf_t *conf, const char *name, const char *val,
                                 char *errstr, size_t size, void *opaque) {
    (void)val;
    (void)errstr;
    (void)size;
    (void)opaque;
    note({"own_set", ptr(conf), name ? name : "", name ? reading(conf, name) : "!"});
    return TRELM_CONF_UNKNOWN;
}

// Where standard output and standard error point when the process starts.
struct stream_watch {
    struct stat at_start[3];
    std::string said[3];

    void begin() {
        for (int fd = 1; fd <= 2; fd++) fstat(fd, &at_start[fd]);
    }
    void look(std::size_t idx) {
        for (int fd = 1; fd <= 2; fd++) {
            struct stat now;
            std::string state = "open";
            if (fcntl(fd, F_GETFD) < 0)
                state = "closed";
            else if (fstat(fd, &now) != 0 || now.st_dev != at_start[fd].st_dev ||
                     now.st_ino != at_start[fd].st_ino)
                state = "replaced";
            if (state != "open" && state != said[fd])
                note({"stream", std::to_string(idx), fd == 1 ? "standard output" : "standard error",
                      state});
            said[fd] = state;
        }
    }
};

// One lifecycle of `kind`, quietly, for the memory it leaves.
void lifecycle_of(lifecycle_kind kind, const char *plugin) {
    char errstr[512];
    trelm_conf_t *conf = qsp_host_conf_new();
    if (!conf) return;
    // A property its private copy holds too.
    trelm_conf_set(conf, "session.timeout.ms", "6000", errstr, sizeof(errstr));
    if (kind == lifecycle_kind::conf_alone) {
        trelm_conf_destroy(conf);
        return;
    }
    qsp_host_load(conf, plugin, errstr, sizeof(errstr));
    if (kind == lifecycle_kind::copied) {
        trelm_conf_t *copy = trelm_conf_dup_filter(conf, 0, nullptr);
        if (copy) trelm_conf_destroy(copy);
    }
    trelm_t *tl = kind == lifecycle_kind::with_client
                      ? qsp_host_client_new(conf, QSP_PRODUCER, errstr, sizeof(errstr))
                      : nullptr;
    if (tl)
        qsp_host_client_destroy(tl);
    else
        trelm_conf_destroy(conf);
}

struct runner {
    const scenario &sc;
    const char *plugin;
    qsp_lifecycle lc{};
    stream_watch streams;

    trelm_conf_t *&conf_of(on target) {
        return lc.conf[target == on::copy ? QSP_ON_COPY : QSP_ON_CONF];
    }
    trelm_t *client_of(on target) {
        return lc.client[target == on::copy ? QSP_ON_COPY : QSP_ON_CONF];
    }

    // A step of the lifecycle the programs share.
    qsp_outcome shared(const step &s, qsp_act what) {
        qsp_step st{what, s.target == on::copy ? QSP_ON_COPY : QSP_ON_CONF, s.name.c_str(),
                    what == QSP_LOAD ? plugin : s.value.c_str(), s.asked};
        qsp_outcome out{};
        qsp_lifecycle_do(&lc, &st, &out);
        return out;
    }

    void set(std::size_t idx, const step &s) {
        trelm_conf_t *conf = conf_of(s.target);
        if (!conf) {
            note({"stepped", std::to_string(idx), "-1"});
            return;
        }
        static unsigned char buffer[errstr_size + errstr_guard];
        std::memset(buffer, guard_byte, sizeof(buffer));
        char *errstr = reinterpret_cast<char *>(buffer);
        std::string before = reading(conf, s.name);
        observe_error_buffer(errstr, errstr_size);
        trelm_conf_res_t answer =
            trelm_conf_set(conf, s.name.c_str(), s.value.c_str(), errstr, errstr_size);
        observe_error_buffer(nullptr, 0);
        bool guarded = true;
        for (std::size_t i = errstr_size; i < sizeof(buffer); i++)
            guarded &= buffer[i] == guard_byte;
        note({"stepped", std::to_string(idx), std::to_string(answer),
              std::string(errstr, strnlen(errstr, errstr_size)), before, reading(conf, s.name),
              guarded ? "guarded" : "written past"});
    }

    void run(std::size_t idx) {
        const step &s = sc.steps[idx];
        std::string i = std::to_string(idx);
        switch (s.what) {
        case act::begin:
            qsp_lifecycle_end(&lc);
            note({"stepped", i, std::to_string(qsp_lifecycle_begin(&lc)),
                  ptr(lc.conf[QSP_ON_CONF])});
            break;
        case act::set: set(idx, s); break;
        case act::load: {
            qsp_outcome out = shared(s, QSP_LOAD);
            note({"stepped", i, std::to_string(out.answer), out.errstr});
            if (out.answer == 0 && sc.own_set_hook && conf_of(on::conf))
                trelm_conf_interceptor_add_on_conf_set(conf_of(on::conf), own_name, own_on_conf_set,
                                                       nullptr);
            break;
        }
        case act::copy: {
            std::vector<const char *> filter;
            for (const std::string &f : s.filter) filter.push_back(f.c_str());
            observe_copy_filter(filter.size());
            trelm_conf_t *source = conf_of(on::conf);
            trelm_conf_t *copy =
                source ? trelm_conf_dup_filter(source, filter.size(),
                                               filter.empty() ? nullptr : filter.data())
                       : nullptr;
            observe_copy_filter(0);
            conf_of(on::copy) = copy;
            note({"stepped", i, copy ? "0" : "-1", ptr(copy)});
            break;
        }
        case act::create: {
            trelm_conf_t *conf = conf_of(s.target);
            std::string session = conf ? reading(conf, "session.timeout.ms") : "!";
            std::string socket = conf ? reading(conf, "socket.timeout.ms") : "!";
            qsp_outcome out = shared(s, QSP_CREATE);
            note({"stepped", i, std::to_string(out.answer), out.errstr, ptr(client_of(s.target)),
                  session, socket});
            break;
        }
        case act::send:
        case act::acknowledge:
        case act::consume:
        case act::commit: {
            qsp_act what = s.what == act::send          ? QSP_SEND
                           : s.what == act::acknowledge ? QSP_ACKNOWLEDGE
                           : s.what == act::consume     ? QSP_CONSUME
                                                        : QSP_COMMIT;
            qsp_outcome out = shared(s, what);
            note({"stepped", i, std::to_string(out.answer), std::to_string(out.event.err),
                  std::to_string(out.event.partition), std::to_string(out.event.offset)});
            break;
        }
        case act::destroy: {
            qsp_outcome out = shared(s, QSP_DESTROY);
            note({"stepped", i, std::to_string(out.answer)});
            break;
        }
        case act::read_private: {
            trelm_conf_t *conf = conf_of(s.target);
            std::vector<trelm_conf_t *> copies =
                conf ? private_copies(conf) : std::vector<trelm_conf_t *>{};
            // What a configuration holds that no one set: the host's defaults.
            trelm_conf_t *fresh = qsp_host_conf_new();
            for (trelm_conf_t *copy : copies)
                for (const std::string &name : read_names)
                    note({"private", i, ptr(copy), name, reading(copy, name), reading(conf, name),
                          fresh ? reading(fresh, name) : "!"});
            if (fresh) trelm_conf_destroy(fresh);
            note({"stepped", i, std::to_string(copies.size())});
            break;
        }
        case act::memory:
            observe_mode(observing::quiet);
            lifecycle_of(s.kind, plugin);
            observe_mode(observing::scenario);
            note({"memory", i, std::to_string(static_cast<int>(s.kind)), std::to_string(s.round),
                  std::to_string(memory_in_use())});
            note({"stepped", i, "0"});
            break;
        }
    }
};

void run_scenario(const scenario &sc, const char *plugin) {
    runner r{sc, plugin, {}, {}};
    r.streams.begin();
    for (std::size_t idx = 0; idx < sc.steps.size(); idx++) {
        note({"step", std::to_string(idx)});
        observe_step(idx);
        r.run(idx);
        if (sc.watch_streams) r.streams.look(idx);
    }
}

// Whether `text` can be read for `len` bytes without the process faulting:
// a pipe takes a copy, or says EFAULT.
bool readable(const void *text, std::size_t len) {
    int p[2];
    if (pipe(p) != 0) return false;
    bool ok = write(p[1], text, len) == static_cast<ssize_t>(len);
    close(p[0]);
    close(p[1]);
    return ok;
}

// Whether the file is this plugin: its exports, and what its conf_init
// does, with nothing handed on to the host.
void identity(const char *plugin) {
    void *handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *said = dlerror();
        note({"identity", "cannot be loaded", said ? said : "it does not load"});
        return;
    }
    std::vector<std::string> exports{"conf_init"};
    for (const hook_kind &k : hook_kinds)
        if (!k.on_conf) exports.emplace_back(k.name);
    for (const std::string &name : exports)
        if (!dlsym(handle, name.c_str())) {
            note({"identity", "not", "it exports no " + name});
            return;
        }
    std::string why;
    observe_begin(record_fd, plugin, observing::identity, why);
    trelm_plugin_f_conf_init_t *conf_init;
    void *entry = dlsym(handle, "conf_init");
    std::memcpy(&conf_init, &entry, sizeof(entry));
    // A configuration the host never sees: nothing is handed on to it.
    static char stand_in_conf;
    void *marker = nullptr;
    char errstr[512] = "";
    note({"identity_call"});
    trelm_resp_err_t answer = conf_init(reinterpret_cast<trelm_conf_t *>(&stand_in_conf), &marker,
                                        errstr, sizeof(errstr));
    const char *const text = "my_interceptor_plug_opaque";
    bool marked = marker && readable(marker, std::strlen(text) + 1) &&
                  !std::memcmp(marker, text, std::strlen(text) + 1);
    note({"identity_result", std::to_string(answer), marked ? "marked" : "unmarked",
          ptr(&stand_in_conf)});
    registered_destroy release = identity_destroy();
    if (release.fn) release.fn(release.opaque);
}

void check_adapter() {
    char why[1024] = "";
    if (qsp_adapter_check(why, sizeof(why), nullptr, 0))
        note({"adapter", "ok"});
    else
        note({"adapter", "broken", why});
}

}  // namespace

void child_main(const char *job, const char *plugin) {
    // Every line of the plugin's whole on its stream as soon as it is
    // printed, whatever ends the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    static struct test current = {"quillstone_conformance", 0};
    test_curr = &current;
    test_level = 2;
    // The report counts calls itself: the plugin's bounds stay out of the way.
    moxtally.conf_init.max = INT_MAX;
    moxtally.on_new.max = INT_MAX;
    std::string word = job;
    if (word == identity_job) {
        identity(plugin);
        finish();
    }
    if (word == adapter_job) {
        check_adapter();
        finish();
    }
    const scenario *sc = scenario_named(word);
    std::string why;
    if (!sc) {
        note({"cannot", "no scenario " + word});
    } else if (!observe_begin(record_fd, plugin, observing::scenario, why)) {
        note({"cannot", "the plugin does not load in the scenario's process: " + why});
    } else {
        run_scenario(*sc, plugin);
    }
    finish();
}

}  // namespace qspc
