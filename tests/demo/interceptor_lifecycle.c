/*
 * The end-to-end program: what a test of the host's plugin support does
 * with the probe plugin. It configures, loads, copies, creates a producer
 * and a consumer, moves messages through them, destroys everything, and
 * then checks every count, value and failure report against what it
 * expects. It uses the plugin's contract and the host adapter alone, so
 * that it runs against any libtrelm that has an adapter, and loads the
 * plugin by the path its build gives it, so that what it tests is the
 * plugin just built, wherever that host looks for plugins named without a
 * path. The plugin's lines show on standard output as they happen; with
 * TEST_LEVEL=2 (or 3) its traces show on standard error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_adapter.h"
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

/* One event, made to happen through the adapter, and what the host
 * delivered checked against what was asked for. */
static void event(int (*make)(trelm_t *, struct qsp_event *), trelm_t *tl, const char *what,
                  trelm_resp_err_t err, int32_t partition, int64_t offset) {
    struct qsp_event e;
    char line[256];
    e.err = err;
    e.partition = partition;
    e.offset = offset;
    snprintf(line, sizeof(line), "%s happens", what);
    check(make(tl, &e) == 0, line);
    snprintf(line, sizeof(line), "%s delivers err %d, partition %d, offset %lld", what, (int)e.err,
             (int)e.partition, (long long)e.offset);
    check(e.err == err && e.partition == partition && e.offset == offset, line);
}

int main(void) {
    struct test test;
    char errstr[256];
    trelm_conf_t *conf;
    trelm_conf_t *copy;
    trelm_t *producer;
    trelm_t *consumer;
    int32_t partition;

    /* Line by line, so that the transcript keeps the order of events
     * across the two streams. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    test_begin(&test, "interceptor_lifecycle");
    /* One load and one copy; one producer and one consumer. */
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;

    step("configuration: session.timeout.ms before the plugin is loaded");
    conf = qsp_host_conf_new();
    check(conf != NULL, "the configuration is made");
    if (!conf) return 1;
    set(conf, "session.timeout.ms", "6000", TRELM_CONF_OK);

    step("loading quillstone_probe");
    check(qsp_host_load(conf, QSP_PLUGIN_FILE, errstr, sizeof(errstr)) == 0, "the plugin loads");

    step("properties after loading: mirrored, taken, refused, stored");
    set(conf, "socket.timeout.ms", "7000", TRELM_CONF_OK);
    set(conf, "quillstone_probe.good", "yes", TRELM_CONF_OK);
    set(conf, "quillstone_probe.bad", "yes", TRELM_CONF_INVALID);
    set(conf, "quillstone_probe.config1", "first text", TRELM_CONF_OK);
    set(conf, "quillstone_probe.config2", "second text", TRELM_CONF_OK);

    step("copying the configuration: the copy gets a record of its own");
    copy = trelm_conf_dup_filter(conf, 0, NULL);
    check(copy != NULL, "the copy is made");
    if (!copy) return 1;
    set(copy, "socket.timeout.ms", "8000", TRELM_CONF_OK);
    set(copy, "quillstone_probe.config2", "the copy's text", TRELM_CONF_OK);

    step("creating a producer from the configuration");
    producer = qsp_host_client_new(conf, QSP_PRODUCER, errstr, sizeof(errstr));
    check(producer != NULL, "the producer is created");
    collect("6000", "7000", "first text", "second text");

    step("creating a consumer from the copy");
    consumer = qsp_host_client_new(copy, QSP_CONSUMER, errstr, sizeof(errstr));
    check(consumer != NULL, "the consumer is created");
    collect("6000", "8000", NULL, "the copy's text");
    if (!producer || !consumer) {
        printf("interceptor_lifecycle: cannot go on: %s\n", errstr);
        return 1;
    }

    step("sending a message to partitions 0 and 1, each acknowledged");
    for (partition = 0; partition < 2; partition++) {
        event(qsp_host_send, producer, "a send", TRELM_RESP_ERR_NO_ERROR, partition, 0);
        event(qsp_host_acknowledge, producer, "an acknowledgement", TRELM_RESP_ERR_NO_ERROR,
              partition, 0);
    }

    step("consuming both, then committing");
    event(qsp_host_consume, consumer, "a consume", TRELM_RESP_ERR_NO_ERROR, 0, 0);
    event(qsp_host_consume, consumer, "a consume", TRELM_RESP_ERR_NO_ERROR, 1, 0);
    event(qsp_host_commit, consumer, "a commit", TRELM_RESP_ERR_NO_ERROR, 0, 0);

    step("destroying the clients, and with them their configurations");
    qsp_host_client_destroy(producer);
    qsp_host_client_destroy(consumer);

    step("checking what the plugin counted and reported");
    check(moxtally.conf_init.cnt == 2, "two state records (load and copy)");
    check(moxtally.on_new.cnt == 2, "two client creations");
    check(test_report_cnt() == 0, "no failure reports");
    for (size_t i = 0; i < test_report_cnt(); i++) {
        struct test_report r;
        test_report_get(i, &r);
        printf("#   report: %s:%d: %s(): %s\n", r.file, r.line, r.function, r.message);
    }

    test_end();
    printf("interceptor_lifecycle: %d checks, %d passed, %d failed\n", checks, checks - failed,
           failed);
    return failed ? 1 : 0;
}
