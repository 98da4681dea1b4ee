// Clients: creation through the configuration's on_new interceptors, and
// the producer and consumer operations whose events reach the client's
// interceptors.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
    trelm_message_t msg;
    trelm::log_record record;
};

}  // namespace

struct trelm_s {
    trelm_type_t type;
    trelm_conf_t *conf;
    bool creating = true;
    trelm::hook_chains<trelm::hook_target::client> hooks;

    // Read once from the configuration, which cannot change under a client.
    long long max_bytes = 0;
    int num_partitions = 0;

    std::mutex lock;  // guards outq, assignments, next_assignment, positions, the topic cache
    std::vector<pending_message> outq;
    // The messages a poll is reporting on: swapped with outq, so that both
    // keep their room from one poll to the next.
    std::mutex poll_lock;  // guards serving: polls take turns
    std::vector<pending_message> serving;
    // The topic last produced to: producers mostly write one topic, and
    // finding it in the log would take the log's lock every time.
    std::string cached_topic_name;
    trelm_topic_t *cached_topic = nullptr;
    std::vector<assignment> assignments;
    std::size_t next_assignment = 0;
    // What a commit without a list commits, kept from one commit to the next.
    trelm_topic_partition_list_t *positions = nullptr;

    trelm_s() = default;
    trelm_s(const trelm_s &) = delete;
    trelm_s &operator=(const trelm_s &) = delete;
    ~trelm_s() { trelm_topic_partition_list_destroy(positions); }
};

namespace {

using trelm::guarded;

// Tells a client's interceptors of an event; they observe it, and their
// results are theirs to keep.
template <trelm_hook_t Kind, typename... Args>
void run(const trelm_t *tl, Args... args) {
    tl->hooks.each<Kind>([&](auto *fn, void *opaque) { fn(args..., opaque); });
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

trelm_resp_err_t commit_list(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    const char *group = trelm::conf_value(*tl->conf, "group.id");
    if (!*group) return TRELM_RESP_ERR__UNKNOWN_GROUP;
    if (offsets->cnt == 0) return TRELM_RESP_ERR__NO_OFFSET;
    for (int i = 0; i < offsets->cnt; i++)
        if (!offsets->elems[i].topic || offsets->elems[i].offset < 0)
            return TRELM_RESP_ERR__INVALID_ARG;
    for (int i = 0; i < offsets->cnt; i++)
        trelm::log_commit(group, offsets->elems[i].topic, offsets->elems[i].partition,
                          offsets->elems[i].offset);
    return TRELM_RESP_ERR_NO_ERROR;
}

// Whether `list` holds the assignments that have a position, in order.
bool lists_the_positions(const trelm_topic_partition_list_t *list,
                         const std::vector<assignment> &assignments) {
    if (!list) return false;
    int k = 0;
    for (const assignment &a : assignments) {
        if (a.position < 0) continue;
        if (k == list->cnt || list->elems[k].partition != a.partition ||
            a.topic != list->elems[k].topic)
            return false;
        k++;
    }
    return k == list->cnt;
}

// The position of every assignment that has one, as a list to commit: the
// client's own, built again only when the assignments that have a position
// change.
const trelm_topic_partition_list_t *positions(trelm_t *tl) {
    std::lock_guard<std::mutex> guard(tl->lock);
    if (!lists_the_positions(tl->positions, tl->assignments)) {
        trelm_topic_partition_list_t *list =
            trelm_topic_partition_list_new(static_cast<int>(tl->assignments.size()));
        if (!list) throw std::bad_alloc();
        for (const assignment &a : tl->assignments) {
            if (a.position < 0) continue;
            if (!trelm_topic_partition_list_add(list, a.topic.c_str(), a.partition)) {
                trelm_topic_partition_list_destroy(list);
                throw std::bad_alloc();
            }
        }
        trelm_topic_partition_list_destroy(tl->positions);
        tl->positions = list;
    }
    int k = 0;
    for (const assignment &a : tl->assignments)
        if (a.position >= 0) tl->positions->elems[k++].offset = a.position;
    return tl->positions;
}

trelm_topic_t *topic_of(trelm_t *tl, const char *name) {
    {
        std::lock_guard<std::mutex> guard(tl->lock);
        if (tl->cached_topic && tl->cached_topic_name == name) return tl->cached_topic;
    }
    trelm_topic_t *topic = trelm::log_topic(name, tl->num_partitions);
    std::lock_guard<std::mutex> guard(tl->lock);
    tl->cached_topic_name = name;
    tl->cached_topic = topic;
    return topic;
}

// Writes a queued message to the log and tells the interceptors and the
// application how that went.
void serve_report(trelm_t *tl, pending_message &p) {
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
    msg.err =
        guarded([&] { return trelm::log_append(p.topic, p.partition, p.record, &msg.offset); },
                [] { return TRELM_RESP_ERR__NOMEM; });
    run<TRELM_HOOK_ON_ACKNOWLEDGEMENT>(tl, tl, &msg);
    if (tl->conf->dr_msg_cb) tl->conf->dr_msg_cb(tl, &msg, tl->conf->opaque);
}

trelm_resp_err_t commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    const trelm_topic_partition_list_t *list = offsets ? offsets : positions(tl);
    trelm_resp_err_t err =
        guarded([&] { return commit_list(tl, list); }, [] { return TRELM_RESP_ERR__NOMEM; });
    run<TRELM_HOOK_ON_COMMIT>(tl, tl, list, err);
    return err;
}

// Consumed messages released, kept for the next polls: a consumer polls
// and releases one message after another, and each would otherwise cost an
// allocation, and its payload's copy another. One pool for the process,
// under a lock: a pool per thread would need memory to register its
// release at thread exit, at a moment that cannot fail.
struct message_pool {
    static constexpr std::size_t kept = 64;
    std::mutex lock;
    std::size_t cnt = 0;
    consumed_message *free[kept] = {};
    message_pool() = default;
    message_pool(const message_pool &) = delete;
    message_pool &operator=(const message_pool &) = delete;
    ~message_pool() {
        for (std::size_t i = 0; i < cnt; i++) delete free[i];
    }
};

message_pool pool;

// May throw std::bad_alloc.
consumed_message *take_message() {
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.cnt > 0) {
            consumed_message *m = pool.free[--pool.cnt];
            m->msg = trelm_message_t{};
            return m;
        }
    }
    return new consumed_message{};
}

void give_back(consumed_message *m) noexcept {
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.cnt < message_pool::kept) {
            pool.free[pool.cnt++] = m;
            return;
        }
    }
    delete m;
}

// A message being read, given back to the pool unless it is handed over.
struct held_message {
    consumed_message *m = take_message();
    held_message() = default;
    held_message(const held_message &) = delete;
    held_message &operator=(const held_message &) = delete;
    ~held_message() {
        if (m) give_back(m);
    }
    consumed_message *operator->() const { return m; }
    consumed_message *release() { return std::exchange(m, nullptr); }
};

}  // namespace

// The registrations on a client, one for each of its kinds.
#define TRELM_ADD_conf(kind, name)
#define TRELM_ADD_client(kind, name)                                                             \
    extern "C" trelm_resp_err_t trelm_interceptor_add_##name(                                    \
        trelm_t *tl, const char *ic_name, trelm_interceptor_f_##name##_t *fn, void *ic_opaque) { \
        if (!tl) return TRELM_RESP_ERR__INVALID_ARG;                                             \
        if (!tl->creating) return TRELM_RESP_ERR__STATE;                                         \
        return tl->hooks.add<kind>(ic_name, fn, ic_opaque);                                      \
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

extern "C" trelm_t *trelm_new(trelm_type_t type, trelm_conf_t *conf, char *errstr,
                              size_t errstr_size) {
    trelm::errstr_clear(errstr, errstr_size);
    if (type != TRELM_PRODUCER && type != TRELM_CONSUMER) {
        trelm::errstr_set(errstr, errstr_size, "Invalid argument: unknown client type %d",
                          static_cast<int>(type));
        return nullptr;
    }
    if (conf && conf->destroying) {
        trelm::errstr_set(errstr, errstr_size,
                          "Invalid argument: the configuration is being destroyed");
        return nullptr;
    }
    bool own_conf = !conf;
    if (own_conf && !(conf = trelm_conf_new())) {
        trelm::errstr_set(errstr, errstr_size, "Out of memory creating a client");
        return nullptr;
    }
    trelm_t *tl = guarded(
        [&]() -> trelm_t * {
            auto *client = new trelm_t;
            client->type = type;
            client->conf = conf;
            client->max_bytes = trelm::conf_int(*conf, "message.max.bytes");
            client->num_partitions = static_cast<int>(trelm::conf_int(*conf, "num.partitions"));
            const trelm::chain &creators = conf->hooks.of<TRELM_HOOK_ON_NEW>();
            for (std::size_t i = 0; i < creators.items.size(); i++) {
                const trelm::interceptor &ic = creators.items[i];
                trelm_resp_err_t err =
                    ic.typed<TRELM_HOOK_ON_NEW>()(client, conf, ic.opaque, errstr, errstr_size);
                if (err != TRELM_RESP_ERR_NO_ERROR) {
                    if (errstr && errstr_size > 0 && !errstr[0])
                        trelm::errstr_set(errstr, errstr_size,
                                          "Interceptor \"%s\" refused the client: %s", ic.name,
                                          trelm_err2str(err));
                    delete client;
                    return nullptr;
                }
            }
            client->creating = false;
            return client;
        },
        [&]() -> trelm_t * {
            trelm::errstr_set(errstr, errstr_size, "Out of memory creating a client");
            return nullptr;
        });
    if (!tl && own_conf) trelm_conf_destroy(conf);
    return tl;
}

extern "C" void trelm_destroy(trelm_t *tl) {
    if (!tl) return;
    if (tl->type == TRELM_CONSUMER &&
        !std::strcmp(trelm::conf_value(*tl->conf, "enable.auto.commit"), "true") &&
        *trelm::conf_value(*tl->conf, "group.id"))
        guarded([&] { return commit(tl, nullptr); }, [] { return TRELM_RESP_ERR__NOMEM; });
    run<TRELM_HOOK_ON_DESTROY>(tl, tl);
    trelm_conf_t *conf = tl->conf;
    delete tl;
    trelm_conf_destroy(conf);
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
    return guarded(
        [&] {
            // Everything that can fail comes first: the send interceptors
            // hear only of a message that is queued.
            trelm_topic_t *t = topic_of(tl, topic);
            pending_message p{t, partition, trelm::log_record{}, msg_opaque};
            if (payload) p.record.payload.assign(static_cast<const char *>(payload), len);
            if (key) p.record.key.assign(static_cast<const char *>(key), key_len);
            p.record.has_payload = payload != nullptr;
            p.record.has_key = key != nullptr;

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

            if (p.partition == TRELM_PARTITION_UA)
                p.partition =
                    p.record.has_key
                        ? static_cast<int32_t>(fnv1a(p.record.key) %
                                               static_cast<uint32_t>(trelm::log_partition_cnt(t)))
                        : 0;
            std::lock_guard<std::mutex> guard(tl->lock);
            tl->outq.push_back(std::move(p));
            return TRELM_RESP_ERR_NO_ERROR;
        },
        [] { return TRELM_RESP_ERR__NOMEM; });
}

extern "C" int trelm_poll(trelm_t *tl) {
    if (!tl || tl->type != TRELM_PRODUCER) return -1;
    return guarded(
        [&] {
            std::lock_guard<std::mutex> turn(tl->poll_lock);
            {
                std::lock_guard<std::mutex> guard(tl->lock);
                tl->serving.swap(tl->outq);
            }
            int served = 0;
            for (pending_message &p : tl->serving) {
                serve_report(tl, p);
                served++;
            }
            tl->serving.clear();
            return served;
        },
        [] { return -1; });
}

extern "C" int trelm_outq_len(trelm_t *tl) {
    if (!tl) return 0;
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
    return guarded(
        [&] {
            std::lock_guard<std::mutex> guard(tl->lock);
            for (assignment &a : tl->assignments)
                if (a.topic == topic && a.partition == partition) {
                    a.position = offset;
                    return TRELM_RESP_ERR_NO_ERROR;
                }
            tl->assignments.push_back(assignment{topic, partition, offset});
            return TRELM_RESP_ERR_NO_ERROR;
        },
        [] { return TRELM_RESP_ERR__NOMEM; });
}

extern "C" trelm_message_t *trelm_consumer_poll(trelm_t *tl) {
    if (!tl || tl->type != TRELM_CONSUMER) return nullptr;
    return guarded(
        [&]() -> trelm_message_t * {
            // Held here until it is handed over: copying the record may fail.
            held_message held;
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
                    if (!trelm::log_read(topic, a.partition, pos, held->record)) continue;
                    a.position = pos + 1;
                    tl->next_assignment = (tl->next_assignment + i + 1) % n;
                    held->msg.tlt = topic;
                    held->msg.partition = a.partition;
                    held->msg.offset = pos;
                    found = true;
                }
                if (!found) return nullptr;
            }
            trelm_message_t &msg = held->msg;
            msg.payload = held->record.has_payload ? &held->record.payload[0] : nullptr;
            msg.len = held->record.payload.size();
            msg.key = held->record.has_key ? &held->record.key[0] : nullptr;
            msg.key_len = held->record.key.size();
            msg._private = held.m;
            run<TRELM_HOOK_ON_CONSUME>(tl, tl, &msg);
            return &held.release()->msg;
        },
        []() -> trelm_message_t * { return nullptr; });
}

extern "C" void trelm_message_destroy(trelm_message_t *tlmessage) {
    if (tlmessage) give_back(static_cast<consumed_message *>(tlmessage->_private));
}

extern "C" trelm_resp_err_t trelm_commit(trelm_t *tl, const trelm_topic_partition_list_t *offsets) {
    if (!tl) return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_CONSUMER) return TRELM_RESP_ERR__UNSUPPORTED;
    return guarded([&] { return commit(tl, offsets); }, [] { return TRELM_RESP_ERR__NOMEM; });
}

extern "C" trelm_resp_err_t trelm_committed(trelm_t *tl, trelm_topic_partition_list_t *partitions) {
    if (!tl || !partitions) return TRELM_RESP_ERR__INVALID_ARG;
    if (tl->type != TRELM_CONSUMER) return TRELM_RESP_ERR__UNSUPPORTED;
    const char *group = trelm::conf_value(*tl->conf, "group.id");
    if (!*group) return TRELM_RESP_ERR__UNKNOWN_GROUP;
    return guarded(
        [&] {
            for (int i = 0; i < partitions->cnt; i++) {
                trelm_topic_partition_t &e = partitions->elems[i];
                e.offset = e.topic ? trelm::log_committed(group, e.topic, e.partition)
                                   : TRELM_OFFSET_INVALID;
            }
            return TRELM_RESP_ERR_NO_ERROR;
        },
        [] { return TRELM_RESP_ERR__NOMEM; });
}
