/* A test program that loads the probe plugin: the README's example. It
 * drives the host through the host adapter, so that it runs on any
 * libtrelm the project was built for; a program of your own may call your
 * host's interface instead. The plugin is the file its argument names, or
 * "quillstone_probe", for the host to look for. */
#include <stdio.h>
#include <stdlib.h>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally; /* the program's; the plugin fills it in */

/* Says what went wrong, with the library's error text. */
static int failed(const char *what, const char *errstr) {
    printf("my_test: %s: %s\n", what, errstr);
    return 1;
}

int main(int argc, char **argv) {
    const char *plugin = argc > 1 ? argv[1] : "quillstone_probe";
    struct test test;
    char errstr[512];
    trelm_conf_t *conf;
    trelm_conf_t *copy;
    trelm_t *producer;
    struct qsp_event message = {TRELM_RESP_ERR_NO_ERROR, 0, 0};

    test_begin(&test, "my_test"); /* the thread's current test, named in traces */
    moxtally.conf_init.max = 2;   /* the load and one copy */
    moxtally.on_new.max = 1;

    conf = qsp_host_conf_new();
    if (!conf) return failed("making a configuration", "none");
    /* Set before the plugin is loaded: its private copy takes it. */
    if (trelm_conf_set(conf, "session.timeout.ms", "6000", errstr, sizeof(errstr)) != TRELM_CONF_OK)
        return failed("setting session.timeout.ms", errstr);
    if (qsp_host_load(conf, plugin, errstr, sizeof(errstr)) != 0)
        return failed("loading the plugin", errstr);
    if (trelm_conf_set(conf, "quillstone_probe.config1", "one", errstr, sizeof(errstr)) !=
        TRELM_CONF_OK)
        return failed("setting quillstone_probe.config1", errstr);
    copy = trelm_conf_dup_filter(conf, 0, NULL);
    if (!copy) return failed("copying the configuration", "no copy");

    producer = qsp_host_client_new(conf, QSP_PRODUCER, errstr, sizeof(errstr));
    if (!producer) return failed("creating a producer", errstr);
    /* What the plugin published is the program's now. */
    printf("my_test: config1 %s, session.timeout.ms %s\n", moxtally.config1,
           moxtally.session_timeout_ms);
    moxtally_release_texts(&moxtally);

    if (qsp_host_send(producer, &message) != 0) /* the on_send line */
        return failed("sending", "refused");
    if (qsp_host_acknowledge(producer, &message) != 0) /* the on_acknowledgement line */
        return failed("acknowledging", "no acknowledgement");
    qsp_host_client_destroy(producer); /* on_destroy, then the configuration's destroy line */
    trelm_conf_destroy(copy);

    printf("my_test: %zu failure reports, %d state records\n", test_report_cnt(),
           moxtally.conf_init.cnt);
    return test_report_cnt() == 0 ? 0 : 1;
}
