// What the plugin does when memory runs out under it.
#include "alloc_fail.h"
#include "capture.hpp"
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
    for (trelm_hook_t hook : {TRELM_HOOK_ON_NEW, TRELM_HOOK_ON_CONF_SET, TRELM_HOOK_ON_CONF_DUP,
                              TRELM_HOOK_ON_CONF_DESTROY})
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

}  // namespace
}  // namespace qsp
