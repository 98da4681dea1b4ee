/*
 * The check of a host adapter against its host, which the conformance
 * report makes before any promise and the project's test of each adapter
 * makes too: a value set through the contract and read back through
 * qsp_host_conf_get() whole, with its length, into a buffer just large
 * enough and into one too small (nothing written past either), for a
 * short value, an empty one and one with every byte from 1 to 255; and a
 * message sent, acknowledged, consumed and committed as it was sent.
 * Compiles as C and as C++.
 */
#ifndef QSP_ADAPTER_CHECK_H
#define QSP_ADAPTER_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The property whose values are checked: one every host has, taking any
 * text. */
#define QSP_ADAPTER_CHECK_PROPERTY "client.id"

/* 1 when the adapter keeps its interface with this host; otherwise 0, with
 * what it did, naming its call, in `why`. `also`, when not null, is given
 * each value the check set, to read it back another way (the harness's
 * test_conf_get): it returns null, or what it read wrong. The clients are
 * destroyed at the end where `release` asks for it: a process that ends
 * at once may leave them, so that a host that cannot destroy a client is
 * not taken for an adapter at fault. */
int qsp_adapter_check(char *why, size_t why_size,
                      const char *(*also)(const void *conf, const char *name, const char *value),
                      int release);

#ifdef __cplusplus
}
#endif

#endif /* QSP_ADAPTER_CHECK_H */
