// The plugin's costs on the contract-only host, driven as its own tests
// drive it: the plugin loaded by path, its clients' events fired by the
// host's test calls with messages made here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract_host.h"
#include "full_conf_props.hpp"
#include "plugin_costs.hpp"
#include "quillstone_probe.h"

namespace qsp_costs {
namespace {

// Ends the process with status 2 on a failed step. The colon and reason are printed only when
// errstr is not empty, which is why callers start their buffers as "".
void check(bool ok, const char *what, const char *errstr = "") {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s%s%s\n", what, *errstr ? ": " : "", errstr);
    std::exit(2);
}

// Makes its client, plugin loaded, in the constructor and destroys it in the destructor, so that
// fire() holds nothing but the n events.
class host_events : public events {
public:
    host_events(event e, long n) : e_(e), n_(n), tl_(client()) {}
    ~host_events() override { destroy(tl_); }
    void fire() override {
        // One zeroed message serves all n events. Only consume changes it, counting the offset up
        // from 0: n = 3 gives offsets 0, 1 and 2.
        trelm_message_t msg{};
        for (long i = 0; i < n_; i++) switch (e_) {
            case event::send: trelm_fire_send(tl_, &msg); break;
            case event::acknowledgement: trelm_fire_acknowledgement(tl_, &msg); break;
            case event::consume:
                msg.offset = i;
                trelm_fire_consume(tl_, &msg);
                break;
            case event::commit: trelm_fire_commit(tl_, nullptr, TRELM_RESP_ERR_NO_ERROR); break;
            }
    }

private:
    event e_;
    long n_;
    trelm_t *tl_;
};

}  // namespace

const char *host_name() { return "the contract-only host"; }
line_values values() { return {0, 0, 0, 0, 0}; }

trelm_conf_t *full_conf() {
    trelm_conf_t *conf = trelm_conf_new();
    check(conf, "a configuration");
    char errstr[256] = "";
    for (const auto &p : qsp_bench::full_conf_props)
        check(trelm_conf_set(conf, p[0], p[1], errstr, sizeof(errstr)) == TRELM_CONF_OK,
              "setting a property", errstr);
    return conf;
}

// Unlike bench_conf.cpp, which loads the plugin by its bare name, this passes the file that
// QSP_PLUGIN_FILE names.
void load(trelm_conf_t *conf) {
    char errstr[256] = "";
    check(trelm_conf_set(conf, "plugin.library.paths", QSP_PLUGIN_FILE, errstr, sizeof(errstr)) ==
              TRELM_CONF_OK,
          "loading the plugin", errstr);
}

trelm_conf_t *copy(const trelm_conf_t *conf) { return trelm_conf_dup(conf); }

// Each call resets the host's tables, so look up a client's record with record_of() before making
// the next client.
trelm_t *client() {
    // The host's tables of what it saw fill up; only this client's
    // registrations are looked for.
    trelm_host_reset();
    trelm_conf_t *conf = full_conf();
    load(conf);
    char errstr[256] = "";
    trelm_t *tl = trelm_new(conf, errstr, sizeof(errstr));
    check(tl, "a client", errstr);
    moxtally_release_texts(&moxtally);
    return tl;
}

void destroy(trelm_t *tl) { trelm_destroy(tl); }

void *record_of(trelm_t *tl) {
    struct trelm_registration r;
    // Walks the host's registrations by index until it reports no more. Both target and hook must
    // match, since one client can have a registration for each of several hooks.
    for (size_t i = 0; trelm_registration_get(i, &r); i++)
        if (r.target == tl && !std::strcmp(r.hook, "on_send")) return r.opaque;
    check(false, "finding the plugin's record");
    // Not reached, as check(false) exits; it only gives the function a return on every path.
    return nullptr;
}

std::unique_ptr<events> prepare(event e, long n) { return std::make_unique<host_events>(e, n); }

}  // namespace qsp_costs
