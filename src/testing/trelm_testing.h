/*
 * What tests of this host may ask it, beyond the library's interface
 * (trelm.h): the configurations alive and copied, the plugins loaded, the
 * interceptors on each chain, and a way to empty the message log between
 * scenarios. Another libtrelm need not have any of this. Compiles as C and
 * as C++.
 */
#ifndef TRELM_TESTING_H
#define TRELM_TESTING_H

#include <stddef.h>

#include "trelm.h"
#include "trelm_hook_kinds.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif

/* Number of configuration objects alive in the process. */
size_t trelm_conf_live_cnt(void);
/* Stores up to `size` live configurations copied from `conf`, oldest first,
 * and returns how many there are. */
size_t trelm_conf_copies(const trelm_conf_t *conf, trelm_conf_t **copies, size_t size);
/* Number of plugins loaded into `conf`; with `idx` below it, the library's
 * name and the opaque value its conf_init handed back. */
size_t trelm_conf_plugin_cnt(const trelm_conf_t *conf);
int trelm_conf_plugin_get(const trelm_conf_t *conf, size_t idx, const char **pathp,
                          void **plug_opaquep);

/* Which chain an inspection call looks at: one value per row of the table
 * of hook kinds, in its order. */
typedef enum {
#define TRELM_HOOK_VALUE(kind, target, name) kind,
    TRELM_HOOK_KINDS(TRELM_HOOK_VALUE)
#undef TRELM_HOOK_VALUE
    /* Pin the type to all int values: any value a caller passes is a valid
     * one, which the library refuses. */
    TRELM__HOOK_RANGE_MIN = -2147483647 - 1,
    TRELM__HOOK_RANGE_MAX = 2147483647
} trelm_hook_t;

/* Number of interceptors on one chain of a configuration (the kinds the
 * table registers on a configuration) or of a client (those it registers
 * on a client); with `idx` below it, the name and opaque value of that
 * interceptor. The get functions return 1 when found. */
size_t trelm_conf_interceptor_cnt(const trelm_conf_t *conf, trelm_hook_t hook);
int trelm_conf_interceptor_get(const trelm_conf_t *conf, trelm_hook_t hook, size_t idx,
                               const char **namep, void **opaquep);
size_t trelm_interceptor_cnt(const trelm_t *tl, trelm_hook_t hook);
int trelm_interceptor_get(const trelm_t *tl, trelm_hook_t hook, size_t idx, const char **namep,
                          void **opaquep);

/* Empties the process-wide log: every topic, message and committed offset.
 * For test programs that run many scenarios in one process; only while no
 * client is alive. Topic handles from before are no longer valid. */
void trelm_log_clear(void);

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TRELM_TESTING_H */
