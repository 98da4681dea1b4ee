/*
 * The host adapter for the contract-only host (tests/contract_host/): a
 * plugin is loaded by its path through "plugin.library.paths", a property
 * is read as a text, a client has no kind and owns its configuration, and
 * every client event is fired by a call of the host's own with the values
 * asked for.
 */
#include <stdio.h>
#include <string.h>

#include "contract_host.h"
#include "host_adapter.h"

trelm_conf_t *qsp_host_conf_new(void) { return trelm_conf_new(); }

int qsp_host_load(trelm_conf_t *conf, const char *plugin, char *errstr, size_t errstr_size) {
    return trelm_conf_set(conf, "plugin.library.paths", plugin, errstr, errstr_size);
}

long qsp_host_conf_get(const trelm_conf_t *conf, const char *name, char *value, size_t size) {
    const char *text;
    size_t len;
    if (!conf || !name) return -1;
    text = trelm_conf_get(conf, name);
    len = text ? strlen(text) : 0;
    if (len < size) memcpy(value, text ? text : "", len + 1);
    return (long)len;
}

trelm_t *qsp_host_client_new(trelm_conf_t *conf, enum qsp_client_kind kind, char *errstr,
                             size_t errstr_size) {
    (void)kind;
    return trelm_new(conf, errstr, errstr_size);
}

void qsp_host_client_destroy(trelm_t *tl) { trelm_destroy(tl); }

/* A message event fired by the host's call `fire`, with the values asked
 * for in the host's record of a message. */
static int fire_message(void (*fire)(trelm_t *, trelm_message_t *), trelm_t *tl,
                        const struct qsp_event *event) {
    trelm_message_t msg;
    if (!tl) return -1;
    memset(&msg, 0, sizeof(msg));
    msg.err = event->err;
    msg.partition = event->partition;
    msg.offset = event->offset;
    fire(tl, &msg);
    return 0;
}

int qsp_host_send(trelm_t *producer, struct qsp_event *event) {
    return fire_message(trelm_fire_send, producer, event);
}

int qsp_host_acknowledge(trelm_t *producer, struct qsp_event *event) {
    return fire_message(trelm_fire_acknowledgement, producer, event);
}

int qsp_host_consume(trelm_t *consumer, struct qsp_event *event) {
    return fire_message(trelm_fire_consume, consumer, event);
}

int qsp_host_commit(trelm_t *consumer, struct qsp_event *event) {
    if (!consumer) return -1;
    trelm_fire_commit(consumer, NULL, event->err);
    return 0;
}

const char *qsp_host_err_text(trelm_resp_err_t err) {
    static _Thread_local char text[32];
    snprintf(text, sizeof(text), "error %d", (int)err);
    return text;
}
