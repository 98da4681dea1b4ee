/*
 * Destroys a consumer with automatic commits from an atexit handler, which
 * runs after everything the process set up for its exit later than the
 * handler, and prints the offset the group then has committed.
 */
#include <stdio.h>
#include <stdlib.h>

#include "trelm.h"

static trelm_t *consumer;

static trelm_t *client(trelm_type_t type, const char *auto_commit) {
    char errstr[256];
    trelm_conf_t *conf = trelm_conf_new();
    trelm_t *tl;
    trelm_conf_set(conf, "group.id", "g", errstr, sizeof(errstr));
    trelm_conf_set(conf, "enable.auto.commit", auto_commit, errstr, sizeof(errstr));
    tl = trelm_new(type, conf, errstr, sizeof(errstr));
    if (!tl) {
        printf("no client: %s\n", errstr);
        exit(2);
    }
    return tl;
}

static int64_t next_offset(trelm_t *tl) {
    trelm_message_t *msg = trelm_consumer_poll(tl);
    int64_t offset = msg ? msg->offset : -1;
    trelm_message_destroy(msg);
    return offset;
}

static void destroy_at_exit(void) {
    trelm_t *reader;
    trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(1);
    trelm_destroy(consumer); /* commits its position, 2 */
    reader = client(TRELM_CONSUMER, "false");
    trelm_topic_partition_list_add(list, "at_exit", 0);
    trelm_committed(reader, list);
    printf("committed at exit: %lld\n", (long long)list->elems[0].offset);
    trelm_topic_partition_list_destroy(list);
    trelm_destroy(reader);
}

int main(void) {
    trelm_t *producer;
    /* Before the host's first use of the log. */
    atexit(destroy_at_exit);
    producer = client(TRELM_PRODUCER, "false");
    trelm_produce(producer, "at_exit", 0, "m0", 2, NULL, 0, NULL);
    trelm_produce(producer, "at_exit", 0, "m1", 2, NULL, 0, NULL);
    trelm_poll(producer);
    trelm_destroy(producer);
    consumer = client(TRELM_CONSUMER, "true");
    trelm_assign(consumer, "at_exit", 0, TRELM_OFFSET_BEGINNING);
    printf("read %lld", (long long)next_offset(consumer));
    trelm_commit(consumer, NULL); /* 1: the log holds a commit */
    printf(", %lld\n", (long long)next_offset(consumer));
    return 0;
}
