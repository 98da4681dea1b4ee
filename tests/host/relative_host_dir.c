/*
 * Loads a plugin by name after moving to another directory, in a process
 * whose dynamic loader found libtrelm through a relative search path (run
 * it with LD_LIBRARY_PATH=lib from the build tree). The directory it moves
 * to holds a planted plugin under the same relative path: the host must
 * search its own directory, not whatever that relative path means now.
 * Usage: relative_host_dir DIRECTORY
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "trelm.h"

int main(int argc, char **argv) {
    Dl_info info;
    char errstr[512] = "";
    trelm_conf_t *conf;
    trelm_conf_res_t res;

    if (argc != 2 || !dladdr((void *)&trelm_conf_new, &info) || chdir(argv[1]) != 0) return 2;
    if (info.dli_fname[0] == '/') {
        printf("libtrelm was found by an absolute path (%s): run with LD_LIBRARY_PATH=lib\n",
               info.dli_fname);
        return 2;
    }
    conf = trelm_conf_new();
    res = trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal", errstr, sizeof(errstr));
    printf("libtrelm as %s; loading plugin_minimal: %d%s%s\n", info.dli_fname, (int)res,
           errstr[0] ? ": " : "", errstr);
    trelm_conf_destroy(conf);
    return res == TRELM_CONF_OK ? 0 : 1;
}
