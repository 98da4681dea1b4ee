// Interceptor names, kept once for the life of the process: a plugin
// registers the same name on every configuration and client it joins, and
// a copy of it each time would be most of what a registration costs.
#ifndef TRELM_INTERNED_HPP
#define TRELM_INTERNED_HPP

namespace trelm {

// A text equal to `name` that stays valid until the process ends. A name in
// a plugin library's constant data is that text already (the library is
// never unloaded); any other is copied once, and the same text gives the
// same copy. May throw std::bad_alloc the first time a text is seen.
const char *interned(const char *name);

// Records the constant data of the library `handle` opened, which must stay
// loaded for the life of the process.
void keep_constants_of(void *handle);

}  // namespace trelm

#endif
