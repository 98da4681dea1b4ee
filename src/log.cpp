#include "log.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "trelm_testing.h"

// A partition has a lock of its own: producers and consumers of different
// partitions never wait for each other. A topic's partition count never
// changes.
struct trelm_topic_s {
    struct partition {
        std::mutex lock;  // guards records
        std::vector<trelm::log_record> records;
    };
    std::string name;
    std::unique_ptr<partition[]> partitions;
    std::size_t partition_cnt = 0;
};

namespace trelm {

struct log_state {
    std::mutex lock;  // guards the two maps
    // Each topic is built whole before it is added, and stays where it is
    // until the log is cleared, so that handles to it stay valid.
    std::map<std::string, std::unique_ptr<trelm_topic_s>> topics;
    // Committed offsets by group, topic and partition.
    std::map<std::tuple<std::string, std::string, int32_t>, int64_t> commits;
};

// Never destroyed, as the other registries: a client may still commit from
// an atexit handler or a static destructor that runs after the log's own
// would have.
log_state &state() {
    static log_state &s = *new log_state;
    return s;
}

namespace {

trelm_topic_s::partition *partition_of(trelm_topic_t *topic, int32_t partition) {
    if (partition < 0 || static_cast<std::size_t>(partition) >= topic->partition_cnt)
        return nullptr;
    return &topic->partitions[static_cast<std::size_t>(partition)];
}

}  // namespace

trelm_topic_t *log_topic(const std::string &name, int partition_cnt) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.topics.find(name);
    if (it == s.topics.end()) {
        auto topic = std::make_unique<trelm_topic_s>();
        topic->name = name;
        topic->partition_cnt = static_cast<std::size_t>(partition_cnt);
        topic->partitions = std::make_unique<trelm_topic_s::partition[]>(topic->partition_cnt);
        it = s.topics.emplace(name, std::move(topic)).first;
    }
    return it->second.get();
}

trelm_topic_t *log_find_topic(const std::string &name) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.topics.find(name);
    return it == s.topics.end() ? nullptr : it->second.get();
}

trelm_resp_err_t log_append(trelm_topic_t *topic, int32_t partition, const log_record &record,
                            int64_t *offsetp) {
    trelm_topic_s::partition *p = partition_of(topic, partition);
    if (!p) return TRELM_RESP_ERR__UNKNOWN_PARTITION;
    std::lock_guard<std::mutex> guard(p->lock);
    p->records.push_back(record);
    *offsetp = static_cast<int64_t>(p->records.size()) - 1;
    return TRELM_RESP_ERR_NO_ERROR;
}

bool log_read(trelm_topic_t *topic, int32_t partition, int64_t offset, log_record &record) {
    trelm_topic_s::partition *p = partition_of(topic, partition);
    if (!p || offset < 0) return false;
    std::lock_guard<std::mutex> guard(p->lock);
    if (static_cast<std::size_t>(offset) >= p->records.size()) return false;
    record = p->records[static_cast<std::size_t>(offset)];
    return true;
}

int64_t log_end(trelm_topic_t *topic, int32_t partition) {
    trelm_topic_s::partition *p = partition_of(topic, partition);
    if (!p) return -1;
    std::lock_guard<std::mutex> guard(p->lock);
    return static_cast<int64_t>(p->records.size());
}

int32_t log_partition_cnt(trelm_topic_t *topic) {
    return static_cast<int32_t>(topic->partition_cnt);
}

void log_commit(const char *group, const char *topic, int32_t partition, int64_t offset) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.commits[std::make_tuple(group, topic, partition)] = offset;
}

int64_t log_committed(const char *group, const char *topic, int32_t partition) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.commits.find(std::make_tuple(std::string(group), std::string(topic), partition));
    return it == s.commits.end() ? TRELM_OFFSET_INVALID : it->second;
}

}  // namespace trelm

extern "C" void trelm_log_clear(void) {
    trelm::log_state &s = trelm::state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.topics.clear();
    s.commits.clear();
}

extern "C" const char *trelm_topic_name(const trelm_topic_t *tlt) {
    return tlt ? tlt->name.c_str() : "";
}
