/*
 * Formats error text into a caller's buffer, cutting it to fit.
 */
#include "errstr.hpp"

#include <cstdarg>
#include <cstdio>

namespace trelm {

void errstr_set(char *errstr, std::size_t errstr_size, const char *fmt, ...) {
    if (!errstr || errstr_size == 0) return;
    std::va_list ap;
    va_start(ap, fmt);
    // A failed format leaves an empty string.
    if (std::vsnprintf(errstr, errstr_size, fmt, ap) < 0) errstr[0] = '\0';
    va_end(ap);
}

}  // namespace trelm
