// Names and descriptions of the result codes.
#include "trelm.h"

namespace {

// The strings are literals, so callers may keep the pointers they get and must not free them.
struct err_desc {
    trelm_resp_err_t err;
    const char *name;
    const char *desc;
};

// Row order carries no meaning: the lookup compares codes, and the first match wins if two rows
// share one.
constexpr err_desc err_descs[] = {
    {TRELM_RESP_ERR_NO_ERROR, "NO_ERROR", "Success"},
    {TRELM_RESP_ERR__INVALID_ARG, "_INVALID_ARG", "Invalid argument"},
    {TRELM_RESP_ERR__NOMEM, "_NOMEM", "Out of memory"},
    {TRELM_RESP_ERR__CONFLICT, "_CONFLICT", "Interceptor name already registered"},
    {TRELM_RESP_ERR__STATE, "_STATE", "Not allowed in the current state"},
    {TRELM_RESP_ERR__UNKNOWN_PARTITION, "_UNKNOWN_PARTITION", "Unknown partition"},
    {TRELM_RESP_ERR__NO_OFFSET, "_NO_OFFSET", "No offset to commit"},
    {TRELM_RESP_ERR__UNKNOWN_GROUP, "_UNKNOWN_GROUP", "No consumer group configured"},
    {TRELM_RESP_ERR__PLUGIN, "_PLUGIN", "Plugin failed"},
    {TRELM_RESP_ERR__UNSUPPORTED, "_UNSUPPORTED", "Not supported by this client type"},
    {TRELM_RESP_ERR__MSG_TOO_LARGE, "_MSG_TOO_LARGE", "Message larger than message.max.bytes"},
    {TRELM_RESP_ERR__INTERCEPTOR, "_INTERCEPTOR", "Refused by an interceptor"},
};

// Scans the table, since a code may be any signed 32-bit value and cannot serve as an index; null
// if no row has it.
const err_desc *find(trelm_resp_err_t err) {
    for (const err_desc &d : err_descs)
        if (d.err == err) return &d;
    return nullptr;
}

}  // namespace

// Never null: a code without a row gives the fallback name, so the result can be printed directly.
extern "C" const char *trelm_err2name(trelm_resp_err_t err) {
    const err_desc *d = find(err);
    return d ? d->name : "_UNKNOWN_ERROR";
}

extern "C" const char *trelm_err2str(trelm_resp_err_t err) {
    const err_desc *d = find(err);
    return d ? d->desc : "Unknown error";
}
