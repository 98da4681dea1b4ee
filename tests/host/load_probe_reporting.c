/*
 * Loads the probe plugin, built as a test program that lacks one of the
 * things the plugin takes from it, and prints the host's error text with
 * the plugin's path written as PLUGIN.
 */
#include <stdio.h>
#include <string.h>

#include "trelm.h"

int main(void) {
    const char *path = QSP_PLUGIN_FILE;
    char errstr[512] = "";
    const char *at;
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_res_t res =
        trelm_conf_set(conf, "plugin.library.paths", path, errstr, sizeof(errstr));
    trelm_conf_destroy(conf);
    printf("%d: ", (int)res);
    for (const char *text = errstr; *text; text = at + strlen(path)) {
        at = strstr(text, path);
        if (!at) {
            printf("%s", text);
            break;
        }
        printf("%.*sPLUGIN", (int)(at - text), text);
    }
    printf("\n");
    return 0;
}
