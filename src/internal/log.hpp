// The process-wide message log that producers write and consumers read.
#ifndef TRELM_LOG_HPP
#define TRELM_LOG_HPP

#include <cstdint>
#include <string>

#include "trelm.h"

namespace trelm {

struct log_record {
    std::string payload;
    std::string key;
    bool has_payload;
    bool has_key;
};

// The topic, created with `partition_cnt` partitions if it does not exist.
trelm_topic_t *log_topic(const std::string &name, int partition_cnt);
// The topic if it exists, else null.
trelm_topic_t *log_find_topic(const std::string &name);

// Appends to a partition and gives the record's offset.
trelm_resp_err_t log_append(trelm_topic_t *topic, int32_t partition, const log_record &record,
                            int64_t *offsetp);
// Copies the record at `offset`, if there is one.
bool log_read(trelm_topic_t *topic, int32_t partition, int64_t offset, log_record &record);
// The offset the next appended record will get; -1 for an unknown partition.
int64_t log_end(trelm_topic_t *topic, int32_t partition);
int32_t log_partition_cnt(trelm_topic_t *topic);

void log_commit(const char *group, const char *topic, int32_t partition, int64_t offset);
int64_t log_committed(const char *group, const char *topic, int32_t partition);

}  // namespace trelm

#endif
