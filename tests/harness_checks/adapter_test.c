/*
 * The build's host adapter against its host: the check the conformance
 * report makes first (adapter_check.h), and each value read back once
 * more through the harness's test_conf_get, which the plugin reads
 * through, with no failure report. Prints one line, and exits 1 with what
 * the adapter did when it is at fault.
 */
#include <stdio.h>
#include <string.h>

#include "adapter_check.h"
#include "test.h"

static const char *through_the_harness(const void *conf, const char *name, const char *value) {
    static char wrong[1024];
    const char *read;
    test_reports_clear();
    read = test_conf_get((const trelm_conf_t *)conf, name);
    if (test_report_cnt() != 0) {
        struct test_report report;
        test_report_get(0, &report);
        snprintf(wrong, sizeof(wrong), "test_conf_get(\"%s\") reported: %s", name, report.message);
        return wrong;
    }
    if (strcmp(read, value) != 0) {
        snprintf(wrong, sizeof(wrong),
                 "test_conf_get(\"%s\") read %zu bytes back for a value of %zu bytes", name,
                 strlen(read), strlen(value));
        return wrong;
    }
    return NULL;
}

int main(void) {
    char why[1024];
    if (!qsp_adapter_check(why, sizeof(why), through_the_harness, 1)) {
        printf("FAILED: %s\n", why);
        return 1;
    }
    printf("the adapter keeps its interface with its host\n");
    return 0;
}
