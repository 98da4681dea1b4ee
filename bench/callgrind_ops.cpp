// Operations for callgrind to count, N times each:
//   send N   messages through a producer carrying the plugin
//   copy N   copies of a configuration with every property set
//   load N   loads of the plugin into such a configuration
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_conf.hpp"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

namespace {

using qsp_bench::full_conf;
using qsp_bench::load;

int send(long n) {
    trelm_conf_t *conf = full_conf();
    if (!load(conf)) return 1;
    char errstr[256];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    if (!tl) return 1;
    for (long i = 0; i < n; i++) {
        trelm_produce(tl, "callgrind", 99, "payload", 7, nullptr, 0, nullptr);
        if (i % 256 == 255) trelm_poll(tl);
    }
    trelm_poll(tl);
    trelm_destroy(tl);
    return 0;
}

int copy_or_load(long n, bool with_load) {
    trelm_conf_t *conf = full_conf();
    std::vector<trelm_conf_t *> copies;
    for (long i = 0; i < n; i++) copies.push_back(trelm_conf_dup(conf));
    if (with_load)
        for (trelm_conf_t *c : copies)
            if (!load(c)) return 1;
    for (trelm_conf_t *c : copies) trelm_conf_destroy(c);
    trelm_conf_destroy(conf);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s send|copy|load N\n", argv[0]);
        return 2;
    }
    long n = std::atol(argv[2]);
    moxtally.conf_init.max = moxtally.on_new.max = 1 << 30;
    int status = !std::strcmp(argv[1], "send")   ? send(n)
                 : !std::strcmp(argv[1], "copy") ? copy_or_load(n, false)
                 : !std::strcmp(argv[1], "load") ? copy_or_load(n, true)
                                                 : 2;
    std::free(moxtally.session_timeout_ms);
    std::free(moxtally.socket_timeout_ms);
    return status;
}
