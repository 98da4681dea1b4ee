/*
 * The host contract: what a plugin of libtrelm is given and may call, and
 * nothing else. The types it is handed, the result codes, the entry point
 * and hook function types, and its calls: copy, set and destroy a
 * configuration, and a registration for each kind of hook (their table is
 * trelm_hook_kinds.h). Every libtrelm offers these; the header of each of
 * this project's hosts (trelm.h) includes this one and adds its own
 * interface. Compiles as C and as C++.
 */
#ifndef TRELM_CONTRACT_H
#define TRELM_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A host's library exports every call declared here. */
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif

/* Host objects, handled by pointer only. */
typedef struct trelm_conf_s trelm_conf_t;
typedef struct trelm_s trelm_t;
typedef struct trelm_topic_s trelm_topic_t;
typedef struct trelm_topic_partition_list_s trelm_topic_partition_list_t;

/*
 * Result codes: signed 32-bit, 0 is success, every other value the host's.
 * A host names its own codes in TRELM_RESP_ERR_HOST_CODES, defined before
 * this header is included, as enumerators each followed by a comma.
 */
#ifndef TRELM_RESP_ERR_HOST_CODES
#define TRELM_RESP_ERR_HOST_CODES
#endif
typedef enum {
    TRELM_RESP_ERR_NO_ERROR = 0,
    /* Pin the type's range to all of a signed 32-bit value, so that any
     * code a plugin or host passes on is a valid value. */
    TRELM_RESP_ERR__RANGE_MIN = -2147483647 - 1,
    TRELM_RESP_ERR__RANGE_MAX = 2147483647,
    TRELM_RESP_ERR_HOST_CODES
} trelm_resp_err_t;

/* Results of a property set. */
typedef enum {
    TRELM_CONF_UNKNOWN = -2, /* no one knows the property */
    TRELM_CONF_INVALID = -1, /* the property or its value was refused */
    TRELM_CONF_OK = 0
} trelm_conf_res_t;

/* A message, as interceptors are handed it; the host's record. */
typedef struct trelm_message_s {
    trelm_resp_err_t err;
    trelm_topic_t *tlt;
    int32_t partition;
    void *payload;
    size_t len;
    void *key;
    size_t key_len;
    int64_t offset;
    void *_private; /* the host's */
} trelm_message_t;

/* The entry point a plugin library exports under the name "conf_init". */
typedef trelm_resp_err_t(trelm_plugin_f_conf_init_t)(trelm_conf_t *conf, void **plug_opaquep,
                                                     char *errstr, size_t errstr_size);

/* The hooks: each is called with the opaque value it was registered with. */
typedef trelm_conf_res_t(trelm_interceptor_f_on_conf_set_t)(trelm_conf_t *conf, const char *name,
                                                            const char *val, char *errstr,
                                                            size_t errstr_size, void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_conf_dup_t)(trelm_conf_t *new_conf,
                                                            const trelm_conf_t *old_conf,
                                                            size_t filter_cnt, const char **filter,
                                                            void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_conf_destroy_t)(void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_new_t)(trelm_t *tl, const trelm_conf_t *conf,
                                                       void *ic_opaque, char *errstr,
                                                       size_t errstr_size);
typedef trelm_resp_err_t(trelm_interceptor_f_on_send_t)(trelm_t *tl, trelm_message_t *tlmessage,
                                                        void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_acknowledgement_t)(trelm_t *tl,
                                                                   trelm_message_t *tlmessage,
                                                                   void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_consume_t)(trelm_t *tl, trelm_message_t *tlmessage,
                                                           void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_commit_t)(
    trelm_t *tl, const trelm_topic_partition_list_t *offsets, trelm_resp_err_t err,
    void *ic_opaque);
typedef trelm_resp_err_t(trelm_interceptor_f_on_destroy_t)(trelm_t *tl, void *ic_opaque);

/* A new configuration, the caller's, with every property of `conf` but
 * those whose names begin with one of the `filter_cnt` prefixes; then the
 * source's on_conf_dup hooks run for it. Null on failure. */
trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t filter_cnt,
                                    const char **filter);
/* Sets a property: the configuration's on_conf_set hooks are offered it
 * first, in registration order; TRELM_CONF_UNKNOWN from one passes it on. */
trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *name, const char *value,
                                char *errstr, size_t errstr_size);
/* Runs each on_conf_destroy hook once, then releases the configuration. */
void trelm_conf_destroy(trelm_conf_t *conf);

/* Registrations on a configuration: each hook is called with `ic_opaque`
 * at its event, and on every client made from the configuration (on_new). */
trelm_resp_err_t trelm_conf_interceptor_add_on_new(trelm_conf_t *conf, const char *ic_name,
                                                   trelm_interceptor_f_on_new_t *on_new,
                                                   void *ic_opaque);
trelm_resp_err_t trelm_conf_interceptor_add_on_conf_set(
    trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_on_conf_set_t *on_conf_set,
    void *ic_opaque);
trelm_resp_err_t trelm_conf_interceptor_add_on_conf_dup(
    trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_on_conf_dup_t *on_conf_dup,
    void *ic_opaque);
trelm_resp_err_t trelm_conf_interceptor_add_on_conf_destroy(
    trelm_conf_t *conf, const char *ic_name, trelm_interceptor_f_on_conf_destroy_t *on_conf_destroy,
    void *ic_opaque);

/* Registrations on a client, made from its on_new hook: the same, for the
 * client's events. */
trelm_resp_err_t trelm_interceptor_add_on_send(trelm_t *tl, const char *ic_name,
                                               trelm_interceptor_f_on_send_t *on_send,
                                               void *ic_opaque);
trelm_resp_err_t trelm_interceptor_add_on_acknowledgement(
    trelm_t *tl, const char *ic_name, trelm_interceptor_f_on_acknowledgement_t *on_acknowledgement,
    void *ic_opaque);
trelm_resp_err_t trelm_interceptor_add_on_consume(trelm_t *tl, const char *ic_name,
                                                  trelm_interceptor_f_on_consume_t *on_consume,
                                                  void *ic_opaque);
trelm_resp_err_t trelm_interceptor_add_on_commit(trelm_t *tl, const char *ic_name,
                                                 trelm_interceptor_f_on_commit_t *on_commit,
                                                 void *ic_opaque);
trelm_resp_err_t trelm_interceptor_add_on_destroy(trelm_t *tl, const char *ic_name,
                                                  trelm_interceptor_f_on_destroy_t *on_destroy,
                                                  void *ic_opaque);

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TRELM_CONTRACT_H */
