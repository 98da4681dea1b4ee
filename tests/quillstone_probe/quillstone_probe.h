/*
 * The record a test program shares with the quillstone_probe plugin.
 *
 * The test program includes this header, defines `moxtally` once, sets the
 * bounds it expects, and reads what the plugin left there. Texts the plugin
 * writes into the record become the test program's, to release with free().
 * Compiles as C and as C++.
 */
#ifndef QUILLSTONE_PROBE_H
#define QUILLSTONE_PROBE_H

#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A counter and the bounds the test program sets for it. The plugin raises
 * `cnt` and tests it against `max`; `min` is the test program's alone. */
typedef struct moxcnt {
    int cnt;
    int min;
    int max;
} moxcnt;

struct moxtally {
    moxcnt conf_init; /* one per state record: plugin loads and configuration copies */
    moxcnt on_new;    /* one per client creation */
    char *config1;    /* last "quillstone_probe.config1" of the creating configuration */
    char *config2;    /* the same for "quillstone_probe.config2" */
    /* The creating configuration's values; null again before the next
     * creation, or that creation reports. */
    char *session_timeout_ms;
    char *socket_timeout_ms;
};

extern struct moxtally moxtally;

/* Releases the four texts the plugin published at a client creation and
 * empties their slots, as the test program must before the next creation
 * from a configuration carrying the plugin. */
static inline void moxtally_release_texts(struct moxtally *m) {
    free(m->config1);
    free(m->config2);
    free(m->session_timeout_ms);
    free(m->socket_timeout_ms);
    m->config1 = m->config2 = m->session_timeout_ms = m->socket_timeout_ms = NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* QUILLSTONE_PROBE_H */
