/*
 * Every event of a producer and a consumer, through the host, in order:
 * the event lines of a client lifecycle, for a golden transcript.
 */
#include <stdio.h>
#include <stdlib.h>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

static trelm_conf_t *loaded(const char *group) {
    char errstr[256];
    trelm_conf_t *conf = trelm_conf_new();
    if (trelm_conf_set(conf, "plugin.library.paths", QSP_PLUGIN_FILE, errstr, sizeof(errstr)) !=
            TRELM_CONF_OK ||
        (group &&
         trelm_conf_set(conf, "group.id", group, errstr, sizeof(errstr)) != TRELM_CONF_OK)) {
        printf("# cannot set up: %s\n", errstr);
        exit(1);
    }
    return conf;
}

/* A client, and the published texts released for the next creation. */
static trelm_t *client(trelm_type_t type, trelm_conf_t *conf) {
    char errstr[256];
    trelm_t *tl = trelm_new(type, conf, errstr, sizeof(errstr));
    if (!tl) {
        printf("# no client: %s\n", errstr);
        exit(1);
    }
    moxtally_release_texts(&moxtally);
    return tl;
}

int main(void) {
    struct test test;
    trelm_t *producer;
    trelm_t *consumer;
    trelm_message_t *msg;

    setvbuf(stdout, NULL, _IOLBF, 0); /* merged with stderr in the order written */
    test_begin(&test, "client_events");
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;
    producer = client(TRELM_PRODUCER, loaded(NULL));
    consumer = client(TRELM_CONSUMER, loaded("readers"));

    trelm_produce(producer, "events", 0, "a", 1, NULL, 0, NULL);
    trelm_produce(producer, "events", 2, "b", 1, "k", 1, NULL);
    trelm_produce(producer, "events", 9, "c", 1, NULL, 0, NULL); /* no such partition */
    trelm_poll(producer);
    trelm_assign(consumer, "events", 2, TRELM_OFFSET_BEGINNING);
    while ((msg = trelm_consumer_poll(consumer))) trelm_message_destroy(msg);
    trelm_commit(consumer, NULL);
    trelm_destroy(producer);
    trelm_destroy(consumer);

    printf("# %zu failure reports\n", test_report_cnt());
    test_end();
    return test_report_cnt() == 0 ? 0 : 1;
}
