// Partition lists, in plain C allocation so that callers of either language
// can take them apart.
#include <cstdlib>
#include <cstring>

#include "trelm.h"

// The size is only a capacity: the zeroed count makes the list start empty. With size 0 no array
// is allocated until the first add.
extern "C" trelm_topic_partition_list_t *trelm_topic_partition_list_new(int size) {
    if (size < 0) return nullptr;
    auto *list = static_cast<trelm_topic_partition_list_t *>(
        std::calloc(1, sizeof(trelm_topic_partition_list_t)));
    if (!list) return nullptr;
    if (size > 0) {
        list->elems = static_cast<trelm_topic_partition_t *>(
            std::calloc(static_cast<size_t>(size), sizeof(*list->elems)));
        if (!list->elems) {
            std::free(list);
            return nullptr;
        }
    }
    list->size = size;
    return list;
}

// The returned pointer points into the list's array, so a later add that grows the array can leave
// it dangling.
extern "C" trelm_topic_partition_t *trelm_topic_partition_list_add(
    trelm_topic_partition_list_t *list, const char *topic, int32_t partition) {
    if (!list || !topic) return nullptr;
    if (list->cnt == list->size) {
        // Capacity goes 0, 4, 8, 16; realloc() of the null array of an empty list allocates a new
        // one.
        int size = list->size ? list->size * 2 : 4;
        void *grown = std::realloc(list->elems, static_cast<size_t>(size) * sizeof(*list->elems));
        if (!grown) return nullptr;
        list->elems = static_cast<trelm_topic_partition_t *>(grown);
        list->size = size;
    }
    // The name is copied before the count goes up, so running out of memory here adds no
    // half-filled element.
    char *name = strdup(topic);
    if (!name) return nullptr;
    trelm_topic_partition_t *e = &list->elems[list->cnt++];
    e->topic = name;
    e->partition = partition;
    e->offset = TRELM_OFFSET_INVALID;
    e->err = TRELM_RESP_ERR_NO_ERROR;
    return e;
}

// Frees the topic copies first, as they are reachable only through the array.
extern "C" void trelm_topic_partition_list_destroy(trelm_topic_partition_list_t *list) {
    if (!list) return;
    for (int i = 0; i < list->cnt; i++) std::free(list->elems[i].topic);
    std::free(list->elems);
    std::free(list);
}
