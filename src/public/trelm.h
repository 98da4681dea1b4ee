/*
 * libtrelm: a small in-process streaming-message client library.
 *
 * Configuration objects hold a fixed table of known properties; plugins are
 * loaded into a configuration through "plugin.library.paths" and attach
 * interceptors to it and to every client created from it. Clients produce
 * messages into, and consume them from, a log shared by the whole process.
 *
 * Threads: a configuration object is used by one thread at a time. Clients
 * may be used from any thread; their operations are serialised internally,
 * and the process-wide log is shared safely between clients. A client may
 * be destroyed while other threads' calls use it (see trelm_destroy()).
 *
 * Error texts: every function taking `errstr` and `errstr_size` writes at
 * most `errstr_size` bytes, always zero-terminated, and writes nothing at all
 * when `errstr_size` is 0. That holds for the text of an interceptor handed
 * the caller's `errstr` too: one it leaves without a terminator is cut to
 * `errstr_size` - 1 bytes.
 *
 * Exceptions: the interface is C, and no exception passes through it. One
 * that leaves an interceptor, the delivery report callback or a plugin's
 * conf_init ends the process there, through std::terminate(), as a
 * noexcept function would; the library's own failures are result codes.
 */
#ifndef TRELM_H
#define TRELM_H

#include <stddef.h>
#include <stdint.h>

/* The contract's result codes take this library's own as well, so the
 * contract must come through this header. */
#ifdef TRELM_CONTRACT_H
#error "include trelm.h before trelm_contract.h (trelm.h includes it)"
#endif

/* The library's own result codes, beside the contract's (negative values
 * are the library's own). */
/* clang-format off */
#define TRELM_RESP_ERR_HOST_CODES                                                             \
    TRELM_RESP_ERR__INVALID_ARG = -101,       /* a null or malformed argument */              \
    TRELM_RESP_ERR__NOMEM = -102,             /* out of memory */                             \
    TRELM_RESP_ERR__CONFLICT = -103,          /* interceptor name already registered */       \
    TRELM_RESP_ERR__STATE = -104,             /* not allowed in the object's current state */ \
    TRELM_RESP_ERR__UNKNOWN_PARTITION = -105, /* the topic has no such partition */           \
    TRELM_RESP_ERR__NO_OFFSET = -106,         /* nothing to commit */                         \
    TRELM_RESP_ERR__UNKNOWN_GROUP = -107,     /* consumer has no "group.id" */                \
    TRELM_RESP_ERR__PLUGIN = -108,            /* a plugin failed to load or initialise */     \
    TRELM_RESP_ERR__UNSUPPORTED = -109,       /* not supported by this client type */         \
    TRELM_RESP_ERR__MSG_TOO_LARGE = -110,     /* larger than "message.max.bytes" */           \
    TRELM_RESP_ERR__INTERCEPTOR = -111,       /* an interceptor refused the operation */
/* clang-format on */

/* What a plugin is given and may call: types, result codes, hooks, and
 * the configuration calls and registrations it makes. */
#include "trelm_contract.h"
#include "trelm_portable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is the library's exported interface. */
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif

/* Symbolic name of a result code ("NO_ERROR", "_NOMEM", ...), never null. */
const char *trelm_err2name(trelm_resp_err_t err);
/* Human-readable description of a result code, never null. */
const char *trelm_err2str(trelm_resp_err_t err);

/* Partition and offset sentinels. */
#define TRELM_PARTITION_UA ((int32_t)-1) /* let the library choose */
#define TRELM_OFFSET_BEGINNING ((int64_t)-2)
#define TRELM_OFFSET_END ((int64_t)-1)
#define TRELM_OFFSET_STORED ((int64_t)-1000) /* the group's committed offset */
#define TRELM_OFFSET_INVALID ((int64_t)-1001)

/*
 * A message (trelm_message_t). Records handed to interceptors and callbacks
 * are the library's; records returned by trelm_consumer_poll() are the
 * caller's, released with trelm_message_destroy(). For a produced message,
 * `_private` is the application's msg_opaque.
 */

void trelm_message_destroy(trelm_message_t *tlmessage);

/* The topic's name; the handle lives as long as the process's log. */
const char *trelm_topic_name(const trelm_topic_t *tlt);

/* Lists of partitions with offsets, as committed or asked about. */
typedef struct trelm_topic_partition_s {
    char *topic;
    int32_t partition;
    int64_t offset;
    trelm_resp_err_t err;
} trelm_topic_partition_t;

struct trelm_topic_partition_list_s {
    int cnt;
    int size;
    trelm_topic_partition_t *elems;
};

trelm_topic_partition_list_t *trelm_topic_partition_list_new(int size);
/* Appends an element with offset TRELM_OFFSET_INVALID; null when out of memory. */
trelm_topic_partition_t *trelm_topic_partition_list_add(trelm_topic_partition_list_t *list,
                                                        const char *topic, int32_t partition);
void trelm_topic_partition_list_destroy(trelm_topic_partition_list_t *list);

/*
 * Configuration.
 *
 * Known properties (name: default):
 *   "client.id": "trelm"              "group.id": unset
 *   "bootstrap.servers": unset        "auto.offset.reset": "earliest" (or "latest")
 *   "session.timeout.ms": 45000       (1 .. 3600000)
 *   "socket.timeout.ms": 60000        (10 .. 300000)
 *   "message.max.bytes": 1000000      (1000 .. 1000000000)
 *   "num.partitions": 3               (1 .. 1000), for topics a producer creates
 *   "enable.auto.commit": "false"     (or "true"): commit positions on destroy
 *   "sasl.username": unset            "sasl.password": unset
 *   "plugin.library.paths": unset     see below
 *
 * Setting a property first offers it to the configuration's on_conf_set
 * interceptors in registration order: TRELM_CONF_UNKNOWN passes it on,
 * TRELM_CONF_OK means an interceptor took it, TRELM_CONF_INVALID refuses it
 * with the interceptor's error text. A property no interceptor took is
 * applied from the table above; a name that is neither is refused with
 * TRELM_CONF_UNKNOWN. A null value puts a known property back to its default.
 *
 * "plugin.library.paths" is a ';'-separated list of plugin libraries, each
 * opened with immediate binding and initialised through the "conf_init" it
 * exports itself (one it only takes from a library it depends on is not
 * its own). A name with a '/' is a path; a name without one is looked for
 * in each directory of the environment variable TRELM_PLUGIN_PATH
 * (':'-separated), then in the directory holding libtrelm itself (made
 * absolute when libtrelm is loaded), then through the dynamic loader's own
 * search; each place with the name as given, then with ".so" added. A file
 * that exists but cannot be opened does not end the search. A library
 * already loaded into the configuration, or whose conf_init is loading it,
 * is not initialised again; two names of one file are one library. A library
 * that cannot be found or opened, lacks "conf_init" (or exports it as no
 * function), or whose "conf_init" fails refuses the property with an error
 * text naming the library, every file tried once and why it failed;
 * libraries before it in the list stay loaded, and a failed conf_init has
 * the interceptors its library added removed again: those the conf_init
 * registered, and those the library's own interceptors registered while it
 * ran. What the application's interceptors registered meanwhile (from a
 * property the conf_init set, say) stays. A library that a failed
 * conf_init loaded itself stays loaded as it is, with its interceptors, as
 * one before it in the list would. A library, once opened, stays
 * open until the process ends, so that interceptors and texts it handed out
 * stay valid, and stays the one its name stands for: a later load of the
 * same name needs no search.
 */
trelm_conf_t *trelm_conf_new(void);
/* trelm_conf_set(): in trelm_contract.h. */
/*
 * Copies the value of `name` into `dest` (zero-terminated) and stores its
 * size including the terminator in `*dest_sizep`. With a null `dest`, or one
 * too small, only the size is stored; too small a `dest` gives
 * TRELM_CONF_INVALID. An unset property without a default reads as "".
 */
trelm_conf_res_t trelm_conf_get(const trelm_conf_t *conf, const char *name, char *dest,
                                size_t *dest_sizep);
/* A copy of every property, its plugins and callbacks; then the source's
 * on_conf_dup interceptors run for the copy. Null on failure. */
trelm_conf_t *trelm_conf_dup(const trelm_conf_t *conf);
/* trelm_conf_dup_filter(), in trelm_contract.h: the same, leaving out
 * properties whose names begin with one of the `filter_cnt` prefixes. */
/* trelm_conf_destroy(), in trelm_contract.h: runs each on_conf_destroy
 * interceptor once, then releases the object. While they run, the object
 * takes no more properties, copies, clients or interceptors: those calls
 * fail. A destroy of a configuration while it is being set, copied or made
 * a client from (from one of its interceptors, or a conf_init the set
 * runs), or of the copy being made, does nothing: the call goes on with
 * the object, which stays its owner's to destroy afterwards (a copy that
 * fails is destroyed by trelm_conf_dup() itself, once). */

/* Delivery report callback for producers, called from trelm_poll(). */
typedef void(trelm_dr_msg_cb_t)(trelm_t *tl, const trelm_message_t *tlmessage, void *opaque);
void trelm_conf_set_dr_msg_cb(trelm_conf_t *conf, trelm_dr_msg_cb_t *dr_msg_cb);
void trelm_conf_set_opaque(trelm_conf_t *conf, void *opaque);

/*
 * Interceptors. Each registration names the interceptor; a name already on
 * the same chain is refused with TRELM_RESP_ERR__CONFLICT (looked for among
 * the chain's names in a number of steps that grows as the logarithm of
 * their count, so that n registrations grow as n log n). Chains run in
 * registration order; an interceptor may register more on the chain that
 * is running it, and those run in the same pass, after the ones before.
 */
/* Their function types and registration calls are in trelm_contract.h.
 * Client interceptors may only be added while the client is being created,
 * that is from an on_new interceptor; otherwise TRELM_RESP_ERR__STATE. */

/*
 * Clients. On success trelm_new() takes `conf` (a null `conf` stands for a
 * fresh default one): the client owns it from then on and destroys it, with
 * its on_conf_destroy interceptors, when the client is destroyed. On failure
 * `conf` stays the caller's. The configuration's on_new interceptors run
 * during creation; one that fails makes the creation fail with its error
 * text. A configuration that is being set, copied (the copy being made
 * too) or made a client from, as from one of its interceptors or a
 * conf_init, is refused: the call working on it goes on with it.
 */
typedef enum {
    TRELM_PRODUCER,
    TRELM_CONSUMER,
    /* Pin the type to all int values, so that the library can refuse any
     * value a C caller passes instead of reading an invalid one. */
    TRELM__TYPE_RANGE_MIN = -2147483647 - 1,
    TRELM__TYPE_RANGE_MAX = 2147483647
} trelm_type_t;

trelm_t *trelm_new(trelm_type_t type, trelm_conf_t *conf, char *errstr, size_t errstr_size);
/* Runs the on_destroy interceptors, drops undelivered messages without a
 * report, then destroys the client's configuration.
 * A destroy while calls are using the client (calls of this interface on
 * other threads, the call whose interceptor or delivery report callback
 * destroys it, a copy of its configuration being made) marks it destroyed
 * and returns: those calls go on with the client, and the last of them to
 * return carries the destroy out, on its own thread, before it returns.
 * A destroy of a client being created (from an on_new interceptor, or from
 * an interceptor of the client that one made run) makes trelm_new() fail
 * once that on_new interceptor returns: the destroy is carried out then,
 * with the client's on_destroy interceptors, and the configuration stays
 * the caller's. A destroy of a client marked already does nothing. Once
 * trelm_destroy() is called, no call on the client may begin but from the
 * calls already using it. */
void trelm_destroy(trelm_t *tl);
/* The client's configuration, still owned by the client. */
const trelm_conf_t *trelm_conf(const trelm_t *tl);

/* Producer: on_send interceptors run before the message is queued; the
 * payload and key are copied. `msg_opaque` comes back in the report's
 * `_private`. */
trelm_resp_err_t trelm_produce(trelm_t *tl, const char *topic, int32_t partition,
                               const void *payload, size_t len, const void *key, size_t key_len,
                               void *msg_opaque);
/* Producer: writes queued messages to the log and serves their delivery
 * reports (on_acknowledgement interceptors, then the delivery report
 * callback), oldest first. Returns the number of reports served, or -1 for
 * a bad client or when out of memory: the message that could not be
 * written, and those after it, then stay queued, unreported, for a later
 * poll (those before it were served). A poll of the
 * client from inside one of its own reports serves nothing and returns -1
 * at once: the report being served is still queued, and the poll serving
 * it goes on with the rest. */
int trelm_poll(trelm_t *tl);
/* Producer: messages queued and not yet reported; a message counts until
 * its report has been served. */
int trelm_outq_len(trelm_t *tl);

/* Consumer: reads `topic` `partition` from `offset` (an offset, or one of
 * TRELM_OFFSET_BEGINNING, _END, _STORED). */
trelm_resp_err_t trelm_assign(trelm_t *tl, const char *topic, int32_t partition, int64_t offset);
/* Consumer: the next message of its assignments, after the on_consume
 * interceptors; null when there is none. The caller releases it. */
trelm_message_t *trelm_consumer_poll(trelm_t *tl);
/* Consumer: commits `offsets` for the client's "group.id", or with a null
 * list the position of every assignment; then the on_commit interceptors
 * run with the result, which is also returned. A list with a negative count
 * is refused at once; one with an element without a topic or with a
 * negative partition or offset gives TRELM_RESP_ERR__INVALID_ARG. */
trelm_resp_err_t trelm_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets);
/* Consumer: fills each element's offset with the group's committed offset
 * (TRELM_OFFSET_INVALID where there is none). */
trelm_resp_err_t trelm_committed(trelm_t *tl, trelm_topic_partition_list_t *partitions);

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TRELM_H */
