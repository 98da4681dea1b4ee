#define _GNU_SOURCE
#include "alloc_fail.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The C library's own allocator, under the names it exports for this. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t nmemb, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_memalign(size_t alignment, size_t size);

static const char *volatile arm_object;
static atomic_long arm_nth;
static atomic_long calls;
static atomic_int fired;
static atomic_long live;
/* With QSP_ALLOC_FAIL_TRACE naming a file, the stack of each failing
 * allocation is appended there: where to look when a failure does harm. */
static int trace_fd = -1;

__attribute__((constructor)) static void trace_open(void) {
    const char *path = getenv("QSP_ALLOC_FAIL_TRACE");
    void *frame;
    if (!path) return;
    trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    backtrace(&frame, 1); /* loads the unwinder now, not while counting */
}

/* Set while this file asks dladdr about a caller, which must not count. */
static __thread int in_shim;

void alloc_fail_arm(const char *object, long nth) {
    atomic_store(&arm_nth, 0);

    if (nth <= 0) return; /* disarming keeps what the last arming saw */
    arm_object = object;
    atomic_store(&calls, 0);
    atomic_store(&fired, 0);
    atomic_store(&arm_nth, nth);
}

long alloc_fail_calls(void) { return atomic_load(&calls); }
int alloc_fail_fired(void) { return atomic_load(&fired); }
long alloc_live(void) { return atomic_load(&live); }

static int caller_matches(const void *caller) {
    const char *object = arm_object;
    Dl_info info;
    int match;
    if (!object) return 1;
    in_shim = 1;
    match = dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, object);
    in_shim = 0;
    return match;
}

/* Whether this call is the one to fail. */
static int should_fail(const void *caller) {
    long nth = atomic_load(&arm_nth);
    if (nth <= 0 || in_shim || !caller_matches(caller)) return 0;
    if (atomic_fetch_add(&calls, 1) + 1 != nth) return 0;
    atomic_store(&arm_nth, 0);
    atomic_store(&fired, 1);
    if (trace_fd >= 0) {
        void *frames[32];
        in_shim = 1;
        backtrace_symbols_fd(frames, backtrace(frames, 32), trace_fd);
        write(trace_fd, "--\n", 3);
        in_shim = 0;
    }
    errno = ENOMEM;
    return 1;
}

static const char *volatile count_object;
static atomic_long counted;

void alloc_count_arm(const char *object) {
    void *frame;
    if (object) {
        in_shim = 1;
        backtrace(&frame, 1); /* loads the unwinder now, not while counting */
        in_shim = 0;
        atomic_store(&counted, 0);
    }
    count_object = object;
}

long alloc_counted(void) { return atomic_load(&counted); }

static int in_object(const void *address, const char *object) {
    Dl_info info;
    return dladdr(address, &info) && info.dli_fname && strstr(info.dli_fname, object);
}

/* Counts an allocation whose caller is `caller` for the object it is made
 * for: past the C library's own frames, whose allocations are made for
 * whoever called the library. */
static void count(const void *caller) {
    const char *object = count_object;
    void *frames[64];
    int n, i = 0;
    if (!object || in_shim) return;
    in_shim = 1;
    if (in_object(caller, "/libc.so")) {
        n = backtrace(frames, 64);
        while (i < n && frames[i] != caller) i++;
        while (i < n && in_object(frames[i], "/libc.so")) i++;
        caller = i < n ? frames[i] : NULL;
    }
    if (caller && in_object(caller, object)) atomic_fetch_add(&counted, 1);
    in_shim = 0;
}

void *malloc(size_t size) {
    void *p;
    if (should_fail(__builtin_return_address(0))) return NULL;
    count(__builtin_return_address(0));
    p = __libc_malloc(size);
    if (p) atomic_fetch_add(&live, 1);
    return p;
}

void *calloc(size_t nmemb, size_t size) {
    void *p;
    if (should_fail(__builtin_return_address(0))) return NULL;
    count(__builtin_return_address(0));
    p = __libc_calloc(nmemb, size);
    if (p) atomic_fetch_add(&live, 1);
    return p;
}

void *realloc(void *ptr, size_t size) {
    void *p;
    if (should_fail(__builtin_return_address(0))) return NULL;
    count(__builtin_return_address(0));
    p = __libc_realloc(ptr, size);
    if (!ptr && p) atomic_fetch_add(&live, 1);
    if (ptr && !size && !p) atomic_fetch_sub(&live, 1);
    return p;
}

void free(void *ptr) {
    if (ptr) atomic_fetch_sub(&live, 1);
    __libc_free(ptr);
}

/* Aligned allocations are counted so that freeing them balances, and never
 * failed: the loader makes them for thread-local storage. */
void *memalign(size_t alignment, size_t size) {
    void *p;
    count(__builtin_return_address(0));
    p = __libc_memalign(alignment, size);
    if (p) atomic_fetch_add(&live, 1);
    return p;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **memptr, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *memptr = p;
    return 0;
}
