/* A plugin that takes a harness symbol from the program, as the probe does. */
#include "trelm.h"

extern int test_level;

TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                        size_t errstr_size) {
    (void)conf;
    (void)errstr;
    (void)errstr_size;
    *plug_opaquep = &test_level;
    return TRELM_RESP_ERR_NO_ERROR;
}
