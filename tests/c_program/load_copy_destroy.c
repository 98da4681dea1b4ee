/*
 * A test program in C: loads the plugin through the host, copies the
 * configuration and destroys both, from the main thread and from a second
 * thread with a current test of its own. It shows that a C harness, and
 * its thread-local current test, serve the plugin.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"
#include "trelm_testing.h"

struct moxtally moxtally;

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

/* Runs `scenario` with standard error redirected to a file, and gives back
 * what was written there (the caller frees it). */
static char *stderr_of(void (*scenario)(void)) {
    FILE *file = tmpfile();
    int saved;
    long size;
    char *text;

    fflush(stderr);
    saved = dup(2);
    dup2(fileno(file), 2);
    scenario();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    fseek(file, 0, SEEK_END);
    size = ftell(file);
    text = calloc(1, (size_t)size + 1);
    rewind(file);
    if (size > 0 && fread(text, 1, (size_t)size, file) != (size_t)size) text[0] = '\0';
    fclose(file);
    return text;
}

static void load_copy_destroy(void) {
    char errstr[256];
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_t *copy;

    CHECK(trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr,
                         sizeof(errstr)) == TRELM_CONF_OK);
    copy = trelm_conf_dup(conf);
    CHECK(copy != NULL);
    CHECK(trelm_conf_interceptor_cnt(copy, TRELM_HOOK_ON_CONF_DESTROY) == 1);
    trelm_conf_destroy(copy);
    trelm_conf_destroy(conf);
}

/* Each trace line names the test current on the thread that wrote it. */
static int every_line_names(const char *text, const char *name) {
    char expected[64];
    const char *line = text;
    int lines = 0;

    snprintf(expected, sizeof(expected), "\033[36m[%-28s/", name);
    while (*line) {
        if (strncmp(line, "\033[0m", 4) == 0) line += 4;
        if (!*line) break;
        if (strncmp(line, expected, strlen(expected)) != 0) return 0;
        lines++;
        line = strchr(line, '\n');
        if (!line) break;
        line++;
    }
    return lines;
}

static void *second_thread(void *arg) {
    struct test test;
    char **err = arg;
    test_begin(&test, "c_thread");
    *err = stderr_of(load_copy_destroy);
    test_end();
    return NULL;
}

int main(void) {
    struct test test;
    pthread_t thread;
    char *main_err;
    char *thread_err = NULL;

    test_level = 2;
    moxtally.conf_init.max = 4;
    test_begin(&test, "c_program");

    main_err = stderr_of(load_copy_destroy);
    CHECK(every_line_names(main_err, "c_program") == 4);

    CHECK(pthread_create(&thread, NULL, second_thread, &thread_err) == 0);
    pthread_join(thread, NULL);
    CHECK(thread_err && every_line_names(thread_err, "c_thread") == 4);

    CHECK(moxtally.conf_init.cnt == 4);
    CHECK(test_report_cnt() == 0);
    CHECK(trelm_conf_live_cnt() == 0);

    free(main_err);
    free(thread_err);
    test_end();
    printf("load_copy_destroy: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
