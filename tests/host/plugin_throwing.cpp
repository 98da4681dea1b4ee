// A plugin written in C++ whose conf_init registers an interceptor, then
// throws.
#include <stdexcept>

#include "trelm.h"

extern "C" TRELM_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **, char *, size_t) {
    trelm_conf_interceptor_add_on_conf_destroy(
        conf, "plugin_throwing", [](void *) { return TRELM_RESP_ERR_NO_ERROR; }, nullptr);
    throw std::runtime_error("thrown by conf_init");
}
