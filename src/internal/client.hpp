// What the rest of the host needs of a client: to use it for the length of
// a call, so that a destroy meanwhile waits for the call to end.
#ifndef TRELM_CLIENT_HPP
#define TRELM_CLIENT_HPP

#include "trelm.h"

namespace trelm {

// A call using a client, from its start to its end (null: no client). The
// client stays while any call uses it; a destroy meanwhile marks it, and
// the last call to end carries the destroy out as it ends.
class client_use {
public:
    explicit client_use(trelm_t *tl);
    ~client_use();
    client_use(const client_use &) = delete;
    client_use &operator=(const client_use &) = delete;

private:
    trelm_t *tl_;
};

}  // namespace trelm

#endif
