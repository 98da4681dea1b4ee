// The layout of trace lines, with the monotonic clock under the test's
// control: this program's clock_gettime stands in for the C library's for
// every module it loads, the plugin included.
#include <dlfcn.h>
#include <time.h>

#include "capture.hpp"
#include "pointer_roles.hpp"
#include "probe_fixture.hpp"

namespace {

// While it is not armed, every call goes to the real clock, so only the code between arming and
// disarming sees the set time; reads counts just those monotonic reads.
struct {
    bool armed = false;
    int64_t now_us = 0;
    int reads = 0;
} fake_clock;

}  // namespace

// C linkage keeps the plain symbol name, without which lookups of the C function would not find
// this definition.
extern "C" int clock_gettime(clockid_t id, struct timespec *ts) {
    if (fake_clock.armed && id == CLOCK_MONOTONIC) {
        fake_clock.reads++;
        // 2500000 us splits into 2 s and 500000 us, stored as 500000000 ns.
        ts->tv_sec = fake_clock.now_us / 1000000;
        ts->tv_nsec = (fake_clock.now_us % 1000000) * 1000;
        return 0;
    }
    using clock_fn = int (*)(clockid_t, struct timespec *);
    // RTLD_NEXT skips this definition, which would otherwise call itself without end; the lookup
    // is done once and kept.
    static clock_fn real = reinterpret_cast<clock_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, ts);
}

namespace qsp {
namespace {

struct trace_case {
    const char *label;
    const char *test_name;
    int64_t start_us;  // 0: unset
    int64_t now_us;
    const char *prefix;  // expected start of every trace line
    int clock_reads;     // two traces: conf_init's and conf_init0's
};

// The time shown is now less start: 2500000 - 1000000 us gives 1.500s. The name is padded to 28
// columns. The last-but-one row starts at 1, not 0, so that the clock is read although no time has
// passed.
const trace_case cases[] = {
    {"one_and_a_half_seconds", "demo", 1000000, 2500000,
     "\033[36m[demo                        /  1.500s] ", 2},
    {"unset_start_reads_no_clock", "demo", 0, 5000000,
     "\033[36m[demo                        /  0.000s] ", 0},
    {"long_name_is_not_cut", "a_test_name_longer_than_twenty_eight", 4000000, 4250000,
     "\033[36m[a_test_name_longer_than_twenty_eight/  0.250s] ", 2},
    {"test_without_a_name", nullptr, 0, 0, "\033[36m[(no current test)           /  0.000s] ", 0},
    {"exactly_28_characters", "a_test_name_of_28_characters", 1, 1,
     "\033[36m[a_test_name_of_28_characters/  0.000s] ", 2},
    // 10.0005 s in single precision is just below 10.0005: 10.000, not 10.001.
    {"quotient_in_single_precision", "demo", 7000000, 17000500,
     "\033[36m[demo                        / 10.000s] ", 2},
};

class trace_layout : public probe_test, public ::testing::WithParamInterface<trace_case> {};

TEST_P(trace_layout, prefixes_every_line_and_ends_with_the_colour_reset) {
    const trace_case &c = GetParam();
    test_level = 2;
    current_.name = c.test_name;
    current_.start = c.start_us;
    trelm_conf_t *conf = trelm_conf_new();

    // Armed after the conf is made and just before the load, so that clock_reads covers the load
    // alone.
    fake_clock = {true, c.now_us, 0};
    capture cap;
    load(conf);
    output o = cap.stop();
    int reads = fake_clock.reads;
    // Disarmed before the checks, so that later code gets real time again.
    fake_clock.armed = false;

    // Addresses change from run to run, so they are replaced by role names before the text is
    // compared.
    pointer_roles roles;
    roles.name(conf, "conf");
    roles.name(marker_of(conf), "marker");
    roles.name(record_of(conf), "record");
    roles.name(private_of(conf), "private");
    EXPECT_EQ(
        roles.apply(o.err),
        c.prefix +
            std::string("conf_init(conf <conf#1>) called (setting opaque to <marker>)\n"
                        "\033[0m") +
            c.prefix +
            "conf_init0(conf <conf#1>) for ici <record#1> with ici->conf <private#1>\n\033[0m");
    EXPECT_EQ(reads, c.clock_reads);

    // Takes whatever destroying the conf prints, which is no part of this test.
    capture quiet;
    trelm_conf_destroy(conf);
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, trace_layout, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qsp
