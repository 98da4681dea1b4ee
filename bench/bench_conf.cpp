/*
 * Builds the benchmarks' configurations and clients from the shared property table: client() takes
 * a full_conf(), sets the partition count, loads the plugin if asked and creates the client. A
 * refused property or client ends the process with status 2, while load() leaves that decision to
 * its caller.
 */
#include "bench_conf.hpp"

#include <cstdio>
#include <cstdlib>

#include "full_conf_props.hpp"
#include "quillstone_probe.h"

namespace qsp_bench {

trelm_conf_t *full_conf() {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[256];
    for (const auto &p : qsp_bench::full_conf_props)
        if (trelm_conf_set(conf, p[0], p[1], errstr, sizeof(errstr)) != TRELM_CONF_OK) {
            std::fprintf(stderr, "benchmark set-up: %s\n", errstr);
            std::exit(2);
        }
    return conf;
}

bool load(trelm_conf_t *conf) {
    char errstr[256];
    if (trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr)) ==
        TRELM_CONF_OK)
        return true;
    std::fprintf(stderr, "benchmark set-up: %s\n", errstr);
    return false;
}

trelm_t *client(trelm_type_t type, bool with_plugin, const char *partitions) {
    trelm_conf_t *conf = full_conf();
    char errstr[256];
    // Overrides the table's "4" before load(), so the plugin joins a configuration that is already
    // complete.
    if (trelm_conf_set(conf, "num.partitions", partitions, errstr, sizeof(errstr)) !=
            TRELM_CONF_OK ||
        (with_plugin && !load(conf))) {
        std::fprintf(stderr, "benchmark set-up: %s\n", errstr);
        std::exit(2);
    }
    trelm_t *tl = trelm_new(type, conf, errstr, sizeof(errstr));
    if (!tl) {
        std::fprintf(stderr, "benchmark set-up: %s\n", errstr);
        std::exit(2);
    }
    // Comes after trelm_new, so that texts left by both loading and creation are released.
    moxtally_release_texts(&moxtally);
    return tl;
}

}  // namespace qsp_bench
