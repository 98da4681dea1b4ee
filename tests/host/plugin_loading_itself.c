/* A plugin whose conf_init loads itself into the configuration again, and
 * registers an interceptor under a name in its constant data. */
#include <stdio.h>

#include "trelm.h"

static int depth; /* conf_init calls running */

static trelm_resp_err_t on_conf_destroy(void *ic_opaque) {
    (void)ic_opaque;
    return TRELM_RESP_ERR_NO_ERROR;
}

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    char nested_errstr[512] = "";
    char record[600];
    trelm_conf_res_t nested;
    (void)errstr;
    (void)errstr_size;
    *plug_opaquep = NULL;
    depth++;
    trelm_conf_interceptor_add_on_conf_destroy(conf, "plugin_loading_itself", on_conf_destroy,
                                               NULL);
    nested = trelm_conf_set(conf, "plugin.library.paths", "plugin_loading_itself", nested_errstr,
                            sizeof(nested_errstr));
    /* What happened, where the test can read it. */
    snprintf(record, sizeof(record), "%d conf_init running; loading itself answered %d%s%s", depth,
             (int)nested, nested_errstr[0] ? ": " : "", nested_errstr);
    trelm_conf_set(conf, "client.id", record, NULL, 0);
    depth--;
    return TRELM_RESP_ERR_NO_ERROR;
}
