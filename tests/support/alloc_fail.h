/*
 * Allocation failure on demand. A test program linking this replaces
 * malloc, calloc, realloc and free for every module it loads: it counts the
 * allocations alive and can make a chosen one fail, as if memory ran out.
 * Not for sanitizer builds, whose allocators these would bypass.
 */
#ifndef QSP_ALLOC_FAIL_H
#define QSP_ALLOC_FAIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the `nth` allocation from now (1 = the next) fail, counting only
 * calls made directly by code of a loaded object whose file name contains
 * `object`, or every call when `object` is null. 0 disarms, keeping the
 * counts below. */
void alloc_fail_arm(const char *object, long nth);
/* Allocation calls counted since arming, and whether the chosen one failed. */
long alloc_fail_calls(void);
int alloc_fail_fired(void);
/* Allocations alive: made and not yet freed, by anyone. */
long alloc_live(void);

/* Counts from now the allocation calls made for code of a loaded object
 * whose file name contains `object`: made by it directly, or by a C library
 * call it made (strdup, realpath(..., NULL), asprintf), as the nearest
 * caller outside the C library decides. Null stops counting, keeping the
 * count. Counting walks the stack of every allocation: for benchmarks. */
void alloc_count_arm(const char *object);
long alloc_counted(void);

#ifdef __cplusplus
}
#endif

#endif
