/*
 * The lifecycle's steps, each through the plugin's contract and the host
 * adapter alone.
 */
#include "lifecycle.h"

#include <string.h>

/* Zeroing comes first because the later steps read a null handle as "not made"; this has to run
   before any other call on `lc`. */
int qsp_lifecycle_begin(struct qsp_lifecycle *lc) {
    memset(lc, 0, sizeof(*lc));
    lc->conf[QSP_ON_CONF] = qsp_host_conf_new();
    return lc->conf[QSP_ON_CONF] ? 0 : -1;
}

/* A client event of the client made from the step's configuration. */
static int event(trelm_t *tl, const struct qsp_step *step, struct qsp_outcome *out) {
    if (!tl) return -1;
    switch (step->what) {
    case QSP_SEND: return qsp_host_send(tl, &out->event);
    case QSP_ACKNOWLEDGE: return qsp_host_acknowledge(tl, &out->event);
    case QSP_CONSUME: return qsp_host_consume(tl, &out->event);
    /* Only QSP_COMMIT gets here: qsp_lifecycle_do() passes on just the four event kinds, and the
       other three have their own cases. */
    default: return qsp_host_commit(tl, &out->event);
    }
}

void qsp_lifecycle_do(struct qsp_lifecycle *lc, const struct qsp_step *step,
                      struct qsp_outcome *out) {
    trelm_conf_t **conf = &lc->conf[step->on];
    trelm_t **client = &lc->client[step->on];
    /* The failure answer is set before the switch, so a case whose handle is null can simply break
       and still report -1. */
    out->answer = -1;
    out->errstr[0] = '\0';
    /* The adapter gets the asked values in place and overwrites them with the delivered ones; a
       step that is no event returns them as asked. */
    out->event = step->asked;
    switch (step->what) {
    case QSP_SET:
        if (*conf)
            out->answer =
                trelm_conf_set(*conf, step->name, step->value, out->errstr, sizeof(out->errstr));
        break;
    case QSP_LOAD:
        if (*conf)
            out->answer = qsp_host_load(*conf, step->value, out->errstr, sizeof(out->errstr));
        break;
    case QSP_COPY:
        /* The copy goes into the QSP_ON_COPY slot, so later steps reach it with `on` set to that. */
        if (*conf && (lc->conf[QSP_ON_COPY] = trelm_conf_dup_filter(*conf, 0, NULL)))
            out->answer = 0;
        break;
    case QSP_CREATE:
        if (*conf && (*client = qsp_host_client_new(
                          *conf, step->on == QSP_ON_COPY ? QSP_CONSUMER : QSP_PRODUCER, out->errstr,
                          sizeof(out->errstr))))
            out->answer = 0;
        break;
    case QSP_SEND:
    case QSP_ACKNOWLEDGE:
    case QSP_CONSUME:
    case QSP_COMMIT: out->answer = event(*client, step, out); break;
    case QSP_DESTROY:
        /* A client owns its configuration, so destroying both here would release the configuration
           twice. */
        if (*client)
            qsp_host_client_destroy(*client);
        else if (*conf)
            trelm_conf_destroy(*conf);
        /* Taken before the handles are cleared; once they are null, a second destroy does nothing
           and answers -1. */
        out->answer = *client || *conf ? 0 : -1;
        *client = NULL;
        *conf = NULL;
        break;
    case QSP_ACT_CNT: break;
    }
}

void qsp_lifecycle_end(struct qsp_lifecycle *lc) {
    int on;
    /* The slots go in order, the first configuration before its copy; an empty slot only yields an
       ignored -1. */
    for (on = QSP_ON_CONF; on <= QSP_ON_COPY; on++) {
        struct qsp_step destroy = {QSP_DESTROY, (enum qsp_on)on, NULL, NULL, {0, 0, 0}};
        struct qsp_outcome out;
        qsp_lifecycle_do(lc, &destroy, &out);
    }
}
