/*
 * Compiler portability macros of the host's public header, for the library
 * and for plugins written against it: a plugin marks its conf_init with
 * TRELM_EXPORT.
 */
#ifndef TRELM_PORTABLE_H
#define TRELM_PORTABLE_H

#if defined(__GNUC__) || defined(__clang__)
/* printf-style checking of a format argument and its values */
#define TRELM_FORMAT_PRINTF(fmt_idx, args_idx) __attribute__((format(printf, fmt_idx, args_idx)))
#define TRELM_EXPORT __attribute__((visibility("default")))
#else
#define TRELM_FORMAT_PRINTF(fmt_idx, args_idx)
#define TRELM_EXPORT
#endif

#endif /* TRELM_PORTABLE_H */
