// The five event tracers called as the host calls them, with the message
// fields that shape their lines.
#include <dlfcn.h>

#include <cinttypes>
#include <climits>

#include "capture.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

using message_fn = trelm_resp_err_t (*)(trelm_t *, trelm_message_t *, void *);
using commit_fn = trelm_resp_err_t (*)(trelm_t *, const trelm_topic_partition_list_t *,
                                       trelm_resp_err_t, void *);
using destroy_fn = trelm_resp_err_t (*)(trelm_t *, void *);

// Members are initialised in the order they are declared, so lib has to stay first: each dlsym
// below uses it.
struct tracers {
    // RTLD_NOW resolves the plugin's functions at once, so a missing one fails here and not in the
    // middle of a call.
    void *lib = dlopen(QSP_PLUGIN_FILE, RTLD_NOW);
    message_fn on_send = reinterpret_cast<message_fn>(dlsym(lib, "on_send"));
    message_fn on_acknowledgement = reinterpret_cast<message_fn>(dlsym(lib, "on_acknowledgement"));
    message_fn on_consume = reinterpret_cast<message_fn>(dlsym(lib, "on_consume"));
    commit_fn on_commit = reinterpret_cast<commit_fn>(dlsym(lib, "on_commit"));
    destroy_fn on_destroy = reinterpret_cast<destroy_fn>(dlsym(lib, "on_destroy"));
    // The function pointers lead into the library, so they must not be called once this object is
    // gone.
    ~tracers() { dlclose(lib); }
};

struct event_case {
    const char *label;
    trelm_resp_err_t err;
    int32_t partition;
    int64_t offset;
    // One string for all five, so that a line out of order fails as well as a wrong one.
    const char *lines;  // what the five tracers print, in the order called below
};

// The record the lines name: only its address is used.
void *const record = reinterpret_cast<void *>(0x5eed);

// The rows go for sign and width. 1099511627776 is 2 to the 40th, whose low 32 bits are all zero,
// so an offset cut to 32 bits would print as 0; the INT32_MIN and INT64_MIN rows would show a
// value printed as unsigned.
const event_case cases[] = {
    {"zeroes", TRELM_RESP_ERR_NO_ERROR, 0, 0,
     "on_send: 0x5eed\n"
     "on_acknowledgement: 0x5eed: err 0, partition 0\n"
     "on_consume: 0x5eed: partition 0 @ 0\n"
     "on_commit: 0x5eed: err 0\n"
     "on_destroy: 0x5eed\n"},
    {"negative_err_and_offset", TRELM_RESP_ERR__UNKNOWN_PARTITION, 7, TRELM_OFFSET_INVALID,
     "on_send: 0x5eed\n"
     "on_acknowledgement: 0x5eed: err -105, partition 7\n"
     "on_consume: 0x5eed: partition 7 @ -1001\n"
     "on_commit: 0x5eed: err -105\n"
     "on_destroy: 0x5eed\n"},
    {"offset_beyond_32_bits", TRELM_RESP_ERR_NO_ERROR, INT32_MAX, INT64_C(1099511627776),
     "on_send: 0x5eed\n"
     "on_acknowledgement: 0x5eed: err 0, partition 2147483647\n"
     "on_consume: 0x5eed: partition 2147483647 @ 1099511627776\n"
     "on_commit: 0x5eed: err 0\n"
     "on_destroy: 0x5eed\n"},
    {"extremes", static_cast<trelm_resp_err_t>(INT32_MIN), -1, INT64_MIN,
     "on_send: 0x5eed\n"
     "on_acknowledgement: 0x5eed: err -2147483648, partition -1\n"
     "on_consume: 0x5eed: partition -1 @ -9223372036854775808\n"
     "on_commit: 0x5eed: err -2147483648\n"
     "on_destroy: 0x5eed\n"},
};

class tracer : public probe_test, public ::testing::WithParamInterface<event_case> {};

// GoogleTest finds this by argument type, so it stays in the namespace of event_case; without it a
// failing case would be shown as raw bytes.
void PrintTo(const event_case &c, std::ostream *os) { *os << c.label; }

TEST_P(tracer, prints_one_line_per_event_with_its_fields) {
    const event_case &c = GetParam();
    tracers t;
    // Leaves the test before any pointer taken from a library that did not open is called.
    ASSERT_NE(t.lib, nullptr) << dlerror();
    // Zeroed first, so that fields the case does not set have a known value.
    trelm_message_t msg{};
    msg.err = c.err;
    msg.partition = c.partition;
    msg.offset = c.offset;
    // A stand-in for the client and offsets, which the tracers do not read.
    auto *tl = reinterpret_cast<trelm_t *>(0xdead);

    test_level = 3;  // the lines are not traces: no level makes them differ
    // Started after the plugin is opened, so that only what the calls print is compared.
    capture cap;
    // The result is no error in every case, also where the message carries one: c.err shows up in
    // the printed line and is not passed back.
    EXPECT_EQ(t.on_send(tl, &msg, record), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(t.on_acknowledgement(tl, &msg, record), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(t.on_consume(tl, &msg, record), TRELM_RESP_ERR_NO_ERROR);
    // The commit's error comes as an argument and not from the message, so the case's value is
    // given again here.
    EXPECT_EQ(t.on_commit(tl, nullptr, c.err, record), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(t.on_destroy(tl, record), TRELM_RESP_ERR_NO_ERROR);
    output o = cap.stop();
    EXPECT_EQ(o.out, c.lines);
    // These lines go to standard output alone, unlike the load traces, which are read from
    // standard error.
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(cases, tracer, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qsp
