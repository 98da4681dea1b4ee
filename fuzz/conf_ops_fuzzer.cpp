// Turns its input into a sequence of host operations on configurations
// carrying the probe plugin: property sets with arbitrary names, values and
// error sizes, copies, filtered copies, client creations, client events and
// destruction. Checked on every input: error texts stay within their size
// and are terminated, the plugin's own properties never reach a private
// copy, and every configuration is released at the end.
//
// Built with QSP_FUZZ_ALLOC_FAIL, the input also chooses, host call by host
// call, an allocation made inside the call (the host's, the plugin's, the C
// library's under them) to fail, as if memory ran out there.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"
#include "trelm_testing.h"
#ifdef QSP_FUZZ_ALLOC_FAIL
#include "alloc_fail.h"
#endif

struct moxtally moxtally;

namespace {

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "fuzz invariant failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

struct input;

// Runs one host call. With allocation failure built in, a byte of the
// input before each call may choose one allocation of that call (counted
// from 1) to fail; what this program allocates for itself in between never
// fails.
struct host_calls {
    input *in = nullptr;

    template <typename Fn>
    void operator()(Fn &&fn);
};

host_calls host;

// Records the plugin reports it must leave allocated, with a private copy
// each: the only configurations that may outlive an input.
size_t unreleasable = 0;

struct input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    // A length-prefixed text of any bytes but zero (up to 4095 of them).
    std::string text() {
        size_t len = byte();
        if (len == 255) len = 255 + byte() * 15u;
        std::string t;
        while (t.size() < len && more()) {
            uint8_t c = byte();
            t += static_cast<char>(c ? c : '%');
        }
        return t;
    }
};

const char *const names[] = {
    "quillstone_probe.good",
    "quillstone_probe.bad",
    "quillstone_probe.config1",
    "quillstone_probe.config2",
    "quillstone_probe.other",
    "quillstone_probe",
    "session.timeout.ms",
    "socket.timeout.ms",
    "client.id",
    "group.id",
    "sasl.password",
    "plugin.library.paths",
    "num.partitions",
    "message.max.bytes",
    "enable.auto.commit",
    "auto.offset.reset",
};
constexpr size_t name_cnt = sizeof(names) / sizeof(names[0]);

bool is_own(const char *name) {
    for (int i = 0; i < 4; i++)
        if (!std::strcmp(name, names[i])) return true;
    return false;
}

// Watches a private copy: the plugin must never pass its own names on.
trelm_conf_res_t spy(trelm_conf_t *, const char *name, const char *, char *, size_t, void *) {
    FUZZ_CHECK(!is_own(name));
    return TRELM_CONF_UNKNOWN;
}

// The plugin's private copy of `conf` is its oldest live copy, made while
// loading or copying; watch it.
void watch_private(const trelm_conf_t *conf) {
    host([&] {
        trelm_conf_t *priv = nullptr;
        if (trelm_conf_copies(conf, &priv, 1) && priv)
            trelm_conf_interceptor_add_on_conf_set(priv, "fuzz-spy", spy, nullptr);
    });
}

template <typename Fn>
void host_calls::operator()(Fn &&fn) {
#ifdef QSP_FUZZ_ALLOC_FAIL
    uint8_t choice = in ? in->byte() : 0;
    if (choice == 0 || choice > 32) return fn();
    alloc_fail_arm(nullptr, choice);
    fn();
    alloc_fail_arm(nullptr, 0);
#else
    fn();
#endif
}

struct world {
    std::vector<trelm_conf_t *> confs;
    std::vector<trelm_t *> clients;

    template <typename T>
    static T *pick(std::vector<T *> &v, input &in, bool take) {
        if (v.empty()) return nullptr;
        size_t i = in.byte() % v.size();
        T *p = v[i];
        if (take) v.erase(v.begin() + static_cast<long>(i));
        return p;
    }

    void new_conf() {
        trelm_conf_t *conf = nullptr;
        bool loaded = false;
        host([&] {
            char errstr[256];
            conf = trelm_conf_new();
            loaded = conf && trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe",
                                            errstr, sizeof(errstr)) == TRELM_CONF_OK;
        });
        if (!conf) return;
        if (loaded) watch_private(conf);
        confs.push_back(conf);
    }

    void set(input &in) {
        trelm_conf_t *conf = pick(confs, in, false);
        uint8_t how = in.byte();
        std::string name = how & 1 ? in.text() : names[in.byte() % name_cnt];
        std::string value = in.text();
        const char *val = how & 2 ? nullptr : value.c_str();
        size_t errstr_size = in.byte() % 65;
        char errstr[80];
        std::memset(errstr, 0x5a, sizeof(errstr));
        host([&] { trelm_conf_set(conf, name.c_str(), val, errstr, errstr_size); });
        if (errstr_size > 0) FUZZ_CHECK(std::memchr(errstr, 0, errstr_size));
        for (size_t i = errstr_size; i < sizeof(errstr); i++) FUZZ_CHECK(errstr[i] == 0x5a);
    }

    void dup(input &in) {
        trelm_conf_t *conf = pick(confs, in, false);
        if (!conf) return;
        std::string prefix = in.text();
        const char *filter[] = {prefix.c_str(), "quillstone_probe."};
        bool filtered = !(in.byte() & 1);
        trelm_conf_t *copy = nullptr;
        host([&] {
            copy = filtered ? trelm_conf_dup_filter(conf, 2, filter) : trelm_conf_dup(conf);
        });
        if (!copy) return;
        watch_private(copy);
        confs.push_back(copy);
    }

    void create(input &in) {
        trelm_conf_t *conf = pick(confs, in, true);
        if (!conf) return;
        // One byte value passes no type at all, as a C caller may.
        uint8_t b = in.byte();
        trelm_type_t type = b == 0xff ? static_cast<trelm_type_t>(-1)
                            : b & 1   ? TRELM_CONSUMER
                                      : TRELM_PRODUCER;
        trelm_t *tl = nullptr;
        host([&] {
            char errstr[128];
            tl = trelm_new(type, conf, errstr, sizeof(errstr));
        });
        moxtally_release_texts(&moxtally);
        if (tl)
            clients.push_back(tl);
        else
            host([&] { trelm_conf_destroy(conf); });
    }

    void events(input &in) {
        trelm_t *tl = pick(clients, in, false);
        if (!tl) return;
        // Topic names short and long enough to need memory of their own.
        static const char *const topics[] = {"fuzz", "a fuzzed topic with a long name"};
        const char *topic = topics[in.byte() & 1];
        std::string payload = in.text();
        std::string key = in.text();
        bool keyed = !key.empty();
        int32_t partition = static_cast<int8_t>(in.byte());
        host([&] {
            trelm_produce(tl, topic, partition, payload.data(), payload.size(),
                          keyed ? key.data() : nullptr, key.size(), nullptr);
            trelm_poll(tl);
            trelm_assign(tl, topic, partition & 3, TRELM_OFFSET_BEGINNING);
            trelm_message_destroy(trelm_consumer_poll(tl));
            trelm_commit(tl, nullptr);
        });
    }

    void destroy_all() {
        host([&] {
            for (trelm_t *tl : clients) trelm_destroy(tl);
            for (trelm_conf_t *conf : confs) trelm_conf_destroy(conf);
        });
        clients.clear();
        confs.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    moxtally.conf_init.max = INT_MAX;
    moxtally.on_new.max = INT_MAX;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static struct test current;
    test_begin(&current, "fuzz");
    input in{data, size};
    host.in = &in;
    test_level = in.byte() % 4;
    test_reports_clear();
    world w;
    w.new_conf();
    for (int ops = 0; in.more() && ops < 64; ops++) {
        switch (in.byte() % 8) {
        case 0:
        case 1: w.set(in); break;
        case 2: w.dup(in); break;
        case 3: w.create(in); break;
        case 4: w.events(in); break;
        case 5: w.new_conf(); break;
        case 6: {
            trelm_conf_t *conf = world::pick(w.confs, in, true);
            host([&] { trelm_conf_destroy(conf); });
            break;
        }
        case 7: {
            trelm_t *tl = world::pick(w.clients, in, true);
            host([&] { trelm_destroy(tl); });
            break;
        }
        }
    }
    w.destroy_all();
    struct test_report report;
    for (size_t i = 0; test_report_get(i, &report); i++)
        unreleasable += std::strstr(report.message, "the state record stays allocated") != nullptr;
    FUZZ_CHECK(trelm_conf_live_cnt() == unreleasable);
    host.in = nullptr;
    trelm_log_clear();
    test_end();
    return 0;
}
