/*
 * A libtrelm that keeps the probe plugin's contract and promises nothing
 * more. It loads plugins named by path in "plugin.library.paths" with
 * immediate binding and calls their conf_init, runs interceptors in
 * registration order, and otherwise takes whatever it is told: it does not
 * undo a plugin load that failed, keeps a copy whose copy hooks failed, and
 * can refuse any registration or copy on demand, or take a registration and
 * answer an error all the same. A configuration used after it was
 * destroyed, or a null one given to trelm_conf_set, trelm_conf_get or
 * trelm_conf_destroy, stops the program with a line saying so. Its ways of
 * breaking the contract, refusals on demand among them, are the table of
 * faults.h, switched on by QSP_CONTRACT_HOST_FAULT when the library is
 * loaded or by trelm_faults(). Tests load the probe plugin into it to show
 * that the plugin needs nothing of a host beyond the contract.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "contract_host.h"
#include "faults.h"
#include "trelm_hook_kinds.h"

/* The calls a test can make fail: each hook's registration, from the
 * table of hook kinds, and the private copy. */
enum call {
#define CALL_ROW(kind, target, name) CALL_##name,
    TRELM_HOOK_KINDS(CALL_ROW)
#undef CALL_ROW
        HOOK_CNT,
    DUP_FILTER = HOOK_CNT,
    CALL_CNT
};

static const char *const call_names[CALL_CNT] = {
#define NAME_ROW(kind, target, name) #name,
    TRELM_HOOK_KINDS(NAME_ROW)
#undef NAME_ROW
        "trelm_conf_dup_filter"};

typedef void(any_fn)(void);

struct hook {
    any_fn *fn;
    void *opaque;
};

struct chain {
    struct hook *items;
    size_t cnt;
};

struct property {
    char *name;
    char *value;
};

struct plugin {
    void *handle;
    char *path;
    void *opaque;
};

struct trelm_conf_s {
    int destroyed;       /* kept until trelm_host_reset(): see trelm_conf_destroy() */
    int seen;            /* in the table of configurations made */
    int filtered;        /* made by a filtered copy */
    void *source_record; /* a plain copy's: its source's first on_new record */
    struct property *props;
    size_t prop_cnt;
    struct plugin *plugins;
    size_t plugin_cnt;
    struct chain chains[HOOK_CNT]; /* those of its hook kinds */
};

struct trelm_s {
    trelm_conf_t *conf;
    trelm_t *spare;                /* the one new_wrong_client gives the on_new hooks */
    void *source_record;           /* its configuration's, under copy_client_gets_original_record */
    struct chain chains[HOOK_CNT]; /* those of its hook kinds */
};

/* What tests ask about: fixed tables, so that looking costs no memory. */
#define SEEN_MAX 512
static struct trelm_registration registrations[SEEN_MAX];
static size_t registration_cnt;
static const trelm_conf_t *made[SEEN_MAX];
static size_t made_cnt;
static size_t live_cnt;

/* Configurations live in slots of their own while there are free ones, so
 * that keeping a destroyed one until trelm_host_reset() holds no memory of
 * the allocator's: a program that makes and destroys configurations over
 * and over sees the memory in use stay as it was. */
static struct trelm_conf_s conf_slots[SEEN_MAX];
static enum { SLOT_FREE, SLOT_LIVE, SLOT_KEPT } slot_state[SEEN_MAX];

static int in_slot(const trelm_conf_t *conf) {
    return conf >= conf_slots && conf < conf_slots + SEEN_MAX;
}

static struct trelm_filter filters[SEEN_MAX];
static size_t filter_cnt_seen;

static struct {
    int nth;
    int taken; /* the registration is made all the same */
    trelm_resp_err_t err;
} refusals[CALL_CNT];

/* The faults: the rows of the table, then a drop_<hook> for each kind. */
enum fault {
#define FAULT_ROW(name, does, breaks) FAULT_##name,
    CONTRACT_HOST_FAULTS(FAULT_ROW)
#undef FAULT_ROW
        FAULT_DROP,
    FAULT_CNT = FAULT_DROP + HOOK_CNT
};

static const char *const fault_names[FAULT_DROP] = {
#define FAULT_NAME(name, does, breaks) #name,
    CONTRACT_HOST_FAULTS(FAULT_NAME)
#undef FAULT_NAME
};

static int faults_on[FAULT_CNT];

static int fault(enum fault f) { return faults_on[f]; }

static int dropped(enum call call) { return call < HOOK_CNT && fault(FAULT_DROP + call); }

static enum call call_named(const char *name, size_t len) {
    int i;
    for (i = 0; i < CALL_CNT; i++)
        if (strlen(call_names[i]) == len && !strncmp(call_names[i], name, len)) return i;
    return CALL_CNT;
}

/* A fault that no row names is the caller's mistake, said at once. */
static void unknown_fault(const char *fault, size_t len) {
    fprintf(stderr, "contract host: no fault \"%.*s\" (tests/contract_host/faults.h)\n", (int)len,
            fault);
    abort();
}

/* Switches on one fault: "name", "drop_<hook>", or "refuse:<call>@<nth>"
 * and "take_and_answer:<call>@<nth>". */
static void switch_on(const char *fault, size_t len) {
    const char *colon = memchr(fault, ':', len);
    size_t name_len = colon ? (size_t)(colon - fault) : len;
    int f;
    for (f = 0; f < FAULT_CNT; f++) {
        const char *name = f < FAULT_DROP ? fault_names[f] : NULL;
        char drop[64];
        if (!name) {
            snprintf(drop, sizeof(drop), "drop_%s", call_names[f - FAULT_DROP]);
            name = drop;
        }
        if (strlen(name) == name_len && !strncmp(name, fault, name_len)) break;
    }
    if (f == FAULT_CNT) unknown_fault(fault, len);
    if (f == FAULT_refuse || f == FAULT_take_and_answer) {
        const char *at = colon ? memchr(colon, '@', len - name_len) : NULL;
        enum call call = at ? call_named(colon + 1, (size_t)(at - colon - 1)) : CALL_CNT;
        char *end = NULL;
        long nth = call == CALL_CNT ? 0 : strtol(at + 1, &end, 10);
        if (nth <= 0 || nth > 1000000 || end != fault + len) unknown_fault(fault, len);
        refusals[call].nth = (int)nth;
        refusals[call].taken = f == FAULT_take_and_answer;
        refusals[call].err = TRELM_RESP_ERR_REFUSED;
    } else if (colon) {
        unknown_fault(fault, len);
    }
    faults_on[f] = 1;
}

void trelm_faults(const char *names) {
    memset(faults_on, 0, sizeof(faults_on));
    memset(refusals, 0, sizeof(refusals));
    while (names && *names) {
        size_t len = strcspn(names, ",");
        if (len) switch_on(names, len);
        names += len + (names[len] == ',');
    }
}

/* Read once, when the library is loaded, not on every set and event. */
__attribute__((constructor)) static void read_faults(void) {
    trelm_faults(getenv("QSP_CONTRACT_HOST_FAULT"));
}

static int refused(enum call call) { return refusals[call].nth > 0 && --refusals[call].nth == 0; }

static void errstr_put(char *errstr, size_t errstr_size, const char *text) {
    if (errstr && errstr_size > 0) snprintf(errstr, errstr_size, "%s", text);
}

static trelm_resp_err_t add(struct chain *chain, enum call call, const void *target,
                            const char *name, any_fn *fn, void *opaque) {
    trelm_resp_err_t err = TRELM_RESP_ERR_NO_ERROR;
    int refuse;
    if (!target || !name || !fn) {
        err = TRELM_RESP_ERR_BAD_ARGUMENT;
    } else if ((refuse = refused(call)) && !refusals[call].taken) {
        err = refusals[call].err;
    } else if (dropped(call)) {
        err = TRELM_RESP_ERR_NO_ERROR;
    } else {
        struct hook *items = realloc(chain->items, (chain->cnt + 1) * sizeof(*items));
        if (!items) {
            err = TRELM_RESP_ERR_NO_MEMORY;
        } else {
            chain->items = items;
            items[chain->cnt].fn = fn;
            items[chain->cnt].opaque = opaque;
            chain->cnt++;
            if (refuse) err = refusals[call].err;
        }
    }
    if (registration_cnt < SEEN_MAX) {
        struct trelm_registration *r = &registrations[registration_cnt++];
        r->hook = call_names[call];
        r->target = target;
        snprintf(r->name, sizeof(r->name), "%s", name ? name : "(null)");
        r->opaque = opaque;
        r->result = err;
    }
    return err;
}

static void chain_free(struct chain *chain) {
    free(chain->items);
    chain->items = NULL;
    chain->cnt = 0;
}

/* Configurations */

trelm_conf_t *trelm_conf_new(void) {
    trelm_conf_t *conf = NULL;
    size_t i;
    for (i = 0; i < SEEN_MAX && !conf; i++)
        if (slot_state[i] == SLOT_FREE) {
            slot_state[i] = SLOT_LIVE;
            conf = &conf_slots[i];
            memset(conf, 0, sizeof(*conf));
        }
    if (!conf && !(conf = calloc(1, sizeof(*conf)))) return NULL;
    live_cnt++;
    if (made_cnt < SEEN_MAX) {
        made[made_cnt++] = conf;
        conf->seen = 1;
    }
    return conf;
}

/* A configuration used after it was destroyed is the caller's fault, said
 * at once. */
static const trelm_conf_t *alive(const trelm_conf_t *conf) {
    if (conf && conf->destroyed) {
        fprintf(stderr, "contract host: configuration %p used after it was destroyed\n",
                (const void *)conf);
        abort();
    }
    return conf;
}

/* So is no configuration at all where one is set, read or destroyed: the
 * contract gives these calls a configuration, never a null. */
static const trelm_conf_t *given(const trelm_conf_t *conf, const char *call) {
    if (!conf) {
        fprintf(stderr, "contract host: %s given a null configuration\n", call);
        abort();
    }
    return alive(conf);
}

static struct property *find(const trelm_conf_t *conf, const char *name) {
    size_t i;
    for (i = 0; i < conf->prop_cnt; i++)
        if (!strcmp(conf->props[i].name, name)) return &conf->props[i];
    return NULL;
}

static int store(trelm_conf_t *conf, const char *name, const char *value) {
    struct property *prop = find(conf, name);
    char *copy = NULL;
    if (value && !(copy = strdup(value))) return 0;
    if (prop) {
        free(prop->value);
        prop->value = copy;
        return 1;
    }
    if (!copy) return 1;
    prop = realloc(conf->props, (conf->prop_cnt + 1) * sizeof(*prop));
    if (prop) {
        conf->props = prop;
        prop += conf->prop_cnt;
        if ((prop->name = strdup(name))) {
            prop->value = copy;
            conf->prop_cnt++;
            return 1;
        }
    }
    free(copy);
    return 0;
}

static int add_plugin(trelm_conf_t *conf, void *handle, const char *path, void *opaque) {
    struct plugin *plugins = realloc(conf->plugins, (conf->plugin_cnt + 1) * sizeof(*plugins));
    char *copy = strdup(path);
    if (!plugins || !copy) {
        if (plugins) conf->plugins = plugins;
        free(copy);
        return 0;
    }
    conf->plugins = plugins;
    plugins[conf->plugin_cnt].handle = handle;
    plugins[conf->plugin_cnt].path = copy;
    plugins[conf->plugin_cnt].opaque = opaque;
    conf->plugin_cnt++;
    return 1;
}

/* Loads one plugin by path into conf. The library stays with the
 * configuration whatever its conf_init answers: the hooks it may have
 * registered before failing point into it. */
static trelm_conf_res_t load(trelm_conf_t *conf, const char *path, char *errstr,
                             size_t errstr_size) {
    trelm_resp_err_t (*conf_init)(trelm_conf_t *, void **, char *, size_t);
    void *opaque = NULL;
    void *sym;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        errstr_put(errstr, errstr_size, dlerror());
        return TRELM_CONF_INVALID;
    }
    sym = dlsym(handle, "conf_init");
    if (!sym) {
        errstr_put(errstr, errstr_size, "no conf_init");
        dlclose(handle);
        return TRELM_CONF_INVALID;
    }
    memcpy(&conf_init, &sym, sizeof(sym));
    if (!fault(FAULT_no_conf_init) &&
        conf_init(conf, &opaque, errstr, errstr_size) != TRELM_RESP_ERR_NO_ERROR) {
        if (!add_plugin(conf, handle, path, opaque)) dlclose(handle);
        return TRELM_CONF_INVALID;
    }
    if (!add_plugin(conf, handle, path, opaque)) {
        errstr_put(errstr, errstr_size, "out of memory");
        return TRELM_CONF_INVALID; /* the library stays open: its hooks are registered */
    }
    return TRELM_CONF_OK;
}

/* The value of `name` put back as it was before a set that stored it
 * first: `old` is a copy of it, or null for none. */
static void put_back(trelm_conf_t *conf, const char *name, char *old, int had) {
    struct property *prop = find(conf, name);
    if (prop && had) {
        free(prop->value);
        prop->value = old;
        return;
    }
    if (prop) {
        free(prop->value);
        prop->value = NULL;
    }
    free(old);
}

trelm_conf_res_t trelm_conf_set(trelm_conf_t *conf, const char *name, const char *value,
                                char *errstr, size_t errstr_size) {
    struct chain *chain;
    struct property *prop;
    size_t i;
    int applied_first = 0, had = 0;
    char *old = NULL;
    if (!given(conf, "trelm_conf_set") || !name) return TRELM_CONF_INVALID;
    if (conf->filtered && fault(FAULT_private_sets_dropped)) return TRELM_CONF_OK;
    prop = find(conf, name);
    chain = &conf->chains[CALL_on_conf_set];
    if (prop && prop->value && fault(FAULT_set_again_skips_interceptors)) chain = NULL;
    if (chain && chain->cnt && fault(FAULT_own_names_stored_first) &&
        !strncmp(name, "quillstone_probe.config", 23))
        store(conf, name, value);
    if (chain && chain->cnt && fault(FAULT_set_applied_first)) {
        had = prop != NULL;
        old = prop && prop->value ? strdup(prop->value) : NULL;
        applied_first = store(conf, name, value);
        if (!applied_first) {
            free(old);
            old = NULL;
        }
    }
    for (i = 0; chain && i < chain->cnt; i++) {
        trelm_interceptor_f_on_conf_set_t *fn =
            (trelm_interceptor_f_on_conf_set_t *)chain->items[i].fn;
        char cut[4];
        const char *handed = value;
        trelm_conf_res_t res;
        if (value && fault(FAULT_set_value_cut)) {
            snprintf(cut, sizeof(cut), "%s", value);
            handed = cut;
        }
        if (fault(FAULT_host_prints)) {
            printf("contract host: asking on_conf_set about \"%s\"\n", name);
            fprintf(stderr, "on_conf_set(conf %p, \"%s\", \"%s\"): %p\n", (void *)conf, name, "x",
                    (void *)conf);
        }
        res = fn(conf, name, handed, errstr,
                 errstr_size + (fault(FAULT_errstr_size_overstated) ? 64 : 0),
                 chain->items[i].opaque);
        if (res == TRELM_CONF_UNKNOWN) {
            if (fault(FAULT_unknown_stops_chain)) break;
            continue;
        }
        if (applied_first) put_back(conf, name, old, had);
        if (res == TRELM_CONF_INVALID && fault(FAULT_refused_value_stored))
            store(conf, name, value);
        return res;
    }
    if (applied_first) free(old);
    if (chain && chain->cnt && fault(FAULT_unknown_drops_value) &&
        strcmp(name, "plugin.library.paths") != 0)
        return TRELM_CONF_OK;
    if (!strcmp(name, "plugin.library.paths") && value) {
        trelm_conf_res_t res = load(conf, value, errstr, errstr_size);
        if (res != TRELM_CONF_OK) return res;
    }
    if (!store(conf, name, value)) {
        errstr_put(errstr, errstr_size, "out of memory");
        return TRELM_CONF_INVALID;
    }
    return TRELM_CONF_OK;
}

const char *trelm_conf_get(const trelm_conf_t *conf, const char *name) {
    const struct property *prop;
    if (!given(conf, "trelm_conf_get") || !name) return NULL;
    prop = find(conf, name);
    return prop ? prop->value : NULL;
}

static int filtered(const char *name, size_t filter_cnt, const char **filter) {
    size_t i;
    if (filter_cnt && fault(FAULT_filter_leaves_out_more) && !strncmp(name, "session.", 8))
        return 1;
    if (filter_cnt && fault(FAULT_filter_keeps_plugin_list) &&
        !strcmp(name, "plugin.library.paths"))
        return 0;
    if (fault(FAULT_filter_ignored)) return 0;
    for (i = 0; i < filter_cnt; i++)
        if (filter[i] && !strncmp(name, filter[i], strlen(filter[i]))) return 1;
    return 0;
}

static trelm_conf_t *dup_filter(const trelm_conf_t *conf, size_t filter_cnt, const char **filter) {
    /* The fault doubles a plain copy's hooks, not those of a filtered one. */
    size_t dup_hook_runs = !filter_cnt && fault(FAULT_dup_twice) ? 2 : 1;
    trelm_conf_t *copy;
    const struct chain *chain;
    size_t i;
    if (!alive(conf) || (filter_cnt && !filter) || !(copy = trelm_conf_new())) return NULL;
    copy->filtered = filter_cnt > 0;
    if (!filter_cnt && conf->chains[CALL_on_new].cnt)
        copy->source_record = conf->chains[CALL_on_new].items[0].opaque;
    for (i = 0; i < conf->prop_cnt; i++)
        if (!filtered(conf->props[i].name, filter_cnt, filter))
            store(copy, conf->props[i].name, conf->props[i].value);
    /* The copy holds the plugins too, each library opened once more; a
     * filtered copy that kept the plugin list under the fault loads what
     * the list names instead, as a set of it does. A copy made while one
     * loads keeps the list unloaded: each load copies again, without end
     * otherwise. */
    if (filter_cnt && fault(FAULT_filter_keeps_plugin_list) && find(copy, "plugin.library.paths")) {
        static int loading;
        char errstr[512];
        if (!loading) {
            loading = 1;
            load(copy, find(copy, "plugin.library.paths")->value, errstr, sizeof(errstr));
            loading = 0;
        }
    } else {
        for (i = 0; i < conf->plugin_cnt; i++) {
            void *handle = dlopen(conf->plugins[i].path, RTLD_NOW | RTLD_LOCAL);
            if (handle && !add_plugin(copy, handle, conf->plugins[i].path, conf->plugins[i].opaque))
                dlclose(handle);
        }
    }
    chain = &conf->chains[CALL_on_conf_dup];
    for (i = 0; i < chain->cnt * dup_hook_runs; i++) {
        trelm_interceptor_f_on_conf_dup_t *fn =
            (trelm_interceptor_f_on_conf_dup_t *)chain->items[i % chain->cnt].fn;
        fn(copy, fault(FAULT_dup_wrong_old_conf) ? copy : conf,
           filter_cnt + (fault(FAULT_dup_wrong_filter_cnt) ? 1 : 0), filter,
           chain->items[i % chain->cnt].opaque);
    }
    /* As if the copy's plugins were loaded into it anew. */
    for (i = 0; !filter_cnt && fault(FAULT_copy_loads_plugin_again) && i < copy->plugin_cnt; i++) {
        trelm_resp_err_t (*conf_init)(trelm_conf_t *, void **, char *, size_t);
        void *sym = dlsym(copy->plugins[i].handle, "conf_init");
        void *opaque = NULL;
        char errstr[512];
        if (!sym) continue;
        memcpy(&conf_init, &sym, sizeof(sym));
        conf_init(copy, &opaque, errstr, sizeof(errstr));
    }
    return copy;
}

/* Keeps what a filter said: its count as given, and its first names. */
static void filter_seen(const trelm_conf_t *conf, size_t filter_cnt, const char **filter) {
    struct trelm_filter *seen;
    size_t i;
    if (filter_cnt_seen >= SEEN_MAX) return;
    seen = &filters[filter_cnt_seen++];
    seen->source = conf;
    seen->cnt = filter_cnt;
    for (i = 0; filter && i < filter_cnt && i < TRELM_FILTER_NAMES_MAX; i++)
        snprintf(seen->names[i], sizeof(seen->names[i]), "%s", filter[i] ? filter[i] : "(null)");
}

trelm_conf_t *trelm_conf_dup_filter(const trelm_conf_t *conf, size_t filter_cnt,
                                    const char **filter) {
    filter_seen(conf, filter_cnt, filter);
    if (refused(DUP_FILTER)) return NULL;
    return dup_filter(conf, filter_cnt, filter);
}

trelm_conf_t *trelm_conf_dup(const trelm_conf_t *conf) { return dup_filter(conf, 0, NULL); }

static void conf_destroy_hooks(trelm_conf_t *conf) {
    const struct chain *chain = &conf->chains[CALL_on_conf_destroy];
    size_t i;
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_conf_destroy_t *fn =
            (trelm_interceptor_f_on_conf_destroy_t *)chain->items[i].fn;
        fn(chain->items[i].opaque);
    }
}

/* Releases a configuration whose on_conf_destroy hooks have run. */
static void conf_release(trelm_conf_t *conf) {
    size_t i;
    for (i = 0; i < conf->prop_cnt; i++) {
        free(conf->props[i].name);
        free(conf->props[i].value);
    }
    free(conf->props);
    for (i = 0; i < HOOK_CNT; i++) chain_free(&conf->chains[i]);
    for (i = 0; i < conf->plugin_cnt; i++) {
        dlclose(conf->plugins[i].handle);
        free(conf->plugins[i].path);
    }
    free(conf->plugins);
    live_cnt--;
    /* The object itself waits for trelm_host_reset(): an address given out
     * again would make two configurations of one run look like one. */
    if (!conf->seen && !in_slot(conf)) {
        free(conf);
        return;
    }
    memset(conf, 0, sizeof(*conf));
    conf->destroyed = 1;
    conf->seen = 1;
    if (in_slot(conf)) slot_state[conf - conf_slots] = SLOT_KEPT;
}

void trelm_conf_destroy(trelm_conf_t *conf) {
    given(conf, "trelm_conf_destroy");
    conf_destroy_hooks(conf);
    if (fault(FAULT_conf_destroy_twice)) conf_destroy_hooks(conf);
    if (conf->filtered && fault(FAULT_filtered_copies_leak)) return;
    conf_release(conf);
}

/* The registrations, one per row of the table of hook kinds. */
#define ADD_conf(name)                                                                          \
    trelm_resp_err_t trelm_conf_interceptor_add_##name(trelm_conf_t *conf, const char *ic_name, \
                                                       trelm_interceptor_f_##name##_t *fn,      \
                                                       void *ic_opaque) {                       \
        return add(alive(conf) ? &conf->chains[CALL_##name] : NULL, CALL_##name, conf, ic_name, \
                   (any_fn *)fn, ic_opaque);                                                    \
    }
#define ADD_client(name)                                                                         \
    trelm_resp_err_t trelm_interceptor_add_##name(                                               \
        trelm_t *tl, const char *ic_name, trelm_interceptor_f_##name##_t *fn, void *ic_opaque) { \
        return add(tl ? &tl->chains[CALL_##name] : NULL, CALL_##name, tl, ic_name, (any_fn *)fn, \
                   ic_opaque);                                                                   \
    }
#define ADD_ROW(kind, target, name) ADD_##target(name)
TRELM_HOOK_KINDS(ADD_ROW)
#undef ADD_ROW

/* Clients */

static void client_free(trelm_t *tl) {
    size_t i;
    if (tl->spare) client_free(tl->spare);
    for (i = 0; i < HOOK_CNT; i++) chain_free(&tl->chains[i]);
    free(tl);
}

trelm_t *trelm_new(trelm_conf_t *conf, char *errstr, size_t errstr_size) {
    const struct chain *chain;
    trelm_t *tl;
    size_t i;
    if (!alive(conf) || !(tl = calloc(1, sizeof(*tl)))) return NULL;
    tl->conf = conf;
    if (fault(FAULT_copy_client_gets_original_record)) tl->source_record = conf->source_record;
    if (fault(FAULT_new_wrong_client) && !(tl->spare = calloc(1, sizeof(*tl)))) {
        client_free(tl);
        return NULL;
    }
    if (fault(FAULT_closes_stdout)) close(1);
    chain = &conf->chains[CALL_on_new];
    for (i = 0; i < chain->cnt * (fault(FAULT_new_twice) ? 2 : 1); i++) {
        const struct hook *hook = &chain->items[i % chain->cnt];
        trelm_interceptor_f_on_new_t *fn = (trelm_interceptor_f_on_new_t *)hook->fn;
        if (fn(tl->spare ? tl->spare : tl, conf, hook->opaque, errstr, errstr_size) !=
            TRELM_RESP_ERR_NO_ERROR) {
            client_free(tl);
            return NULL;
        }
    }
    chain = &tl->chains[CALL_on_destroy];
    for (i = 0; fault(FAULT_destroy_hooks_at_creation) && i < chain->cnt; i++)
        ((trelm_interceptor_f_on_destroy_t *)chain->items[i].fn)(tl, chain->items[i].opaque);
    return tl;
}

static void fire_message(trelm_t *tl, enum call call, trelm_message_t *msg) {
    const struct chain *chain = &tl->chains[call];
    trelm_message_t handed = *msg;
    size_t i;
    if (fault(FAULT_no_events)) return;
    if (call == CALL_on_acknowledgement && fault(FAULT_ack_values_zeroed)) {
        handed.err = TRELM_RESP_ERR_NO_ERROR;
        handed.partition = 0;
    }
    if (call == CALL_on_consume && fault(FAULT_offset_truncated))
        handed.offset = (int64_t)(int32_t)(uint32_t)(uint64_t)msg->offset;
    if (call == CALL_on_acknowledgement && fault(FAULT_ack_partition_through_float))
        handed.partition = (int32_t)(int64_t)(float)msg->partition;
    if (call == CALL_on_consume && fault(FAULT_consume_offset_through_double)) {
        /* Clamped where a double lies past the type's ends. */
        double d = (double)msg->offset;
        handed.offset = d >= 9223372036854775807.0 ? INT64_MAX : (int64_t)d;
    }
    if (fault(FAULT_host_prints)) printf("on_send: %p\n", (void *)tl);
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_send_t *fn = (trelm_interceptor_f_on_send_t *)chain->items[i].fn;
        void *opaque = chain->items[i].opaque;
        if (call == CALL_on_send && fault(FAULT_on_send_wrong_record)) opaque = &opaque;
        if (call == CALL_on_consume && tl->source_record) opaque = tl->source_record;
        fn(tl, &handed, opaque);
    }
    if (call == CALL_on_consume && fault(FAULT_commit_at_consume))
        trelm_fire_commit(tl, NULL, TRELM_RESP_ERR_NO_ERROR);
}

void trelm_fire_send(trelm_t *tl, trelm_message_t *msg) { fire_message(tl, CALL_on_send, msg); }
void trelm_fire_acknowledgement(trelm_t *tl, trelm_message_t *msg) {
    fire_message(tl, CALL_on_acknowledgement, msg);
}
void trelm_fire_consume(trelm_t *tl, trelm_message_t *msg) {
    fire_message(tl, CALL_on_consume, msg);
}

void trelm_fire_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets,
                       trelm_resp_err_t err) {
    const struct chain *chain = &tl->chains[CALL_on_commit];
    size_t i;
    if (fault(FAULT_no_events)) return;
    if (fault(FAULT_commit_err_dropped)) err = TRELM_RESP_ERR_NO_ERROR;
    for (i = 0; i < chain->cnt; i++) {
        trelm_interceptor_f_on_commit_t *fn = (trelm_interceptor_f_on_commit_t *)chain->items[i].fn;
        fn(tl, offsets, err, tl->source_record ? tl->source_record : chain->items[i].opaque);
    }
}

void trelm_destroy(trelm_t *tl) {
    const struct chain *chain;
    trelm_conf_t *conf;
    size_t i;
    int conf_first = fault(FAULT_client_destroy_after_conf);
    static int destroyed_cnt;
    int skip;
    if (!tl) return;
    if (fault(FAULT_destroy_hangs))
        for (;;) pause();
    conf = tl->conf;
    skip = fault(FAULT_first_destroy_skips_on_destroy) && !destroyed_cnt++;
    /* The fault runs the configuration's destroy hooks first; its plugins
     * stay loaded until its release below. */
    if (conf_first) conf_destroy_hooks(conf);
    chain = &tl->chains[CALL_on_destroy];
    for (i = 0; !skip && i < chain->cnt; i++) {
        trelm_interceptor_f_on_destroy_t *fn =
            (trelm_interceptor_f_on_destroy_t *)chain->items[i].fn;
        fn(tl, chain->items[i].opaque);
    }
    client_free(tl);
    if (conf_first)
        conf_release(conf);
    else
        trelm_conf_destroy(conf);
}

/* What tests ask */

size_t trelm_registration_cnt(void) { return registration_cnt; }

int trelm_registration_get(size_t idx, struct trelm_registration *registration) {
    if (idx >= registration_cnt) return 0;
    *registration = registrations[idx];
    return 1;
}

size_t trelm_filter_seen_cnt(void) { return filter_cnt_seen; }

int trelm_filter_seen_get(size_t idx, struct trelm_filter *filter) {
    if (idx >= filter_cnt_seen) return 0;
    *filter = filters[idx];
    return 1;
}

size_t trelm_conf_made_cnt(void) { return made_cnt; }
const trelm_conf_t *trelm_conf_made(size_t idx) { return idx < made_cnt ? made[idx] : NULL; }

void *trelm_conf_plugin_opaque(const trelm_conf_t *conf, size_t idx) {
    return conf && idx < conf->plugin_cnt ? conf->plugins[idx].opaque : NULL;
}

size_t trelm_conf_live_cnt(void) { return live_cnt; }

void trelm_host_reset(void) {
    size_t i;
    for (i = 0; i < made_cnt; i++)
        if (made[i]->destroyed && !in_slot(made[i])) free((void *)made[i]);
    for (i = 0; i < SEEN_MAX; i++)
        if (slot_state[i] == SLOT_KEPT) slot_state[i] = SLOT_FREE;
    /* Emptied, not just forgotten: a pointer left in a table would keep a
     * leaked object reachable, out of the memory checkers' sight. */
    memset(registrations, 0, sizeof(registrations));
    memset(made, 0, sizeof(made));
    memset(filters, 0, sizeof(filters));
    filter_cnt_seen = 0;
    registration_cnt = 0;
    made_cnt = 0;
}
