/*
 * Compiler portability macros shared by the host's public header and the
 * test harness headers. Kept apart so that the harness headers can use them
 * without dragging in anything else.
 */
#ifndef TRELM_PORTABLE_H
#define TRELM_PORTABLE_H

#if defined(__GNUC__) || defined(__clang__)
/* printf-style checking of a format argument and its values */
#define TRELM_FORMAT_PRINTF(fmt_idx, args_idx) __attribute__((format(printf, fmt_idx, args_idx)))
#define TRELM_EXPORT __attribute__((visibility("default")))
/*
 * Thread-local storage spelled the same in C and C++. The GNU keyword gives
 * C++ translation units plain TLS access too: no wrapper or init functions,
 * so a variable defined by a C program can be read from a C++ library.
 */
#define TRELM_THREAD_LOCAL __thread
#else
#define TRELM_FORMAT_PRINTF(fmt_idx, args_idx)
#define TRELM_EXPORT
#if defined(__cplusplus)
#define TRELM_THREAD_LOCAL thread_local
#else
#define TRELM_THREAD_LOCAL _Thread_local
#endif
#endif

#endif /* TRELM_PORTABLE_H */
