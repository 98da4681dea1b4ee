/*
 * A plugin under the probe's file name, planted where a host installed
 * elsewhere would look for a plugin named without a path (its own folder,
 * the loader's path). Tests of a build against that host must load the
 * plugin the build made, so this one must never run: if it is loaded, it
 * says so on standard error, leaves a file "decoy_ran" beside itself that
 * the test looks for afterwards, and refuses to be loaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "trelm.h"

static void leave_evidence(const char *what) {
    Dl_info info;
    char path[PATH_MAX];
    char *slash;
    FILE *f;

    fprintf(stderr, "DECOY quillstone_probe.so: %s\n", what);
    if (!dladdr((void *)leave_evidence, &info) || !info.dli_fname) return;
    snprintf(path, sizeof(path), "%s", info.dli_fname);
    slash = strrchr(path, '/');
    if (slash)
        slash[1] = '\0';
    else
        path[0] = '\0';
    strncat(path, "decoy_ran", sizeof(path) - strlen(path) - 1);
    f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", what);
    fclose(f);
}

__attribute__((constructor)) static void on_load(void) { leave_evidence("loaded"); }

trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                           size_t errstr_size);
trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                           size_t errstr_size) {
    (void)conf;
    (void)plug_opaquep;
    leave_evidence("conf_init called");
    snprintf(errstr, errstr_size, "the decoy quillstone_probe.so was loaded");
    return (trelm_resp_err_t)-1;
}
