/* A plugin that holds a record of its own for the configuration, released
 * by its on_conf_destroy interceptor. */
#include <stdlib.h>
#include <string.h>

#include "trelm.h"

/* conf_init copies a string to the heap and registers this callback with the copy as its opaque,
   so the callback frees it. *plug_opaquep only borrows the same pointer. */
static trelm_resp_err_t on_conf_destroy(void *ic_opaque) {
    free(ic_opaque);
    return TRELM_RESP_ERR_NO_ERROR;
}

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    static const char text[] = "plugin_holding's record";
    char *record = malloc(sizeof(text));
    trelm_resp_err_t err;
    (void)errstr;
    (void)errstr_size;
    if (!record) return TRELM_RESP_ERR__NOMEM;
    /* sizeof counts the terminating NUL: 23 characters make 24 bytes. */
    memcpy(record, text, sizeof(text));
    err =
        trelm_conf_interceptor_add_on_conf_destroy(conf, "plugin_holding", on_conf_destroy, record);
    /* Without a registered callback nothing else would free the record. */
    if (err != TRELM_RESP_ERR_NO_ERROR) {
        free(record);
        return err;
    }
    *plug_opaquep = record;
    return TRELM_RESP_ERR_NO_ERROR;
}
