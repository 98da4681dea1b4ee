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

#include "lifecycle.h"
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

/* The programs' lifecycle, its first steps: the plugin loaded by name, a
 * copy, and both destroyed, the copy first. */
static const struct qsp_step steps[] = {
    {QSP_LOAD, QSP_ON_CONF, NULL, "quillstone_probe", {0, 0, 0}},
    {QSP_COPY, QSP_ON_CONF, NULL, NULL, {0, 0, 0}},
    {QSP_DESTROY, QSP_ON_COPY, NULL, NULL, {0, 0, 0}},
    {QSP_DESTROY, QSP_ON_CONF, NULL, NULL, {0, 0, 0}},
};

static void load_copy_destroy(void) {
    struct qsp_lifecycle lc;
    struct qsp_outcome out;
    size_t i;
    CHECK(qsp_lifecycle_begin(&lc) == 0);
    for (i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        /* The copy carries the plugin, with a record of its own. */
        if (steps[i].what == QSP_DESTROY && steps[i].on == QSP_ON_COPY)
            CHECK(trelm_conf_interceptor_cnt(lc.conf[QSP_ON_COPY], TRELM_HOOK_ON_CONF_DESTROY) ==
                  1);
        qsp_lifecycle_do(&lc, &steps[i], &out);
        CHECK(out.answer == 0);
    }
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
