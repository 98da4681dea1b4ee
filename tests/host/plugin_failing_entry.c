/* A plugin whose conf_init registers an interceptor, sets a property (which
 * the configuration's on_conf_set interceptors hear of), then fails. */
#include <stdio.h>

#include "trelm.h"

static trelm_resp_err_t on_conf_destroy(void *ic_opaque) {
    (void)ic_opaque;
    return TRELM_RESP_ERR_NO_ERROR;
}

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    (void)plug_opaquep;
    trelm_conf_interceptor_add_on_conf_destroy(conf, "failing", on_conf_destroy, NULL);
    trelm_conf_set(conf, "client.id", "set by plugin_failing_entry", NULL, 0);
    snprintf(errstr, errstr_size, "refusing on purpose");
    return TRELM_RESP_ERR__PLUGIN;
}
