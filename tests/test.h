/*
 * The test harness linked into test programs: the current test of each
 * thread, failure reports, and what plugins take from the process
 * (testshared.h). A test program links the harness, defines `moxtally` when
 * it loads the probe plugin, and exports its symbols to the libraries it
 * loads. Compiles as C and as C++.
 */
#ifndef TEST_H
#define TEST_H

#include <stddef.h>
#include <stdint.h>

#include "testshared.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Thread-local storage spelled the same in C and C++. The GNU keyword gives
 * C++ translation units plain TLS access too: no wrapper or init functions,
 * so a variable the harness defines in C can be read from a C++ plugin.
 */
#if defined(__GNUC__) || defined(__clang__)
#define TEST_THREAD_LOCAL __thread
#define TEST_FORMAT_PRINTF(fmt_idx, args_idx) __attribute__((format(printf, fmt_idx, args_idx)))
#elif defined(__cplusplus)
#define TEST_THREAD_LOCAL thread_local
#define TEST_FORMAT_PRINTF(fmt_idx, args_idx)
#else
#define TEST_THREAD_LOCAL _Thread_local
#define TEST_FORMAT_PRINTF(fmt_idx, args_idx)
#endif

struct test {
    const char *name;
    int64_t start; /* test_clock() when the test started; 0 while unset */
};

/* The test running on the calling thread, or null. */
extern TEST_THREAD_LOCAL struct test *test_curr;

/* Makes `test` the calling thread's current test, started now. */
void test_begin(struct test *test, const char *name);
/* Leaves the calling thread without a current test. */
void test_end(void);

/*
 * Reports a failed test: where (file, line, function), two flags recorded as
 * given (`lock`, `fatal`), and a printf-style message. The report is kept
 * for the test program to inspect; it neither prints nor stops anything, and
 * the caller goes on when it returns. Safe from any thread, and needs no
 * memory: reports beyond TEST_REPORTS_MAX are counted as dropped.
 */
void test_fail0(const char *file, int line, const char *function, int lock, int fatal,
                const char *fmt, ...) TEST_FORMAT_PRINTF(6, 7);

#define TEST_FAIL(...) test_fail0(__FILE__, __LINE__, __func__, 1, 1, __VA_ARGS__)

#define TEST_REPORTS_MAX 256

struct test_report {
    char test[64]; /* the reporting thread's current test, or "" */
    char file[256];
    int line;
    char function[64];
    int lock;
    int fatal;
    char message[512]; /* cut to fit, always zero-terminated */
};

size_t test_report_cnt(void);
/* Copies report `idx` into `*report`; 0 when there is no such report. */
int test_report_get(size_t idx, struct test_report *report);
size_t test_reports_dropped(void);
void test_reports_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* TEST_H */
