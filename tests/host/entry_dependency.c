/* A library with a conf_init, which plugin_entry_in_dependency only needs:
 * its entry point is not the plugin's. */
#include "trelm.h"

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    (void)conf;
    (void)errstr;
    (void)errstr_size;
    *plug_opaquep = NULL;
    return TRELM_RESP_ERR_NO_ERROR;
}
