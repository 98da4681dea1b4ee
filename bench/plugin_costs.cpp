// What the plugin costs the host this program is built for (this
// project's, or the contract-only host with QSP_CONTRACT_HOST), driven
// through the host adapter: the cases below, run one of four ways.
//
//   instructions   under callgrind (run_all.sh): each case collected by
//                  itself and written out as a dump, "CASE N" (N operations)
//   gates DUMP     reads those dumps and checks the instruction gates
//   allocations    built with the allocation shim (QSP_COUNT_ALLOCATIONS):
//                  counts what the plugin allocates, and checks it
//   clock          wall-clock and thread figures, for information
//
// The cases:
//   set_plain:NAME, set_probe:NAME   NAME set on a configuration of a dozen
//                  properties, without the plugin and with it (a mirrored set)
//   copy_plain, copy_probe           a copy of each of those configurations
//   load           loading the plugin into a configuration like them
//   EVENT          send, acknowledgement (each after the send it answers),
//                  consume, commit, destroy: through the host to a client
//                  carrying the plugin
//   line:EVENT     the line the plugin prints for EVENT, by one printf
//
// Usage: PROGRAM MODE [DUMP]
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#ifdef QSP_CONTRACT_HOST
#include "contract_host.h"  // trelm_conf_dup, which the adapter has not
#else
#include "trelm.h"
#endif
#ifdef QSP_COUNT_ALLOCATIONS
#include "alloc_fail.h"
#endif

struct moxtally moxtally;

namespace {

#ifdef QSP_CONTRACT_HOST
const char *const host = "the contract-only host";
#else
const char *const host = "this project's host";
#endif

// ---- The cases ----

constexpr long n = 20000;   // sets, events and lines per case
constexpr long few = 2000;  // loads, copies and destroys: each is slow to set up under callgrind

void check(bool ok, const char *what, const char *errstr = "") {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s%s%s\n", what, *errstr ? ": " : "", errstr);
    std::exit(2);
}

// What each case is run by: the mode's measuring of `work`, `ops`
// operations, named `name`.
std::function<void(const std::string &name, long ops, const std::function<void()> &work)> measured;

void load(trelm_conf_t *conf) {
    char errstr[512] = "";
    check(qsp_host_load(conf, QSP_PLUGIN_FILE, errstr, sizeof(errstr)) == 0, "loading the plugin",
          errstr);
}

// A configuration with a plain name, the two timeouts the plugin publishes
// and credentials set, and the plugin if asked for.
trelm_conf_t *full_conf(bool with_plugin) {
    static const char *const props[][2] = {
        {"auto.offset.reset", "latest"}, {"bootstrap.servers", "localhost:9"},
        {"client.id", "bench-client"},   {"enable.auto.commit", "false"},
        {"group.id", "bench-group"},     {"message.max.bytes", "2000000"},
        {"num.partitions", "4"},         {"sasl.password", "not-a-secret"},
        {"sasl.username", "bench-user"}, {"session.timeout.ms", "6000"},
        {"socket.timeout.ms", "7000"},
    };
    trelm_conf_t *conf = qsp_host_conf_new();
    check(conf, "a configuration");
    char errstr[512] = "";
    for (const auto &p : props)
        check(trelm_conf_set(conf, p[0], p[1], errstr, sizeof(errstr)) == TRELM_CONF_OK,
              "setting a property", errstr);
    if (with_plugin) load(conf);
    return conf;
}

trelm_t *client(qsp_client_kind kind) {
    char errstr[512] = "";
    trelm_t *tl = qsp_host_client_new(full_conf(true), kind, errstr, sizeof(errstr));
    check(tl, "a client", errstr);
    moxtally_release_texts(&moxtally);  // the next creation finds them released
    return tl;
}

// The names a mirrored set is measured for, each with two values,
// alternated so that every set changes the value.
struct property {
    const char *name;
    const char *values[2];
};
const property properties[] = {
    {"client.id", {"odd", "even"}},                   // the host's
    {"session.timeout.ms", {"6000", "7000"}},         // one the plugin traces at level 2
    {"sasl.password", {"not-a-secret", "nor-this"}},  // a credential
    {"queue.size", {"1", "2"}},                       // unknown, with the plugin's first letter
    {"quillstone_probe", {"x", "y"}},                 // the plugin's name without its dot
    {"quillstone_probe.other", {"x", "y"}},           // its name and a dot, not one of its own
    {"quillstone_probe.config3", {"x", "y"}},         // a character off one of its own
    {"quillstone_probe.goodness", {"x", "y"}},        // one of its own and more
    {"a.property.name.long.enough.to.be.compared.and.copied.in.many.steps.by.every.string."
     "function.that.reads.it.once.more",
     {"1", "2"}},
    {"quillstone_probe.a.name.long.enough.to.be.compared.and.copied.in.many.steps.by.every."
     "string.function.that.reads.it",
     {"1", "2"}},
};

void sets(trelm_conf_t *plain, trelm_conf_t *probe) {
    char errstr[512];
    for (const property &p : properties)
        for (auto [kind, conf] : {std::pair{"set_plain:", plain}, std::pair{"set_probe:", probe}})
            measured(std::string(kind) + p.name, n, [&, conf = conf] {
                for (long i = 0; i < n; i++)
                    trelm_conf_set(conf, p.name, p.values[i & 1], errstr, sizeof(errstr));
            });
}

void copies(trelm_conf_t *plain, trelm_conf_t *probe) {
    std::vector<trelm_conf_t *> made;
    made.reserve(few);
    for (auto [name, from] : {std::pair{"copy_plain", plain}, std::pair{"copy_probe", probe}}) {
        measured(name, few, [&, from = from] {
            for (long i = 0; i < few; i++) made.push_back(trelm_conf_dup(from));
        });
        for (trelm_conf_t *c : made) trelm_conf_destroy(c);
        made.clear();
    }
}

void loads() {
    std::vector<trelm_conf_t *> confs;
    for (long i = 0; i < few; i++) confs.push_back(full_conf(false));
    measured("load", few, [&] {
        for (trelm_conf_t *c : confs) load(c);
    });
    for (trelm_conf_t *c : confs) trelm_conf_destroy(c);
}

// Every event carries zeros (the partition, the errors) but the consumed
// offsets, 0 to n - 1; the lines print the same.
void events() {
    qsp_event ev{};
    // `ops` times `one` on a new client of `kind`, after `prime`.
    auto fire = [](const char *name, qsp_client_kind kind, long ops,
                   const std::function<void(trelm_t *, long)> &one,
                   const std::function<void(trelm_t *)> &prime = nullptr) {
        trelm_t *tl = client(kind);
        if (prime) prime(tl);
        measured(name, ops, [&] {
            for (long i = 0; i < ops; i++) one(tl, i);
        });
        qsp_host_client_destroy(tl);
    };
    fire("send", QSP_PRODUCER, n, [&](trelm_t *tl, long) { qsp_host_send(tl, &ev); });
    fire("acknowledgement", QSP_PRODUCER, n, [&](trelm_t *tl, long) {
        qsp_host_send(tl, &ev);
        check(qsp_host_acknowledge(tl, &ev) == 0, "an acknowledgement");
    });
    // The messages those two sent, from offset 0.
    fire("consume", QSP_CONSUMER, n, [](trelm_t *tl, long i) {
        qsp_event at{TRELM_RESP_ERR_NO_ERROR, 0, i};
        check(qsp_host_consume(tl, &at) == 0, "consuming");
    });
    // Each commit stores the position of the one message consumed first.
    fire(
        "commit", QSP_CONSUMER, n,
        [&](trelm_t *tl, long) { check(qsp_host_commit(tl, &ev) == 0, "a commit"); },
        [&](trelm_t *tl) { check(qsp_host_consume(tl, &ev) == 0, "consuming"); });
    std::vector<trelm_t *> clients;
    for (long i = 0; i < few; i++) clients.push_back(client(QSP_PRODUCER));
    measured("destroy", few, [&] {
        for (trelm_t *tl : clients) qsp_host_client_destroy(tl);
    });
}

// The plugin's lines by one printf each, out of line as its hooks are. A
// pointer of the same heap prints as many digits as the plugin's record.
const void *line_record;
extern "C" __attribute__((noinline)) void line_on_send() {
    std::printf("on_send: %p\n", line_record);
}
extern "C" __attribute__((noinline)) void line_on_acknowledgement() {
    std::printf("on_acknowledgement: %p: err %d, partition %d\n", line_record, 0, 0);
}
extern "C" __attribute__((noinline)) void line_on_consume(int64_t offset) {
    std::printf("on_consume: %p: partition %d @ %" PRId64 "\n", line_record, 0, offset);
}
extern "C" __attribute__((noinline)) void line_on_commit() {
    std::printf("on_commit: %p: err %d\n", line_record, 0);
}
extern "C" __attribute__((noinline)) void line_on_destroy() {
    std::printf("on_destroy: %p\n", line_record);
}

void lines() {
    measured("line:send", n, [] {
        for (long i = 0; i < n; i++) line_on_send();
    });
    measured("line:acknowledgement", n, [] {
        for (long i = 0; i < n; i++) line_on_acknowledgement();
    });
    measured("line:consume", n, [] {
        for (long i = 0; i < n; i++) line_on_consume(i);
    });
    measured("line:commit", n, [] {
        for (long i = 0; i < n; i++) line_on_commit();
    });
    measured("line:destroy", few, [] {
        for (long i = 0; i < few; i++) line_on_destroy();
    });
}

// Every case once. The configuration carrying the plugin keeps it open
// throughout: a load or a copy reopens an open library.
void run_cases() {
    trelm_conf_t *plain = full_conf(false), *probe = full_conf(true);
    copies(plain, probe);
    loads();
    sets(plain, probe);
    events();
    lines();
    trelm_conf_destroy(plain);
    trelm_conf_destroy(probe);
}

const char *const event_names[] = {"send", "acknowledgement", "consume", "commit", "destroy"};

// ---- The gates, and their table ----

bool all_met = true;
std::FILE *table = stdout;

// A row of the table; a figure without a limit is information.
void row(const std::string &what, const char *baseline, double figure, const char *limit_text,
         bool met) {
    std::fprintf(table, "| %s | %s | %s | %.4g | %s | %s |\n", host, what.c_str(), baseline, figure,
                 limit_text,
                 *limit_text == '-' ? "-"
                 : met              ? "yes"
                                    : "NO");
    all_met = all_met && met;
}

void at_most(const std::string &what, const char *baseline, double figure, double limit) {
    char text[32];
    std::snprintf(text, sizeof(text), "<= %g", limit);
    row(what, baseline, figure, text, figure <= limit);
}

void table_head(const char *title) {
    std::fprintf(
        table,
        "\n%s\n| host | case | baseline | figure | limit | met |\n|---|---|---|---|---|---|\n",
        title);
}

// A long name by its start and length.
std::string shown(const char *name) {
    std::size_t len = std::strlen(name);
    if (len <= 40) return name;
    return std::string(name, 24) + "... (" + std::to_string(len) + " characters)";
}

// One case as callgrind wrote it: every instruction collected, those of
// the plugin's own object, and those of each function with all it calls.
struct dump {
    long ops = 0;
    double total = 0, own = 0;
    std::map<std::string, double> inclusive;
    std::map<std::string, double> called;  // "CALLER>CALLEE": what those calls cost
};

// callgrind's dumps PREFIX.1, PREFIX.2, ... by case. Its format (with
// uncompressed names): "ob=" and "fn=" set the object and function the cost
// lines after them belong to; a cost line after "calls=" is that call's
// inclusive cost, any other the function's own.
std::map<std::string, dump> read_dumps(const std::string &prefix) {
    std::map<std::string, dump> dumps;
    for (int i = 1;; i++) {
        std::ifstream in(prefix + "." + std::to_string(i));
        if (!in) break;
        const std::string desc = "desc: Trigger: Client Request: ";
        std::string line, name, ob, fn, cfn;
        dump d;
        bool call = false;
        while (std::getline(in, line)) {
            if (line.rfind(desc, 0) == 0) {
                std::istringstream(line.substr(desc.size())) >> name >> d.ops;
            } else if (line.rfind("summary: ", 0) == 0) {
                d.total = std::stod(line.substr(9));
            } else if (line.rfind("ob=", 0) == 0) {
                ob = line.substr(line.rfind('/') + 1);
            } else if (line.rfind("fn=", 0) == 0) {
                fn = line.substr(3);
            } else if (line.rfind("cfn=", 0) == 0) {
                cfn = line.substr(4);
            } else if (line.rfind("calls=", 0) == 0) {
                call = true;
            } else if (!line.empty() && std::strchr("0123456789+-*", line[0])) {
                double cost = std::stod(line.substr(line.rfind(' ') + 1));
                if (!call && ob == "quillstone_probe.so") d.own += cost;
                if (call) d.called[fn + ">" + cfn] += cost;
                d.inclusive[fn] += cost;
                call = false;
            }
        }
        dumps[name] = d;
    }
    return dumps;
}

// A function's name as callgrind shows it, without its namespace, its
// parameters or the mark of a call inside itself ("'2").
std::string function_named(std::string shown) {
    const std::string anonymous = "(anonymous namespace)::";
    if (shown.rfind(anonymous, 0) == 0) shown.erase(0, anonymous.size());
    return shown.substr(0, shown.find_first_of("('"));
}

// The limits, each set from its measurement (in the comments) with room.
//
// An event's hook, with all it calls, against its line by one printf
// (measured 1.003x to 1.006x).
constexpr double line_max = 1.02;
// The plugin's own instructions per mirrored set (measured on both hosts:
// 44, and 63 for the name that is as long as two of the plugin's own and
// begins as they do, whose every character is compared with theirs).
constexpr double set_own_max = 70;
// A copy of a configuration carrying the plugin is the copy, one private
// copy, the plugin's registrations and record; the plugin's conf_init in a
// load, the private copy, the registrations and the record. Both against a
// copy without the plugin: each limit is met with one private copy, and
// missed with a second (measured on this project's host 5.12x and 3.40x,
// with a second copy 7.19x and 5.25x; on the contract-only host 2.90x and
// 1.52x, with a second copy 4.38x and 2.70x).
#ifdef QSP_CONTRACT_HOST
constexpr double copy_max = 3.6, load_max = 2.1;
#else
constexpr double copy_max = 5.5, load_max = 3.7;
#endif
// A mirrored set's hook, with all it calls but the host's set of the
// private copy: the plugin's part alone, whatever the host's set costs
// (measured on both hosts 57, and 73 to 77 for the names compared with its
// own further or 116 characters long; a copy of the name, allocated and
// freed, adds more than 50). A mirrored set against a plain one is
// information: it moves with the host.
constexpr double set_hook_max = 85;

int gates(const std::string &prefix) {
    std::map<std::string, dump> dumps = read_dumps(prefix);
    // A case missing would meet every upper bound with nothing.
    auto of = [&](const std::string &name) -> const dump & {
        auto it = dumps.find(name);
        check(it != dumps.end() && it->second.ops > 0, "a case callgrind did not write out",
              name.c_str());
        return it->second;
    };
    auto per = [](const dump &d, double figure) { return figure / static_cast<double>(d.ops); };

    std::printf("\ncallgrind on %s, instructions per operation: all, the plugin object's own\n",
                host);
    for (const auto &[name, d] : dumps)
        std::printf("  %-44s %9.1f %6.1f\n", shown(name.c_str()).c_str(), per(d, d.total),
                    per(d, d.own));
    table_head("callgrind, instructions");
    for (const char *e : event_names) {
        const dump &hooked = of(e), &bare = of(std::string("line:") + e);
        std::string hook = std::string("on_") + e;
        at_most(
            "the " + hook + " line: the plugin's hook", "its line by one printf",
            per(hooked, hooked.inclusive.at(hook)) / per(bare, bare.inclusive.at("line_" + hook)),
            line_max);
    }
    for (const property &p : properties) {
        const dump &plain = of(std::string("set_plain:") + p.name),
                   &probe = of(std::string("set_probe:") + p.name);
        std::string set = "a mirrored set of " + shown(p.name);
        at_most(set + ", the plugin's own instructions", "-", per(probe, probe.own), set_own_max);
        double hook = 0, inner = 0;
        for (const auto &[fn, cost] : probe.inclusive)
            if (function_named(fn) == "on_conf_set") hook += cost;
        for (const auto &[call, cost] : probe.called) {
            std::size_t to = call.find('>');
            if (function_named(call.substr(0, to)) == "on_conf_set" &&
                function_named(call.substr(to + 1)) == "trelm_conf_set")
                inner += cost;
        }
        at_most(set + ", its hook less the host's inner set", "-", per(probe, hook - inner),
                hook > 0 && inner > 0 ? set_hook_max : -1);
        row(set + ", trace gated off", "a plain set", probe.total / plain.total, "-", true);
    }
    const dump &copy_plain = of("copy_plain"), &copy_probe = of("copy_probe"), &loaded = of("load");
    double copy = per(copy_plain, copy_plain.total);
    at_most("a copy carrying the plugin", "a copy without it",
            per(copy_probe, copy_probe.total) / copy, copy_max);
    at_most("a load: the plugin's conf_init, with all it calls", "a copy without the plugin",
            per(loaded, loaded.inclusive.at("conf_init")) / copy, load_max);
    return all_met ? 0 : 1;
}

// ---- The modes ----

int instructions() {
    measured = [](const std::string &name, long ops, const std::function<void()> &work) {
        CALLGRIND_TOGGLE_COLLECT;
        work();
        CALLGRIND_TOGGLE_COLLECT;
        std::string dump = name + " " + std::to_string(ops);
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
    };
    run_cases();
    return 0;
}

#ifdef QSP_COUNT_ALLOCATIONS
int allocations() {
    std::map<std::string, long> counts, ops;
    measured = [&](const std::string &name, long k, const std::function<void()> &work) {
        alloc_count_arm("quillstone_probe");
        work();
        alloc_count_arm(nullptr);
        counts[name] = alloc_counted();
        ops[name] = k;
    };
    run_cases();
    table_head("allocation calls made for the plugin's code, per operation");
    auto per = [&](const char *name) {
        return static_cast<double>(counts[name]) / static_cast<double>(ops[name]);
    };
    auto exactly = [](const std::string &what, double figure, double expected) {
        row(what, "-", figure, std::to_string(static_cast<int>(expected)).c_str(),
            figure == expected);
    };
    for (const char *e : event_names)
        exactly(std::string("the plugin's allocations per ") + e, per(e), 0);
    exactly("the plugin's allocations per load", per("load"), 1);
    exactly("the plugin's allocations per copy", per("copy_probe"), 1);
    return all_met ? 0 : 1;
}
#endif

// The least, middle and greatest of some figures, as "M (L-G)".
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", v[v.size() / 2], v.front(), v.back());
    return text;
}

// Operations per second of `work(thread, i)` on `threads` threads that
// start together and stop together after `seconds`: no thread stops
// contending before the others, as fixed counts would let it.
double throughput(int threads, double seconds, const std::function<void(int, long)> &work) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> done(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            ready++;
            while (!go.load()) std::this_thread::yield();
            long i = 0;
            while (!stop.load(std::memory_order_relaxed))
                for (int k = 0; k < 64; k++) work(t, i++);
            done[static_cast<std::size_t>(t)] = i;
        });
    while (ready.load() < threads) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread &th : pool) th.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total = 0;
    for (long d : done) total += static_cast<double>(d);
    return total / elapsed;
}

// Sends from `threads` threads, each with its producer carrying the
// plugin, to a partition the topic does not have (the line is printed, and
// the log does not grow), its reports served every 256 sends.
double sends(int threads) {
    std::vector<trelm_t *> producers;
    for (int t = 0; t < threads; t++) producers.push_back(client(QSP_PRODUCER));
    double rate = throughput(threads, 0.25, [&](int t, long i) {
        qsp_event ev{TRELM_RESP_ERR_NO_ERROR, 99, 0};
        qsp_host_send(producers[static_cast<std::size_t>(t)], &ev);
        if (i % 256 == 255) qsp_host_acknowledge(producers[static_cast<std::size_t>(t)], &ev);
    });
    for (trelm_t *tl : producers) qsp_host_client_destroy(tl);
    return rate;
}

int clock(std::FILE *out) {
    std::map<std::string, std::vector<double>> ns;
    measured = [&](const std::string &name, long ops, const std::function<void()> &work) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        ns[name].push_back(took.count() / static_cast<double>(ops));
    };
    constexpr int repetitions = 9;
    for (int k = 0; k < repetitions; k++) run_cases();
    std::fprintf(
        out, "\nwall clock on %s, for information: ns per operation, median (range) of %d runs\n",
        host, repetitions);
    for (const auto &[name, v] : ns)
        std::fprintf(out, "  %-44s %s\n", shown(name.c_str()).c_str(), spread(v).c_str());

    std::vector<double> scaling;
    for (int k = 0; k < 5; k++) {
        double e1 = sends(1), e16 = sends(16);
        double l1 = throughput(1, 0.25, [](int, long) { line_on_send(); });
        double l16 = throughput(16, 0.25, [](int, long) { line_on_send(); });
        scaling.push_back((e16 / e1) / (l16 / l1));
    }
    std::fprintf(out,
                 "  sends from 16 threads against 1, each with its producer carrying the plugin,\n"
                 "  against their lines by printf from 16 threads against 1 (%u CPUs): %s\n",
                 std::thread::hardware_concurrency(), spread(scaling).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gates" && argc == 3) return gates(argv[2]);
    bool known = mode == "instructions" || mode == "clock";
#ifdef QSP_COUNT_ALLOCATIONS
    known = known || mode == "allocations";
#endif
    if (!known || argc != 2) {
        std::fprintf(stderr, "usage: %s instructions | gates DUMP | allocations | clock\n",
                     argv[0]);
        return 2;
    }
    // What the plugin prints goes nowhere; the program's figures to the
    // standard output it was given.
    std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    check(out && std::freopen("/dev/null", "w", stdout), "standard output to /dev/null");
    table = out;
    test_level = 1;  // every trace gated off
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    line_record = std::malloc(1);
    // Once first, unmeasured: the library's first load, the host's first
    // calls, the contract-only host's tables of what it saw filled.
    measured = [](const std::string &, long, const std::function<void()> &work) { work(); };
    run_cases();

#ifdef QSP_COUNT_ALLOCATIONS
    int status = mode == "allocations" ? allocations()
                 : mode == "clock"     ? clock(out)
                                       : instructions();
#else
    int status = mode == "clock" ? clock(out) : instructions();
#endif
    std::fflush(out);
    moxtally_release_texts(&moxtally);
    return status;
}
