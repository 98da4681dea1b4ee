/*
 * libtrelm as the probe plugin knows it, and no more: the host contract as
 * it stands, and the property lookup the test harness makes for the
 * plugin's test_conf_get. The contract-only host beside this header
 * implements exactly these; what a test needs to drive that host is in
 * contract_host.h. Compiles as C and as C++.
 */
#ifndef TRELM_H
#define TRELM_H

/* This host's own result codes: positive, unlike the stand-in's. */
/* clang-format off */
#define TRELM_RESP_ERR_HOST_CODES                               \
    TRELM_RESP_ERR_BAD_ARGUMENT = 22, /* a null argument */     \
    TRELM_RESP_ERR_NO_MEMORY = 12,    /* an allocation failed */
/* clang-format on */

#include "trelm_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of `name` (zero-terminated) into `dest`, its size with the
 * terminator into `*dest_sizep`. */
trelm_conf_res_t trelm_conf_get(const trelm_conf_t *conf, const char *name, char *dest,
                                size_t *dest_sizep);

#ifdef __cplusplus
}
#endif

#endif /* TRELM_H */
