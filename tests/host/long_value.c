/*
 * Reads values of many lengths through the harness's test_conf_get, as a
 * plugin does, and prints each length read and the reports made.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "test.h"

int main(void) {
    static const size_t lengths[] = {5, 1023, 1024, 1999, 70000, 3};
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    size_t i;
    int whole = 1;
    for (i = 0; i < sizeof(lengths) / sizeof(lengths[0]); i++) {
        char *text = malloc(lengths[i] + 1);
        const char *read;
        if (!text) return 2;
        memset(text, 'a' + (int)i, lengths[i]);
        text[lengths[i]] = '\0';
        if (trelm_conf_set(conf, "client.id", text, errstr, sizeof(errstr)) != TRELM_CONF_OK) {
            printf("client.id not set: %s\n", errstr);
            free(text);
            return 2;
        }
        read = test_conf_get(conf, "client.id");
        whole = whole && strcmp(read, text) == 0;
        printf("%zu ", strlen(read));
        free(text);
    }
    printf("%s, %zu report(s)\n", whole ? "whole" : "NOT WHOLE", test_report_cnt());
    trelm_conf_destroy(conf);
    return 0;
}
