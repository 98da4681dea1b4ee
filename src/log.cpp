#include "log.hpp"

#include "trelm_testing.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A topic has a lock of its own: producers and consumers of different
// topics never wait for each other. Its partition count never changes.
struct trelm_topic_s {
    std::string name;
    std::mutex lock;  // guards the partitions' records
    std::vector<std::vector<trelm::log_record>> partitions;
};

namespace trelm {

struct log_state {
    std::mutex lock;  // guards the two maps
    // Each topic is built whole before it is added, and stays where it is
    // until the log is cleared, so that handles to it stay valid.
    std::map<std::string, std::unique_ptr<trelm_topic_s>> topics;
    std::map<std::string, std::map<std::pair<std::string, int32_t>, int64_t>> commits;
};

log_state &state() {
    static log_state s;
    return s;
}

namespace {

bool valid(const trelm_topic_t *topic, int32_t partition) {
    return partition >= 0 && static_cast<std::size_t>(partition) < topic->partitions.size();
}

}  // namespace

trelm_topic_t *log_topic(const std::string &name, int partition_cnt) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.topics.find(name);
    if (it == s.topics.end()) {
        auto topic = std::make_unique<trelm_topic_s>();
        topic->name = name;
        topic->partitions.resize(static_cast<std::size_t>(partition_cnt));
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

trelm_resp_err_t log_append(trelm_topic_t *topic, int32_t partition, log_record record,
                            int64_t *offsetp) {
    if (!valid(topic, partition)) return TRELM_RESP_ERR__UNKNOWN_PARTITION;
    std::lock_guard<std::mutex> guard(topic->lock);
    auto &records = topic->partitions[static_cast<std::size_t>(partition)];
    records.push_back(std::move(record));
    *offsetp = static_cast<int64_t>(records.size()) - 1;
    return TRELM_RESP_ERR_NO_ERROR;
}

bool log_read(trelm_topic_t *topic, int32_t partition, int64_t offset, log_record &record) {
    if (!valid(topic, partition) || offset < 0) return false;
    std::lock_guard<std::mutex> guard(topic->lock);
    const auto &records = topic->partitions[static_cast<std::size_t>(partition)];
    if (static_cast<std::size_t>(offset) >= records.size()) return false;
    record = records[static_cast<std::size_t>(offset)];
    return true;
}

int64_t log_end(trelm_topic_t *topic, int32_t partition) {
    if (!valid(topic, partition)) return -1;
    std::lock_guard<std::mutex> guard(topic->lock);
    return static_cast<int64_t>(topic->partitions[static_cast<std::size_t>(partition)].size());
}

int32_t log_partition_cnt(trelm_topic_t *topic) {
    return static_cast<int32_t>(topic->partitions.size());
}

void log_commit(const std::string &group, const std::string &topic, int32_t partition,
                int64_t offset) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.commits[group][{topic, partition}] = offset;
}

int64_t log_committed(const std::string &group, const std::string &topic, int32_t partition) {
    log_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto g = s.commits.find(group);
    if (g == s.commits.end()) return TRELM_OFFSET_INVALID;
    auto it = g->second.find({topic, partition});
    return it == g->second.end() ? TRELM_OFFSET_INVALID : it->second;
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
