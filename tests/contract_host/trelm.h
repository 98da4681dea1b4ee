/*
 * A libtrelm that keeps the probe plugin's contract and has an interface
 * of its own besides, unlike the stand-in's where another host's could
 * be: result codes of its own, and a property lookup that gives the value
 * as a text. What a program needs to drive this host (configurations,
 * clients without kinds, its calls that fire the client events) is in
 * contract_host.h. Compiles as C and as C++.
 */
#ifndef TRELM_H
#define TRELM_H

/* This host's own result codes: positive, unlike the stand-in's. */
/* clang-format off */
#define TRELM_RESP_ERR_HOST_CODES                                     \
    TRELM_RESP_ERR_BAD_ARGUMENT = 22, /* a null argument */           \
    TRELM_RESP_ERR_NO_MEMORY = 12,    /* an allocation failed */      \
    TRELM_RESP_ERR_REFUSED = 7,       /* refused on demand (faults.h) */
/* clang-format on */

#include "trelm_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of `name`, or null when it has none; valid until the property
 * is set again or the configuration destroyed. */
const char *trelm_conf_get(const trelm_conf_t *conf, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* TRELM_H */
