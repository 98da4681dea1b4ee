/*
 * The lifecycle of the plugin in a host, as a table of steps that this
 * project's programs share: each step is done through the plugin's
 * contract and the host adapter, on one of two configurations (the first
 * one made, and its copy) or on the client made from it. A program keeps
 * what it shows besides: what it prints or records around each step.
 * Compiles as C and as C++.
 */
#ifndef QSP_LIFECYCLE_H
#define QSP_LIFECYCLE_H

#include <stddef.h>

#include "host_adapter.h"
#include "trelm.h"

#ifdef __cplusplus
extern "C" {
#endif

enum qsp_act {
    QSP_SET,         /* property `name` set to `value` (null: no value) */
    QSP_LOAD,        /* the plugin `value` loaded (qsp_host_load) */
    QSP_COPY,        /* the configuration copied with no filter: the copy is the other one */
    QSP_CREATE,      /* a client made from the configuration: a producer from the first
                        one, a consumer from the copy */
    QSP_SEND,        /* the client's events, with the values `asked` */
    QSP_ACKNOWLEDGE, /* (qsp_host_send, ...) */
    QSP_CONSUME,
    QSP_COMMIT,
    QSP_DESTROY, /* the client destroyed, and with it its configuration; the
                    configuration alone where no client was made */
    QSP_ACT_CNT
};

/* Which of the two configurations, or the client made from it. */
enum qsp_on { QSP_ON_CONF, QSP_ON_COPY };

struct qsp_step {
    enum qsp_act what;
    enum qsp_on on;
    const char *name;
    const char *value;
    struct qsp_event asked;
};

/* What the steps made; all null at first, but for the first configuration,
 * which qsp_lifecycle_begin() makes. */
struct qsp_lifecycle {
    trelm_conf_t *conf[2];
    trelm_t *client[2];
};

/* What a step did: `answer`, 0 or the host's answer (a set's
 * trelm_conf_res_t; -1 for a step that could not be done, as an event of
 * a client that was not made, or a copy or client that was not made);
 * the error text the host gave; and an event's values as delivered. */
struct qsp_outcome {
    int answer;
    char errstr[512];
    struct qsp_event event;
};

/* Makes the first configuration: 0, or -1 when none can be made. */
int qsp_lifecycle_begin(struct qsp_lifecycle *lc);
/* Does `step` on `lc`, and says what it did in `out`. */
void qsp_lifecycle_do(struct qsp_lifecycle *lc, const struct qsp_step *step,
                      struct qsp_outcome *out);
/* Destroys what is left, each client with its configuration. */
void qsp_lifecycle_end(struct qsp_lifecycle *lc);

#ifdef __cplusplus
}
#endif

#endif /* QSP_LIFECYCLE_H */
