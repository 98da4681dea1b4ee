/*
 * libtrelm, major version 2: a host library that is not this project's,
 * written to the plugin contract from the outside, for the tests that build
 * the project against a libtrelm of someone else's. It declares the
 * contract itself, in its own words, and has an interface of its own
 * beside it: result codes that are positive, a fixed set of properties
 * whose values it checks (anything else it does not know), property reads
 * that hand back an allocated copy, plugins loaded by a call rather than a
 * property, clients that borrow their configuration, and calls that make
 * the client events happen. Compiles as C (C99 and later) and as C++.
 */
#ifndef TRELM_H
#define TRELM_H

#include <stddef.h>
#include <stdint.h>

#define TRELM_VERSION_MAJOR 2

#if defined(__GNUC__) || defined(__clang__)
#define TRELM_API __attribute__((visibility("default")))
#else
#define TRELM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. */
typedef struct trelm_configuration trelm_conf_t;
typedef struct trelm_client trelm_t;
typedef struct trelm_topic trelm_topic_t;
typedef struct trelm_offsets trelm_topic_partition_list_t;

/* Result codes: 0 is success, a failure is positive. */
typedef int32_t trelm_resp_err_t;
enum {
    TRELM_RESP_ERR_NO_ERROR = 0,
    TRELM_RESP_ERR_BAD_ARGUMENT = 1,     /* a null argument */
    TRELM_RESP_ERR_NO_MEMORY = 2,        /* an allocation failed */
    TRELM_RESP_ERR_UNKNOWN_PROPERTY = 3, /* not one of the properties below */
    TRELM_RESP_ERR_PLUGIN = 4,           /* a plugin did not load or refused */
    TRELM_RESP_ERR_REFUSED = 5           /* an on_new hook refused the client */
};

/* What setting a property gave. */
typedef enum {
    TRELM_CONF_UNKNOWN = -2,
    TRELM_CONF_INVALID = -1,
    TRELM_CONF_OK = 0
} trelm_conf_res_t;

/* A message as hooks see it. */
typedef struct trelm_message {
    trelm_resp_err_t err;
    trelm_topic_t *tlt; /* always null here: this library has no topics */
    int32_t partition;
    void *payload;
    size_t len;
    void *key;
    size_t key_len;
    int64_t offset;
    void *_private;
} trelm_message_t;

/* A plugin's entry, "conf_init", and the hooks it may register. */
typedef trelm_resp_err_t trelm_plugin_f_conf_init_t(trelm_conf_t *conf, void **plugin_opaque,
                                                    char *errstr, size_t errstr_size);
typedef trelm_conf_res_t trelm_interceptor_f_on_conf_set_t(trelm_conf_t *conf, const char *key,
                                                           const char *value, char *errstr,
                                                           size_t errstr_size, void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_conf_dup_t(trelm_conf_t *copy,
                                                           const trelm_conf_t *original,
                                                           size_t prefix_cnt, const char **prefixes,
                                                           void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_conf_destroy_t(void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_new_t(trelm_t *client, const trelm_conf_t *conf,
                                                      void *opaque, char *errstr,
                                                      size_t errstr_size);
typedef trelm_resp_err_t trelm_interceptor_f_on_send_t(trelm_t *client, trelm_message_t *message,
                                                       void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_acknowledgement_t(trelm_t *client,
                                                                  trelm_message_t *message,
                                                                  void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_consume_t(trelm_t *client, trelm_message_t *message,
                                                          void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_commit_t(
    trelm_t *client, const trelm_topic_partition_list_t *offsets, trelm_resp_err_t result,
    void *opaque);
typedef trelm_resp_err_t trelm_interceptor_f_on_destroy_t(trelm_t *client, void *opaque);

/* Configurations. The properties are "client.id" (any text),
 * "session.timeout.ms" (1 to 3600000) and "socket.timeout.ms" (10 to
 * 300000), unset at first; setting another is answered TRELM_CONF_UNKNOWN,
 * and a value out of range TRELM_CONF_INVALID. Each on_conf_set hook is
 * offered a setting first, in the order registered. */
TRELM_API trelm_conf_t *trelm_conf_new(void);
TRELM_API trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *key, const char *value,
                                          char *errstr, size_t errstr_size);
/* A copy of the value of `key` in `*value`, the caller's to release with
 * trelm_free(); null when it is unset. TRELM_RESP_ERR_UNKNOWN_PROPERTY for
 * a key that is not a property. */
TRELM_API trelm_resp_err_t trelm_conf_value(const trelm_conf_t *conf, const char *key,
                                            char **value);
TRELM_API void trelm_free(void *ptr);
/* A copy without the properties whose names begin with one of the
 * prefixes, holding the plugins of `conf`, whose on_conf_dup hooks then run
 * for it. */
TRELM_API trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t prefix_cnt,
                                              const char **prefixes);
/* Runs the on_conf_destroy hooks, then releases the configuration and
 * closes its plugins. */
TRELM_API void trelm_conf_destroy(trelm_conf_t *conf);
/* Opens the plugin library `path` and calls its conf_init with `conf`. */
TRELM_API trelm_resp_err_t trelm_conf_plugin_add(trelm_conf_t *conf, const char *path, char *errstr,
                                                 size_t errstr_size);

TRELM_API trelm_resp_err_t trelm_conf_interceptor_add_on_new(trelm_conf_t *conf, const char *name,
                                                             trelm_interceptor_f_on_new_t *hook,
                                                             void *opaque);
TRELM_API trelm_resp_err_t trelm_conf_interceptor_add_on_conf_set(
    trelm_conf_t *conf, const char *name, trelm_interceptor_f_on_conf_set_t *hook, void *opaque);
TRELM_API trelm_resp_err_t trelm_conf_interceptor_add_on_conf_dup(
    trelm_conf_t *conf, const char *name, trelm_interceptor_f_on_conf_dup_t *hook, void *opaque);
TRELM_API trelm_resp_err_t trelm_conf_interceptor_add_on_conf_destroy(
    trelm_conf_t *conf, const char *name, trelm_interceptor_f_on_conf_destroy_t *hook,
    void *opaque);

/* Clients. A client borrows its configuration, which must outlive it. Its
 * configuration's on_new hooks run as it is made; one that answers non-zero
 * makes the creation fail. */
TRELM_API trelm_t *trelm_client_new(trelm_conf_t *conf, char *errstr, size_t errstr_size);
/* Runs the client's on_destroy hooks, then releases it (not its
 * configuration). */
TRELM_API void trelm_client_destroy(trelm_t *client);

/* The client events, each running the client's hooks of that event with
 * the values given. */
enum trelm_event { TRELM_EVENT_SEND, TRELM_EVENT_ACKNOWLEDGEMENT, TRELM_EVENT_CONSUME };
TRELM_API trelm_resp_err_t trelm_client_message(trelm_t *client, enum trelm_event event,
                                                trelm_message_t *message);
TRELM_API trelm_resp_err_t trelm_client_commit(trelm_t *client, trelm_resp_err_t result);

TRELM_API trelm_resp_err_t trelm_interceptor_add_on_send(trelm_t *client, const char *name,
                                                         trelm_interceptor_f_on_send_t *hook,
                                                         void *opaque);
TRELM_API trelm_resp_err_t trelm_interceptor_add_on_acknowledgement(
    trelm_t *client, const char *name, trelm_interceptor_f_on_acknowledgement_t *hook,
    void *opaque);
TRELM_API trelm_resp_err_t trelm_interceptor_add_on_consume(trelm_t *client, const char *name,
                                                            trelm_interceptor_f_on_consume_t *hook,
                                                            void *opaque);
TRELM_API trelm_resp_err_t trelm_interceptor_add_on_commit(trelm_t *client, const char *name,
                                                           trelm_interceptor_f_on_commit_t *hook,
                                                           void *opaque);
TRELM_API trelm_resp_err_t trelm_interceptor_add_on_destroy(trelm_t *client, const char *name,
                                                            trelm_interceptor_f_on_destroy_t *hook,
                                                            void *opaque);

#ifdef __cplusplus
}
#endif

#endif /* TRELM_H */
