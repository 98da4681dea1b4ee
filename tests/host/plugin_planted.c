/* What an attacker leaves where a relative search path would lead. */
#include <stdio.h>

#include "trelm.h"

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    (void)conf;
    (void)plug_opaquep;
    snprintf(errstr, errstr_size, "the planted plugin ran");
    return TRELM_RESP_ERR__PLUGIN;
}
