// Clients: creation through the configuration's on_new interceptors, and
// the producer and consumer operations whose events reach the client's
// interceptors.
#include "client.hpp"

#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conf.hpp"
#include "errstr.hpp"
#include "log.hpp"

namespace {

struct pending_message {
    trelm_topic_t *topic;
    int32_t partition;
    trelm::log_record record;
    void *msg_opaque;
};

struct assignment {
    std::string topic;
    int32_t partition;
    int64_t position;  // next offset to read, or a sentinel not yet resolved
};

// A consumed message and the storage its pointers refer to.
struct consumed_message {
    trelm_message_t msg{};
    trelm::log_record record;
};

}  // namespace

struct trelm_s {
    int type;  // a trelm_type_t value
    trelm_conf_t *conf;
    bool creating = true;
    trelm::hook_chains<trelm::hook_target::client> hooks;

    // Read once from the configuration, which cannot change under a client.
    long long max_bytes = 0;
    int num_partitions = 0;

    std::mutex lock;  // guards outq, assignments, users and doomed
    // Calls using it (trelm::client_use), on any thread; its creation is
    // one. A destroy while there are any marks it doomed, and the last of
    // them to end carries the destroy out. Whoever carries it out takes a
    // use that it never gives back, so that calls made from the client's
    // on_destroy interceptors do not carry it out again.
    int users = 1;
    bool doomed = false;
    // Messages queued and not yet reported, oldest first: a message leaves
    // only when its report has been served.
    std::list<pending_message> outq;
    // Polls take turns, so that reports keep their order. The thread that
    // holds it can take it again, from inside a report of its own, and
    // finds `polling` set: such a poll is refused instead of waiting for
    // itself.
    std::recursive_mutex poll_lock;
    bool polling = false;  // guarded by poll_lock
    std::vector<assignment> assignments;
    std::size_t next_assignment = 0;
};

namespace {

using trelm::guarded;

// Tells a client's interceptors of an event; they observe it, and their
// results are theirs to keep.
template <trelm_hook_t Kind, typename... Args>
void run(trelm_t *tl, Args... args) {
    tl->hooks.each<Kind>([&](auto *fn, void *opaque) { trelm::call_out(fn, args..., opaque); });
}

uint32_t fnv1a(const std::string &bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

int64_t resolve(trelm_t *tl, const assignment &a, trelm_topic_t *topic) {
    if (a.position >= 0) return a.position;
    int64_t end = trelm::log_end(topic, a.partition);
    if (a.position == TRELM_OFFSET_END) return end;
    if (a.position == TRELM_OFFSET_STORED) {
        const char *group = trelm::conf_value(*tl->conf, "group.id");
        int64_t committed = *group ? trelm::log_committed(group, a.topic.c_str(), a.partition)
                                   : TRELM_OFFSET_INVALID;
        if (committed >= 0) return committed;
        if (!std::strcmp(trelm::conf_value(*tl->conf, "auto.offset.reset"), "latest")) return end;
    }
    return 0;
}

// Whether a list can be read at all: its count and elements.
bool readable(const trelm_topic_partition_list_t *list) {
    return list->cnt >= 0 && (list->cnt == 0 || list->elems);
}

trelm_resp_err_t commit_list(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    const char *group = trelm::conf_value(*tl->conf, "group.id");
    if (!*group) return TRELM_RESP_ERR__UNKNOWN_GROUP;
    if (offsets->cnt == 0) return TRELM_RESP_ERR__NO_OFFSET;
    for (int i = 0; i < offsets->cnt; i++) {
        const trelm_topic_partition_t &e = offsets->elems[i];
        if (!e.topic || !*e.topic || e.partition < 0 || e.offset < 0)
            return TRELM_RESP_ERR__INVALID_ARG;
    }
    for (int i = 0; i < offsets->cnt; i++)
        trelm::log_commit(group, offsets->elems[i].topic, offsets->elems[i].partition,
                          offsets->elems[i].offset);
    return TRELM_RESP_ERR_NO_ERROR;
}

struct list_deleter {
    void operator()(trelm_topic_partition_list_t *list) const {
        trelm_topic_partition_list_destroy(list);
    }
};
using owned_list = std::unique_ptr<trelm_topic_partition_list_t, list_deleter>;

// The position of every assignment that has one, as a list of this
// commit's own. May throw std::bad_alloc.
owned_list positions(trelm_t *tl) {
    std::lock_guard<std::mutex> guard(tl->lock);
    owned_list list(trelm_topic_partition_list_new(static_cast<int>(tl->assignments.size())));
    if (!list) throw std::bad_alloc();
    for (const assignment &a : tl->assignments) {
        if (a.position < 0) continue;
        trelm_topic_partition_t *e =
            trelm_topic_partition_list_add(list.get(), a.topic.c_str(), a.partition);
        if (!e) throw std::bad_alloc();
        e->offset = a.position;
    }
    return list;
}

// Commits and tells the interceptors how that went. May throw
// std::bad_alloc.
trelm_resp_err_t commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    owned_list own;
    if (!offsets) offsets = (own = positions(tl)).get();
    trelm_resp_err_t err = commit_list(tl, offsets);
    run<TRELM_HOOK_ON_COMMIT>(tl, tl, offsets, err);
    return err;
}

// Writes a queued message to the log and tells the interceptors and the
// application how that went; false, having done neither, when memory ran
// out.
bool serve_report(trelm_t *tl, pending_message &p) {
    trelm_message_t msg{};
    msg.tlt = p.topic;
    msg.partition = p.partition;
    msg.payload = p.record.has_payload ? &p.record.payload[0] : nullptr;
    msg.len = p.record.payload.size();
    msg.key = p.record.has_key ? &p.record.key[0] : nullptr;
    msg.key_len = p.record.key.size();
    msg._private = p.msg_opaque;
    msg.offset = TRELM_OFFSET_INVALID;
    // The log keeps its own copy; this one stays for the report.
    auto appended =
        guarded([&] { return trelm::log_append(p.topic, p.partition, p.record, &msg.offset); });
    if (!appended) return false;
    msg.err = *appended;
    run<TRELM_HOOK_ON_ACKNOWLEDGEMENT>(tl, tl, &msg);
    if (tl->conf->dr_msg_cb) trelm::call_out(tl->conf->dr_msg_cb, tl, &msg, tl->conf->opaque);
    return true;
}

// A destroy, carried out by whoever holds the client's last use: runs the
// on_destroy interceptors, drops what is still queued, and destroys the
// configuration the client owns (one it is still being created from stays
// its caller's).
void release(trelm_t *tl) {
    if (tl->type == TRELM_CONSUMER &&
        !std::strcmp(trelm::conf_value(*tl->conf, "enable.auto.commit"), "true") &&
        *trelm::conf_value(*tl->conf, "group.id"))
        guarded([&] { return commit(tl, nullptr); });
    run<TRELM_HOOK_ON_DESTROY>(tl, tl);
    trelm_conf_t *conf = tl->conf;
    bool owned = !tl->creating;
    delete tl;
    if (owned) trelm_conf_destroy(conf);
}

bool is_doomed(trelm_t *tl) {
    std::lock_guard<std::mutex> guard(tl->lock);
    return tl->doomed;
}

}  // namespace

namespace trelm {

client_use::client_use(trelm_t *tl) : tl_(tl) {
    if (!tl_) return;
    std::lock_guard<std::mutex> guard(tl_->lock);
    tl_->users++;
}

client_use::~client_use() {
    if (!tl_) return;
    {
        std::lock_guard<std::mutex> guard(tl_->lock);
        if (--tl_->users > 0 || !tl_->doomed) return;
        tl_->users = 1;
    }
    release(tl_);
}

}  // namespace trelm

// The registrations on a client, one for each of its kinds.
#define TRELM_ADD_conf(kind, name)
#define TRELM_ADD_client(kind, name)                                                             \
    extern "C" trelm_resp_err_t trelm_interceptor_add_##name(                                    \
        trelm_t *tl, const char *ic_name, trelm_interceptor_f_##name##_t *fn, void *ic_opaque) { \
        if (!tl) return TRELM_RESP_ERR__INVALID_ARG;                                             \
        if (!tl->creating) return TRELM_RESP_ERR__STATE;                                         \
        return guarded([&] { return tl->hooks.add<kind>(ic_name, fn, ic_opaque); })              \
            .value_or(TRELM_RESP_ERR__NOMEM);                                                    \
    }
#define TRELM_ADD(kind, target, name) TRELM_ADD_##target(kind, name)
TRELM_HOOK_KINDS(TRELM_ADD)
#undef TRELM_ADD
#undef TRELM_ADD_conf
#undef TRELM_ADD_client

extern "C" size_t trelm_interceptor_cnt(const trelm_t *tl, trelm_hook_t hook) {
    return tl ? tl->hooks.cnt(hook) : 0;
}

extern "C" int trelm_interceptor_get(const trelm_t *tl, trelm_hook_t hook, size_t idx,
                                     const char **namep, void **opaquep) {
    return tl && tl->hooks.get(hook, idx, namep, opaquep);
}

extern "C" trelm_t *trelm_new(trelm_type_t type_value, trelm_conf_t *conf, char *errstr,
                              size_t errstr_size) {
    int type = type_value;
    trelm::errstr_clear(errstr, errstr_size);
    if (type != TRELM_PRODUCER && type != TRELM_CONSUMER) {
        trelm::errstr_set(errstr, errstr_size, "Invalid argument: unknown client type %d", type);
        return nullptr;
    }
    if (conf && conf->destroying) {
        trelm::errstr_set(errstr, errstr_size,
                          "Invalid argument: the configuration is being destroyed");
        return nullptr;
    }
    // A call still working on it would go on with a configuration the
    // client owns: two owners.
    if (conf && conf->in_use) {
        trelm::errstr_set(
            errstr, errstr_size,
            "Invalid argument: the configuration is being set, copied or made a client from");
        return nullptr;
    }
    bool own_conf = !conf;
    if (own_conf && !(conf = trelm_conf_new())) {
        trelm::errstr_set(errstr, errstr_size, "Out of memory creating a client");
        return nullptr;
    }
    std::unique_ptr<trelm_t> client;
    bool created = guarded([&] {
                       client = std::make_unique<trelm_t>();
                       client->type = type;
                       client->conf = conf;
                       client->max_bytes = trelm::conf_int(*conf, "message.max.bytes");
                       client->num_partitions =
                           static_cast<int>(trelm::conf_int(*conf, "num.partitions"));
                       return true;
                   }).value_or(false);
    if (!created) trelm::errstr_set(errstr, errstr_size, "Out of memory creating a client");
    // By index: an interceptor may add interceptors while it runs.
    const trelm::chain &creators = conf->hooks.of<TRELM_HOOK_ON_NEW>();
    conf->in_use++;
    for (std::size_t i = 0; created && i < creators.size(); i++) {
        auto *fn = creators[i].typed<TRELM_HOOK_ON_NEW>();
        trelm_resp_err_t err =
            trelm::call_out(fn, client.get(), conf, creators[i].opaque, errstr, errstr_size);
        if (err != TRELM_RESP_ERR_NO_ERROR) {
            if (errstr && errstr_size > 0 && !errstr[0])
                trelm::errstr_set(errstr, errstr_size, "Interceptor \"%s\" refused the client: %s",
                                  creators[i].name->c_str(), trelm_err2str(err));
            created = false;
        } else if (is_doomed(client.get())) {
            // Its destroy is carried out below, and it is not created.
            trelm::errstr_set(errstr, errstr_size,
                              "Interceptor \"%s\" destroyed the client being created",
                              creators[i].name->c_str());
            created = false;
        }
    }
    conf->in_use--;
    trelm::errstr_terminate(errstr, errstr_size);
    if (!created) {
        if (client && is_doomed(client.get()))
            release(client.release());
        else
            client.reset();
        if (own_conf) trelm_conf_destroy(conf);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(client->lock);
        client->creating = false;
        client->users--;
    }
    conf->client = client.get();
    return client.release();
}

extern "C" void trelm_destroy(trelm_t *tl) {
    if (!tl) return;
    {
        std::lock_guard<std::mutex> guard(tl->lock);
        if (tl->doomed) return;  // destroyed already: carried out, or to be
        tl->doomed = true;
        if (tl->users > 0) return;  // the last call using it carries it out
        tl->users = 1;
    }
    release(tl);
}

extern "C" const trelm_conf_t *trelm_conf(const trelm_t *tl) { return tl ? tl->conf : nullptr; }

extern "C" trelm_resp_err_t trelm_produce(trelm_t *tl, const char *topic, int32_t partition,
                                          const void *payload, size_t len, const void *key,
                                          size_t key_len, void *msg_opaque) {
    if (!tl || !topic || !*topic || (!payload && len) || (!key && key_len) ||
        partition < TRELM_PARTITION_UA)
        return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_PRODUCER) return TRELM_RESP_ERR__UNSUPPORTED;
    // Compared unsigned: no length passes as a small one.
    if (len > static_cast<unsigned long long>(tl->max_bytes)) return TRELM_RESP_ERR__MSG_TOO_LARGE;
    trelm::client_use use(tl);
    return guarded([&] {
               // Everything that can fail comes first: the send interceptors
               // hear only of a message that is queued.
               trelm_topic_t *t = trelm::log_topic(topic, tl->num_partitions);
               pending_message p{t, partition, trelm::log_record{}, msg_opaque};
               if (payload) p.record.payload.assign(static_cast<const char *>(payload), len);
               if (key) p.record.key.assign(static_cast<const char *>(key), key_len);
               p.record.has_payload = payload != nullptr;
               p.record.has_key = key != nullptr;
               if (p.partition == TRELM_PARTITION_UA)
                   p.partition = p.record.has_key
                                     ? static_cast<int32_t>(
                                           fnv1a(p.record.key) %
                                           static_cast<uint32_t>(trelm::log_partition_cnt(t)))
                                     : 0;
               // Queued below by moving its node over, which cannot fail.
               std::list<pending_message> queued;
               queued.push_back(std::move(p));

               trelm_message_t msg{};
               msg.tlt = t;
               msg.partition = partition;
               msg.payload = const_cast<void *>(payload);
               msg.len = len;
               msg.key = const_cast<void *>(key);
               msg.key_len = key_len;
               msg.offset = TRELM_OFFSET_INVALID;
               msg._private = msg_opaque;
               run<TRELM_HOOK_ON_SEND>(tl, tl, &msg);

               std::lock_guard<std::mutex> guard(tl->lock);
               tl->outq.splice(tl->outq.end(), queued);
               return TRELM_RESP_ERR_NO_ERROR;
           })
        .value_or(TRELM_RESP_ERR__NOMEM);
}

extern "C" int trelm_poll(trelm_t *tl) {
    if (!tl || tl->type != TRELM_PRODUCER) return -1;
    trelm::client_use use(tl);
    std::lock_guard<std::recursive_mutex> turn(tl->poll_lock);
    if (tl->polling) return -1;
    tl->polling = true;
    std::size_t queued;
    {
        std::lock_guard<std::mutex> guard(tl->lock);
        queued = tl->outq.size();
    }
    // Those queued when the poll began. Only a poll takes messages out, and
    // a message stays where it is while others are queued behind it.
    for (std::size_t i = 0; i < queued; i++) {
        pending_message *p;
        {
            std::lock_guard<std::mutex> guard(tl->lock);
            p = &tl->outq.front();
        }
        if (!serve_report(tl, *p)) {
            tl->polling = false;
            return -1;
        }
        std::lock_guard<std::mutex> guard(tl->lock);
        tl->outq.pop_front();
    }
    tl->polling = false;
    return static_cast<int>(queued);
}

extern "C" int trelm_outq_len(trelm_t *tl) {
    if (!tl) return 0;
    trelm::client_use use(tl);
    std::lock_guard<std::mutex> guard(tl->lock);
    return static_cast<int>(tl->outq.size());
}

extern "C" trelm_resp_err_t trelm_assign(trelm_t *tl, const char *topic, int32_t partition,
                                         int64_t offset) {
    if (!tl || !topic || !*topic || partition < 0 ||
        (offset < 0 && offset != TRELM_OFFSET_BEGINNING && offset != TRELM_OFFSET_END &&
         offset != TRELM_OFFSET_STORED))
        return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_CONSUMER) return TRELM_RESP_ERR__UNSUPPORTED;
    trelm::client_use use(tl);
    return guarded([&] {
               std::lock_guard<std::mutex> guard(tl->lock);
               for (assignment &a : tl->assignments)
                   if (a.topic == topic && a.partition == partition) {
                       a.position = offset;
                       return TRELM_RESP_ERR_NO_ERROR;
                   }
               tl->assignments.push_back(assignment{topic, partition, offset});
               return TRELM_RESP_ERR_NO_ERROR;
           })
        .value_or(TRELM_RESP_ERR__NOMEM);
}

extern "C" trelm_message_t *trelm_consumer_poll(trelm_t *tl) {
    if (!tl || tl->type != TRELM_CONSUMER) return nullptr;
    trelm::client_use use(tl);
    return guarded([&]() -> trelm_message_t * {
               auto m = std::make_unique<consumed_message>();
               {
                   std::lock_guard<std::mutex> guard(tl->lock);
                   std::size_t n = tl->assignments.size();
                   bool found = false;
                   for (std::size_t i = 0; i < n && !found; i++) {
                       assignment &a = tl->assignments[(tl->next_assignment + i) % n];
                       trelm_topic_t *topic = trelm::log_find_topic(a.topic);
                       if (!topic) continue;
                       int64_t pos = resolve(tl, a, topic);
                       a.position = pos;
                       if (!trelm::log_read(topic, a.partition, pos, m->record)) continue;
                       a.position = pos + 1;
                       tl->next_assignment = (tl->next_assignment + i + 1) % n;
                       m->msg.tlt = topic;
                       m->msg.partition = a.partition;
                       m->msg.offset = pos;
                       found = true;
                   }
                   if (!found) return nullptr;
               }
               trelm_message_t &msg = m->msg;
               msg.payload = m->record.has_payload ? &m->record.payload[0] : nullptr;
               msg.len = m->record.payload.size();
               msg.key = m->record.has_key ? &m->record.key[0] : nullptr;
               msg.key_len = m->record.key.size();
               msg._private = m.get();
               run<TRELM_HOOK_ON_CONSUME>(tl, tl, &msg);
               return &m.release()->msg;
           })
        .value_or(nullptr);
}

extern "C" void trelm_message_destroy(trelm_message_t *tlmessage) {
    if (tlmessage) delete static_cast<consumed_message *>(tlmessage->_private);
}

extern "C" trelm_resp_err_t trelm_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    if (!tl || (offsets && !readable(offsets))) return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_CONSUMER) return TRELM_RESP_ERR__UNSUPPORTED;
    trelm::client_use use(tl);
    return guarded([&] { return commit(tl, offsets); }).value_or(TRELM_RESP_ERR__NOMEM);
}

extern "C" trelm_resp_err_t trelm_committed(trelm_t *tl, trelm_topic_partition_list_t *partitions) {
    if (!tl || !partitions || !readable(partitions)) return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_CONSUMER) return TRELM_RESP_ERR__UNSUPPORTED;
    trelm::client_use use(tl);
    const char *group = trelm::conf_value(*tl->conf, "group.id");
    if (!*group) return TRELM_RESP_ERR__UNKNOWN_GROUP;
    return guarded([&] {
               for (int i = 0; i < partitions->cnt; i++) {
                   trelm_topic_partition_t &e = partitions->elems[i];
                   e.offset = e.topic ? trelm::log_committed(group, e.topic, e.partition)
                                      : TRELM_OFFSET_INVALID;
               }
               return TRELM_RESP_ERR_NO_ERROR;
           })
        .value_or(TRELM_RESP_ERR__NOMEM);
}
