/*
 * The harness's test_conf_get over an adapter that answers as a faulty or
 * an ordinary host may: values of every length, one the host cannot read,
 * one whose length grows at each read, one that grows once. Each case is
 * checked for the text read, the reads made and the one report, byte for
 * byte. The cases run in order: a long value's buffer stays for the next.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_adapter.h"
#include "test.h"

/* The adapter's one call the harness makes, answering as the case asks. */
static struct {
    long length; /* of the value: 'v' repeated; -1: the host cannot read it */
    long growth; /* added to the length at each of the first reads */
    int growing; /* that many */
    int reads;
} host;

long qsp_host_conf_get(const trelm_conf_t *conf, const char *name, char *value, size_t size) {
    long length = host.length;
    (void)conf;
    (void)name;
    if (host.reads++ < host.growing) host.length += host.growth;
    if (length >= 0 && (size_t)length < size) {
        memset(value, 'v', (size_t)length);
        value[length] = '\0';
    }
    return length;
}

struct conf_get_case {
    const char *label;
    long length, growth;
    int growing;
    long read;          /* the length of what test_conf_get gives */
    int reads;          /* of the host */
    const char *report; /* the one report made, or null */
};

static const struct conf_get_case cases[] = {
    {"short", 5, 0, 0, 5, 1, NULL},
    {"fills_the_buffer", 1023, 0, 0, 1023, 1, NULL},
    {"one_byte_too_long", 1024, 0, 0, 1024, 2, NULL},
    {"grows_once", 2000, 1, 1, 2001, 3, NULL},
    {"unreadable", -1, 0, 0, 0, 1, "test_conf_get(\"p\") failed: the host cannot read it"},
    {"never_fits", 1024, 100000, 99, 0, 5,
     "test_conf_get(\"p\") failed: its value never fit (401024 bytes at the last read)"},
    /* Last: the thread's long buffer, kept from the cases before, is
     * outgrown once more. */
    {"long", 70000, 0, 0, 70000, 2, NULL},
};

int main(void) {
    size_t i;
    int failures = 0;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const struct conf_get_case *c = &cases[i];
        struct test_report report;
        const char *read;
        int reported, whole;
        size_t n;
        host.length = c->length;
        host.growth = c->growth;
        host.growing = c->growing;
        host.reads = 0;
        test_reports_clear();
        read = test_conf_get(NULL, "p");
        for (n = 0, whole = 1; read[n]; n++) whole &= read[n] == 'v';
        reported = test_report_get(0, &report);
        if ((long)n != c->read || !whole || host.reads != c->reads ||
            test_report_cnt() != (c->report ? 1u : 0u) ||
            (c->report && (!reported || strcmp(report.message, c->report) != 0))) {
            printf("FAILED: %s: read %zu bytes%s in %d reads; %zu report(s): %s\n", c->label, n,
                   whole ? "" : " (not whole)", host.reads, test_report_cnt(),
                   reported ? report.message : "");
            failures++;
        }
    }
    printf("%s\n", failures ? "test_conf_get: FAILED" : "test_conf_get: ok");
    return failures != 0;
}
