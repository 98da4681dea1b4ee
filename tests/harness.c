/*
 * The test harness. Written in C so that its thread-local current test is
 * plain TLS that a C or C++ module of any compiler reads directly.
 */
#define _POSIX_C_SOURCE 200809L /* the monotonic clock, in any C mode */

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_adapter.h"
#include "test.h"

int test_level = 1;
TEST_THREAD_LOCAL struct test *test_curr;

static pthread_mutex_t reports_lock = PTHREAD_MUTEX_INITIALIZER;
static struct test_report reports[TEST_REPORTS_MAX];
static size_t reports_cnt;
static size_t reports_dropped;

/*
 * TEST_LEVEL: a whole number from 0 to INT_MAX. Unset, the level stays 1;
 * any other value (empty, not a whole number, negative, too large) is said
 * once on stderr and leaves the level at 1.
 */
__attribute__((constructor)) static void test_level_from_env(void) {
    const char *level = getenv("TEST_LEVEL");
    char *end;
    long value;
    if (!level) return;
    if (!*level) {
        fprintf(stderr, "test harness: TEST_LEVEL is empty; using level %d\n", test_level);
        return;
    }
    errno = 0;
    value = strtol(level, &end, 10);
    /* Digits, or a minus and digits: what strtol would also take before
     * them (blanks, a plus) is no level. */
    if (*end != '\0' || end == level || !(isdigit((unsigned char)level[0]) || level[0] == '-')) {
        fprintf(stderr,
                "test harness: TEST_LEVEL=\"%s\" is not a level (a whole number); using level %d\n",
                level, test_level);
        return;
    }
    if (errno == ERANGE || value < 0 || value > INT_MAX) {
        fprintf(stderr,
                "test harness: TEST_LEVEL=\"%s\" is out of range (0 to %d); using level %d\n",
                level, INT_MAX, test_level);
        return;
    }
    test_level = (int)value;
}

int64_t test_clock_harness(void) { return test_clock(); }

void test_begin(struct test *test, const char *name) {
    test->name = name;
    test->start = test_clock();
    test_curr = test;
}

void test_end(void) { test_curr = NULL; }

static void copy_text(char *dest, size_t size, const char *src) {
    snprintf(dest, size, "%s", src ? src : "");
}

void test_fail0(const char *file, int line, const char *function, int lock, int fatal,
                const char *fmt, ...) {
    struct test_report report;
    va_list ap;

    copy_text(report.test, sizeof(report.test), test_curr ? test_curr->name : NULL);
    copy_text(report.file, sizeof(report.file), file);
    report.line = line;
    copy_text(report.function, sizeof(report.function), function);
    report.lock = lock;
    report.fatal = fatal;
    report.message[0] = '\0';
    if (fmt) {
        va_start(ap, fmt);
        if (vsnprintf(report.message, sizeof(report.message), fmt, ap) < 0)
            report.message[0] = '\0';
        va_end(ap);
    }

    pthread_mutex_lock(&reports_lock);
    if (reports_cnt < TEST_REPORTS_MAX)
        reports[reports_cnt++] = report;
    else
        reports_dropped++;
    pthread_mutex_unlock(&reports_lock);
}

size_t test_report_cnt(void) {
    size_t cnt;
    pthread_mutex_lock(&reports_lock);
    cnt = reports_cnt;
    pthread_mutex_unlock(&reports_lock);
    return cnt;
}

int test_report_get(size_t idx, struct test_report *report) {
    int found;
    pthread_mutex_lock(&reports_lock);
    found = idx < reports_cnt;
    if (found) *report = reports[idx];
    pthread_mutex_unlock(&reports_lock);
    return found;
}

size_t test_reports_dropped(void) {
    size_t cnt;
    pthread_mutex_lock(&reports_lock);
    cnt = reports_dropped;
    pthread_mutex_unlock(&reports_lock);
    return cnt;
}

void test_reports_clear(void) {
    pthread_mutex_lock(&reports_lock);
    reports_cnt = 0;
    reports_dropped = 0;
    pthread_mutex_unlock(&reports_lock);
}

/* A thread's buffer for values too long for the short one; released when
 * the thread ends. */
static pthread_key_t long_value_key;
static pthread_once_t long_value_once = PTHREAD_ONCE_INIT;
static int long_value_key_made;

static void long_value_key_make(void) {
    long_value_key_made = pthread_key_create(&long_value_key, free) == 0;
}

const char *test_conf_get(const trelm_conf_t *conf, const char *name) {
    static TEST_THREAD_LOCAL char value[1024];
    static TEST_THREAD_LOCAL char *long_value;
    static TEST_THREAD_LOCAL size_t long_size;
    const char *shown = name ? name : "(null)";
    long len = qsp_host_conf_get(conf, name, value, sizeof(value));
    int tries;
    if (len >= 0 && (size_t)len < sizeof(value)) return value;
    /* Too long for the buffer: its length is known now. Read again while
     * the value does not fit what it was read into, a few times at most,
     * so that a host whose value keeps growing is not asked for ever. */
    for (tries = 0; len >= 0 && tries < 4; tries++) {
        size_t need = (size_t)len + 1;
        if (need > long_size) {
            char *grown;
            pthread_once(&long_value_once, long_value_key_make);
            if (!long_value_key_made || !(grown = realloc(long_value, need))) {
                TEST_FAIL("test_conf_get(\"%s\") failed: no memory for its %ld bytes", shown, len);
                value[0] = '\0';
                return value;
            }
            long_value = grown;
            long_size = need;
            pthread_setspecific(long_value_key, long_value);
        }
        len = qsp_host_conf_get(conf, name, long_value, long_size);
        if (len >= 0 && (size_t)len < long_size) return long_value;
    }
    if (len < 0)
        TEST_FAIL("test_conf_get(\"%s\") failed: the host cannot read it", shown);
    else
        TEST_FAIL("test_conf_get(\"%s\") failed: its value never fit (%ld bytes at the last read)",
                  shown, len);
    value[0] = '\0';
    return value;
}
