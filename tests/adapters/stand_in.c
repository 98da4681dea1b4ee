/*
 * The host adapter for this project's stand-in libtrelm (src/): plugins
 * load through "plugin.library.paths", property values are copied out with
 * their size, clients are producers and consumers that own their
 * configuration, and events happen as messages go through the process's
 * log: a send queues a message, a poll serves its delivery report, a
 * consumer reads it back, and a commit stores its position.
 */
#include <stdio.h>
#include <string.h>

#include "host_adapter.h"
#include "trelm.h"

/* The topic every message of the programs goes to. */
static const char topic[] = "quillstone_probe";

/* What the last delivery report said, for the acknowledgement that served
 * it: reports are served on the thread that polls. */
static _Thread_local struct {
    int served;
    trelm_resp_err_t err;
    int32_t partition;
} report;

static void on_report(trelm_t *tl, const trelm_message_t *msg, void *opaque) {
    (void)tl;
    (void)opaque;
    report.served++;
    report.err = msg->err;
    report.partition = msg->partition;
}

trelm_conf_t *qsp_host_conf_new(void) { return trelm_conf_new(); }

int qsp_host_load(trelm_conf_t *conf, const char *plugin, char *errstr, size_t errstr_size) {
    return trelm_conf_set(conf, "plugin.library.paths", plugin, errstr, errstr_size);
}

long qsp_host_conf_get(const trelm_conf_t *conf, const char *name, char *value, size_t size) {
    size_t need = size;
    trelm_conf_res_t res = trelm_conf_get(conf, name, size ? value : NULL, &need);
    /* Too small a buffer is refused with the size it needs. */
    if ((res != TRELM_CONF_OK && !(res == TRELM_CONF_INVALID && need > size)) || need == 0)
        return -1;
    return (long)(need - 1);
}

trelm_t *qsp_host_client_new(trelm_conf_t *conf, enum qsp_client_kind kind, char *errstr,
                             size_t errstr_size) {
    if (!conf) {
        snprintf(errstr, errstr_size, "no configuration");
        return NULL;
    }
    trelm_conf_set_dr_msg_cb(conf, on_report);
    /* A consumer commits for its group: one is given where the program
     * gave none. */
    if (kind == QSP_CONSUMER && qsp_host_conf_get(conf, "group.id", NULL, 0) == 0 &&
        trelm_conf_set(conf, "group.id", "quillstone_probe", errstr, errstr_size) != TRELM_CONF_OK)
        return NULL;
    return trelm_new(kind == QSP_CONSUMER ? TRELM_CONSUMER : TRELM_PRODUCER, conf, errstr,
                     errstr_size);
}

void qsp_host_client_destroy(trelm_t *tl) { trelm_destroy(tl); }

int qsp_host_send(trelm_t *producer, struct qsp_event *event) {
    return trelm_produce(producer, topic, event->partition, "m", 1, NULL, 0, NULL);
}

int qsp_host_acknowledge(trelm_t *producer, struct qsp_event *event) {
    report.served = 0;
    if (trelm_poll(producer) != 1 || report.served != 1) return -1;
    event->err = report.err;
    event->partition = report.partition;
    return 0;
}

int qsp_host_consume(trelm_t *consumer, struct qsp_event *event) {
    trelm_message_t *msg;
    int same;
    if (trelm_assign(consumer, topic, event->partition, event->offset) != TRELM_RESP_ERR_NO_ERROR ||
        !(msg = trelm_consumer_poll(consumer)))
        return -1;
    /* Another assignment's message may come first; that is not the one
     * asked for. */
    same = msg->partition == event->partition && msg->offset == event->offset;
    trelm_message_destroy(msg);
    return same ? 0 : -1;
}

int qsp_host_commit(trelm_t *consumer, struct qsp_event *event) {
    /* Every position of the consumer; for a failure, an empty list, which
     * the host answers with a code of its own. */
    trelm_topic_partition_list_t *nothing = NULL;
    trelm_resp_err_t err;
    if (event->err != TRELM_RESP_ERR_NO_ERROR && !(nothing = trelm_topic_partition_list_new(0)))
        return -1;
    err = trelm_commit(consumer, nothing);
    trelm_topic_partition_list_destroy(nothing);
    /* Refused before its hooks ran: no commit happened. */
    if (!consumer || err == TRELM_RESP_ERR__UNSUPPORTED) return -1;
    event->err = err;
    return 0;
}

const char *qsp_host_err_text(trelm_resp_err_t err) { return trelm_err2str(err); }
