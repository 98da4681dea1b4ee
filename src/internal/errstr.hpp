// Bounded error texts and the C boundary's exception barrier.
#ifndef TRELM_ERRSTR_HPP
#define TRELM_ERRSTR_HPP

#include <cstddef>
#include <cstring>
#include <optional>

#include "trelm.h"

namespace trelm {

// Formats into errstr, truncating to errstr_size - 1 bytes and always
// zero-terminating; writes nothing when errstr is null or errstr_size is 0.
void errstr_set(char *errstr, std::size_t errstr_size, const char *fmt, ...)
    TRELM_FORMAT_PRINTF(3, 4);

// Empties errstr so that a stale text never passes for this call's error.
inline void errstr_clear(char *errstr, std::size_t errstr_size) {
    if (errstr && errstr_size > 0) errstr[0] = '\0';
}

// Terminates, in its last byte, a text that an interceptor handed errstr
// left without a terminator; a terminated one, and the bytes after it,
// stay as they are.
inline void errstr_terminate(char *errstr, std::size_t errstr_size) {
    if (errstr && errstr_size > 0 && errstr[0] && !std::memchr(errstr, '\0', errstr_size))
        errstr[errstr_size - 1] = '\0';
}

// Calls code that is not the library's: an interceptor, the delivery report
// callback, a plugin's conf_init. An exception leaving it ends the process
// here (std::terminate, as noexcept gives): unwound through the library, it
// would leave the call it ran in half done, its objects neither whole nor
// released, or be taken by guarded() for running out of memory.
template <typename Fn, typename... Args>
auto call_out(Fn *fn, Args... args) noexcept {
    return fn(args...);
}

// Runs fn and gives its result, or nothing when it ran out of memory: every
// public function that allocates goes through this, so that no exception
// leaves the library. The library's own code throws nothing itself; what
// the standard library throws under it is running out of memory (code the
// library calls out to cannot throw through it: call_out()). Callers say
// what out of memory means for them: guarded(fn).value_or(...).
template <typename Fn>
auto guarded(Fn &&fn) noexcept -> std::optional<decltype(fn())> {
    try {
        return fn();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace trelm

#endif
