/*
 * Runs each probe test between a SetUp() that empties `moxtally` and the stored reports and makes
 * `current_` the thread's test, and a TearDown() that empties the record again and leaves the
 * thread without a test. Between them, load() has the host load the plugin into a configuration,
 * and the lookup functions recover the plugin's record, private copy and marker through host calls
 * alone. expect_probe_hooks() walks the hook kinds in the host's table, so a kind added there is
 * checked without a change here.
 */
#include "probe_fixture.hpp"

#include <cstdlib>
#include <vector>

#include "trelm_hook_kinds.h"

// The record the plugin publishes into; each test program defines it.
struct moxtally moxtally;

namespace qsp {

std::vector<report> reports() {
    std::vector<report> all;
    struct test_report r;
    for (size_t i = 0; test_report_get(i, &r); i++)
        all.push_back(report{r.file, r.line, r.function, r.lock, r.fatal, r.message});
    return all;
}

std::vector<std::string> report_messages() {
    std::vector<std::string> messages;
    for (const report &r : reports()) messages.push_back(r.message);
    return messages;
}

// Walks the on_conf_destroy interceptors by index until the host has no more, and takes the first
// named plugin_source; those of other names are skipped.
void *record_of(const trelm_conf_t *conf) {
    const char *name = nullptr;
    void *opaque = nullptr;
    for (size_t i = 0;
         trelm_conf_interceptor_get(conf, TRELM_HOOK_ON_CONF_DESTROY, i, &name, &opaque); i++)
        if (std::string(name) == plugin_source) return opaque;
    return nullptr;
}

trelm_conf_t *private_of(const trelm_conf_t *conf) {
    trelm_conf_t *oldest = nullptr;
    return trelm_conf_copies(conf, &oldest, 1) ? oldest : nullptr;
}

void *marker_of(const trelm_conf_t *conf) {
    void *marker = nullptr;
    return trelm_conf_plugin_get(conf, 0, nullptr, &marker) ? marker : nullptr;
}

namespace {

// The host's hook kinds of each object, from its table.
enum class target { conf, client };
struct kind {
    trelm_hook_t hook;
    target on;
};
const kind kinds[] = {
#define QSP_KIND_ROW(hook, on, name) {hook, target::on},
    TRELM_HOOK_KINDS(QSP_KIND_ROW)
#undef QSP_KIND_ROW
};

std::vector<trelm_hook_t> hooks_on(target on) {
    std::vector<trelm_hook_t> hooks;
    for (const kind &k : kinds)
        if (k.on == on) hooks.push_back(k.hook);
    return hooks;
}

template <typename Object, typename Cnt, typename Get>
void expect_hooks(const Object *object, target on, void *record, Cnt cnt, Get get) {
    std::vector<trelm_hook_t> hooks = hooks_on(on);
    // Without this an empty table would skip the loop and pass with nothing checked.
    ASSERT_FALSE(hooks.empty());
    for (trelm_hook_t hook : hooks) {
        const char *name = nullptr;
        void *opaque = nullptr;
        // A missing or second registration of a kind stops the check here, before slot 0 is read.
        ASSERT_EQ(cnt(object, hook), 1u) << "hook " << hook;
        ASSERT_TRUE(get(object, hook, 0, &name, &opaque));
        EXPECT_STREQ(name, plugin_source);
        EXPECT_EQ(opaque, record);
    }
}

}  // namespace

std::vector<trelm_hook_t> probe_conf_hooks() { return hooks_on(target::conf); }

void expect_probe_hooks(const trelm_conf_t *object, void *record) {
    expect_hooks(object, target::conf, record, trelm_conf_interceptor_cnt,
                 trelm_conf_interceptor_get);
}

void expect_probe_hooks(const trelm_t *object, void *record) {
    expect_hooks(object, target::client, record, trelm_interceptor_cnt, trelm_interceptor_get);
}

std::string value_of(const trelm_conf_t *conf, const char *name) {
    char value[512];
    size_t size = sizeof(value);
    if (trelm_conf_get(conf, name, value, &size) != TRELM_CONF_OK) return "<unreadable>";
    return value;
}

void moxtally_reset() {
    // Release comes first: zeroing would lose the pointers to the texts.
    moxtally_release_texts(&moxtally);
    moxtally = {};
}

void probe_test::SetUp() {
    moxtally_reset();
    test_reports_clear();
    test_level = 1;
    // A start of 0 prints as 0.000s, keeping traces byte-for-byte stable.
    current_.name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    current_.start = 0;
    // `current_` is part of the fixture, so TearDown() has to clear this pointer before the
    // fixture is destroyed.
    test_curr = &current_;
}

void probe_test::TearDown() {
    moxtally_reset();
    test_end();
}

void probe_test::load(trelm_conf_t *conf) {
    char errstr[512];
    ASSERT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "quillstone_probe", errstr, sizeof(errstr)),
        TRELM_CONF_OK)
        << errstr;
}

// A refused load fails the test but returns only from load(), so the configuration is still handed
// back; destroying it is left to the caller.
trelm_conf_t *probe_test::loaded_conf() {
    trelm_conf_t *conf = trelm_conf_new();
    load(conf);
    return conf;
}

// The error text is dropped, so callers judge by the result code alone.
trelm_conf_res_t probe_test::set(trelm_conf_t *conf, const char *name, const char *value) {
    char errstr[512];
    return trelm_conf_set(conf, name, value, errstr, sizeof(errstr));
}

}  // namespace qsp
