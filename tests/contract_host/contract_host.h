/*
 * Driving the contract-only host from a test: what a test program needs
 * beyond the plugin's contract (trelm.h) to make configurations and
 * clients, fire the client events, make the host refuse on demand, and see
 * what the plugin asked of it. Compiles as C and as C++.
 */
#ifndef CONTRACT_HOST_H
#define CONTRACT_HOST_H

#include "trelm.h"

#ifdef __cplusplus
extern "C" {
#endif

trelm_conf_t *trelm_conf_new(void);
/* A copy with every property; the source's on_conf_dup hooks run for it,
 * and what they answer changes nothing. */
trelm_conf_t *trelm_conf_dup(const trelm_conf_t *conf);

/* A client: the configuration's on_new hooks run, and one that fails makes
 * the creation fail (`conf` stays the caller's). On success the client owns
 * `conf` and destroys it after the client's on_destroy hooks. */
trelm_t *trelm_new(trelm_conf_t *conf, char *errstr, size_t errstr_size);
void trelm_destroy(trelm_t *tl);

void trelm_fire_send(trelm_t *tl, trelm_message_t *msg);
void trelm_fire_acknowledgement(trelm_t *tl, trelm_message_t *msg);
void trelm_fire_consume(trelm_t *tl, trelm_message_t *msg);
void trelm_fire_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets,
                       trelm_resp_err_t err);

/* Switches on the faults `names` lists (faults.h), comma-separated, in
 * place of those switched on before; null or "" for none. Without a call,
 * those of QSP_CONTRACT_HOST_FAULT are on. A name faults.h does not have
 * stops the program with a line saying so. */
void trelm_faults(const char *names);

/* Every filter given to trelm_conf_dup_filter, in order: the source, the
 * count as given, and the first names (each cut to 63 bytes, "(null)" for
 * a null one; empty past the count). */
#define TRELM_FILTER_NAMES_MAX 4
struct trelm_filter {
    const trelm_conf_t *source;
    size_t cnt;
    char names[TRELM_FILTER_NAMES_MAX][64];
};
size_t trelm_filter_seen_cnt(void);
int trelm_filter_seen_get(size_t idx, struct trelm_filter *filter);

/* Every registration asked for, taken or refused, in order. */
struct trelm_registration {
    const char *hook; /* "on_new" ... "on_destroy" */
    const void *target;
    char name[128];
    void *opaque;
    trelm_resp_err_t result;
};
size_t trelm_registration_cnt(void);
int trelm_registration_get(size_t idx, struct trelm_registration *registration);
/* Every configuration made, in order (the pointers may be stale). */
size_t trelm_conf_made_cnt(void);
const trelm_conf_t *trelm_conf_made(size_t idx);
/* The opaque value a plugin loaded into `conf` handed back, or null. */
void *trelm_conf_plugin_opaque(const trelm_conf_t *conf, size_t idx);
size_t trelm_conf_live_cnt(void);
/* Forgets what was seen, and releases the configurations destroyed since
 * the last reset: until then their addresses are not given out again, and
 * using one aborts. The faults stay as they are. */
void trelm_host_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* CONTRACT_HOST_H */
