// What the plugin does when memory runs out under it.
#include <cstdlib>

#include "alloc_fail.h"
#include "capture.hpp"
#include "pointer_roles.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

using out_of_memory = probe_test;

TEST_F(out_of_memory, a_record_that_cannot_be_allocated_fails_the_load_visibly) {
    moxtally.conf_init.max = 5;
    size_t live_before = trelm_conf_live_cnt();
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[256];

    alloc_fail_arm("quillstone_probe", 1);
    trelm_conf_res_t res =
        trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr));
    alloc_fail_arm(nullptr, 0);

    EXPECT_EQ(res, TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr,
                 "plugin.library.paths: failed to load plugin \"quillstone_probe\": conf_init "
                 "failed: quillstone_probe: cannot set up the state record");
    std::vector<report> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].function, "conf_init0");
    EXPECT_EQ(got[0].message, "cannot allocate the state record: out of memory");
    // Nothing is left of the failed load: no hooks, no plugin, no count.
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 0u);
    for (trelm_hook_t hook : probe_conf_hooks())
        EXPECT_EQ(trelm_conf_interceptor_cnt(conf, hook), 0u);
    EXPECT_EQ(moxtally.conf_init.cnt, 0);
    EXPECT_EQ(trelm_conf_live_cnt(), live_before + 1);

    // The same configuration takes the plugin once memory is back.
    load(conf);
    EXPECT_NE(record_of(conf), nullptr);
    capture quiet;
    trelm_conf_destroy(conf);
}

TEST_F(out_of_memory, a_copy_whose_record_cannot_be_allocated_is_not_made) {
    moxtally.conf_init.max = 5;
    trelm_conf_t *conf = loaded_conf();
    size_t live_before = trelm_conf_live_cnt();

    alloc_fail_arm("quillstone_probe", 1);
    trelm_conf_t *copy = trelm_conf_dup(conf);
    alloc_fail_arm(nullptr, 0);

    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(report_messages(),
              std::vector<std::string>{"cannot allocate the state record: out of memory"});
    EXPECT_EQ(trelm_conf_live_cnt(), live_before);
    capture quiet;
    trelm_conf_destroy(conf);
}

// The plugin's text copies are strdup's: the C library allocates them.
constexpr const char *text_copies = "libc.so";

TEST_F(out_of_memory, a_value_that_cannot_be_stored_keeps_the_one_before) {
    moxtally.conf_init.max = 1;
    moxtally.on_new.max = 1;
    trelm_conf_t *conf = loaded_conf();
    ASSERT_EQ(set(conf, "quillstone_probe.config1", "the first stored text"), TRELM_CONF_OK);
    char errstr[128];

    alloc_fail_arm(text_copies, 1);
    trelm_conf_res_t res = trelm_conf_set(conf, "quillstone_probe.config1",
                                          "the second stored text", errstr, sizeof(errstr));
    alloc_fail_arm(nullptr, 0);

    EXPECT_EQ(res, TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr, "on_conf_set: cannot store the value: out of memory");
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    EXPECT_STREQ(moxtally.config1, "the first stored text");
    EXPECT_TRUE(reports().empty());
    capture quiet;
    trelm_destroy(tl);
}

TEST_F(out_of_memory, a_value_that_cannot_be_published_is_reported_and_the_client_created) {
    moxtally.conf_init.max = 1;
    moxtally.on_new.max = 1;
    trelm_conf_t *conf = loaded_conf();
    set(conf, "quillstone_probe.config1", "one");
    char errstr[128] = "";

    alloc_fail_arm(text_copies, 1);
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    alloc_fail_arm(nullptr, 0);

    ASSERT_NE(tl, nullptr) << errstr;
    EXPECT_STREQ(errstr, "");
    EXPECT_EQ(report_messages(),
              std::vector<std::string>{"cannot copy session.timeout.ms: out of memory"});
    EXPECT_EQ(moxtally.session_timeout_ms, nullptr);
    EXPECT_STREQ(moxtally.socket_timeout_ms, "60000");
    EXPECT_STREQ(moxtally.config1, "one");
    expect_probe_hooks(tl, record_of(trelm_conf(tl)));
    capture quiet;
    trelm_destroy(tl);
}

}  // namespace
}  // namespace qsp

namespace qsp {
namespace {

// What one run of the lifecycle let its caller see.
struct outcome {
    long leaked;               // allocations the run left alive
    std::vector<int> results;  // every call's result, in order (pointers as 0 or 1)
    std::vector<std::string> reports;
    std::string out;
    std::string moxtally_values;
};

bool error_visible(const outcome &run, const outcome &clean) {
    return run.results != clean.results || !run.reports.empty();
}

// One whole lifecycle: load, every kind of property, a copy, a producer and
// a consumer with their events, and destruction. While it runs, the only
// allocations are those of the host, the plugin and the C library: results
// go into a fixed array and output into a file.
struct lifecycle {
    int results[64];
    int n = 0;

    void note(int result) { results[n++] = result; }

    // Delivery reports are results too: how each message's delivery went.
    static void on_delivery(trelm_t *, const trelm_message_t *msg, void *opaque) {
        static_cast<lifecycle *>(opaque)->note(msg->err);
    }

    trelm_conf_t *conf_with_properties() {
        char errstr[128];
        trelm_conf_t *conf = trelm_conf_new();
        note(conf != nullptr);
        if (!conf) return nullptr;
        trelm_conf_set_dr_msg_cb(conf, on_delivery);
        trelm_conf_set_opaque(conf, this);
        static const char *const props[][2] = {
            {"session.timeout.ms", "6000"},
            {"plugin.library.paths", "quillstone_probe"},
            {"socket.timeout.ms", "7000"},
            {"client.id", "a client id that is longer than short"},
            {"enable.auto.commit", "false"},
            {"auto.offset.reset", "earliest"},
            {"group.id", "oom-readers"},
            {"no.such.name", "1"},
            {"quillstone_probe.good", "1"},
            {"quillstone_probe.bad", "1"},
            {"quillstone_probe.config1", "the first stored text"},
            {"quillstone_probe.config1", "the second stored text"},
            {"quillstone_probe.config2", "another stored text of length"},
            {"quillstone_probe.config2", nullptr},
        };
        for (const auto &p : props) note(trelm_conf_set(conf, p[0], p[1], errstr, sizeof(errstr)));
        return conf;
    }

    trelm_t *client(trelm_type_t type, trelm_conf_t *conf) {
        char errstr[128];
        if (!conf) return nullptr;
        trelm_t *tl = trelm_new(type, conf, errstr, sizeof(errstr));
        note(tl != nullptr);
        if (!tl) trelm_conf_destroy(conf);  // still ours when creation fails
        return tl;
    }

    void run() {
        trelm_conf_t *conf = conf_with_properties();
        trelm_conf_t *copy = conf ? trelm_conf_dup(conf) : nullptr;
        note(copy != nullptr);
        trelm_t *producer = client(TRELM_PRODUCER, conf);
        // The slots are cleared between creations, as a test program must;
        // the texts are kept until the run is over.
        char *published[8] = {moxtally.config1, moxtally.config2, moxtally.session_timeout_ms,
                              moxtally.socket_timeout_ms};
        moxtally.config1 = moxtally.config2 = nullptr;
        moxtally.session_timeout_ms = moxtally.socket_timeout_ms = nullptr;
        trelm_t *consumer = client(TRELM_CONSUMER, copy);
        published[4] = moxtally.config1;
        published[5] = moxtally.config2;
        published[6] = moxtally.session_timeout_ms;
        published[7] = moxtally.socket_timeout_ms;
        moxtally.config1 = moxtally.config2 = nullptr;
        moxtally.session_timeout_ms = moxtally.socket_timeout_ms = nullptr;
        // Texts too long for a string's inline buffer, so that copying
        // them allocates; a keyed message to an unassigned partition, so
        // that the partition is chosen from the topic's partition count.
        static const char topic[] = "a topic whose name is longer than fifteen bytes";
        static const char payload[] = "a payload longer than fifteen bytes";
        static const char key[] = "a key longer than fifteen bytes";
        if (producer) {
            note(trelm_produce(producer, topic, 0, payload, sizeof(payload), key, sizeof(key),
                               nullptr));
            note(trelm_produce(producer, topic, TRELM_PARTITION_UA, payload, sizeof(payload), key,
                               sizeof(key), nullptr));
            note(trelm_produce(producer, topic, 9, payload, sizeof(payload), nullptr, 0, nullptr));
            note(trelm_poll(producer));
        }
        if (consumer) {
            note(trelm_assign(consumer, topic, 0, TRELM_OFFSET_BEGINNING));
            trelm_message_t *msg = trelm_consumer_poll(consumer);
            note(msg != nullptr);
            trelm_message_destroy(msg);
            note(trelm_commit(consumer, nullptr));
        }
        trelm_destroy(producer);
        trelm_destroy(consumer);
        for (char *text : published) {
            note(text != nullptr);
            std::free(text);
        }
    }
};

outcome run_lifecycle(long fail_at) {
    test_reports_clear();
    moxtally_reset();
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;
    lifecycle l;
    capture cap;
    long before = alloc_live();
    alloc_fail_arm(nullptr, fail_at);
    l.run();
    alloc_fail_arm(nullptr, 0);
    trelm_log_clear();
    outcome o;
    o.leaked = alloc_live() - before;  // before the outcome allocates
    o.out = cap.stop().out;
    o.results.assign(l.results, l.results + l.n);
    o.reports = report_messages();
    return o;
}

// The pointers in the output are the run's own; what matters is the rest.
std::string without_pointers(const std::string &text) { return pointer_roles().apply(text); }

TEST_F(out_of_memory, every_allocation_of_a_whole_lifecycle_may_fail_without_harm) {
    run_lifecycle(0);  // the first run maps the plugin and sets up stdio
    outcome clean = run_lifecycle(0);
    ASSERT_EQ(clean.leaked, 0) << "the clean run leaks";
    ASSERT_TRUE(clean.reports.empty()) << clean.reports[0];

    long points = 0;
    size_t unreleasable = 0;  // records left as documented, each with its private copy
    for (long n = 1;; n++) {
        outcome run = run_lifecycle(n);
        if (!alloc_fail_fired()) break;  // the run made fewer than n allocations
        points = n;
        bool documented_leak = false;
        for (const std::string &r : run.reports)
            documented_leak |= r.find("the state record stays allocated") != std::string::npos;
        unreleasable += documented_leak;
        if (!documented_leak) {
            ASSERT_EQ(run.leaked, 0) << "allocation " << n << " failing leaks";
        }
        ASSERT_EQ(trelm_conf_live_cnt(), unreleasable) << "allocation " << n;
        if (!error_visible(run, clean)) {
            ASSERT_EQ(without_pointers(run.out), without_pointers(clean.out))
                << "allocation " << n << " failed unseen and changed the outcome";
        }
    }
    RecordProperty("allocation_points", static_cast<int>(points));
    std::printf("allocation points in one lifecycle: %ld\n", points);
    EXPECT_GT(points, 40);  // the shim saw the host, the plugin and the C library allocate
}

}  // namespace
}  // namespace qsp
