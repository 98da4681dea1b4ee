/*
 * libtrelm 2 (trelm.h beside this file): a host library that keeps the
 * plugin contract and is otherwise its own, for the tests that build the
 * project against someone else's libtrelm. Plain C, one configuration or
 * client per caller at a time, no locks: a configuration is a list of
 * properties, its plugins and a chain of hooks per kind; a client a chain
 * of hooks per kind and the configuration it borrows.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "trelm.h"

/* The hook kinds, in the order of the registrations below. */
enum hook_kind {
    ON_NEW,
    ON_CONF_SET,
    ON_CONF_DUP,
    ON_CONF_DESTROY,
    ON_SEND,
    ON_ACKNOWLEDGEMENT,
    ON_CONSUME,
    ON_COMMIT,
    ON_DESTROY,
    /* Sizes the chain arrays and bounds chains_free(), so it has to stay last. */
    HOOK_KIND_CNT
};

/* One type to store hooks of every kind. C lets a function pointer be cast to another function
   type and back, but a call must go through the original type, so each caller casts to its kind's
   type first. */
typedef void(any_hook)(void);

/* A hook and the pointer its plugin registered with it. The pointer is handed back on each call
   and is not released here. */
struct hook {
    any_hook *fn;
    void *opaque;
};

/* Hooks in the order registered, which is the order they run in. All zeros is a valid empty chain,
   so calloc() is enough to set one up. */
struct chain {
    struct hook *hooks;
    size_t cnt;
};

/* The properties this library knows: a text, or a whole number in a range. */
struct known_property {
    const char *key;
    /* 0 for a text, where `min` and `max` are not looked at; 1 for a number, where both bounds are
       included. */
    int number;
    long min, max;
};

/* The position of a property here is also its index in a configuration's `values`, so a new entry
   needs no other change to be stored, copied and freed. */
static const struct known_property known[] = {
    {"client.id", 0, 0, 0},
    {"session.timeout.ms", 1, 1, 3600000},
    {"socket.timeout.ms", 1, 10, 300000},
};
#define KNOWN_CNT (sizeof(known) / sizeof(known[0]))

/* An opened library and the configuration's own copy of its path, which trelm_conf_dup_filter()
   needs to open the library again for a copy. */
struct plugin {
    void *library;
    char *path;
};

/* Owns its values, plugin records and chains; trelm_conf_destroy() releases them. Zeroed memory is
   a complete empty configuration. */
struct trelm_configuration {
    char *values[KNOWN_CNT]; /* null: unset */
    struct plugin *plugins;
    size_t plugin_cnt;
    struct chain chains[HOOK_KIND_CNT];
};

/* Its chains are its own and start empty: an on_new hook fills them by registering on the client.
   The hooks' code lives in libraries that the configuration holds open, one reason why the
   configuration has to outlive the client. */
struct trelm_client {
    trelm_conf_t *conf;
    struct chain chains[HOOK_KIND_CNT];
};

/* Callers may pass no buffer or a size of 0, and then nothing is written. Otherwise snprintf()
   cuts a long text to fit and terminates it. */
static void say(char *errstr, size_t errstr_size, const char *what, const char *detail) {
    if (errstr && errstr_size) snprintf(errstr, errstr_size, "%s%s", what, detail);
}

/* Appends a hook. The name only has to be there: it is not stored, and two hooks with the same
   name both stay in the chain. */
static trelm_resp_err_t chain_add(struct chain *chain, const char *name, any_hook *fn,
                                  void *opaque) {
    struct hook *hooks;
    if (!name || !fn) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* The result goes to a local first: when realloc() fails the old array is still valid, and the
       chain keeps it unchanged. For an empty chain the null pointer makes this a plain allocation. */
    hooks = realloc(chain->hooks, (chain->cnt + 1) * sizeof(*hooks));
    if (!hooks) return TRELM_RESP_ERR_NO_MEMORY;
    hooks[chain->cnt].fn = fn;
    hooks[chain->cnt].opaque = opaque;
    chain->hooks = hooks;
    chain->cnt++;
    return TRELM_RESP_ERR_NO_ERROR;
}

/* Frees the arrays only; what the hooks' opaque pointers refer to is left to the plugins, which
   have their on_conf_destroy or on_destroy hooks for it. */
static void chains_free(struct chain *chains) {
    int kind;
    for (kind = 0; kind < HOOK_KIND_CNT; kind++) free(chains[kind].hooks);
}

/* Looks `key` up by its exact, case-sensitive name. `idx` is written only when it is found; a null
   key is not found. */
static const struct known_property *property(const char *key, size_t *idx) {
    size_t i;
    for (i = 0; key && i < KNOWN_CNT; i++)
        if (!strcmp(known[i].key, key)) {
            *idx = i;
            return &known[i];
        }
    return NULL;
}

/* Configurations */

trelm_conf_t *trelm_conf_new(void) { return calloc(1, sizeof(trelm_conf_t)); }

/* Whether `value` is one `prop` takes; null unsets it. */
static int acceptable(const struct known_property *prop, const char *value) {
    char *end;
    long number;
    if (!value || !prop->number) return 1;
    /* strtol() reports overflow only through errno and does not reset it on success, so an older
       error has to be cleared first. */
    errno = 0;
    number = strtol(value, &end, 10);
    /* `end != value` turns down a text without digits, and `!*end` one with something after them.
       For "socket.timeout.ms", "10" passes, "9" is below the minimum, and "10x" stops at the x. */
    return end != value && !*end && !errno && number >= prop->min && number <= prop->max;
}

/* Checks and stores a value without asking the hooks; trelm_conf_set() comes here once they have
   all passed on the setting. */
static trelm_conf_res_t apply(trelm_conf_t *conf, const char *key, const char *value, char *errstr,
                              size_t errstr_size) {
    size_t idx = 0;
    const struct known_property *prop = property(key, &idx);
    char *copy = NULL;
    if (!prop) {
        say(errstr, errstr_size, "no such property: ", key);
        return TRELM_CONF_UNKNOWN;
    }
    if (!acceptable(prop, value)) {
        /* For "socket.timeout.ms" the message reads "socket.timeout.ms takes a whole number from
           10 to 300000". */
        char range[64];
        snprintf(range, sizeof(range), " takes a whole number from %ld to %ld", prop->min,
                 prop->max);
        say(errstr, errstr_size, key, range);
        return TRELM_CONF_INVALID;
    }
    /* Copied before the old value is freed, so that running out of memory leaves the property as
       it was. A null value leaves `copy` null, which unsets the property. */
    if (value && !(copy = strdup(value))) {
        say(errstr, errstr_size, "out of memory", "");
        return TRELM_CONF_INVALID;
    }
    free(conf->values[idx]);
    conf->values[idx] = copy;
    return TRELM_CONF_OK;
}

trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *key, const char *value,
                                char *errstr, size_t errstr_size) {
    const struct chain *chain;
    size_t i;
    if (!conf || !key) {
        say(errstr, errstr_size, "no configuration or no key", "");
        return TRELM_CONF_INVALID;
    }
    chain = &conf->chains[ON_CONF_SET];
    /* The count and the array are read again on each turn, because a hook that registers another
       one may move the array. */
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_conf_set_t *hook =
            (trelm_interceptor_f_on_conf_set_t *)chain->hooks[i].fn;
        trelm_conf_res_t res = hook(conf, key, value, errstr, errstr_size, chain->hooks[i].opaque);
        /* TRELM_CONF_UNKNOWN means "not mine" and passes the setting on. With any other answer,
           success included, the hook has dealt with it: later hooks are not asked and nothing is
           stored here. */
        if (res != TRELM_CONF_UNKNOWN) return res;
    }
    return apply(conf, key, value, errstr, errstr_size);
}

trelm_resp_err_t trelm_conf_value(const trelm_conf_t *conf, const char *key, char **value) {
    size_t idx = 0;
    if (!conf || !value) return TRELM_RESP_ERR_BAD_ARGUMENT;
    *value = NULL;
    if (!property(key, &idx)) return TRELM_RESP_ERR_UNKNOWN_PROPERTY;
    /* An unset property is no error: the answer is success with `*value` still null, which is how
       a caller tells it from an unknown one. */
    if (conf->values[idx] && !(*value = strdup(conf->values[idx]))) return TRELM_RESP_ERR_NO_MEMORY;
    return TRELM_RESP_ERR_NO_ERROR;
}

void trelm_free(void *ptr) { free(ptr); }

/* Keeps the library of a plugin with `conf`, which closes it when it is
 * released, after its hooks have run. */
static int plugin_keep(trelm_conf_t *conf, void *library, const char *path) {
    struct plugin *plugins = realloc(conf->plugins, (conf->plugin_cnt + 1) * sizeof(*plugins));
    char *copy = strdup(path);
    /* realloc() may already have released the old array, so the new one is stored even if the path
       could not be copied. The count then stays the same and the spare slot is not read. */
    if (plugins) conf->plugins = plugins;
    if (!plugins || !copy) {
        free(copy);
        return 0;
    }
    plugins[conf->plugin_cnt].library = library;
    plugins[conf->plugin_cnt].path = copy;
    conf->plugin_cnt++;
    return 1;
}

trelm_resp_err_t trelm_conf_plugin_add(trelm_conf_t *conf, const char *path, char *errstr,
                                       size_t errstr_size) {
    trelm_plugin_f_conf_init_t *conf_init;
    void *plugin_opaque = NULL;
    void *library;
    void *entry;
    trelm_resp_err_t err;
    if (!conf || !path) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* RTLD_NOW makes a plugin with unresolved functions fail here and not at its first call;
       RTLD_LOCAL keeps its symbols from those loaded later, so several plugins can each have a
       conf_init. */
    if (!(library = dlopen(path, RTLD_NOW | RTLD_LOCAL))) {
        say(errstr, errstr_size, dlerror(), "");
        return TRELM_RESP_ERR_PLUGIN;
    }
    if (!(entry = dlsym(library, "conf_init"))) {
        say(errstr, errstr_size, "no conf_init in ", path);
        dlclose(library);
        return TRELM_RESP_ERR_PLUGIN;
    }
    /* ISO C has no conversion from an object pointer to a function pointer, so the bytes of
       dlsym()'s result are copied instead. */
    memcpy(&conf_init, &entry, sizeof(entry));
    err = conf_init(conf, &plugin_opaque, errstr, errstr_size);
    /* Kept whatever it answered: hooks it registered before failing point
     * into it. */
    if (!plugin_keep(conf, library, path)) {
        say(errstr, errstr_size, "out of memory", "");
        return TRELM_RESP_ERR_NO_MEMORY;
    }
    /* A plugin may answer with any code of its own; callers see each failure as
       TRELM_RESP_ERR_PLUGIN, with the plugin's reason in `errstr` if it gave one. */
    return err == TRELM_RESP_ERR_NO_ERROR ? err : TRELM_RESP_ERR_PLUGIN;
}

/* Whether a name begins with one of the prefixes: "session." leaves out "session.timeout.ms" but
   neither of the others. Null entries are skipped, and an empty prefix matches every name. */
static int filtered(const char *key, size_t prefix_cnt, const char **prefixes) {
    size_t i;
    for (i = 0; i < prefix_cnt; i++)
        if (prefixes[i] && !strncmp(key, prefixes[i], strlen(prefixes[i]))) return 1;
    return 0;
}

trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t prefix_cnt,
                                    const char **prefixes) {
    const struct chain *chain;
    trelm_conf_t *copy;
    size_t i;
    if (!conf || (prefix_cnt && !prefixes) || !(copy = trelm_conf_new())) return NULL;
    for (i = 0; i < KNOWN_CNT; i++)
        if (conf->values[i] && !filtered(known[i].key, prefix_cnt, prefixes) &&
            !(copy->values[i] = strdup(conf->values[i]))) {
            /* No hook has been registered on the copy yet, so this only releases the values copied
               so far. */
            trelm_conf_destroy(copy);
            return NULL;
        }
    /* The copy holds the plugins too, each opened once more. */
    for (i = 0; i < conf->plugin_cnt; i++) {
        /* dlopen() counts its openings, so the copy and the original can be destroyed in either
           order without unloading code the other still uses. conf_init is not called again. */
        void *library = dlopen(conf->plugins[i].path, RTLD_NOW | RTLD_LOCAL);
        if (library && !plugin_keep(copy, library, conf->plugins[i].path)) dlclose(library);
    }
    /* The chains are not copied: the copy starts without hooks, and a plugin that wants to follow
       it registers on it from its on_conf_dup hook. That is why these run last, with values and
       plugins in place. */
    chain = &conf->chains[ON_CONF_DUP];
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_conf_dup_t *hook =
            (trelm_interceptor_f_on_conf_dup_t *)chain->hooks[i].fn;
        hook(copy, conf, prefix_cnt, prefixes, chain->hooks[i].opaque);
    }
    return copy;
}

void trelm_conf_destroy(trelm_conf_t *conf) {
    const struct chain *chain;
    size_t i;
    if (!conf) return;
    chain = &conf->chains[ON_CONF_DESTROY];
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_conf_destroy_t *hook =
            (trelm_interceptor_f_on_conf_destroy_t *)chain->hooks[i].fn;
        hook(chain->hooks[i].opaque);
    }
    for (i = 0; i < KNOWN_CNT; i++) free(conf->values[i]);
    chains_free(conf->chains);
    /* Closing comes after the hooks have run, since dlclose() may unmap their code. */
    for (i = 0; i < conf->plugin_cnt; i++) {
        dlclose(conf->plugins[i].library);
        free(conf->plugins[i].path);
    }
    free(conf->plugins);
    free(conf);
}

trelm_resp_err_t trelm_conf_interceptor_add_on_new(trelm_conf_t *conf, const char *name,
                                                   trelm_interceptor_f_on_new_t *hook,
                                                   void *opaque) {
    if (!conf) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* The cast only suits storage; trelm_client_new() casts back to the on_new type before it
       calls the hook. */
    return chain_add(&conf->chains[ON_NEW], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_conf_interceptor_add_on_conf_set(trelm_conf_t *conf, const char *name,
                                                        trelm_interceptor_f_on_conf_set_t *hook,
                                                        void *opaque) {
    if (!conf) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* The chain's index has to match the hook's type: the cast hides a mismatch from the compiler,
       and the hook would be called with the wrong arguments. */
    return chain_add(&conf->chains[ON_CONF_SET], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_conf_interceptor_add_on_conf_dup(trelm_conf_t *conf, const char *name,
                                                        trelm_interceptor_f_on_conf_dup_t *hook,
                                                        void *opaque) {
    if (!conf) return TRELM_RESP_ERR_BAD_ARGUMENT;
    return chain_add(&conf->chains[ON_CONF_DUP], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_conf_interceptor_add_on_conf_destroy(
    trelm_conf_t *conf, const char *name, trelm_interceptor_f_on_conf_destroy_t *hook,
    void *opaque) {
    if (!conf) return TRELM_RESP_ERR_BAD_ARGUMENT;
    return chain_add(&conf->chains[ON_CONF_DESTROY], name, (any_hook *)hook, opaque);
}

/* Clients */

trelm_t *trelm_client_new(trelm_conf_t *conf, char *errstr, size_t errstr_size) {
    const struct chain *chain;
    trelm_t *client;
    size_t i;
    if (!conf) {
        say(errstr, errstr_size, "no configuration", "");
        return NULL;
    }
    if (!(client = calloc(1, sizeof(*client)))) {
        say(errstr, errstr_size, "out of memory", "");
        return NULL;
    }
    /* Set before the hooks run, as they are given the client. */
    client->conf = conf;
    chain = &conf->chains[ON_NEW];
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_new_t *hook = (trelm_interceptor_f_on_new_t *)chain->hooks[i].fn;
        if (hook(client, conf, chain->hooks[i].opaque, errstr, errstr_size) !=
            TRELM_RESP_ERR_NO_ERROR) {
            /* Earlier on_new hooks may have registered on_destroy hooks on this client, and these
               run now so that they can release what they set up. The configuration stays the
               caller's. */
            trelm_client_destroy(client);
            return NULL;
        }
    }
    return client;
}

void trelm_client_destroy(trelm_t *client) {
    const struct chain *chain;
    size_t i;
    if (!client) return;
    chain = &client->chains[ON_DESTROY];
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_destroy_t *hook =
            (trelm_interceptor_f_on_destroy_t *)chain->hooks[i].fn;
        hook(client, chain->hooks[i].opaque);
    }
    chains_free(client->chains);
    free(client);
}

trelm_resp_err_t trelm_client_message(trelm_t *client, enum trelm_event event,
                                      trelm_message_t *message) {
    /* Indexed by enum trelm_event, so the order has to be that of its constants. */
    static const enum hook_kind kinds[] = {ON_SEND, ON_ACKNOWLEDGEMENT, ON_CONSUME};
    const struct chain *chain;
    size_t i;
    /* The cast turns a negative event into a large number, so one comparison rejects values on
       both sides of the table. */
    if (!client || !message || (unsigned)event >= sizeof(kinds) / sizeof(kinds[0]))
        return TRELM_RESP_ERR_BAD_ARGUMENT;
    chain = &client->chains[kinds[event]];
    for (i = 0; i < chain->cnt; i++) {
        /* The three message hooks have the same type. */
        trelm_interceptor_f_on_send_t *hook = (trelm_interceptor_f_on_send_t *)chain->hooks[i].fn;
        /* Each hook gets the caller's own message, so a change one makes is seen by the next and
           by the caller. Their answers do not stop the chain. */
        hook(client, message, chain->hooks[i].opaque);
    }
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t trelm_client_commit(trelm_t *client, trelm_resp_err_t result) {
    const struct chain *chain;
    size_t i;
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    chain = &client->chains[ON_COMMIT];
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_commit_t *hook =
            (trelm_interceptor_f_on_commit_t *)chain->hooks[i].fn;
        /* This library tracks no offsets, so hooks get a null list and must not read from it. */
        hook(client, NULL, result, chain->hooks[i].opaque);
    }
    return TRELM_RESP_ERR_NO_ERROR;
}

trelm_resp_err_t trelm_interceptor_add_on_send(trelm_t *client, const char *name,
                                               trelm_interceptor_f_on_send_t *hook, void *opaque) {
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* Takes effect with the client's next message; usually called from an on_new hook, which is
       the first to see the client. */
    return chain_add(&client->chains[ON_SEND], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_interceptor_add_on_acknowledgement(
    trelm_t *client, const char *name, trelm_interceptor_f_on_acknowledgement_t *hook,
    void *opaque) {
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    return chain_add(&client->chains[ON_ACKNOWLEDGEMENT], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_interceptor_add_on_consume(trelm_t *client, const char *name,
                                                  trelm_interceptor_f_on_consume_t *hook,
                                                  void *opaque) {
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    return chain_add(&client->chains[ON_CONSUME], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_interceptor_add_on_commit(trelm_t *client, const char *name,
                                                 trelm_interceptor_f_on_commit_t *hook,
                                                 void *opaque) {
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    return chain_add(&client->chains[ON_COMMIT], name, (any_hook *)hook, opaque);
}

trelm_resp_err_t trelm_interceptor_add_on_destroy(trelm_t *client, const char *name,
                                                  trelm_interceptor_f_on_destroy_t *hook,
                                                  void *opaque) {
    if (!client) return TRELM_RESP_ERR_BAD_ARGUMENT;
    /* These run in the order registered, not in reverse, and also when a later on_new hook refuses
       the client. */
    return chain_add(&client->chains[ON_DESTROY], name, (any_hook *)hook, opaque);
}
