/*
 * The end-to-end program: what a test of the host's plugin support does
 * with the probe plugin. It configures, loads, copies, creates a producer
 * and a consumer, moves messages through them, destroys everything, and
 * then checks every count, value and failure report against what it
 * expects. It uses only the library's public interface, so that it runs
 * against any libtrelm that has it, and loads the plugin by the path its
 * build gives it, so that what it tests is the plugin just built, wherever
 * that host looks for plugins named without a path. The plugin's lines show on standard
 * output as they happen; with TEST_LEVEL=2 (or 3) its traces show on
 * standard error.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

static int checks;
static int failed;

static void check(int ok, const char *what) {
    checks++;
    if (!ok) {
        failed++;
        printf("# MISMATCH: %s\n", what);
    }
}

static int same_text(const char *actual, const char *expected) {
    if (!actual || !expected) return actual == expected;
    return strcmp(actual, expected) == 0;
}

static void check_text(const char *actual, const char *expected, const char *what) {
    char line[256];
    snprintf(line, sizeof(line), "%s is \"%s\", expected \"%s\"", what, actual ? actual : "(null)",
             expected ? expected : "(null)");
    check(same_text(actual, expected), line);
}

static void step(const char *what) { printf("# %s\n", what); }

static void set(trelm_conf_t *conf, const char *name, const char *value,
                trelm_conf_res_t expected) {
    char errstr[256];
    char line[512];
    trelm_conf_res_t res = trelm_conf_set(conf, name, value, errstr, sizeof(errstr));
    if (res != TRELM_CONF_OK) printf("#   %s refused (%d): %s\n", name, (int)res, errstr);
    snprintf(line, sizeof(line), "setting %s answers %d, expected %d", name, (int)res,
             (int)expected);
    check(res == expected, line);
}

/* Takes what the plugin published at a creation and checks it; the texts
 * are this program's to free, and the timeout slots must be empty again
 * before the next creation. */
static void collect(const char *session, const char *socket, const char *config1,
                    const char *config2) {
    check_text(moxtally.session_timeout_ms, session, "session_timeout_ms");
    check_text(moxtally.socket_timeout_ms, socket, "socket_timeout_ms");
    check_text(moxtally.config1, config1, "config1");
    check_text(moxtally.config2, config2, "config2");
    moxtally_release_texts(&moxtally);
}

static int delivery_failures;

static void on_delivery(trelm_t *tl, const trelm_message_t *msg, void *opaque) {
    (void)tl;
    (void)opaque;
    if (msg->err) {
        delivery_failures++;
        printf("#   delivery to partition %" PRId32 " failed: %s\n", msg->partition,
               trelm_err2str(msg->err));
    }
}

int main(void) {
    struct test test;
    char errstr[256];
    trelm_conf_t *conf;
    trelm_conf_t *copy;
    trelm_t *producer;
    trelm_t *consumer;
    trelm_message_t *msg;
    int consumed = 0;
    size_t i;

    /* Line by line, so that the transcript keeps the order of events
     * across the two streams. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    test_begin(&test, "interceptor_lifecycle");
    /* One load and one copy; one producer and one consumer. */
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;

    step("configuration: session.timeout.ms before the plugin is loaded");
    conf = trelm_conf_new();
    set(conf, "session.timeout.ms", "6000", TRELM_CONF_OK);
    trelm_conf_set_dr_msg_cb(conf, on_delivery);

    step("loading quillstone_probe");
    set(conf, "plugin.library.paths", QSP_PLUGIN_FILE, TRELM_CONF_OK);

    step("properties after loading: mirrored, taken, refused, stored");
    set(conf, "socket.timeout.ms", "7000", TRELM_CONF_OK);
    set(conf, "quillstone_probe.good", "yes", TRELM_CONF_OK);
    set(conf, "quillstone_probe.bad", "yes", TRELM_CONF_INVALID);
    set(conf, "quillstone_probe.config1", "first text", TRELM_CONF_OK);
    set(conf, "quillstone_probe.config2", "second text", TRELM_CONF_OK);

    step("copying the configuration: the copy gets a record of its own");
    copy = trelm_conf_dup(conf);
    check(copy != NULL, "the copy is made");
    set(copy, "group.id", "demo-readers", TRELM_CONF_OK);
    set(copy, "socket.timeout.ms", "8000", TRELM_CONF_OK);
    set(copy, "quillstone_probe.config2", "the copy's text", TRELM_CONF_OK);

    step("creating a producer from the configuration");
    producer = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    check(producer != NULL, "the producer is created");
    collect("6000", "7000", "first text", "second text");

    step("creating a consumer from the copy");
    consumer = trelm_new(TRELM_CONSUMER, copy, errstr, sizeof(errstr));
    check(consumer != NULL, "the consumer is created");
    collect("6000", "8000", NULL, "the copy's text");
    if (!producer || !consumer) {
        printf("interceptor_lifecycle: cannot go on: %s\n", errstr);
        return 1;
    }

    step("producing three messages, one to a partition that does not exist");
    for (i = 0; i < 3; i++) {
        static const int32_t partitions[] = {0, 1, 7};
        char payload[16];
        snprintf(payload, sizeof(payload), "message %zu", i);
        check(trelm_produce(producer, "demo", partitions[i], payload, strlen(payload), NULL, 0,
                            NULL) == TRELM_RESP_ERR_NO_ERROR,
              "a message is queued");
    }

    step("polling the delivery reports");
    check(trelm_poll(producer) == 3, "three delivery reports");
    check(delivery_failures == 1, "one delivery failed");

    step("consuming partitions 0 and 1 from the beginning, then committing");
    check(trelm_assign(consumer, "demo", 0, TRELM_OFFSET_BEGINNING) == 0, "partition 0 assigned");
    check(trelm_assign(consumer, "demo", 1, TRELM_OFFSET_BEGINNING) == 0, "partition 1 assigned");
    while ((msg = trelm_consumer_poll(consumer))) {
        consumed++;
        trelm_message_destroy(msg);
    }
    check(consumed == 2, "two messages consumed");
    check(trelm_commit(consumer, NULL) == TRELM_RESP_ERR_NO_ERROR, "the commit succeeds");

    step("destroying the clients, and with them their configurations");
    trelm_destroy(producer);
    trelm_destroy(consumer);

    step("checking what the plugin counted and reported");
    check(moxtally.conf_init.cnt == 2, "two state records (load and copy)");
    check(moxtally.on_new.cnt == 2, "two client creations");
    check(test_report_cnt() == 0, "no failure reports");
    for (i = 0; i < test_report_cnt(); i++) {
        struct test_report r;
        test_report_get(i, &r);
        printf("#   report: %s:%d: %s(): %s\n", r.file, r.line, r.function, r.message);
    }

    test_end();
    printf("interceptor_lifecycle: %d checks, %d passed, %d failed\n", checks, checks - failed,
           failed);
    return failed ? 1 : 0;
}
