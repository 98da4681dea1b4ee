/*
 * Every event of a producer and a consumer, through the host, in order:
 * the event lines of a client lifecycle, for a golden transcript.
 */
#include <stdio.h>
#include <stdlib.h>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

static trelm_conf_t *loaded(void) {
    char errstr[256];
    trelm_conf_t *conf = qsp_host_conf_new();
    if (!conf || qsp_host_load(conf, QSP_PLUGIN_FILE, errstr, sizeof(errstr)) != 0) {
        printf("# cannot set up: %s\n", conf ? errstr : "no configuration");
        exit(1);
    }
    return conf;
}

/* A client, and the published texts released for the next creation. */
static trelm_t *client(enum qsp_client_kind kind, trelm_conf_t *conf) {
    char errstr[256];
    trelm_t *tl = qsp_host_client_new(conf, kind, errstr, sizeof(errstr));
    if (!tl) {
        printf("# no client: %s\n", errstr);
        exit(1);
    }
    moxtally_release_texts(&moxtally);
    return tl;
}

/* One event; a host that cannot make it happen is said in the transcript. */
static void event(int (*make)(trelm_t *, struct qsp_event *), trelm_t *tl, const char *what,
                  int32_t partition, int64_t offset) {
    struct qsp_event e = {TRELM_RESP_ERR_NO_ERROR, partition, offset};
    if (make(tl, &e) != 0) printf("# %s did not happen\n", what);
}

int main(void) {
    struct test test;
    trelm_t *producer;
    trelm_t *consumer;

    setvbuf(stdout, NULL, _IOLBF, 0); /* merged with stderr in the order written */
    test_begin(&test, "client_events");
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;
    producer = client(QSP_PRODUCER, loaded());
    consumer = client(QSP_CONSUMER, loaded());

    event(qsp_host_send, producer, "send", 0, 0);
    event(qsp_host_acknowledge, producer, "acknowledgement", 0, 0);
    event(qsp_host_send, producer, "send", 2, 0);
    event(qsp_host_acknowledge, producer, "acknowledgement", 2, 0);
    event(qsp_host_consume, consumer, "consume", 2, 0);
    event(qsp_host_commit, consumer, "commit", 0, 0);
    qsp_host_client_destroy(producer);
    qsp_host_client_destroy(consumer);

    printf("# %zu failure reports\n", test_report_cnt());
    test_end();
    return test_report_cnt() == 0 ? 0 : 1;
}
