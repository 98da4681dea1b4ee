// Loading the plugin into a configuration, copying that configuration, and
// destroying it: records, counts, reports, and the lines on both streams.
#include <dlfcn.h>

#include <cstring>

#include "capture.hpp"
#include "pointer_roles.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

using loading = probe_test;

TEST_F(loading, registers_the_four_hooks_with_one_record_and_hands_back_the_marker) {
    moxtally.conf_init.max = 1;
    size_t live_before = trelm_conf_live_cnt();
    trelm_conf_t *conf = loaded_conf();

    void *record = record_of(conf);
    ASSERT_NE(record, nullptr);
    expect_probe_hooks(conf, record);
    EXPECT_STREQ(static_cast<const char *>(marker_of(conf)), "my_interceptor_plug_opaque");
    EXPECT_EQ(moxtally.conf_init.cnt, 1);
    EXPECT_TRUE(reports().empty());

    // The private copy: the configuration and its copy, nothing else.
    EXPECT_EQ(trelm_conf_live_cnt(), live_before + 2);
    ASSERT_NE(private_of(conf), nullptr);
    EXPECT_EQ(trelm_conf_interceptor_cnt(private_of(conf), TRELM_HOOK_ON_CONF_SET), 0u);

    pointer_roles roles;
    roles.name(record, "record");
    roles.name(marker_of(conf), "marker");
    capture cap;
    trelm_conf_destroy(conf);
    output o = cap.stop();
    EXPECT_EQ(roles.apply(o.out),
              "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(trelm_conf_live_cnt(), live_before);
}

TEST_F(loading, the_private_copy_leaves_out_the_plugin_list_and_the_plugins_own_names) {
    trelm_conf_t *conf = trelm_conf_new();
    ASSERT_EQ(set(conf, "session.timeout.ms", "6000"), TRELM_CONF_OK);
    ASSERT_EQ(set(conf, "client.id", "before-load"), TRELM_CONF_OK);
    moxtally.conf_init.max = 1;
    load(conf);

    trelm_conf_t *priv = private_of(conf);
    EXPECT_EQ(value_of(priv, "session.timeout.ms"), "6000");
    EXPECT_EQ(value_of(priv, "client.id"), "before-load");
    EXPECT_EQ(value_of(priv, "plugin.library.paths"), "");
    EXPECT_EQ(value_of(conf, "plugin.library.paths"), "quillstone_probe");
    capture cap;  // keeps the destroy line out of the test log
    trelm_conf_destroy(conf);
}

TEST_F(loading, copying_twice_with_a_maximum_of_two_reports_the_third_record_and_completes) {
    moxtally.conf_init.max = 2;
    trelm_conf_t *conf = loaded_conf();
    trelm_conf_t *copy1 = trelm_conf_dup(conf);
    trelm_conf_t *copy2 = trelm_conf_dup(conf);
    ASSERT_NE(copy1, nullptr);
    ASSERT_NE(copy2, nullptr);

    EXPECT_EQ(moxtally.conf_init.cnt, 3);
    std::vector<report> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].file, plugin_source);
    EXPECT_GT(got[0].line, 0);
    EXPECT_EQ(got[0].function, "conf_init0");
    EXPECT_EQ(got[0].lock, 1);
    EXPECT_EQ(got[0].fatal, 1);
    EXPECT_EQ(got[0].message, "interceptor conf_init count 3 > max 2");

    // The reported copy is set up like the others: a record of its own with
    // all four hooks and a private copy of the copy.
    void *records[] = {record_of(conf), record_of(copy1), record_of(copy2)};
    for (void *r : records) ASSERT_NE(r, nullptr);
    EXPECT_NE(records[0], records[1]);
    EXPECT_NE(records[1], records[2]);
    EXPECT_NE(records[0], records[2]);
    for (trelm_conf_t *c : {copy1, copy2}) {
        EXPECT_EQ(trelm_conf_interceptor_cnt(c, TRELM_HOOK_ON_CONF_DESTROY), 1u);
        EXPECT_EQ(trelm_conf_interceptor_cnt(c, TRELM_HOOK_ON_NEW), 1u);
        EXPECT_NE(private_of(c), nullptr);
    }

    pointer_roles roles;
    roles.name(records[0], "record");  // the configuration's, then the two copies'
    roles.name(records[1], "record");
    roles.name(records[2], "record");
    roles.name(marker_of(conf), "marker");
    capture cap;
    trelm_conf_destroy(copy2);
    trelm_conf_destroy(conf);
    trelm_conf_destroy(copy1);
    EXPECT_EQ(roles.apply(cap.stop().out),
              "conf_destroy called (opaque <record#3> vs <marker>) ici <record#3>\n"
              "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n"
              "conf_destroy called (opaque <record#2> vs <marker>) ici <record#2>\n");
}

TEST_F(loading, a_trace_on_a_thread_without_a_current_test_names_a_placeholder) {
    test_level = 2;
    test_curr = nullptr;
    trelm_conf_t *conf = trelm_conf_new();
    capture cap;
    load(conf);
    output o = cap.stop();
    EXPECT_EQ(o.err.rfind("\033[36m[(no current test)           /  0.000s] conf_init(conf ", 0), 0u)
        << o.err;
    capture quiet;
    trelm_conf_destroy(conf);
}

// A destroy hook after the plugin's that goes on using the configuration:
// the plugin's record is released by then, so the host refuses.
TEST_F(loading, a_configuration_being_destroyed_takes_no_more_properties_or_clients) {
    moxtally.conf_init.max = 1;
    struct late {
        trelm_conf_t *conf;
        trelm_conf_res_t set_result;
        trelm_t *client;
    } late{loaded_conf(), TRELM_CONF_OK, nullptr};
    trelm_conf_interceptor_add_on_conf_destroy(
        late.conf, "late",
        [](void *opaque) {
            auto *l = static_cast<struct late *>(opaque);
            char errstr[128];
            l->set_result =
                trelm_conf_set(l->conf, "session.timeout.ms", "5000", errstr, sizeof(errstr));
            l->client = trelm_new(TRELM_PRODUCER, l->conf, errstr, sizeof(errstr));
            return TRELM_RESP_ERR_NO_ERROR;
        },
        &late);
    capture cap;
    trelm_conf_destroy(late.conf);
    cap.stop();
    EXPECT_EQ(late.set_result, TRELM_CONF_INVALID);
    EXPECT_EQ(late.client, nullptr);
    EXPECT_EQ(moxtally.on_new.cnt, 0);
    EXPECT_TRUE(reports().empty());
}

// The host gives null for a copy when an on_conf_dup interceptor of the
// source refuses it. `refuse_once` refuses the first copy made of the
// configuration it is on; `refuse_in_copies` puts `refuse_once` on every
// copy made of its own, so that the copy's first copy is refused: the
// private copy the plugin takes of it.
trelm_resp_err_t refuse_once(trelm_conf_t *, const trelm_conf_t *, size_t, const char **,
                             void *refusals_left) {
    int *left = static_cast<int *>(refusals_left);
    if (*left == 0) return TRELM_RESP_ERR_NO_ERROR;
    --*left;
    return TRELM_RESP_ERR__INTERCEPTOR;
}

trelm_resp_err_t refuse_in_copies(trelm_conf_t *new_conf, const trelm_conf_t *, size_t,
                                  const char **, void *refusals_left) {
    return trelm_conf_interceptor_add_on_conf_dup(new_conf, "refuser", refuse_once, refusals_left);
}

struct no_private_copy_case {
    const char *label;
    bool at_copy;            // the copy's private copy is refused, not the load's
    size_t copy_filter_cnt;  // names the copy itself leaves out, of `copy_filter`
    const char *record;      // the role of the record without a private copy
    const char *traces[4];   // the level-2 trace messages of the load and the copy
};

const char *copy_filter[] = {"client.id"};

const no_private_copy_case no_private_copy_cases[] = {
    {"at_load",
     false,
     0,
     "<record#1>",
     {"conf_init(conf <conf#1>) called (setting opaque to <marker>)",
      "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf (nil)"}},
    {"at_copy",
     true,
     0,
     "<record#2>",
     {"conf_init(conf <conf#1>) called (setting opaque to <marker>)",
      "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>",
      "on_conf_dup(new_conf <conf#2>, old_conf <conf#1>, filter_cnt 0, ici <record#1>)",
      "conf_init0(conf <conf#2>) for ici <record#2> with ici->conf (nil)"}},
    // The trace gives the count of the copy's own filter, which the plugin
    // uses for nothing else.
    {"at_filtered_copy",
     true,
     1,
     "<record#2>",
     {"conf_init(conf <conf#1>) called (setting opaque to <marker>)",
      "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>",
      "on_conf_dup(new_conf <conf#2>, old_conf <conf#1>, filter_cnt 1, ici <record#1>)",
      "conf_init0(conf <conf#2>) for ici <record#2> with ici->conf (nil)"}},
};

void PrintTo(const no_private_copy_case &c, std::ostream *os) { *os << c.label; }

class without_private_copy : public probe_test,
                             public ::testing::WithParamInterface<no_private_copy_case> {};

// The plugin's hook of each kind on `conf` holds `record`; the refuser
// stands beside it on the copy chain.
void expect_plugin_hooks(const trelm_conf_t *conf, void *record) {
    for (trelm_hook_t hook : probe_conf_hooks()) {
        size_t plugins = 0;
        const char *name = nullptr;
        void *opaque = nullptr;
        for (size_t i = 0; trelm_conf_interceptor_get(conf, hook, i, &name, &opaque); i++) {
            if (std::strcmp(name, plugin_source) != 0) continue;
            plugins++;
            EXPECT_EQ(opaque, record) << "hook " << hook;
        }
        EXPECT_EQ(plugins, 1u) << "hook " << hook;
    }
}

// A private copy the host does not make leaves a record that is registered
// as usual, mirrors nothing, publishes null timeouts whatever the host
// holds, and is released cleanly; nothing of it is reported.
TEST_P(without_private_copy, a_record_is_registered_mirrors_nothing_and_publishes_no_timeout) {
    const no_private_copy_case &c = GetParam();
    current_.name = "no_private_copy";
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 1;
    trelm_conf_t *conf = trelm_conf_new();
    ASSERT_EQ(set(conf, "session.timeout.ms", "6000"), TRELM_CONF_OK);
    int refusals_left = 1;
    trelm_conf_interceptor_add_on_conf_dup(
        conf, "refuser", c.at_copy ? refuse_in_copies : refuse_once, &refusals_left);
    size_t live_before = trelm_conf_live_cnt();

    test_level = 2;
    capture cap;
    char errstr[256] = "";
    ASSERT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr)),
        TRELM_CONF_OK)
        << errstr;
    trelm_conf_t *target =
        c.at_copy ? trelm_conf_dup_filter(conf, c.copy_filter_cnt, copy_filter) : conf;
    output o = cap.stop();
    test_level = 1;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(refusals_left, 0) << "the host was not made to refuse the copy";

    void *record = record_of(target);
    ASSERT_NE(record, nullptr);
    pointer_roles roles;
    roles.name(conf, "conf");
    roles.name(record_of(conf), "record");
    if (c.at_copy) {
        roles.name(private_of(conf), "private");
        roles.name(target, "conf");
        roles.name(record, "record");
    }
    roles.name(marker_of(conf), "marker");
    std::string traces;
    for (const char *t : c.traces)
        if (t)
            traces +=
                std::string("\\033[36m[no_private_copy             /  0.000s] ") + t + "\n\\033[0m";
    EXPECT_EQ(show_escapes(roles.apply(o.err)), traces);
    EXPECT_EQ(o.out, "");
    EXPECT_STREQ(errstr, "");
    EXPECT_EQ(private_of(target), nullptr);
    EXPECT_EQ(trelm_conf_live_cnt(), live_before + (c.at_copy ? 2 : 0));  // the copy, the load's
    expect_plugin_hooks(target, record);
    EXPECT_EQ(moxtally.conf_init.cnt, c.at_copy ? 2 : 1);

    // The host applies what is set, and the plugin answers its own.
    EXPECT_EQ(set(target, "socket.timeout.ms", "7000"), TRELM_CONF_OK);
    EXPECT_EQ(value_of(target, "socket.timeout.ms"), "7000");
    EXPECT_EQ(set(target, "quillstone_probe.bad", "x"), TRELM_CONF_INVALID);
    EXPECT_EQ(set(target, "quillstone_probe.config1", "one"), TRELM_CONF_OK);
    trelm_t *tl = trelm_new(TRELM_PRODUCER, target, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    EXPECT_EQ(moxtally.session_timeout_ms, nullptr);
    EXPECT_EQ(moxtally.socket_timeout_ms, nullptr);
    EXPECT_STREQ(moxtally.config1, "one");
    expect_probe_hooks(tl, record);
    EXPECT_TRUE(reports().empty()) << reports()[0].message;

    capture destroyed;
    trelm_destroy(tl);
    std::string record_role = c.record;
    EXPECT_EQ(roles.apply(destroyed.stop().out),
              "on_destroy: " + record_role + "\nconf_destroy called (opaque " + record_role +
                  " vs <marker>) ici " + record_role + "\n");
    capture quiet;
    if (c.at_copy) trelm_conf_destroy(conf);
    EXPECT_EQ(trelm_conf_live_cnt(), live_before - 1);
}

INSTANTIATE_TEST_SUITE_P(cases, without_private_copy, ::testing::ValuesIn(no_private_copy_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// conf_init called as the host would, with an error text already there.
TEST_F(loading, conf_init_returns_success_and_leaves_errstr_alone_when_the_count_report_fires) {
    void *lib = dlopen(QSP_PLUGIN_FILE, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto *conf_init = reinterpret_cast<trelm_plugin_f_conf_init_t *>(dlsym(lib, "conf_init"));
    ASSERT_NE(conf_init, nullptr);

    moxtally.conf_init.max = 0;
    trelm_conf_t *conf = trelm_conf_new();
    void *marker = nullptr;
    char errstr[16] = "untouched";
    EXPECT_EQ(conf_init(conf, &marker, errstr, sizeof(errstr)), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_STREQ(errstr, "untouched");
    EXPECT_STREQ(static_cast<const char *>(marker), "my_interceptor_plug_opaque");
    EXPECT_EQ(report_messages(), std::vector<std::string>{"interceptor conf_init count 1 > max 0"});
    capture quiet;
    trelm_conf_destroy(conf);
    dlclose(lib);
}

}  // namespace
}  // namespace qsp
