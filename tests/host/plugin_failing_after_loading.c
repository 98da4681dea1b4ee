/* A plugin whose conf_init loads plugin_holding into the configuration
 * between two interceptors of its own, then fails. */
#include <stdio.h>

#include "trelm.h"

/* Both registrations in conf_init share this callback with a NULL opaque, so it has nothing to
   release. The nested load's result doesn't decide what conf_init returns; it only reaches the
   caller through errstr. */
static trelm_resp_err_t on_conf_destroy(void *ic_opaque) {
    (void)ic_opaque;
    return TRELM_RESP_ERR_NO_ERROR;
}

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    char nested_errstr[512] = "";
    trelm_conf_res_t nested;
    (void)plug_opaquep;
    trelm_conf_interceptor_add_on_conf_destroy(conf, "failing_before", on_conf_destroy, NULL);
    nested = trelm_conf_set(conf, "plugin.library.paths", "plugin_holding", nested_errstr,
                            sizeof(nested_errstr));
    trelm_conf_interceptor_add_on_conf_destroy(conf, "failing_after", on_conf_destroy, NULL);
    /* With a nested result of 0 and no text, this gives "loading plugin_holding answered 0". */
    snprintf(errstr, errstr_size, "loading plugin_holding answered %d%s%s", (int)nested,
             nested_errstr[0] ? ": " : "", nested_errstr);
    return TRELM_RESP_ERR__PLUGIN;
}
