/* A library whose constructor loads a plugin while the dynamic loader is
 * still opening it; its conf_init tells how that went. */
#include <stdio.h>

#include "trelm.h"

static trelm_conf_res_t constructor_load = TRELM_CONF_UNKNOWN;
static char constructor_errstr[512];

__attribute__((constructor)) static void load_a_plugin(void) {
    trelm_conf_t *conf = trelm_conf_new();
    constructor_load = trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal_d",
                                      constructor_errstr, sizeof(constructor_errstr));
    trelm_conf_destroy(conf);
}

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    (void)conf;
    *plug_opaquep = NULL;
    if (constructor_load == TRELM_CONF_OK) return TRELM_RESP_ERR_NO_ERROR;
    snprintf(errstr, errstr_size, "the constructor's load answered %d: %s", (int)constructor_load,
             constructor_errstr);
    return TRELM_RESP_ERR__PLUGIN;
}
