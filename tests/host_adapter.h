/*
 * The host adapter: what this project's programs need of a libtrelm beyond
 * the plugin's contract (trelm.h), in a few calls that one C file per host
 * implements against that host's own interface. The harness reads property
 * values through it (test_conf_get), and the demo, the transcript programs
 * and the conformance report make their configurations and clients, load
 * the plugin and make the client events happen through it, so that they
 * run on any libtrelm that has an adapter.
 *
 * The project has one for each of its own hosts (tests/adapters/); a build
 * against another host names its adapter with -DQSP_HOST_ADAPTER=<file.c>,
 * and configure compiles it against that host's header before anything
 * else. quillstone_probe_host_adapter(3) has a complete one.
 *
 * Every call takes and returns handles of the contract's types. A call that
 * fails returns its failure (null, or non-zero) and leaves the objects it
 * was given as they were. Compiles as C and as C++.
 */
#ifndef QSP_HOST_ADAPTER_H
#define QSP_HOST_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#include "trelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of client the programs make: one that sends, and one that
 * consumes and commits. A host with one kind of client makes that. */
enum qsp_client_kind { QSP_PRODUCER, QSP_CONSUMER };

/*
 * What a client event carries that the plugin prints. Given to an event
 * call, it holds the values asked for; on return, the values the host
 * delivered, as the host tells its application (a host may decide some
 * itself: the error of an acknowledgement, the offset of a message).
 */
struct qsp_event {
    trelm_resp_err_t err;
    int32_t partition;
    int64_t offset;
};

/* A new, empty configuration, the caller's; null when none can be made. */
trelm_conf_t *qsp_host_conf_new(void);

/* Loads the plugin library `plugin` (a file, or a name the host looks
 * for) into `conf`: 0 when it is loaded; otherwise the host's non-zero
 * answer, and why in `errstr`. */
int qsp_host_load(trelm_conf_t *conf, const char *plugin, char *errstr, size_t errstr_size);

/* The current value of property `name` of `conf`: its length is returned
 * (a property without a value reads as ""), and when that is below `size`
 * the value is in `value`, zero-terminated; -1 when the host cannot read
 * it. `value` may be null when `size` is 0. The conformance report calls
 * it from an on_conf_set hook too, for the property being set. */
long qsp_host_conf_get(const trelm_conf_t *conf, const char *name, char *value, size_t size);

/* A client of `kind` made from `conf`, which runs the configuration's
 * on_new hooks. On success the client owns `conf`, and
 * qsp_host_client_destroy() destroys both, the client first; on failure
 * `conf` stays the caller's, and why is in `errstr`. */
trelm_t *qsp_host_client_new(trelm_conf_t *conf, enum qsp_client_kind kind, char *errstr,
                             size_t errstr_size);
void qsp_host_client_destroy(trelm_t *tl);

/* The client events, each made to happen once: a producer sends one
 * message to `event->partition` (its on_send hooks), and acknowledges the
 * one message it sent since its last acknowledgement (on_acknowledgement,
 * with `err` and `partition`); a consumer consumes the message at
 * `event->offset` of `event->partition` (on_consume), one that a producer
 * sent, and commits with the result `event->err` (on_commit; a host that
 * decides the result itself makes a commit that fails where a failure is
 * asked for). 0 when the event happened; otherwise non-zero, with
 * `event` as it was given. */
int qsp_host_send(trelm_t *producer, struct qsp_event *event);
int qsp_host_acknowledge(trelm_t *producer, struct qsp_event *event);
int qsp_host_consume(trelm_t *consumer, struct qsp_event *event);
int qsp_host_commit(trelm_t *consumer, struct qsp_event *event);

/* A description of result code `err`, never null; valid until the next
 * call on the same thread. */
const char *qsp_host_err_text(trelm_resp_err_t err);

#ifdef __cplusplus
}
#endif

#endif /* QSP_HOST_ADAPTER_H */
