/*
 * The part of the test harness that plugins loaded by a test program use:
 * the verbosity level, the clock test start times are stamped with, and
 * property lookup. Compiles as C and as C++.
 */
#ifndef TESTSHARED_H
#define TESTSHARED_H

#include <stdint.h>
#include <time.h>

#include "trelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Verbosity: traces of level L print while test_level is at least L. The
 * harness takes it from the environment variable TEST_LEVEL (default 1). */
extern int test_level;

/* Microseconds on the monotonic clock. Inline, so that every module reading
 * it, the harness and each plugin alike, reads the same clock without
 * needing a symbol from the others. Strict ISO C modes (-std=c99, -std=c11)
 * hide that POSIX clock in <time.h>; there the harness reads it instead, and
 * defining _POSIX_C_SOURCE as 199309L or later before the first #include
 * has it read inline again. */
#if defined(CLOCK_MONOTONIC)
static inline int64_t test_clock(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}
#else
int64_t test_clock_harness(void);
static inline int64_t test_clock(void) { return test_clock_harness(); }
#endif

/* The current value of property `name` of `conf`, as a text valid until the
 * calling thread's next call. A lookup that fails is reported as a test
 * failure and reads as "". */
const char *test_conf_get(const trelm_conf_t *conf, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* TESTSHARED_H */
