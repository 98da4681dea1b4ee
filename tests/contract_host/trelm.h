/*
 * libtrelm as the probe plugin knows it, and no more: the types it is
 * handed, the three configuration calls and nine registrations it makes,
 * and the property lookup the test harness makes for it. The contract-only
 * host beside this header implements exactly these; what a test needs to
 * drive that host is in contract_host.h. Compiles as C and as C++.
 */
#ifndef TRELM_H
#define TRELM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct trelm_conf_s trelm_conf_t;
typedef struct trelm_s trelm_t;
typedef struct trelm_topic_s trelm_topic_t;
typedef struct trelm_topic_partition_list_s trelm_topic_partition_list_t;

/* Signed 32-bit result codes; 0 is success, every other value the host's. */
typedef enum {
    TRELM_RESP_ERR_NO_ERROR = 0,
    TRELM_RESP_ERR__INVALID_ARG = -101,
    TRELM_RESP_ERR__NOMEM = -102,
    TRELM_RESP_ERR__RANGE_MIN = -2147483647 - 1,
    TRELM_RESP_ERR__RANGE_MAX = 2147483647
} trelm_resp_err_t;

typedef enum {
    TRELM_CONF_UNKNOWN = -2,
    TRELM_CONF_INVALID = -1,
    TRELM_CONF_OK = 0
} trelm_conf_res_t;

typedef struct trelm_message_s {
    trelm_resp_err_t err;
    trelm_topic_t *tlt;
    int32_t partition;
    void *payload;
    size_t len;
    void *key;
    size_t key_len;
    int64_t offset;
    void *_private;
} trelm_message_t;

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

trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t filter_cnt,
                                    const char **filter);
trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *name, const char *value,
                                char *errstr, size_t errstr_size);
void trelm_conf_destroy(trelm_conf_t *conf);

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

/* For the harness's test_conf_get: the value of `name` (zero-terminated)
 * into `dest`, its size with the terminator into `*dest_sizep`. */
trelm_conf_res_t trelm_conf_get(const trelm_conf_t *conf, const char *name, char *dest,
                                size_t *dest_sizep);

#ifdef __cplusplus
}
#endif

#endif /* TRELM_H */
