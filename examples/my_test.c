/* A test program that loads the probe plugin: the README's example. */
#include <stdio.h>
#include <stdlib.h>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally; /* the program's; the plugin fills it in */

/* Says what went wrong, with the library's error text. */
static int failed(const char *what, const char *errstr) {
    printf("my_test: %s: %s\n", what, errstr);
    return 1;
}

int main(void) {
    struct test test;
    char errstr[512];
    trelm_conf_t *conf;
    trelm_conf_t *copy;
    trelm_t *producer;

    test_begin(&test, "my_test"); /* the thread's current test, named in traces */
    moxtally.conf_init.max = 2;   /* the load and one copy */
    moxtally.on_new.max = 1;

    conf = trelm_conf_new();
    if (trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr)) !=
        TRELM_CONF_OK)
        return failed("loading the plugin", errstr);
    if (trelm_conf_set(conf, "quillstone_probe.config1", "one", errstr, sizeof(errstr)) !=
        TRELM_CONF_OK)
        return failed("setting quillstone_probe.config1", errstr);
    copy = trelm_conf_dup(conf);
    if (!copy) return failed("copying the configuration", "no copy");

    producer = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    if (!producer) return failed("creating a producer", errstr);
    /* What the plugin published is the program's now. */
    printf("my_test: config1 %s, session.timeout.ms %s\n", moxtally.config1,
           moxtally.session_timeout_ms);
    moxtally_release_texts(&moxtally);

    if (trelm_produce(producer, "topic", 0, "hello", 5, NULL, 0, NULL) != TRELM_RESP_ERR_NO_ERROR)
        return failed("producing", "refused"); /* the on_send line */
    trelm_poll(producer);                      /* the on_acknowledgement line */
    trelm_destroy(producer); /* on_destroy, then the configuration's destroy line */
    trelm_conf_destroy(copy);

    printf("my_test: %zu failure reports, %d state records\n", test_report_cnt(),
           moxtally.conf_init.cnt);
    return test_report_cnt() == 0 ? 0 : 1;
}
