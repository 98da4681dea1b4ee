/*
 * Loading the plugin, an ordinary property, a copy and destruction: the
 * lifecycle of configuration records, for golden transcripts at trace
 * levels 0 to 3 (level 3 adds the ordinary property's trace).
 */
#include <stdio.h>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

static void set(trelm_conf_t *conf, const char *name, const char *value) {
    char errstr[256];
    if (trelm_conf_set(conf, name, value, errstr, sizeof(errstr)) != TRELM_CONF_OK)
        printf("# %s refused: %s\n", name, errstr);
}

int main(void) {
    struct test test;
    trelm_conf_t *conf;
    trelm_conf_t *copy;
    char errstr[256];

    setvbuf(stdout, NULL, _IOLBF, 0);
    test_begin(&test, "loading");
    moxtally.conf_init.max = 2;

    conf = qsp_host_conf_new();
    if (qsp_host_load(conf, QSP_PLUGIN_FILE, errstr, sizeof(errstr)) != 0)
        printf("# the plugin does not load: %s\n", errstr);
    set(conf, "client.id", "traced-at-level-3");
    copy = trelm_conf_dup_filter(conf, 0, NULL);
    trelm_conf_destroy(copy);
    trelm_conf_destroy(conf);

    printf("# %zu failure reports, %d state records\n", test_report_cnt(), moxtally.conf_init.cnt);
    test_end();
    return test_report_cnt() == 0 ? 0 : 1;
}
