/*
 * The host adapter for libtrelm 2 (tests/other_host/), a host that is not
 * this project's: a plugin is loaded by a call of the host's own, a
 * property read hands back an allocated copy, which goes back to the host
 * to free, a client has no kind and borrows its configuration, and each
 * client event is made by a call of the host's with the values asked for.
 * The programs give a client its configuration to own, so the adapter
 * keeps each client's configuration, and destroys it after the client.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_adapter.h"
#include "trelm.h"

/* The configuration each client of the adapter's borrows, which the
 * adapter owns on the program's behalf until the client is destroyed. */
struct owned {
    trelm_t *client;
    trelm_conf_t *conf;
    struct owned *next;
};

static struct owned *owned;
static pthread_mutex_t owned_lock = PTHREAD_MUTEX_INITIALIZER;

trelm_conf_t *qsp_host_conf_new(void) { return trelm_conf_new(); }

int qsp_host_load(trelm_conf_t *conf, const char *plugin, char *errstr, size_t errstr_size) {
    return trelm_conf_plugin_add(conf, plugin, errstr, errstr_size);
}

long qsp_host_conf_get(const trelm_conf_t *conf, const char *name, char *value, size_t size) {
    char *text = NULL;
    size_t len;
    if (trelm_conf_value(conf, name, &text) != TRELM_RESP_ERR_NO_ERROR) return -1;
    len = text ? strlen(text) : 0;
    if (len < size) memcpy(value, text ? text : "", len + 1);
    trelm_free(text);
    return (long)len;
}

trelm_t *qsp_host_client_new(trelm_conf_t *conf, enum qsp_client_kind kind, char *errstr,
                             size_t errstr_size) {
    struct owned *entry = malloc(sizeof(*entry));
    trelm_t *client;
    (void)kind;
    if (!entry) {
        snprintf(errstr, errstr_size, "out of memory");
        return NULL;
    }
    if (!(client = trelm_client_new(conf, errstr, errstr_size))) {
        free(entry);
        return NULL;
    }
    entry->client = client;
    entry->conf = conf;
    pthread_mutex_lock(&owned_lock);
    entry->next = owned;
    owned = entry;
    pthread_mutex_unlock(&owned_lock);
    return client;
}

void qsp_host_client_destroy(trelm_t *tl) {
    struct owned **at;
    struct owned *entry = NULL;
    pthread_mutex_lock(&owned_lock);
    for (at = &owned; *at; at = &(*at)->next)
        if ((*at)->client == tl) {
            entry = *at;
            *at = entry->next;
            break;
        }
    pthread_mutex_unlock(&owned_lock);
    trelm_client_destroy(tl);
    if (entry) trelm_conf_destroy(entry->conf);
    free(entry);
}

/* A message event with the values asked for. */
static int message_event(trelm_t *tl, enum trelm_event what, const struct qsp_event *event) {
    trelm_message_t msg;
    memset(&msg, 0, sizeof(msg));
    msg.err = event->err;
    msg.partition = event->partition;
    msg.offset = event->offset;
    return trelm_client_message(tl, what, &msg) == TRELM_RESP_ERR_NO_ERROR ? 0 : -1;
}

int qsp_host_send(trelm_t *producer, struct qsp_event *event) {
    return message_event(producer, TRELM_EVENT_SEND, event);
}

int qsp_host_acknowledge(trelm_t *producer, struct qsp_event *event) {
    return message_event(producer, TRELM_EVENT_ACKNOWLEDGEMENT, event);
}

int qsp_host_consume(trelm_t *consumer, struct qsp_event *event) {
    return message_event(consumer, TRELM_EVENT_CONSUME, event);
}

int qsp_host_commit(trelm_t *consumer, struct qsp_event *event) {
    return trelm_client_commit(consumer, event->err) == TRELM_RESP_ERR_NO_ERROR ? 0 : -1;
}

const char *qsp_host_err_text(trelm_resp_err_t err) {
    static _Thread_local char text[32];
    snprintf(text, sizeof(text), "error %d", (int)err);
    return text;
}
