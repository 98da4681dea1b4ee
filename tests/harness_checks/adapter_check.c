/*
 * The adapter's check: each part through the contract and the adapter
 * alone, on configurations and clients of its own.
 */
#include "adapter_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_adapter.h"
#include "trelm.h"

/* Bytes past a buffer given to the adapter, which it must leave as they are. */
#define GUARD 16
/* Differs from zero, so a terminator written one byte too far shows up in the guard. */
#define GUARD_BYTE 0x5a

/* Formats the reason into `why`, cut to fit `why_size`, and gives 0, the checks' failure result,
   so that a caller can report and fail in one expression. */
static int said(char *why, size_t why_size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, why_size, fmt, ap);
    va_end(ap);
    return 0;
}

/* The first byte at which `got` differs from `want`, both `len` long. */
static size_t first_difference(const char *got, const char *want, size_t len) {
    size_t i = 0;
    while (i < len && got[i] == want[i]) i++;
    /* Equal runs give `len` itself, which is why the caller takes only a result below `len` as a
       difference. */
    return i;
}

static int untouched(const char *bytes, size_t len) {
    size_t i;
    for (i = 0; i < len; i++)
        if ((unsigned char)bytes[i] != GUARD_BYTE) return 0;
    return 1;
}

/* One value: set, then read back every way the adapter's interface has. */
static int check_value(trelm_conf_t *conf, const char *value, char *why, size_t why_size,
                       const char *(*also)(const void *, const char *, const char *)) {
    const char *name = QSP_ADAPTER_CHECK_PROPERTY;
    size_t len = strlen(value), at;
    char errstr[512] = "";
    char *buf;
    long got;
    int ok = 1;
    const char *wrong;
    if (trelm_conf_set(conf, name, value, errstr, sizeof(errstr)) != TRELM_CONF_OK)
        return said(why, why_size, "trelm_conf_set(\"%s\") refused a value of %zu bytes: %s", name,
                    len, errstr);
    /* With no buffer and size 0 the call only asks for the length, which leaves out the
       terminator. Nothing is allocated yet, so the failures up to here can return directly. */
    got = qsp_host_conf_get(conf, name, NULL, 0);
    if (got != (long)len)
        return said(why, why_size,
                    "qsp_host_conf_get(\"%s\", NULL, 0) gave the length %ld for a value of %zu "
                    "bytes",
                    name, got, len);
    /* Room for the text, its terminator and the guard: 17 bytes for the empty value. */
    if (!(buf = malloc(len + 1 + GUARD))) return said(why, why_size, "out of memory");
    memset(buf, GUARD_BYTE, len + 1 + GUARD);
    got = qsp_host_conf_get(conf, name, buf, len + 1);
    if (got != (long)len) {
        ok = said(why, why_size,
                  "qsp_host_conf_get(\"%s\") into %zu bytes gave the length %ld for a value of %zu "
                  "bytes",
                  name, len + 1, got, len);
    } else if ((at = first_difference(buf, value, len)) < len) {
        /* The position is counted from 1. In the value holding every byte it equals the byte
           expected there: index 127 is byte 128, 0x80. The casts keep such bytes from being
           printed sign-extended. */
        ok = said(why, why_size,
                  "qsp_host_conf_get(\"%s\") read byte %zu of a value of %zu bytes as 0x%02x, "
                  "where it is 0x%02x",
                  name, at + 1, len, (unsigned char)buf[at], (unsigned char)value[at]);
    } else if (buf[len] != '\0') {
        ok = said(why, why_size,
                  "qsp_host_conf_get(\"%s\") did not end a value of %zu bytes with a zero byte",
                  name, len);
    } else if (!untouched(buf + len + 1, GUARD)) {
        ok = said(why, why_size, "qsp_host_conf_get(\"%s\") wrote past the %zu bytes it was given",
                  name, len + 1);
    }
    /* An empty value is left out, since one byte less than its terminator needs would be no buffer
       at all. */
    if (ok && len > 0) {
        /* One byte short of the room it needs: the length, and nothing
         * written past what it was given. */
        memset(buf, GUARD_BYTE, len + 1 + GUARD);
        /* For the 22-byte text the size given is 22, so the terminator's place at index 22 is
           already out of bounds. The guard checked is therefore one byte longer, indexes 22 to 38.
           The cut text itself is not compared. */
        got = qsp_host_conf_get(conf, name, buf, len);
        if (got != (long)len)
            ok = said(why, why_size,
                      "qsp_host_conf_get(\"%s\") into %zu bytes gave the length %ld for a value of "
                      "%zu bytes",
                      name, len, got, len);
        else if (!untouched(buf + len, GUARD + 1))
            ok = said(why, why_size,
                      "qsp_host_conf_get(\"%s\") wrote past the %zu bytes it was given", name, len);
    }
    free(buf);
    /* Runs only when the adapter's own reads passed, so it cannot replace an earlier reason. Its
       answer goes through "%s", so a percent sign in it is not taken as a format. */
    if (ok && also && (wrong = also(conf, name, value))) ok = said(why, why_size, "%s", wrong);
    return ok;
}

/* The client events: a message sent to partition 0, acknowledged, consumed
 * at its offset, and a commit. */
static int check_message(char *why, size_t why_size, int release) {
    char errstr[512] = "";
    /* Each pointer is set to null once a client has been created from it, because the client then
       owns the configuration. A failed creation leaves the pointer set, for the cleanup at the
       end. */
    trelm_conf_t *pconf = qsp_host_conf_new(), *cconf = qsp_host_conf_new();
    trelm_t *producer = NULL, *consumer = NULL;
    struct qsp_event event = {TRELM_RESP_ERR_NO_ERROR, 0, 0};
    int ok = 1;
    /* Each branch below is reached only when the steps before it succeeded, and one event carries
       the results from call to call. */
    if (!pconf || !cconf) {
        ok = said(why, why_size, "qsp_host_conf_new gave no configuration");
    } else if (!(producer = qsp_host_client_new(pconf, QSP_PRODUCER, errstr, sizeof(errstr)))) {
        ok = said(why, why_size, "qsp_host_client_new made no producer: %s", errstr);
    } else if (pconf = NULL,
               !(consumer = qsp_host_client_new(cconf, QSP_CONSUMER, errstr, sizeof(errstr)))) {
        ok = said(why, why_size, "qsp_host_client_new made no consumer: %s", errstr);
    } else if (cconf = NULL, qsp_host_send(producer, &event) != 0) {
        ok = said(why, why_size, "qsp_host_send did not send to partition 0");
    } else if (qsp_host_acknowledge(producer, &event) != 0 || event.err != 0 ||
               event.partition != 0) {
        ok = said(why, why_size,
                  "qsp_host_acknowledge of the message sent to partition 0 gave err %d, partition "
                  "%d",
                  (int)event.err, (int)event.partition);
    } else if ((event.partition = 0, event.offset = 0, qsp_host_consume(consumer, &event) != 0) ||
               event.partition != 0 || event.offset != 0) {
        /* The condition resets partition and offset before consuming: the offset left by the
           acknowledgement was not checked and need not be 0. */
        ok = said(why, why_size,
                  "qsp_host_consume did not consume the message sent to partition 0 at offset 0 "
                  "(partition %d @ %lld)",
                  (int)event.partition, (long long)event.offset);
    } else if ((event.err = 0, qsp_host_commit(consumer, &event) != 0) || event.err != 0) {
        /* `err` is cleared before the commit, since the consume step does not look at what it left
           there. */
        ok =
            said(why, why_size, "qsp_host_commit of what was consumed gave err %d", (int)event.err);
    }
    if (producer && release) qsp_host_client_destroy(producer);
    if (consumer && release) qsp_host_client_destroy(consumer);
    /* Still set only when no client took the configuration over, so nothing is destroyed twice. */
    if (pconf) trelm_conf_destroy(pconf);
    if (cconf) trelm_conf_destroy(cconf);
    return ok;
}

int qsp_adapter_check(char *why, size_t why_size,
                      const char *(*also)(const void *, const char *, const char *), int release) {
    char every_byte[256];
    const char *values[3];
    trelm_conf_t *conf;
    size_t i;
    int ok = 1;
    /* Index 0 holds 1 and index 254 holds 255. Zero is left out because it would end the text
       early. */
    for (i = 0; i < 255; i++) every_byte[i] = (char)(i + 1);
    every_byte[255] = '\0';
    values[0] = "quillstone_conformance";
    /* Set after a longer text on the same configuration, so a host that kept the old value would
       answer 22 instead of 0. */
    values[1] = "";
    values[2] = every_byte;
    if (!(conf = qsp_host_conf_new()))
        return said(why, why_size, "qsp_host_conf_new gave no configuration");
    /* Stops at the first value that fails, which keeps its reason in `why`. */
    for (i = 0; ok && i < sizeof(values) / sizeof(values[0]); i++)
        ok = check_value(conf, values[i], why, why_size, also);
    trelm_conf_destroy(conf);
    /* The message check makes its own configurations and is skipped when a value has already
       failed. */
    return ok && check_message(why, why_size, release);
}
