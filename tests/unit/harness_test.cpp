// The harness itself: what a report keeps, what does not fit, and a lookup
// that fails.
#include <string>

#include "probe_fixture.hpp"

namespace qsp {
namespace {

using harness = probe_test;

TEST_F(harness, keeps_each_report_whole_cuts_long_messages_and_counts_what_does_not_fit) {
    std::string long_message(600, 'm');
    // Lock 0 and fatal 1 differ, so a report that swapped the two fields would fail the checks
    // below.
    test_fail0("a/file.c", 7, "a_function", 0, 1, "%s", long_message.c_str());
    // Together with the long report this makes TEST_REPORTS_MAX + 3 calls, so exactly three find
    // no room.
    for (int i = 1; i < TEST_REPORTS_MAX + 3; i++) test_fail0("f", i, "g", 1, 1, "report %d", i);

    EXPECT_EQ(test_report_cnt(), static_cast<size_t>(TEST_REPORTS_MAX));
    EXPECT_EQ(test_reports_dropped(), 3u);
    struct test_report r;
    ASSERT_TRUE(test_report_get(0, &r));
    // One byte of the field goes to the terminator; a shorter name compares whole.
    EXPECT_EQ(std::string(r.test), std::string(current_.name).substr(0, sizeof(r.test) - 1));
    EXPECT_STREQ(r.file, "a/file.c");
    EXPECT_EQ(r.line, 7);
    EXPECT_STREQ(r.function, "a_function");
    EXPECT_EQ(r.lock, 0);
    EXPECT_EQ(r.fatal, 1);
    EXPECT_EQ(std::string(r.message), long_message.substr(0, sizeof(r.message) - 1));
    ASSERT_TRUE(test_report_get(TEST_REPORTS_MAX - 1, &r));
    // Loop report i lands at index i, after the long one at 0, so the literal 255 holds only while
    // TEST_REPORTS_MAX is 256.
    EXPECT_STREQ(r.message, "report 255");
    EXPECT_FALSE(test_report_get(TEST_REPORTS_MAX, &r));

    test_reports_clear();
    EXPECT_EQ(test_report_cnt(), 0u);
    EXPECT_EQ(test_reports_dropped(), 0u);
}

TEST_F(harness, a_report_from_a_thread_without_a_current_test_names_none) {
    // Ends the test that is current on this thread, so the report below is still stored but with
    // an empty name.
    test_end();
    test_fail0("f", 1, "g", 1, 1, "no test");
    struct test_report r;
    ASSERT_TRUE(test_report_get(0, &r));
    EXPECT_STREQ(r.test, "");
}

TEST_F(harness, a_property_lookup_that_fails_is_reported_and_reads_empty) {
    trelm_conf_t *conf = trelm_conf_new();
    // The result is an empty string, not null; the report is what tells a failed lookup from an
    // empty value.
    EXPECT_STREQ(test_conf_get(conf, "no.such.property"), "");
    EXPECT_EQ(report_messages(),
              std::vector<std::string>{
                  "test_conf_get(\"no.such.property\") failed: the host cannot read it"});
    trelm_conf_destroy(conf);
}

}  // namespace
}  // namespace qsp
