// The cases callgrind counts for the plugin's gates (plugin_costs.sh),
// run in one process: each case runs with collection on and is written out
// by itself, named "CASE N", N the operations it holds; everything around
// the cases (set-up, clean-up) is not collected. Run natively, the
// requests do nothing and the program only runs the cases.
//
//   line_E            the line of event E by one printf, as the plugin writes it
//   E                 event E through the host, to a client carrying the plugin
//   set_plain:NAME    setting NAME on a configuration with every property set
//   set_probe:NAME    the same with the plugin loaded: a mirrored set
//   first_load        the first load of the plugin in the process
//   load              a load of a plugin library already open
//   copy_plain        a copy of a configuration without the plugin
//   copy_probe        a copy of a configuration carrying it
//
// Usage: PROGRAM [N]   (N operations per case, 20000 by default)
#include <valgrind/callgrind.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin_costs.hpp"
#include "quillstone_probe.h"
#include "test.h"

struct moxtally moxtally;

namespace {

using namespace qsp_costs;

// Runs `work` as case `name` of `n` operations.
template <typename Work>
void counted(const std::string &name, long n, Work work) {
    CALLGRIND_TOGGLE_COLLECT;
    work();
    CALLGRIND_TOGGLE_COLLECT;
    std::string dump = name + " " + std::to_string(n);  // read by the request, so kept to its end
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
}

// The property names a mirrored set is counted for, with two values each
// (alternated, so that every set changes the value).
struct property_case {
    const char *name;
    const char *values[2];
};
const property_case properties[] = {
    {"client.id", {"odd", "even"}},            // plain
    {"session.timeout.ms", {"6000", "7000"}},  // the timeouts the plugin traces at level 2
    {"socket.timeout.ms", {"7000", "8000"}},
    {"quillstone_probe", {"x", "y"}},                 // the plugin's prefix without its dot
    {"sasl.password", {"not-a-secret", "nor-this"}},  // a credential
    {"a.property.name.long.enough.to.be.compared.and.copied.in.many.steps.by.every.string."
     "function.that.reads.it.once.more",
     {"1", "2"}},
};

void sets(trelm_conf_t *conf, const property_case &p, long n) {
    char errstr[256];
    for (long i = 0; i < n; i++)
        trelm_conf_set(conf, p.name, p.values[i & 1], errstr, sizeof(errstr));
}

void lines(void *record, const line_values &v, long n) {
    counted("line_send", n, [&] {
        for (long i = 0; i < n; i++) std::printf("on_send: %p\n", record);
    });
    counted("line_acknowledgement", n, [&] {
        for (long i = 0; i < n; i++)
            std::printf("on_acknowledgement: %p: err %d, partition %d\n", record, v.ack_err,
                        v.ack_partition);
    });
    counted("line_consume", n, [&] {
        for (long i = 0; i < n; i++)
            std::printf("on_consume: %p: partition %d @ %" PRId64 "\n", record, v.consume_partition,
                        v.first_offset + i);
    });
    counted("line_commit", n, [&] {
        for (long i = 0; i < n; i++) std::printf("on_commit: %p: err %d\n", record, v.commit_err);
    });
    counted("line_destroy", n, [&] {
        for (long i = 0; i < n; i++) std::printf("on_destroy: %p\n", record);
    });
}

}  // namespace

int main(int argc, char **argv) {
    char *end = nullptr;
    long n = argc > 1 ? std::strtol(argv[1], &end, 10) : 20000;
    if (argc > 2 || n <= 0 || (end && *end)) {
        std::fprintf(stderr, "usage: %s [N]\n", argv[0]);
        return 2;
    }
    // Loads, copies and clients are set up by the hundred, not by the ten
    // thousand: each is counted exactly, and the set-up is slow under
    // callgrind.
    long few = n / 10 > 0 ? n / 10 : 1;
    test_level = 1;
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;

    // First of all: nothing has opened the plugin yet. The configuration
    // stays, so that the library stays open.
    trelm_conf_t *keeper = full_conf();
    counted("first_load", 1, [&] { load(keeper); });
    std::vector<trelm_conf_t *> confs;
    for (long i = 0; i < few; i++) confs.push_back(full_conf());
    counted("load", few, [&] {
        for (trelm_conf_t *c : confs) load(c);
    });
    for (trelm_conf_t *c : confs) trelm_conf_destroy(c);
    confs.clear();

    trelm_conf_t *plain = full_conf();
    for (auto [name, from] : {std::pair{"copy_plain", plain}, std::pair{"copy_probe", keeper}}) {
        counted(name, few, [&, from = from] {
            for (long i = 0; i < few; i++) confs.push_back(copy(from));
        });
        for (trelm_conf_t *c : confs) trelm_conf_destroy(c);
        confs.clear();
    }

    for (const property_case &p : properties) {
        counted(std::string("set_plain:") + p.name, n, [&] { sets(plain, p, n); });
        counted(std::string("set_probe:") + p.name, n, [&] { sets(keeper, p, n); });
    }
    trelm_conf_destroy(plain);
    trelm_conf_destroy(keeper);

    // The stream's buffer is made before the lines are counted.
    std::printf("plugin costs on %s\n", host_name());
    trelm_t *named = client();
    lines(record_of(named), values(), n);
    destroy(named);
    for (auto [name, e] :
         {std::pair{"send", event::send}, std::pair{"acknowledgement", event::acknowledgement},
          std::pair{"consume", event::consume}, std::pair{"commit", event::commit}}) {
        std::unique_ptr<events> run = prepare(e, n);
        counted(name, n, [&] { run->fire(); });
    }
    std::vector<trelm_t *> clients;
    for (long i = 0; i < few; i++) clients.push_back(client());
    counted("destroy", few, [&] {
        for (trelm_t *tl : clients) destroy(tl);
    });
    moxtally_release_texts(&moxtally);
    return 0;
}
