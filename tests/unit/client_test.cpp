// Clients created from a configuration carrying the plugin: the creation
// checks, what is published into moxtally, and the event lines.
#include <cstdlib>

#include "capture.hpp"
#include "pointer_roles.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

class client : public probe_test {
protected:
    void SetUp() override {
        probe_test::SetUp();
        moxtally.conf_init.max = 10;
        moxtally.on_new.max = 1;
    }

    static trelm_t *create(trelm_type_t type, trelm_conf_t *conf) {
        char errstr[256];
        trelm_t *tl = trelm_new(type, conf, errstr, sizeof(errstr));
        EXPECT_NE(tl, nullptr) << errstr;
        return tl;
    }

    static void destroy_quietly(trelm_t *tl) {
        capture quiet;
        trelm_destroy(tl);
    }

    static void destroy_quietly(trelm_conf_t *conf) {
        capture quiet;
        trelm_conf_destroy(conf);
    }
};

std::string text_or_null(const char *text) { return text ? text : "(null)"; }

report on_new_report(const std::string &message) {
    return report{plugin_source, 0, "on_new", 1, 1, message};
}

// Reports compared without their line numbers, which move with the code.
std::vector<report> reports_without_lines() {
    std::vector<report> got = reports();
    for (report &r : got) {
        EXPECT_GT(r.line, 0);
        r.line = 0;
    }
    return got;
}

TEST_F(client, the_first_creation_publishes_the_private_values_and_reports_nothing) {
    trelm_conf_t *conf = trelm_conf_new();
    set(conf, "session.timeout.ms",
        "6000");  // before loading: reaches the private copy by the copy
    load(conf);
    set(conf, "socket.timeout.ms", "7000");  // after loading: by the mirror
    set(conf, "quillstone_probe.config1", "first");
    set(conf, "quillstone_probe.config1", "second");  // the first copy is released
    void *record = record_of(conf);
    trelm_conf_t *priv = private_of(conf);

    test_level = 2;
    capture cap;
    trelm_t *tl = create(TRELM_PRODUCER, conf);
    output o = cap.stop();

    pointer_roles roles;
    roles.name(tl, "client");
    roles.name(conf, "conf");
    roles.name(priv, "private");
    roles.name(record, "record");
    EXPECT_EQ(
        show_escapes(roles.apply(o.err)),
        "\\033[36m[the_first_creation_publishes_the_private_values_and_reports_nothing/  "
        "0.000s] on_new(tl <client#1>, conf <conf#1>, ici->conf <private#1>): <record#1>: #1\n"
        "\\033[0m");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(moxtally.on_new.cnt, 1);
    EXPECT_EQ(text_or_null(moxtally.session_timeout_ms), "6000");
    EXPECT_EQ(text_or_null(moxtally.socket_timeout_ms), "7000");
    EXPECT_EQ(text_or_null(moxtally.config1), "second");
    EXPECT_EQ(text_or_null(moxtally.config2), "(null)");  // never set: published as null

    // The five tracers on the client, each with the record.
    expect_probe_hooks(tl, record);
    destroy_quietly(tl);
}

// The texts are published anew, whatever the slots hold: only the timeout
// slots are tested first.
TEST_F(client, a_second_creation_from_another_configuration_reports_the_count_and_both_slots) {
    trelm_conf_t *conf = loaded_conf();
    set(conf, "quillstone_probe.config1", "one");
    set(conf, "quillstone_probe.config2", "two");
    trelm_conf_t *copy = trelm_conf_dup(conf);  // a fresh record: no texts
    set(copy, "quillstone_probe.config1", "the copy's one");
    trelm_t *producer = create(TRELM_PRODUCER, conf);
    char *first[] = {moxtally.session_timeout_ms, moxtally.socket_timeout_ms, moxtally.config1,
                     moxtally.config2};
    ASSERT_EQ(text_or_null(moxtally.config2), "two");
    ASSERT_TRUE(reports().empty());

    // The slots are not cleared in between, as they should be.
    trelm_t *consumer = create(TRELM_CONSUMER, copy);
    EXPECT_EQ(reports_without_lines(),
              (std::vector<report>{
                  on_new_report("interceptor on_new count 2 > max 1"),
                  on_new_report("Test assertion failed: \"!moxtally.session_timeout_ms\": "),
                  on_new_report("Test assertion failed: \"!moxtally.socket_timeout_ms\": "),
              }));
    // The hook went on: the slots hold the second creation's copies.
    EXPECT_NE(moxtally.session_timeout_ms, first[0]);
    EXPECT_EQ(text_or_null(moxtally.session_timeout_ms), "45000");
    EXPECT_EQ(text_or_null(moxtally.config1), "the copy's one");
    EXPECT_EQ(text_or_null(moxtally.config2), "(null)");
    EXPECT_EQ(trelm_interceptor_cnt(consumer, TRELM_HOOK_ON_DESTROY), 1u);
    for (char *text : first) std::free(text);
    destroy_quietly(producer);
    destroy_quietly(consumer);
}

TEST_F(client, a_second_creation_reaching_the_same_record_reports_its_count) {
    trelm_conf_t *conf = loaded_conf();
    moxtally.on_new.max = 2;
    // An interceptor after the plugin's that refuses the first creation, so
    // that the configuration stays the caller's and can be used again.
    int refusals = 1;
    trelm_conf_interceptor_add_on_new(
        conf, "refuse-once",
        [](trelm_t *, const trelm_conf_t *, void *opaque, char *errstr, size_t size) {
            int *left = static_cast<int *>(opaque);
            if (!*left) return TRELM_RESP_ERR_NO_ERROR;
            --*left;
            std::snprintf(errstr, size, "not yet");
            return TRELM_RESP_ERR__INTERCEPTOR;
        },
        &refusals);
    char errstr[64];
    EXPECT_EQ(trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr)), nullptr);
    EXPECT_STREQ(errstr, "not yet");
    moxtally_reset();
    moxtally.on_new.max = 2;

    trelm_t *tl = create(TRELM_PRODUCER, conf);
    EXPECT_EQ(
        reports_without_lines(),
        std::vector<report>{on_new_report("Test assertion failed: \"ici->on_new_cnt == 1\": ")});
    destroy_quietly(tl);
}

// An interceptor ahead of the plugin's on_new that takes the plugin's name
// on every chain of the new client, so that the host refuses each of the
// plugin's registrations there.
trelm_resp_err_t take_the_plugins_client_hooks(trelm_t *tl, const trelm_conf_t *, void *, char *,
                                               size_t) {
    auto message = [](trelm_t *, trelm_message_t *, void *) { return TRELM_RESP_ERR_NO_ERROR; };
    trelm_interceptor_add_on_destroy(
        tl, plugin_source, [](trelm_t *, void *) { return TRELM_RESP_ERR_NO_ERROR; }, nullptr);
    trelm_interceptor_add_on_commit(
        tl, plugin_source,
        [](trelm_t *, const trelm_topic_partition_list_t *, trelm_resp_err_t, void *) {
            return TRELM_RESP_ERR_NO_ERROR;
        },
        nullptr);
    trelm_interceptor_add_on_consume(tl, plugin_source, message, nullptr);
    trelm_interceptor_add_on_acknowledgement(tl, plugin_source, message, nullptr);
    trelm_interceptor_add_on_send(tl, plugin_source, message, nullptr);
    return TRELM_RESP_ERR_NO_ERROR;
}

// Each refusal is reported, in the order the plugin registers its hooks,
// and the creation goes on.
TEST_F(client, refused_registrations_are_reported_in_the_order_they_are_made) {
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_interceptor_add_on_new(conf, "taker", take_the_plugins_client_hooks, nullptr);
    load(conf);
    trelm_t *tl = create(TRELM_PRODUCER, conf);
    EXPECT_EQ(reports_without_lines(),
              (std::vector<report>{
                  on_new_report("cannot register on_send: error -103"),
                  on_new_report("cannot register on_acknowledgement: error -103"),
                  on_new_report("cannot register on_consume: error -103"),
                  on_new_report("cannot register on_commit: error -103"),
                  on_new_report("cannot register on_destroy: error -103"),
              }));
    EXPECT_EQ(moxtally.on_new.cnt, 1);
    destroy_quietly(tl);
}

TEST_F(client, stored_texts_cleared_or_never_copied_publish_null) {
    trelm_conf_t *conf = loaded_conf();
    set(conf, "quillstone_probe.config1", "one");
    set(conf, "quillstone_probe.config1", nullptr);
    set(conf, "quillstone_probe.config2", "two");
    trelm_conf_t *copy = trelm_conf_dup(conf);  // a fresh record: no texts

    trelm_t *tl = create(TRELM_PRODUCER, conf);
    EXPECT_EQ(text_or_null(moxtally.config1), "(null)");
    EXPECT_EQ(text_or_null(moxtally.config2), "two");
    moxtally_reset();
    moxtally.on_new.max = 1;

    trelm_t *from_copy = create(TRELM_PRODUCER, copy);
    EXPECT_EQ(text_or_null(moxtally.config1), "(null)");
    EXPECT_EQ(text_or_null(moxtally.config2), "(null)");
    EXPECT_TRUE(reports().empty());
    destroy_quietly(tl);
    destroy_quietly(from_copy);
}

}  // namespace
}  // namespace qsp
