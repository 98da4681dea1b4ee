// A captured run of the plugin's kind, as a test program prints it with
// both streams merged at level 2, for the transcript command's tests and
// benchmarks: clients made a few at a time, each from a configuration the
// plugin is loaded into (its traces, some properties, now and then a
// copy), bursts of events on them in any order, then each destroyed with
// its configuration, between lines of the program's own. Objects come
// from a heap that gives the last address freed of a size first, as the
// allocator does, so that addresses are given out again and again.
//
// The same `seed` gives the same run; `changes` of the program's own
// lines, spread over it, say something else, as a failing golden test
// shows them.
#ifndef QSP_TESTS_GENERATED_RUN_HPP
#define QSP_TESTS_GENERATED_RUN_HPP

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qsp_generated {

// Addresses of one size, the last freed given out first.
struct heap_size {
    unsigned long next, size;
    std::vector<unsigned long> freed;
    unsigned long take() {
        if (freed.empty()) return next += size;
        unsigned long a = freed.back();
        freed.pop_back();
        return a;
    }
    void give_back(unsigned long a) { freed.push_back(a); }
};

inline std::string run(long lines, unsigned seed, int changes = 0) {
    std::mt19937 random(seed);
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    heap_size confs{0x55d0c0a10000UL, 0x3a0, {}}, records{0x55d0c0e00000UL, 0x60, {}},
        clients{0x7f3a5c000000UL, 0x2000, {}};
    const unsigned long marker = 0x7f3a61c4b0e8UL;
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 72);
    long written = 0, test = 0, microseconds = 0;
    bool after_trace = false;  // the next line starts with the trace's colour reset
    char buf[512];
    auto line = [&](bool trace, const char *format, auto... values) {
        int n = 0;
        if (after_trace) n += std::snprintf(buf + n, sizeof(buf) - n, "\033[0m");
        if (trace) {
            microseconds += 1 + below(900);
            n += std::snprintf(buf + n, sizeof(buf) - n, "\033[36m[%-28s/%7.3fs] ",
                               "interceptor_lifecycle",
                               static_cast<double>(static_cast<float>(microseconds) / 1e6f));
        }
        std::snprintf(buf + n, sizeof(buf) - n, format, values...);
        text += buf;
        text += '\n';
        after_trace = trace;
        written++;
    };
    // The program's own lines, some of which this run says otherwise.
    long every = changes ? lines / changes : 0, next_change = every / 2, changed = 0;
    auto own = [&](const char *format, auto value) {
        if (changed < changes && written >= next_change) {
            line(false, "# a line this run printed instead (%ld)", written);
            changed++;
            next_change += every;
        } else {
            line(false, format, value);
        }
    };
    struct client {
        unsigned long conf, record, copy, tl;
        unsigned long dup_conf = 0, dup_record = 0, dup_copy = 0;
        long messages = 0;
    };
    while (written < lines) {
        test++;
        own("# test %ld: making its clients", test);
        std::vector<client> made(1 + below(3));
        for (client &c : made) {
            c.conf = confs.take();
            line(true, "conf_init(conf 0x%lx) called (setting opaque to 0x%lx)", c.conf, marker);
            c.record = records.take();
            c.copy = confs.take();
            line(true, "conf_init0(conf 0x%lx) for ici 0x%lx with ici->conf 0x%lx", c.conf,
                 c.record, c.copy);
            for (unsigned p = 0, n = 1 + below(3); p < n; p++)
                line(true, "on_conf_set(conf 0x%lx, \"client.id\", \"client-%u\"): 0x%lx", c.conf,
                     below(100), c.record);
            if (below(4) == 0) {
                c.dup_conf = confs.take();
                line(true, "on_conf_dup(new_conf 0x%lx, old_conf 0x%lx, filter_cnt 2, ici 0x%lx)",
                     c.dup_conf, c.conf, c.record);
                c.dup_record = records.take();
                c.dup_copy = confs.take();
                line(true, "conf_init0(conf 0x%lx) for ici 0x%lx with ici->conf 0x%lx", c.dup_conf,
                     c.dup_record, c.dup_copy);
            }
            c.tl = clients.take();
            line(true, "on_new(tl 0x%lx, conf 0x%lx, ici->conf 0x%lx): 0x%lx: #1", c.tl, c.conf,
                 c.copy, c.record);
        }
        own("# test %ld: sending and consuming", test);
        for (unsigned e = 0, n = 5 + below(40); e < n; e++) {
            client &c = made[below(static_cast<unsigned>(made.size()))];
            switch (below(5)) {
            case 0:
            case 1:
                line(false, "on_send: 0x%lx", c.record);
                line(false, "on_acknowledgement: 0x%lx: err 0, partition %u", c.record, below(4));
                c.messages++;
                break;
            case 2:
                line(false, "on_consume: 0x%lx: partition %u @ %ld", c.record, below(4),
                     c.messages);
                break;
            case 3: line(false, "on_commit: 0x%lx: err 0", c.record); break;
            default: own("# %ld messages so far", c.messages); break;
            }
        }
        for (client &c : made) {
            line(false, "on_destroy: 0x%lx", c.record);
            clients.give_back(c.tl);
            line(false, "conf_destroy called (opaque 0x%lx vs 0x%lx) ici 0x%lx", c.record, marker,
                 c.record);
            records.give_back(c.record);
            confs.give_back(c.copy);
            confs.give_back(c.conf);
            if (c.dup_conf) {
                line(false, "conf_destroy called (opaque 0x%lx vs 0x%lx) ici 0x%lx", c.dup_record,
                     marker, c.dup_record);
                records.give_back(c.dup_record);
                confs.give_back(c.dup_copy);
                confs.give_back(c.dup_conf);
            }
        }
    }
    return text;
}

}  // namespace qsp_generated

#endif
