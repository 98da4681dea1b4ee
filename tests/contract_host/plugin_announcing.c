/* A plugin that only says when it is initialised, and into what. */
#include <stdio.h>

/* The host's header through the include folders alone: the given host's
 * when that is this host installed, not the copy beside this file. */
#include <trelm.h>

__attribute__((visibility("default"))) trelm_resp_err_t conf_init(trelm_conf_t *conf,
                                                                  void **plug_opaquep, char *errstr,
                                                                  size_t errstr_size) {
    (void)errstr;
    (void)errstr_size;
    *plug_opaquep = NULL;
    printf("plugin_announcing: conf_init(conf %p)\n", (void *)conf);
    return TRELM_RESP_ERR_NO_ERROR;
}
