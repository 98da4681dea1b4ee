/*
 * quillstone_probe: a plugin that lets libtrelm's own tests see, count and
 * verify what the library does with plugins and interceptors.
 *
 * Loaded into a configuration through "plugin.library.paths", it keeps one
 * state record per configuration object carrying it (the load, and every
 * copy), mirrors every property set on that configuration into a private
 * copy, answers its own four properties, and for every client created from
 * it counts and checks the creation, publishes values into the test
 * program's `moxtally` record and prints one standard-output line per client
 * event. Trace lines go to standard error as far as `test_level` asks.
 *
 * Build: the project's CMake target `quillstone_probe` gives
 * quillstone_probe.so. Use, from a test program that links the harness and
 * defines `moxtally` (quillstone_probe.h):
 *
 *     trelm_conf_t *conf = trelm_conf_new();
 *     moxtally.conf_init.max = 1;
 *     moxtally.on_new.max = 1;
 *     trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr));
 *     trelm_conf_set(conf, "quillstone_probe.config1", "one", errstr, sizeof(errstr));
 *     trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
 *     // moxtally.config1 is now "one"; the client's events print their lines
 *     trelm_destroy(tl);
 *
 * The plugin has no writable state of its own and starts no thread: its
 * state lives in the per-configuration records and in `moxtally`, and every
 * function runs inside a call of the host. The configuration-side hooks and
 * on_new must not run concurrently with one another; the event tracers may
 * run on any thread.
 *
 * Where a host's test might expect it to pass something by, it does not, on
 * purpose; quillstone_probe(7) gives each in the section named:
 *   - a private copy the host does not make: the record keeps none, mirrors
 *     nothing and publishes no timeout (Refusals and running out of memory);
 *   - the plugin list is never mirrored into the private copy (Properties);
 *   - a config1 or config2 value that cannot be stored is refused, and so is
 *     the load or copy whose record cannot be made (Refusals and running out
 *     of memory);
 *   - a registration the host answers with an error is reported (Refusals
 *     and running out of memory);
 *   - a value that cannot be published at a client creation is reported
 *     (Refusals and running out of memory);
 *   - a credential's value is hidden from the trace (Traces).
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

/* The plugin's whole C interface; everything else is hidden. */
#define QSP_EXPORT extern "C" __attribute__((visibility("default")))

QSP_EXPORT trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                                      size_t errstr_size) noexcept;
QSP_EXPORT trelm_resp_err_t on_send(trelm_t *tl, trelm_message_t *tlmessage,
                                    void *ic_opaque) noexcept;
QSP_EXPORT trelm_resp_err_t on_acknowledgement(trelm_t *tl, trelm_message_t *tlmessage,
                                               void *ic_opaque) noexcept;
QSP_EXPORT trelm_resp_err_t on_consume(trelm_t *tl, trelm_message_t *tlmessage,
                                       void *ic_opaque) noexcept;
QSP_EXPORT trelm_resp_err_t on_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets,
                                      trelm_resp_err_t err, void *ic_opaque) noexcept;
QSP_EXPORT trelm_resp_err_t on_destroy(trelm_t *tl, void *ic_opaque) noexcept;

/* ---- What every part uses: the plugin's name, reports, traces ---- */

namespace {

/* Names every registration and is the file of every failure report. The
 * build maps the source directory away, so the text is the path within
 * the project. */
const char *const interceptor_name = __FILE__;

#define QSP_FAIL(function, ...) test_fail0(interceptor_name, __LINE__, function, 1, 1, __VA_ARGS__)

void emit_trace_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* A trace of `level`. The gate is inline: a trace its level turns off costs
 * one comparison and evaluates none of its arguments. */
#define emit_trace(level, ...)                                   \
    do {                                                         \
        if (test_level >= (level)) emit_trace_line(__VA_ARGS__); \
    } while (0)

/* One trace line: prefix, message, colour reset, as three writes. */
void emit_trace_line(const char *format, ...) {
    const struct test *test = test_curr;
    const char *name = test && test->name ? test->name : "(no current test)";
    float elapsed = 0.0f;
    if (test && test->start) elapsed = static_cast<float>(test_clock() - test->start) / 1000000.0f;
    std::fprintf(stderr, "\033[36m[%-28s/%7.3fs] ", name, static_cast<double>(elapsed));
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fwrite("\033[0m", 1, 4, stderr);
}

/* Copies `text` into errstr: at most errstr_size - 1 bytes, zero-padded to
 * that limit, and nothing at all into an empty buffer. */
void errstr_copy(char *errstr, size_t errstr_size, const char *text) {
    if (!errstr || errstr_size == 0) return;
    std::strncpy(errstr, text, errstr_size - 1);
    errstr[errstr_size - 1] = '\0';
}

/* Reports a registration the host answered with `err`, if not 0, and
 * `after`, what that leaves behind. */
void report_refusal(const char *function, const char *hook, trelm_resp_err_t err,
                    const char *after) {
    if (err != TRELM_RESP_ERR_NO_ERROR)
        QSP_FAIL(function, "cannot register %s: error %d%s", hook, static_cast<int>(err), after);
}

/* Registers the hook `hook` on `object` through the host's call `add`,
 * under the interceptor name with the record `ici`. The
 * answer decides nothing but a report: a host may have taken a hook
 * whatever it answered, and the caller goes on with its next registration. */
#define QSP_REGISTER(add, object, hook, ici, after) \
    report_refusal(__func__, #hook, add(object, interceptor_name, hook, ici), after)

}  // namespace

/* ---- Loading: the entry and the per-configuration state ---- */

namespace {

/* The plugin's opaque value for the host; only its address matters. */
const char *const my_interceptor_plug_opaque = "my_interceptor_plug_opaque";

/* The state of one configuration object carrying the plugin, owned by that
 * object: made by conf_init0, released by its on_conf_destroy. */
struct ici {
    trelm_conf_t *conf; /* private filtered copy, owned, or null: the host made none */
    char *config1;      /* owned, or null */
    char *config2;      /* owned, or null */
    int32_t on_new_cnt;
    int32_t on_conf_destroy_cnt;
};

/* What the private copy leaves out: the plugin list (a copy must not load
 * the plugin again) and the plugin's own properties, its name and a dot. */
constexpr char plugin_list[] = "plugin.library.paths";
constexpr char own_name_prefix[] = "quillstone_probe.";
const char *filter[] = {plugin_list, own_name_prefix};
constexpr size_t filter_cnt = sizeof(filter) / sizeof(filter[0]);

/* What conf_init answers when it cannot make the state record: the
 * plugin's own code, since a host's header need name none for it. Result
 * codes are signed 32-bit, so -1 is one whatever else the host defines. */
const trelm_resp_err_t record_not_made = static_cast<trelm_resp_err_t>(-1);

trelm_resp_err_t conf_init0(trelm_conf_t *conf);
trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *conf, void *ic_opaque, char *errstr,
                        size_t errstr_size) noexcept;
trelm_conf_res_t on_conf_set(trelm_conf_t *conf, const char *name, const char *val, char *errstr,
                             size_t errstr_size, void *ic_opaque) noexcept;
trelm_resp_err_t on_conf_dup(trelm_conf_t *new_conf, const trelm_conf_t *old_conf,
                             size_t filter_cnt, const char **filter, void *ic_opaque) noexcept;
trelm_resp_err_t on_conf_destroy(void *ic_opaque) noexcept;

}  // namespace

trelm_resp_err_t conf_init(trelm_conf_t *conf, void **plug_opaquep, char *errstr,
                           size_t errstr_size) noexcept {
    *plug_opaquep = const_cast<char *>(my_interceptor_plug_opaque);
    emit_trace(2, "conf_init(conf %p) called (setting opaque to %p)\n", static_cast<void *>(conf),
               *plug_opaquep);
    trelm_resp_err_t err = conf_init0(conf);
    if (err) errstr_copy(errstr, errstr_size, "quillstone_probe: cannot set up the state record");
    return err;
}

namespace {

/*
 * Creates the state record of `conf` and registers the configuration hooks
 * with it. A record that cannot be allocated is reported and the failure
 * returned, before any registration is attempted. A private copy that the
 * host does not make is no failure: the record keeps the null, is
 * registered as usual, and mirrors nothing and publishes no timeout while
 * it has no copy. Once a registration has been attempted, only the record's
 * own on_conf_destroy releases it. A refused on_conf_destroy leaves the
 * record allocated, even when every registration was refused, unless the
 * host took that hook all the same and calls it.
 */
trelm_resp_err_t conf_init0(trelm_conf_t *conf) {
    struct ici *ici = static_cast<struct ici *>(std::calloc(1, sizeof(*ici)));
    if (!ici) {
        QSP_FAIL("conf_init0", "cannot allocate the state record: out of memory");
        return record_not_made;
    }

    moxtally.conf_init.cnt++;
    if (moxtally.conf_init.cnt > moxtally.conf_init.max)
        QSP_FAIL("conf_init0", "interceptor %s count %d > max %d", "conf_init",
                 moxtally.conf_init.cnt, moxtally.conf_init.max);

    ici->conf = trelm_conf_dup_filter(conf, filter_cnt, filter);
    emit_trace(2, "conf_init0(conf %p) for ici %p with ici->conf %p\n", static_cast<void *>(conf),
               static_cast<void *>(ici), static_cast<void *>(ici->conf));

    QSP_REGISTER(trelm_conf_interceptor_add_on_new, conf, on_new, ici, "");
    QSP_REGISTER(trelm_conf_interceptor_add_on_conf_set, conf, on_conf_set, ici, "");
    QSP_REGISTER(trelm_conf_interceptor_add_on_conf_dup, conf, on_conf_dup, ici, "");
    /* Nothing will tell the plugin when the hooks holding the record stop,
     * nor whether the host took any, this one included. */
    QSP_REGISTER(trelm_conf_interceptor_add_on_conf_destroy, conf, on_conf_destroy, ici,
                 "; the state record stays allocated unless the host took the hook all the "
                 "same, as nothing else can release it");
    return TRELM_RESP_ERR_NO_ERROR;
}

/* A copy gets a record of its own, made as at a load; the copy's filter
 * is printed and not otherwise used. */
trelm_resp_err_t on_conf_dup(trelm_conf_t *new_conf, const trelm_conf_t *old_conf,
                             size_t filter_cnt, const char **filter, void *ic_opaque) noexcept {
    (void)filter;
    emit_trace(2, "on_conf_dup(new_conf %p, old_conf %p, filter_cnt %zu, ici %p)\n",
               static_cast<void *>(new_conf), static_cast<const void *>(old_conf), filter_cnt,
               ic_opaque);
    return conf_init0(new_conf);
}

/* A record without a private copy has none to give back to the host. */
void ici_destroy(struct ici *ici) {
    if (ici->conf) trelm_conf_destroy(ici->conf);
    if (ici->config1) std::free(ici->config1);
    if (ici->config2) std::free(ici->config2);
    std::free(ici);
}

trelm_resp_err_t on_conf_destroy(void *ic_opaque) noexcept {
    struct ici *ici = static_cast<struct ici *>(ic_opaque);
    ici->on_conf_destroy_cnt++;
    std::printf("conf_destroy called (opaque %p vs %p) ici %p\n", ic_opaque,
                static_cast<const void *>(my_interceptor_plug_opaque), ic_opaque);
    /* A host keeping its contract notifies each registration once, so this
     * holds unless the record was reached some other way: a second
     * notification would come after the release below. */
    // GCOVR_EXCL_START: no host keeping the contract can reach the report
    if (ici->on_conf_destroy_cnt != 1)
        QSP_FAIL("on_conf_destroy", "Test assertion failed: \"ici->on_conf_destroy_cnt == 1\": ");
    // GCOVR_EXCL_STOP
    ici_destroy(ici);
    return TRELM_RESP_ERR_NO_ERROR;
}

}  // namespace

/* ---- Properties ---- */

namespace {

/* The plugin's name: its own properties begin with it. */
constexpr char plugin_name[] = "quillstone_probe";

const char *text_or_null(const char *text) { return text ? text : "(null)"; }

/* What trace lines show in place of a credential's value. */
const char *const redacted = "(redacted)";

/* Letters and digits of ASCII alone, so that a name's words do not change
 * with the test program's locale. */
bool is_lower(char c) { return static_cast<unsigned char>(c - 'a') < 26; }
bool is_upper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }
bool is_letter_or_digit(char c) {
    return is_lower(c) || is_upper(c) || static_cast<unsigned char>(c - '0') < 10;
}
char folded(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

/* Whether the `len` characters at `at` are `lower`'s first `len`, in any
 * case. */
bool same_folded(const char *at, const char *lower, size_t len) {
    for (size_t i = 0; i < len; i++)
        if (folded(at[i]) != lower[i]) return false;
    return true;
}

/* The length of the word that begins at `word`: up to a character that is
 * no letter or digit ('.', '_', '-', the end of the name), or to a
 * lower-case letter followed by an upper-case one ("privateKey" is
 * "private" and "Key"). */
size_t word_length(const char *word) {
    size_t len = 0;
    while (is_letter_or_digit(word[len]) &&
           !(len > 0 && is_lower(word[len - 1]) && is_upper(word[len])))
        len++;
    return len;
}

/* Whether a word of a property's name, `len` characters at `word`, marks
 * its value as a credential. It does when it contains, in any case, a mark
 * of what authenticates (a pass word or phrase, a secret, a token, a
 * credential, a private key, the configuration of an authentication or a
 * login, which holds the credentials it uses), or begins or ends with
 * "key" ("apikey", "keystore": a key, or a store of them). A word that
 * plainly holds no secret, though it has such a mark, does not. */
bool is_secret_word(const char *word, size_t len) {
    static const char *const harmless[] = {"author", "passive", "tokenizer"};
    static const char *const marks[] = {"auth",    "credential", "jaas",   "login", "pass",
                                        "private", "pwd",        "secret", "token"};
    for (const char *h : harmless)
        if (std::strlen(h) == len && same_folded(word, h, len)) return false;
    for (const char *mark : marks) {
        size_t mark_len = std::strlen(mark);
        for (size_t at = 0; at + mark_len <= len; at++)
            if (same_folded(word + at, mark, mark_len)) return true;
    }
    return len >= 3 && (same_folded(word, "key", 3) || same_folded(word + len - 3, "key", 3));
}

/* Whether a property's value may be a credential, which no trace shows:
 * whether a word of its name marks one. A name that a mark catches by
 * chance costs a trace a value that was no secret, never the other way
 * round. */
bool is_secret(const char *name) {
    for (const char *at = name; *at;) {
        size_t len = word_length(at);
        if (len == 0) {
            at++; /* no letter or digit */
            continue;
        }
        if (is_secret_word(at, len)) return true;
        at += len;
    }
    return false;
}

/* Whether `name`, `len` characters long, is `text`: its length first, then
 * its characters. */
template <std::size_t Size>
bool is(const char *name, std::size_t len, const char (&text)[Size]) {
    return len == Size - 1 && std::memcmp(name, text, Size - 1) == 0;
}

/* Replaces a stored property text. A copy that cannot be made leaves the
 * old text in place and gives false. */
bool store_text(char **slot, const char *val) {
    char *copy = nullptr;
    if (val && !(copy = strdup(val))) return false;
    std::free(*slot);
    *slot = copy;
    return true;
}

/*
 * A property set on a configuration carrying the plugin. It is traced at
 * level 2 (a name beginning with the plugin's name, or one of the two
 * timeouts the plugin publishes) or 3 (any other), without a credential's
 * value. The plugin answers its own four names; any other is the host's,
 * and is followed in the private copy, if the record has one, all but the
 * plugin list, which a host may act on by loading the plugins named there
 * into the copy too: this one again, and any other twice. What the private
 * copy writes into errstr stays there for the host.
 */
trelm_conf_res_t on_conf_set(trelm_conf_t *conf, const char *name, const char *val, char *errstr,
                             size_t errstr_size, void *ic_opaque) noexcept {
    struct ici *ici = static_cast<struct ici *>(ic_opaque);
    /* The level and the credential rule cost a set only when a line can
     * be printed. */
    if (test_level >= 2) {
        int level = !std::strncmp(name, plugin_name, sizeof(plugin_name) - 1) ||
                            !std::strcmp(name, "session.timeout.ms") ||
                            !std::strcmp(name, "socket.timeout.ms")
                        ? 2
                        : 3;
        emit_trace(level, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n", static_cast<void *>(conf),
                   name, val && is_secret(name) ? redacted : text_or_null(val), ic_opaque);
    }

    /* Each compared whole: a name that only begins like one is the host's. */
    size_t len = std::strlen(name);
    if (is(name, len, "quillstone_probe.good")) return TRELM_CONF_OK;
    if (is(name, len, "quillstone_probe.bad")) {
        errstr_copy(errstr, errstr_size, "on_conf_set failed deliberately");
        return TRELM_CONF_INVALID;
    }
    bool config1 = is(name, len, "quillstone_probe.config1");
    if (config1 || is(name, len, "quillstone_probe.config2")) {
        if (!store_text(config1 ? &ici->config1 : &ici->config2, val)) {
            errstr_copy(errstr, errstr_size, "on_conf_set: cannot store the value: out of memory");
            return TRELM_CONF_INVALID;
        }
        if (config1)
            emit_trace(2, "on_conf_set(conf %p, %s, %s): %p\n", static_cast<void *>(conf), name,
                       text_or_null(val), ic_opaque);
        return TRELM_CONF_OK;
    }

    if (ici->conf && !is(name, len, plugin_list))
        trelm_conf_set(ici->conf, name, val, errstr, errstr_size);
    return TRELM_CONF_UNKNOWN;
}

}  // namespace

/* ---- Client creation ---- */

namespace {

/* A property's value in the record's private copy; null when the host made
 * no copy, which has no values to ask the host for. */
const char *private_value(const struct ici *ici, const char *name) {
    return ici->conf ? test_conf_get(ici->conf, name) : nullptr;
}

/* A heap copy of `text` for the test program, or null for a null text. A
 * copy that cannot be made is reported and gives null. */
char *publish(const char *what, const char *text) {
    if (!text) return nullptr;
    char *copy = strdup(text);
    if (!copy) QSP_FAIL("on_new", "cannot copy %s: out of memory", what);
    return copy;
}

trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *conf, void *ic_opaque, char *errstr,
                        size_t errstr_size) noexcept {
    (void)errstr;
    (void)errstr_size;
    struct ici *ici = static_cast<struct ici *>(ic_opaque);

    moxtally.on_new.cnt++;
    ici->on_new_cnt++;
    emit_trace(2, "on_new(tl %p, conf %p, ici->conf %p): %p: #%d\n", static_cast<void *>(tl),
               static_cast<const void *>(conf), static_cast<void *>(ici->conf), ic_opaque,
               moxtally.on_new.cnt);

    if (moxtally.on_new.cnt > moxtally.on_new.max)
        QSP_FAIL("on_new", "interceptor %s count %d > max %d", "on_new", moxtally.on_new.cnt,
                 moxtally.on_new.max);
    if (ici->on_new_cnt != 1)
        QSP_FAIL("on_new", "Test assertion failed: \"ici->on_new_cnt == 1\": ");
    if (moxtally.session_timeout_ms)
        QSP_FAIL("on_new", "Test assertion failed: \"!moxtally.session_timeout_ms\": ");
    if (moxtally.socket_timeout_ms)
        QSP_FAIL("on_new", "Test assertion failed: \"!moxtally.socket_timeout_ms\": ");

    /* Nothing here fails the creation: what cannot be published or
     * registered is reported, and the rest goes on. The texts are
     * published anew at every creation, whatever their slots held. */
    moxtally.session_timeout_ms =
        publish("session.timeout.ms", private_value(ici, "session.timeout.ms"));
    moxtally.socket_timeout_ms =
        publish("socket.timeout.ms", private_value(ici, "socket.timeout.ms"));
    moxtally.config1 = publish("quillstone_probe.config1", ici->config1);
    moxtally.config2 = publish("quillstone_probe.config2", ici->config2);

    QSP_REGISTER(trelm_interceptor_add_on_send, tl, on_send, ici, "");
    QSP_REGISTER(trelm_interceptor_add_on_acknowledgement, tl, on_acknowledgement, ici, "");
    QSP_REGISTER(trelm_interceptor_add_on_consume, tl, on_consume, ici, "");
    QSP_REGISTER(trelm_interceptor_add_on_commit, tl, on_commit, ici, "");
    QSP_REGISTER(trelm_interceptor_add_on_destroy, tl, on_destroy, ici, "");
    return TRELM_RESP_ERR_NO_ERROR;
}

}  // namespace

/* ---- The event lines: one whole line each, written by a single call ---- */

trelm_resp_err_t on_send(trelm_t *tl, trelm_message_t *tlmessage, void *ic_opaque) noexcept {
    (void)tl;
    (void)tlmessage;
    std::printf("on_send: %p\n", ic_opaque);
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t on_acknowledgement(trelm_t *tl, trelm_message_t *tlmessage,
                                    void *ic_opaque) noexcept {
    (void)tl;
    std::printf("on_acknowledgement: %p: err %d, partition %d\n", ic_opaque,
                static_cast<int>(tlmessage->err), static_cast<int>(tlmessage->partition));
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t on_consume(trelm_t *tl, trelm_message_t *tlmessage, void *ic_opaque) noexcept {
    (void)tl;
    std::printf("on_consume: %p: partition %d @ %" PRId64 "\n", ic_opaque,
                static_cast<int>(tlmessage->partition), tlmessage->offset);
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t on_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets,
                           trelm_resp_err_t err, void *ic_opaque) noexcept {
    (void)tl;
    (void)offsets;
    std::printf("on_commit: %p: err %d\n", ic_opaque, static_cast<int>(err));
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t on_destroy(trelm_t *tl, void *ic_opaque) noexcept {
    (void)tl;
    std::printf("on_destroy: %p\n", ic_opaque);
    return TRELM_RESP_ERR_NO_ERROR;
}
