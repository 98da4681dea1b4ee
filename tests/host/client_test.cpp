// The host's clients on their own: what a produce is refused for, and that
// the send interceptors hear only of messages that are queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trelm.h"
#include "trelm_testing.h"

namespace {

// Counts the sends it is told of; attached to every client it creates.
struct send_counter {
    int sends = 0;

    // The opaque value is the one on_new passed on at registration, so it has to be the counter
    // itself. Answering no error lets the send go on, and the count then reflects the host's
    // decision alone.
    static trelm_resp_err_t on_send(trelm_t *, trelm_message_t *, void *opaque) {
        static_cast<send_counter *>(opaque)->sends++;
        return TRELM_RESP_ERR_NO_ERROR;
    }
    // Runs inside trelm_new, while the client is being created, and hands its own opaque on to the
    // send hook. The counter therefore has to outlive the client. The result of the registration
    // is the answer, so a hook that could not be added is reported to trelm_new and not lost.
    static trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *, void *opaque, char *,
                                   size_t) {
        return trelm_interceptor_add_on_send(tl, "counter", on_send, opaque);
    }
};

// One message in partition 0 of `topic`, at the next offset, for a
// consumer to read.
void log_one(const char *topic) {
    // With no configuration and no error buffer, a failure shows only as the null checked next.
    trelm_t *producer = trelm_new(TRELM_PRODUCER, nullptr, nullptr, 0);
    // An ASSERT returns from the function it stands in, so a failure here ends this helper and not
    // the test that called it; the caller goes on and fails at its own read. It is also why the
    // helper returns void.
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(trelm_produce(producer, topic, 0, "x", 1, nullptr, 0, nullptr),
              TRELM_RESP_ERR_NO_ERROR);
    // The answer is the number of reports served: one message was queued, so exactly one is due
    // before the producer goes.
    ASSERT_EQ(trelm_poll(producer), 1);
    trelm_destroy(producer);
}

// One call of trelm_produce and the answer it must give. The length may be far more than the text
// behind the payload holds: the test supplies a longer buffer where one is possible.
struct produce_case {
    const char *label;
    const char *topic;
    int32_t partition;
    const char *payload;
    size_t len;
    // Also decides the two counts the test checks: with no error the interceptor and the queue
    // each count 1, with an error each counts 0.
    trelm_resp_err_t result;
};

// Seven characters without the terminator, which is the length the ordinary rows give. For longer
// lengths only its being non-null matters.
const char payload[] = "payload";

// The limit rows sit on either side of the 1000 bytes the test configures: 1000 is queued, 1001
// refused. The last rows each spoil one argument of the "queued" row, so the refusal can only come
// from that argument.
const produce_case produce_cases[] = {
    {"queued", "t", 0, payload, 7, TRELM_RESP_ERR_NO_ERROR},
    {"partition_unassigned", "t", TRELM_PARTITION_UA, payload, 7, TRELM_RESP_ERR_NO_ERROR},
    {"at_the_size_limit", "t", 0, payload, 1000, TRELM_RESP_ERR_NO_ERROR},
    {"over_the_size_limit", "t", 0, payload, 1001, TRELM_RESP_ERR__MSG_TOO_LARGE},
    // Lengths that a signed comparison would take for negative ones.
    {"length_of_2_to_the_63", "t", 0, payload, SIZE_MAX / 2 + 1, TRELM_RESP_ERR__MSG_TOO_LARGE},
    {"largest_length", "t", 0, payload, SIZE_MAX, TRELM_RESP_ERR__MSG_TOO_LARGE},
    {"null_topic", nullptr, 0, payload, 7, TRELM_RESP_ERR__INVALID_ARG},
    {"empty_topic", "", 0, payload, 7, TRELM_RESP_ERR__INVALID_ARG},
    {"null_payload_with_a_length", "t", 0, nullptr, 7, TRELM_RESP_ERR__INVALID_ARG},
    {"partition_below_unassigned", "t", -2, payload, 7, TRELM_RESP_ERR__INVALID_ARG},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. Without it a failing case is shown as the raw bytes of the struct.
void PrintTo(const produce_case &c, std::ostream *os) { *os << c.label; }

class produce : public ::testing::TestWithParam<produce_case> {};

TEST_P(produce, answers_and_tells_the_send_interceptors_only_of_queued_messages) {
    const produce_case &c = GetParam();
    // A payload as long as the case says, readable to its end.
    std::string bytes(c.len <= 1001 ? c.len : 0, 'x');
    // Up to 1001 bytes the pointer leads to a real buffer of that length. For SIZE_MAX no such
    // buffer can exist, so the seven-character text is passed and the host has to refuse on the
    // length before it reads anything. A null payload stays null even though its length of 7 makes
    // a buffer.
    const void *data = c.payload && c.len <= 1001 ? bytes.data() : c.payload;

    // Declared before the client, because the hooks keep its address until the client is
    // destroyed.
    send_counter counter;
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[128];
    ASSERT_EQ(trelm_conf_set(conf, "message.max.bytes", "1000", errstr, sizeof(errstr)),
              TRELM_CONF_OK);
    // Has to be added before trelm_new, which is the call that runs the on_new interceptors.
    trelm_conf_interceptor_add_on_new(conf, "counter", send_counter::on_new, &counter);
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;

    EXPECT_EQ(trelm_produce(tl, c.topic, c.partition, data, c.len, nullptr, 0, nullptr), c.result);
    bool queued = c.result == TRELM_RESP_ERR_NO_ERROR;
    // A refused message must leave no trace: the hook is not told and the queue stays empty.
    // Checking both catches a host that tells the interceptors first and validates afterwards.
    EXPECT_EQ(counter.sends, queued ? 1 : 0);
    EXPECT_EQ(trelm_outq_len(tl), queued ? 1 : 0);
    trelm_destroy(tl);
    // Messages outlive the client that produced them, and other tests count on offsets that start
    // at 0, so the log is emptied before the next test.
    trelm_log_clear();
}

// The label becomes part of the test's name, so labels have to be unique within the table and hold
// nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, produce, ::testing::ValuesIn(produce_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// What an interceptor's destroy hook may still do with its configuration,
// while the other destroy hooks run before and after it.
struct late_caller {
    // Filled in by the test, because an on_conf_destroy hook is handed only its opaque value and
    // not the configuration.
    trelm_conf_t *conf = nullptr;
    // This and the other results start at the opposite of what the test expects, so a hook that
    // did not run fails the test instead of passing it by default.
    trelm_conf_res_t set_result = TRELM_CONF_OK;
    std::string set_errstr;
    bool created = true;
    std::string new_errstr;
    bool copied = true;
    trelm_resp_err_t add_result = TRELM_RESP_ERR_NO_ERROR;

    // Tries four calls on the configuration while it is being destroyed: a set, a client, a copy
    // and one more hook. The answers are kept in the struct since the configuration is gone by the
    // time the test looks, and the error text is copied out of the local buffer for the same
    // reason.
    static trelm_resp_err_t on_conf_destroy(void *opaque) {
        auto *self = static_cast<late_caller *>(opaque);
        char errstr[128] = "";
        self->set_result = trelm_conf_set(self->conf, "client.id", "late", errstr, sizeof(errstr));
        self->set_errstr = errstr;
        trelm_t *tl = trelm_new(TRELM_PRODUCER, self->conf, errstr, sizeof(errstr));
        self->created = tl != nullptr;
        self->new_errstr = errstr;
        trelm_conf_t *copy = trelm_conf_dup(self->conf);
        self->copied = copy != nullptr;
        // Adds to the very chain that is running. The refusal expected is a state error, where the
        // set above answers that its argument is invalid.
        self->add_result =
            trelm_conf_interceptor_add_on_conf_destroy(self->conf, "later", on_conf_destroy, self);
        return TRELM_RESP_ERR_NO_ERROR;
    }
};

TEST(conf_destroy, refuses_what_would_reach_interceptors_already_told) {
    trelm_conf_t *conf = trelm_conf_new();
    late_caller caller;
    caller.conf = conf;
    trelm_conf_interceptor_add_on_conf_destroy(conf, "late", late_caller::on_conf_destroy, &caller);
    // The hook runs inside this call. Afterwards the configuration may not be touched, so the
    // checks read nothing but the caller.
    trelm_conf_destroy(conf);
    EXPECT_EQ(caller.set_result, TRELM_CONF_INVALID);
    EXPECT_EQ(caller.set_errstr,
              "Invalid argument: the configuration is being destroyed, \"client.id\" not set");
    EXPECT_FALSE(caller.created);
    EXPECT_EQ(caller.new_errstr, "Invalid argument: the configuration is being destroyed");
    EXPECT_FALSE(caller.copied);
    EXPECT_EQ(caller.add_result, TRELM_RESP_ERR__STATE);
}

// An interceptor that destroys what the call it runs in works on: the
// configuration being set, copied or made a client from, the copy being
// made, the client being made, the client whose event it is or whose
// configuration is being copied.
struct destroy_case {
    const char *label;
    trelm_hook_t hook;  // the interceptor that destroys
    // Chooses trelm_destroy over trelm_conf_destroy in the two hooks that can reach both,
    // on_conf_dup and on_new. With on_conf_dup it also makes the test register on_new, which
    // supplies the client to destroy.
    bool client;        // it destroys the client, not a configuration
    bool source;        // on_conf_dup destroys the source, not the copy
    // Takes effect through answer(), so it matters for on_conf_dup and on_new; the hooks that go
    // through at() report success whatever it says.
    bool fails;         // the interceptor then fails its call
};

// The three flags are client, source and fails, in that order.
const destroy_case destroy_cases[] = {
    {"on_conf_set_its_configuration", TRELM_HOOK_ON_CONF_SET, false, false, false},
    {"on_conf_dup_the_copy", TRELM_HOOK_ON_CONF_DUP, false, false, false},
    {"on_conf_dup_the_copy_and_fails", TRELM_HOOK_ON_CONF_DUP, false, false, true},
    {"on_conf_dup_the_source", TRELM_HOOK_ON_CONF_DUP, false, true, false},
    {"on_new_its_configuration", TRELM_HOOK_ON_NEW, false, false, false},
    {"on_new_its_configuration_and_fails", TRELM_HOOK_ON_NEW, false, false, true},
    {"on_new_the_client", TRELM_HOOK_ON_NEW, true, false, false},
    {"on_send_the_client", TRELM_HOOK_ON_SEND, true, false, false},
    // And the delivery report callback after it.
    {"on_acknowledgement_the_client", TRELM_HOOK_ON_ACKNOWLEDGEMENT, true, false, false},
    {"on_consume_the_client", TRELM_HOOK_ON_CONSUME, true, false, false},
    {"on_commit_the_client", TRELM_HOOK_ON_COMMIT, true, false, false},
    {"on_destroy_the_client", TRELM_HOOK_ON_DESTROY, true, false, false},
    {"on_conf_dup_of_its_configuration_the_client", TRELM_HOOK_ON_CONF_DUP, true, false, false},
};

void PrintTo(const destroy_case &c, std::ostream *os) { *os << c.label; }

// Holds one case and is the opaque value of its hooks and of the delivery report callback. on_new
// registers a hook for each client event, and at() lets only the one the case names destroy
// anything; the counters show how often each object was really destroyed. It has to outlive the
// configuration and the client.
struct destroyer {
    destroy_case c;
    trelm_t *tl = nullptr;         // the client on_new was handed
    trelm_conf_t *copy = nullptr;  // the copy on_conf_dup was handed
    int conf_destroys = 0;         // on_conf_destroy runs, of the configuration
    int copy_destroys = 0;         // and of the copy
    int client_destroys = 0;       // on_destroy runs

    static destroyer &of(void *opaque) { return *static_cast<destroyer *>(opaque); }
    // Unlike the other hooks here, its opaque value is a plain int and not a destroyer, so one
    // function serves each of the counters.
    static trelm_resp_err_t count(void *opaque) {
        ++*static_cast<int *>(opaque);
        return TRELM_RESP_ERR_NO_ERROR;
    }
    trelm_resp_err_t answer() const {
        return c.fails ? TRELM_RESP_ERR__INTERCEPTOR : TRELM_RESP_ERR_NO_ERROR;
    }
    // Every client hook calls this with its own kind, and only the kind under test destroys. The
    // tl here is the client the event was given and hides the member of the same name.
    trelm_resp_err_t at(trelm_hook_t hook, trelm_t *tl) const {
        if (c.hook == hook) trelm_destroy(tl);
        return TRELM_RESP_ERR_NO_ERROR;
    }

    // Destroys the configuration in the middle of its own set. The UNKNOWN answer leaves the
    // property to the host, which the test relies on: the set must still succeed and keep the
    // value.
    static trelm_conf_res_t on_conf_set(trelm_conf_t *conf, const char *, const char *, char *,
                                        size_t, void *) {
        trelm_conf_destroy(conf);
        return TRELM_CONF_UNKNOWN;
    }
    static trelm_resp_err_t on_conf_dup(trelm_conf_t *copy, const trelm_conf_t *source, size_t,
                                        const char **, void *opaque) {
        destroyer &d = of(opaque);
        d.copy = copy;
        // The copy needs a counter of its own: the test expects conf_destroys to be still 0 after
        // the copy is gone, so the one on the source does not count the copy's end. It is added
        // before the destroy below, so a destroy wrongly carried out would be counted.
        trelm_conf_interceptor_add_on_conf_destroy(copy, "count", count, &d.copy_destroys);
        // d.tl is set only once on_new has run, which the test arranges for the cases that destroy
        // the client.
        if (d.c.client)
            trelm_destroy(d.tl);
        else
            trelm_conf_destroy(d.c.source ? const_cast<trelm_conf_t *>(source) : copy);
        return d.answer();
    }
    // Adds a hook for each client event whatever the case is, then acts if the case is on_new
    // itself. Remembering the client here is what lets on_conf_dup destroy it later, since that
    // hook is not handed one.
    static trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *conf, void *opaque, char *,
                                   size_t) {
        destroyer &d = of(opaque);
        d.tl = tl;
        trelm_interceptor_add_on_send(
            tl, "d",
            [](trelm_t *t, trelm_message_t *, void *o) { return of(o).at(TRELM_HOOK_ON_SEND, t); },
            opaque);
        trelm_interceptor_add_on_acknowledgement(
            tl, "d",
            [](trelm_t *t, trelm_message_t *, void *o) {
                return of(o).at(TRELM_HOOK_ON_ACKNOWLEDGEMENT, t);
            },
            opaque);
        trelm_interceptor_add_on_consume(
            tl, "d",
            [](trelm_t *t, trelm_message_t *, void *o) {
                return of(o).at(TRELM_HOOK_ON_CONSUME, t);
            },
            opaque);
        trelm_interceptor_add_on_commit(
            tl, "d",
            [](trelm_t *t, const trelm_topic_partition_list_t *, trelm_resp_err_t, void *o) {
                return of(o).at(TRELM_HOOK_ON_COMMIT, t);
            },
            opaque);
        trelm_interceptor_add_on_destroy(
            tl, "d",
            [](trelm_t *t, void *o) {
                // Counted before the destroy that follows. In the on_destroy case at() destroys
                // the client from inside its own destroy, and a count of exactly 1 shows that this
                // did not start a second round.
                of(o).client_destroys++;
                return of(o).at(TRELM_HOOK_ON_DESTROY, t);
            },
            opaque);
        // Comes after the registrations: the test expects on_destroy to have run once even for a
        // client that is given up during its creation, which it can only count if the hook is
        // already in place.
        if (d.c.hook == TRELM_HOOK_ON_NEW) {
            if (d.c.client)
                trelm_destroy(tl);
            else
                trelm_conf_destroy(const_cast<trelm_conf_t *>(conf));
        }
        return d.answer();
    }
    // Shares the kind of the acknowledgement hook, so in that case the client is destroyed twice
    // within one poll, first by the interceptor and then here. It must still end once.
    static void dr_msg_cb(trelm_t *tl, const trelm_message_t *, void *opaque) {
        of(opaque).at(TRELM_HOOK_ON_ACKNOWLEDGEMENT, tl);
    }
};

class destroy_from_an_interceptor : public ::testing::TestWithParam<destroy_case> {
protected:
    // GoogleTest runs this even when an ASSERT has cut the test body short, so the next case finds
    // an empty log either way.
    void TearDown() override { trelm_log_clear(); }
};

// A configuration's destroy does nothing: the configuration stays its
// owner's, and is destroyed once, when its owner destroys it. A client's
// is carried out by the call it was made in, as that call returns; a client
// being created is not created.
TEST_P(destroy_from_an_interceptor, leaves_a_configuration_and_ends_a_client_with_its_call) {
    const destroy_case &c = GetParam();
    destroyer d{c};
    // Compared again at the end. The difference is what matters, since configurations made
    // elsewhere may be alive.
    std::size_t live = trelm_conf_live_cnt();
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[128];
    // Set before any interceptor is registered, so the on_conf_set case acts on the later set of
    // client.id and not on this one. The group is needed for the commits.
    ASSERT_EQ(trelm_conf_set(conf, "group.id", "g", errstr, sizeof(errstr)), TRELM_CONF_OK);
    trelm_conf_interceptor_add_on_conf_destroy(conf, "count", destroyer::count, &d.conf_destroys);
    if (c.hook == TRELM_HOOK_ON_CONF_SET)
        trelm_conf_interceptor_add_on_conf_set(conf, "d", destroyer::on_conf_set, &d);
    else if (c.hook == TRELM_HOOK_ON_CONF_DUP)
        trelm_conf_interceptor_add_on_conf_dup(conf, "d", destroyer::on_conf_dup, &d);
    // Leaves out the cases that need no client. The on_conf_dup case that destroys the client
    // needs both hooks: on_new to learn the client and on_conf_dup to destroy it.
    if (c.hook != TRELM_HOOK_ON_CONF_SET && (c.hook != TRELM_HOOK_ON_CONF_DUP || c.client))
        trelm_conf_interceptor_add_on_new(conf, "d", destroyer::on_new, &d);
    trelm_conf_set_dr_msg_cb(conf, destroyer::dr_msg_cb);
    trelm_conf_set_opaque(conf, &d);

    if (c.hook == TRELM_HOOK_ON_CONF_SET) {
        EXPECT_EQ(trelm_conf_set(conf, "client.id", "kept", errstr, sizeof(errstr)), TRELM_CONF_OK);
        // Reading the value back shows that the set took effect; the result alone would not tell a
        // set that was dropped half way.
        char value[16];
        std::size_t size = sizeof(value);
        trelm_conf_get(conf, "client.id", value, &size);
        EXPECT_STREQ(value, "kept");
    } else if (c.hook == TRELM_HOOK_ON_CONF_DUP && !c.client) {
        trelm_conf_t *copy = trelm_conf_dup(conf);
        // The copy returned must be the very object the hook tried to destroy, which shows the
        // attempt was ignored and not answered with a fresh copy.
        EXPECT_EQ(copy, c.fails ? nullptr : d.copy);
        // A copy that failed is the host's to destroy, once.
        EXPECT_EQ(d.copy_destroys, c.fails ? 1 : 0);
        // Without a failure this is the first real destroy and moves the count from 0 to 1. After
        // a failure the copy is null, the call has nothing to do and the count stays at the 1 it
        // had.
        trelm_conf_destroy(copy);
        EXPECT_EQ(d.copy_destroys, 1);
    } else if (c.fails) {
        // The hook destroyed its configuration and then refused the client. The refusal is what
        // the caller sees, under the name the interceptor was registered with, and the
        // configuration stays with the test.
        EXPECT_EQ(trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr)), nullptr);
        EXPECT_STREQ(errstr, "Interceptor \"d\" refused the client: Refused by an interceptor");
    } else if (c.hook == TRELM_HOOK_ON_NEW && c.client) {
        EXPECT_EQ(trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr)), nullptr);
        // The text differs from that of a refusal, because this hook answered success and only
        // destroyed the client.
        EXPECT_STREQ(errstr, "Interceptor \"d\" destroyed the client being created");
        EXPECT_EQ(d.client_destroys, 1);
    } else {
        // Only these two events need a consumer. The other cases, among them on_conf_dup and
        // on_destroy, use a producer.
        bool consumer = c.hook == TRELM_HOOK_ON_CONSUME || c.hook == TRELM_HOOK_ON_COMMIT;
        if (consumer) {
            log_one("destroyed");
        }
        trelm_t *tl =
            trelm_new(consumer ? TRELM_CONSUMER : TRELM_PRODUCER, conf, errstr, sizeof(errstr));
        ASSERT_NE(tl, nullptr) << errstr;
        // The client's calls in turn, up to the one whose interceptor
        // destroys it; each call answers as it would have.
        const std::pair<trelm_hook_t, std::function<void()>> calls[] = {
            {TRELM_HOOK_ON_CONF_DUP,
             [&] {
                 // The hook destroys the client while its configuration is being copied. The copy
                 // belongs to the caller and must survive that, so it is checked and destroyed
                 // after the client has gone.
                 trelm_conf_t *copy = trelm_conf_dup(trelm_conf(tl));
                 EXPECT_NE(copy, nullptr);
                 trelm_conf_destroy(copy);
                 EXPECT_EQ(d.copy_destroys, 1);
             }},
            {TRELM_HOOK_ON_SEND,
             [&] {
                 EXPECT_EQ(trelm_produce(tl, "destroyed", 0, "x", 1, nullptr, 0, nullptr),
                           TRELM_RESP_ERR_NO_ERROR);
             }},
            {TRELM_HOOK_ON_ACKNOWLEDGEMENT, [&] { EXPECT_EQ(trelm_poll(tl), 1); }},
            {TRELM_HOOK_ON_CONSUME,
             [&] {
                 trelm_assign(tl, "destroyed", 0, TRELM_OFFSET_BEGINNING);
                 // In the on_consume case the client is destroyed as this call returns. The
                 // message must still be whole: its offset is read and it is released after its
                 // client is gone.
                 trelm_message_t *msg = trelm_consumer_poll(tl);
                 ASSERT_NE(msg, nullptr);
                 EXPECT_EQ(msg->offset, 0);
                 trelm_message_destroy(msg);
             }},
            {TRELM_HOOK_ON_COMMIT,
             [&] { EXPECT_EQ(trelm_commit(tl, nullptr), TRELM_RESP_ERR_NO_ERROR); }},
            {TRELM_HOOK_ON_DESTROY, [&] { trelm_destroy(tl); }},
        };
        for (const auto &call : calls) {
            bool last = call.first == c.hook;
            // Skips the copy unless it is the case itself, and the calls of the other type of
            // client. For on_commit the consume runs first and gives a position to commit; for
            // on_destroy a producer sends and polls, skips consume and commit, and is then
            // destroyed.
            if (!last && (call.first == TRELM_HOOK_ON_CONF_DUP ||
                          consumer != (call.first == TRELM_HOOK_ON_CONSUME ||
                                       call.first == TRELM_HOOK_ON_COMMIT)))
                continue;
            // Earlier calls ran hooks that were not the case's, so the client has to be still
            // there before each call.
            EXPECT_EQ(d.client_destroys, 0);
            call.second();
            // After the last call tl points to a destroyed client, so nothing may follow it.
            if (last) break;
        }
        // Destroyed once, with its configuration, as the call returned.
        EXPECT_EQ(d.client_destroys, 1);
        // The client took the configuration over when it was created, so both end together and the
        // test must not destroy the configuration itself.
        EXPECT_EQ(d.conf_destroys, 1);
    }
    // These are the cases in which no client kept the configuration: none was asked for, or its
    // creation failed. It still belongs to the test, must be untouched so far, and is destroyed
    // here for the first time.
    if (c.hook == TRELM_HOOK_ON_CONF_SET || (c.hook == TRELM_HOOK_ON_CONF_DUP && !c.client) ||
        c.fails || (c.hook == TRELM_HOOK_ON_NEW && c.client)) {
        EXPECT_EQ(d.conf_destroys, 0);
        trelm_conf_destroy(conf);
        EXPECT_EQ(d.conf_destroys, 1);
    }
    EXPECT_EQ(trelm_conf_live_cnt(), live);
}

INSTANTIATE_TEST_SUITE_P(cases, destroy_from_an_interceptor, ::testing::ValuesIn(destroy_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// A destroy from another thread while a poll serves the client's reports:
// during one of them (its callback waits until the destroy has returned),
// or anywhere from the first report on (the last one waits for it). The
// poll serves every report it began with, and the client, with its
// configuration, is destroyed as the poll returns.
struct racing_case {
    const char *label;
    // Picks the report whose callback waits for the other thread: the first if true, the last of
    // the 1000 if false.
    bool during_a_report;
};

const racing_case racing_cases[] = {
    {"during_a_report", true},
    {"between_reports", false},
};

void PrintTo(const racing_case &c, std::ostream *os) { *os << c.label; }

class destroy_from_another_thread : public ::testing::TestWithParam<racing_case> {
protected:
    void TearDown() override { trelm_log_clear(); }
};

TEST_P(destroy_from_another_thread, during_a_poll_is_carried_out_as_the_poll_returns) {
    // Many reports leave the other thread room to make its destroy between two of them in the
    // second case.
    constexpr int queued = 1000;
    // Shared by the polling thread, which runs the callbacks, and the destroying thread. What both
    // may touch at the same time is atomic; the flag is fixed before either starts.
    struct racing {
        bool during_a_report;
        std::atomic<int> reports{0};
        std::atomic<bool> destroyed{false};  // the other thread's destroy has returned
        std::atomic<int> client_destroys{0}, conf_destroys{0};
    } r{GetParam().during_a_report};
    std::size_t live = trelm_conf_live_cnt();
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_interceptor_add_on_conf_destroy(
        conf, "count",
        [](void *o) {
            static_cast<racing *>(o)->conf_destroys++;
            return TRELM_RESP_ERR_NO_ERROR;
        },
        &r);
    trelm_conf_interceptor_add_on_new(
        conf, "count",
        [](trelm_t *tl, const trelm_conf_t *, void *o, char *, size_t) {
            // These lambdas capture nothing, as they have to convert to plain function pointers.
            // The state reaches the inner one as the opaque value passed on here.
            return trelm_interceptor_add_on_destroy(
                tl, "count",
                [](trelm_t *, void *opaque) {
                    static_cast<racing *>(opaque)->client_destroys++;
                    return TRELM_RESP_ERR_NO_ERROR;
                },
                o);
        },
        &r);
    trelm_conf_set_dr_msg_cb(conf, [](trelm_t *, const trelm_message_t *, void *o) {
        racing &r = *static_cast<racing *>(o);
        int served = ++r.reports;
        // Holds the poll inside this report until the other thread's destroy has returned. The
        // destroy therefore may not wait for the poll to finish: the two would wait for each other
        // and the test would hang.
        if (served == (r.during_a_report ? 1 : queued))
            while (!r.destroyed) std::this_thread::yield();
    });
    trelm_conf_set_opaque(conf, &r);
    char errstr[128];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    for (int i = 0; i < queued; i++)
        ASSERT_EQ(trelm_produce(tl, "raced", 0, "x", 1, nullptr, 0, nullptr),
                  TRELM_RESP_ERR_NO_ERROR);

    // A plain int is enough: the other thread writes it and this one reads it after the join. It
    // starts at -1 so that 0 can only come from the thread.
    int destroys_at_return = -1;
    std::thread other([&] {
        while (r.reports == 0) std::this_thread::yield();
        // Made only once a report has been served, so the poll is sure to be under way and the
        // client still exists.
        trelm_destroy(tl);
        // Has to be read before the flag is set. Until then the poll is held in a callback and
        // cannot have ended the client, so 0 is certain; afterwards the poll may return and make
        // it 1.
        destroys_at_return = r.client_destroys;
        r.destroyed = true;
    });
    // The full 1000 are expected although the client was given up on the way: a poll finishes the
    // reports it began with.
    EXPECT_EQ(trelm_poll(tl), queued);
    // Joined before the thread's result is read, and before the locals it refers to go out of
    // scope.
    other.join();
    EXPECT_EQ(destroys_at_return, 0);
    EXPECT_EQ(r.reports, queued);
    EXPECT_EQ(r.client_destroys, 1);
    EXPECT_EQ(r.conf_destroys, 1);
    EXPECT_EQ(trelm_conf_live_cnt(), live);
}

INSTANTIATE_TEST_SUITE_P(cases, destroy_from_another_thread, ::testing::ValuesIn(racing_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// A client made, from one of its interceptors, of a configuration that a
// call is still working on: the configuration being made a client from,
// being set, or the copy being made. It is refused, and the call goes on.
struct in_use_case {
    const char *label;
    trelm_hook_t hook;  // the interceptor that makes the client
};

const in_use_case in_use_cases[] = {
    {"on_new_its_configuration", TRELM_HOOK_ON_NEW},
    {"on_conf_set_its_configuration", TRELM_HOOK_ON_CONF_SET},
    {"on_conf_dup_the_copy", TRELM_HOOK_ON_CONF_DUP},
};

void PrintTo(const in_use_case &c, std::ostream *os) { *os << c.label; }

// Tries once to make a client of a configuration that is in use, and keeps the outcome for the
// test. The hooks of all three cases call make(), which differs only in the configuration it is
// given.
struct inner_creator {
    // Read only by the on_new case, whose hook is handed a const configuration; the other two
    // hooks pass on the one they were given.
    trelm_conf_t *conf;  // the configuration the call works on
    int made = 0;        // clients made from inside it
    std::string errstr;
    bool tried = false;  // once: a creation that is let through would recurse

    void make(trelm_conf_t *of) {
        // std::exchange sets the flag and gives its earlier value, so the first call goes on and
        // later ones return. In the on_new case a creation that was let through would run this
        // same hook again.
        if (std::exchange(tried, true)) return;
        char text[128] = "";
        trelm_t *tl = trelm_new(TRELM_PRODUCER, of, text, sizeof(text));
        // Adds 1 if a client came back and 0 if not.
        made += tl != nullptr;
        errstr = text;
    }
    static inner_creator &of(void *opaque) { return *static_cast<inner_creator *>(opaque); }
};

class client_from_a_configuration_in_use : public ::testing::TestWithParam<in_use_case> {};

TEST_P(client_from_a_configuration_in_use, is_refused_and_the_call_goes_on) {
    const in_use_case &c = GetParam();
    std::size_t live = trelm_conf_live_cnt();
    trelm_conf_t *conf = trelm_conf_new();
    inner_creator inner{conf, 0, {}, false};
    int conf_destroys = 0;
    trelm_conf_interceptor_add_on_conf_destroy(conf, "count", destroyer::count, &conf_destroys);
    char errstr[128];
    // The branches differ in who ends the configuration. Here the outer creation succeeds and the
    // client takes it over, so destroying the client is enough; the other two branches have to
    // destroy it themselves. Either way the count must end at 1.
    if (c.hook == TRELM_HOOK_ON_NEW) {
        trelm_conf_interceptor_add_on_new(
            conf, "inner",
            [](trelm_t *, const trelm_conf_t *, void *opaque, char *, size_t) {
                inner_creator::of(opaque).make(inner_creator::of(opaque).conf);
                return TRELM_RESP_ERR_NO_ERROR;
            },
            &inner);
        trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
        ASSERT_NE(tl, nullptr) << errstr;
        trelm_destroy(tl);
    } else if (c.hook == TRELM_HOOK_ON_CONF_SET) {
        trelm_conf_interceptor_add_on_conf_set(
            conf, "inner",
            [](trelm_conf_t *set, const char *, const char *, char *, size_t, void *opaque) {
                inner_creator::of(opaque).make(set);
                // Leaves client.id to the host, so the outer set must succeed in spite of the
                // refused client.
                return TRELM_CONF_UNKNOWN;
            },
            &inner);
        EXPECT_EQ(trelm_conf_set(conf, "client.id", "c", errstr, sizeof(errstr)), TRELM_CONF_OK);
        trelm_conf_destroy(conf);
    } else {
        trelm_conf_interceptor_add_on_conf_dup(
            conf, "inner",
            [](trelm_conf_t *copy, const trelm_conf_t *, size_t, const char **, void *opaque) {
                inner_creator::of(opaque).make(copy);
                return TRELM_RESP_ERR_NO_ERROR;
            },
            &inner);
        trelm_conf_t *copy = trelm_conf_dup(conf);
        ASSERT_NE(copy, nullptr);
        // Not seen by the counter, which was added to the source: the count of 1 checked below
        // comes from the next call.
        trelm_conf_destroy(copy);
        trelm_conf_destroy(conf);
    }
    EXPECT_EQ(inner.made, 0);
    EXPECT_EQ(inner.errstr,
              "Invalid argument: the configuration is being set, copied or made a client from");
    EXPECT_EQ(conf_destroys, 1);
    EXPECT_EQ(trelm_conf_live_cnt(), live);
}

INSTANTIATE_TEST_SUITE_P(cases, client_from_a_configuration_in_use,
                         ::testing::ValuesIn(in_use_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// Whatever a hook, the delivery report callback or a plugin's conf_init
// throws ends the process where it leaves that code: it
// never unwinds through the host, which would be left half way through
// the call, its objects neither whole nor released.
struct throw_case {
    const char *label;
    trelm_hook_t hook;   // the hook that throws, when no plugin is named
    const char *plugin;  // or the plugin whose conf_init throws
    // When set, no hook of the case is registered and only the callback throws. The hook field is
    // then used just to pick a producer and to get past the switch.
    bool report;         // or the delivery report callback
};

// The conf_init row names a hook only to fill the field: the plugin is handled first and the
// function returns before looking at it.
const throw_case throw_cases[] = {
    {"on_conf_set", TRELM_HOOK_ON_CONF_SET, nullptr, false},
    {"on_conf_dup", TRELM_HOOK_ON_CONF_DUP, nullptr, false},
    {"on_conf_destroy", TRELM_HOOK_ON_CONF_DESTROY, nullptr, false},
    {"on_new", TRELM_HOOK_ON_NEW, nullptr, false},
    {"on_send", TRELM_HOOK_ON_SEND, nullptr, false},
    {"on_acknowledgement", TRELM_HOOK_ON_ACKNOWLEDGEMENT, nullptr, false},
    {"delivery_report", TRELM_HOOK_ON_ACKNOWLEDGEMENT, nullptr, true},
    {"on_consume", TRELM_HOOK_ON_CONSUME, nullptr, false},
    {"on_commit", TRELM_HOOK_ON_COMMIT, nullptr, false},
    {"on_destroy", TRELM_HOOK_ON_DESTROY, nullptr, false},
    {"conf_init", TRELM_HOOK_ON_NEW, "plugin_throwing", false},
};

void PrintTo(const throw_case &c, std::ostream *os) { *os << c.label; }

// Being noreturn, it lets the lambdas below declare a return type without returning anything.
[[noreturn]] void thrown() { throw std::runtime_error("thrown through the host"); }

// Makes the case's code throw: registers its hook, or loads its plugin, and
// makes the event happen.
void throw_through(const throw_case &c) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    // Comes before any hook is registered, so the on_conf_set case throws from the set it makes
    // itself. Results are not checked in this function: if it returns at all, the death test
    // fails.
    trelm_conf_set(conf, "group.id", "g", errstr, sizeof(errstr));
    if (c.plugin) {
        // Setting this property is what loads the plugin and runs its conf_init, so the exception
        // comes up within this call.
        trelm_conf_set(conf, "plugin.library.paths", c.plugin, errstr, sizeof(errstr));
        return;
    }
    switch (c.hook) {
    case TRELM_HOOK_ON_CONF_SET:
        trelm_conf_interceptor_add_on_conf_set(
            conf, "thrower",
            [](trelm_conf_t *, const char *, const char *, char *, size_t,
               void *) -> trelm_conf_res_t { thrown(); },
            nullptr);
        trelm_conf_set(conf, "client.id", "c", errstr, sizeof(errstr));
        return;
    case TRELM_HOOK_ON_CONF_DUP:
        trelm_conf_interceptor_add_on_conf_dup(
            conf, "thrower",
            [](trelm_conf_t *, const trelm_conf_t *, size_t, const char **,
               void *) -> trelm_resp_err_t { thrown(); },
            nullptr);
        trelm_conf_dup(conf);
        return;
    case TRELM_HOOK_ON_CONF_DESTROY:
        trelm_conf_interceptor_add_on_conf_destroy(
            conf, "thrower", [](void *) -> trelm_resp_err_t { thrown(); }, nullptr);
        trelm_conf_destroy(conf);
        return;
    case TRELM_HOOK_ON_NEW:
        trelm_conf_interceptor_add_on_new(
            conf, "thrower",
            [](trelm_t *, const trelm_conf_t *, void *, char *, size_t) -> trelm_resp_err_t {
                thrown();
            },
            nullptr);
        trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
        return;
    // What is left are the events of a client. Their hooks can only be added to a client, so they
    // are registered from an on_new interceptor below.
    default: break;
    }
    if (c.report)
        trelm_conf_set_dr_msg_cb(conf,
                                 [](trelm_t *, const trelm_message_t *, void *) { thrown(); });
    trelm_conf_interceptor_add_on_new(
        conf, "adder",
        [](trelm_t *tl, const trelm_conf_t *, void *opaque, char *, size_t) {
            // The opaque value is a void pointer, so the case's const is cast away at registration
            // and put back here; the case is only read.
            const throw_case &c = *static_cast<const throw_case *>(opaque);
            // The three message hooks have the same signature, so one lambda serves them; commit
            // and destroy take other arguments and need their own.
            auto message_hook = [](trelm_t *, trelm_message_t *, void *) -> trelm_resp_err_t {
                thrown();
            };
            // Adds nothing, so that the acknowledgement hook cannot throw ahead of the callback
            // under test.
            if (c.report) return TRELM_RESP_ERR_NO_ERROR;
            switch (c.hook) {
            case TRELM_HOOK_ON_SEND:
                return trelm_interceptor_add_on_send(tl, "thrower", message_hook, nullptr);
            case TRELM_HOOK_ON_ACKNOWLEDGEMENT:
                return trelm_interceptor_add_on_acknowledgement(tl, "thrower", message_hook,
                                                                nullptr);
            case TRELM_HOOK_ON_CONSUME:
                return trelm_interceptor_add_on_consume(tl, "thrower", message_hook, nullptr);
            case TRELM_HOOK_ON_COMMIT:
                return trelm_interceptor_add_on_commit(
                    tl, "thrower",
                    [](trelm_t *, const trelm_topic_partition_list_t *, trelm_resp_err_t,
                       void *) -> trelm_resp_err_t { thrown(); },
                    nullptr);
            default:
                return trelm_interceptor_add_on_destroy(
                    tl, "thrower", [](trelm_t *, void *) -> trelm_resp_err_t { thrown(); },
                    nullptr);
            }
        },
        const_cast<throw_case *>(&c));
    bool consumer = c.hook == TRELM_HOOK_ON_CONSUME || c.hook == TRELM_HOOK_ON_COMMIT;
    if (consumer) {
        log_one("thrown");
    }
    trelm_t *tl =
        trelm_new(consumer ? TRELM_CONSUMER : TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    // Runs the events in their natural order and the process ends at the one that throws. For a
    // consumer the poll reaches on_consume and the commit on_commit; for a producer the produce
    // reaches on_send and the poll the acknowledgement and the report.
    if (consumer) {
        trelm_assign(tl, "thrown", 0, TRELM_OFFSET_BEGINNING);
        trelm_message_destroy(trelm_consumer_poll(tl));
        trelm_commit(tl, nullptr);
    } else {
        trelm_produce(tl, "thrown", 0, "x", 1, nullptr, 0, nullptr);
        trelm_poll(tl);
    }
    // The event of the on_destroy case, which has come through the calls above without throwing.
    trelm_destroy(tl);
}

class throw_through_the_host : public ::testing::TestWithParam<throw_case> {};

TEST_P(throw_through_the_host, ends_the_process) {
    // EXPECT_DEATH runs the statement in a child process and matches what it writes to stderr. The
    // text is the one libstdc++ prints from its terminate handler, so naming the exception type
    // shows that the process ended by this exception and not by some other crash.
    EXPECT_DEATH(throw_through(GetParam()),
                 "terminate called after throwing an instance of 'std::runtime_error'");
}

INSTANTIATE_TEST_SUITE_P(cases, throw_through_the_host, ::testing::ValuesIn(throw_cases),
                         [](const auto &info) { return std::string(info.param.label); });

// A chain that grows while it runs: an on_new interceptor adds two
// interceptors of a client's kind, "grow" and "then", and makes their event
// happen; the first time "grow" runs it adds more of its kind, enough to
// move the chain's elements. Those run in the same pass, after it, and
// every later event reaches them all in registration order.
struct grow_case {
    const char *label;
    trelm_hook_t hook;
};

const grow_case grow_cases[] = {
    {"on_send", TRELM_HOOK_ON_SEND},
    {"on_acknowledgement", TRELM_HOOK_ON_ACKNOWLEDGEMENT},
    {"on_consume", TRELM_HOOK_ON_CONSUME},
    {"on_commit", TRELM_HOOK_ON_COMMIT},
};

void PrintTo(const grow_case &c, std::ostream *os) { *os << c.label; }

// Records which interceptors ran and adds more from inside the first run. It must outlive the
// client, whose hooks hold pointers into it.
struct grower {
    trelm_hook_t hook;
    std::vector<std::string> calls;  // the names of the interceptors run, in order
    // Each interceptor's opaque value: its grower and name, where they stay.
    std::deque<std::pair<grower *, std::string>> added;

    static trelm_resp_err_t ran(trelm_t *tl, void *opaque) {
        auto &self = *static_cast<std::pair<grower *, std::string> *>(opaque);
        grower &g = *self.first;
        g.calls.push_back(self.second);
        // Only the very first call of all adds anything: "grow" is then the single entry in calls.
        // In the second event "grow" runs again with 18 entries already there, so the chain stops
        // growing.
        if (self.second != "grow" || g.calls.size() > 1) return TRELM_RESP_ERR_NO_ERROR;
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(g.add(tl, "more" + std::to_string(i)), TRELM_RESP_ERR_NO_ERROR);
        }
        return TRELM_RESP_ERR_NO_ERROR;
    }
    // Stores the name first and registers with the stored copy. Growing a deque at its end leaves
    // its elements where they are, so the addresses given to the host stay good through the 16
    // additions; in a vector they would not.
    trelm_resp_err_t add(trelm_t *tl, std::string name) {
        added.emplace_back(this, std::move(name));
        void *opaque = &added.back();
        const char *n = added.back().second.c_str();
        auto message_hook = [](trelm_t *t, trelm_message_t *, void *o) { return ran(t, o); };
        switch (hook) {
        case TRELM_HOOK_ON_SEND: return trelm_interceptor_add_on_send(tl, n, message_hook, opaque);
        case TRELM_HOOK_ON_ACKNOWLEDGEMENT:
            return trelm_interceptor_add_on_acknowledgement(tl, n, message_hook, opaque);
        case TRELM_HOOK_ON_CONSUME:
            return trelm_interceptor_add_on_consume(tl, n, message_hook, opaque);
        default:
            return trelm_interceptor_add_on_commit(
                tl, n,
                [](trelm_t *t, const trelm_topic_partition_list_t *, trelm_resp_err_t, void *o) {
                    return ran(t, o);
                },
                opaque);
        }
    }
    // The event of the case's kind. "grown" has messages to consume.
    void event(trelm_t *tl) const {
        // Makes the event happen once. A produce alone reaches on_send, while an acknowledgement
        // also needs the poll that serves the report.
        if (hook == TRELM_HOOK_ON_SEND || hook == TRELM_HOOK_ON_ACKNOWLEDGEMENT) {
            EXPECT_EQ(trelm_produce(tl, "grown", 0, "x", 1, nullptr, 0, nullptr),
                      TRELM_RESP_ERR_NO_ERROR);
            if (hook == TRELM_HOOK_ON_ACKNOWLEDGEMENT) {
                EXPECT_EQ(trelm_poll(tl), 1);
            }
        } else if (hook == TRELM_HOOK_ON_CONSUME) {
            // Assigning anew moves the position back, so the one message logged for the test can
            // be read in both events.
            trelm_assign(tl, "grown", 0, TRELM_OFFSET_BEGINNING);
            trelm_message_t *msg = trelm_consumer_poll(tl);
            EXPECT_NE(msg, nullptr);
            trelm_message_destroy(msg);
        } else {
            trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(1);
            // Commits an explicit offset, so the event does not depend on what the consumer has
            // read.
            trelm_topic_partition_list_add(list, "grown", 0)->offset = 1;
            EXPECT_EQ(trelm_commit(tl, list), TRELM_RESP_ERR_NO_ERROR);
            trelm_topic_partition_list_destroy(list);
        }
    }
    static trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *, void *opaque, char *,
                                   size_t) {
        grower &g = *static_cast<grower *>(opaque);
        EXPECT_EQ(g.add(tl, "grow"), TRELM_RESP_ERR_NO_ERROR);
        EXPECT_EQ(g.add(tl, "then"), TRELM_RESP_ERR_NO_ERROR);
        // The first event happens while trelm_new is still running, so the chain grows on a client
        // that its creator has not been given yet.
        g.event(tl);
        return TRELM_RESP_ERR_NO_ERROR;
    }
};

class growing_chain : public ::testing::TestWithParam<grow_case> {
protected:
    void TearDown() override { trelm_log_clear(); }
};

TEST_P(growing_chain, runs_what_it_gains_in_the_same_pass_and_in_order_after) {
    const grow_case &c = GetParam();
    // Logged before the client is made, because the consume case reads it from inside trelm_new.
    log_one("grown");

    grower g{c.hook, {}, {}};
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[128];
    ASSERT_EQ(trelm_conf_set(conf, "group.id", "g", errstr, sizeof(errstr)), TRELM_CONF_OK);
    trelm_conf_interceptor_add_on_new(conf, "grower", grower::on_new, &g);
    bool consumer = c.hook == TRELM_HOOK_ON_CONSUME || c.hook == TRELM_HOOK_ON_COMMIT;
    trelm_t *tl =
        trelm_new(consumer ? TRELM_CONSUMER : TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    // The expected order is grow, then, more0 to more15. The additions are made while "grow" runs,
    // yet they come after "then", which was registered before them.
    std::vector<std::string> pass{"grow", "then"};
    for (int i = 0; i < 16; i++) pass.push_back("more" + std::to_string(i));
    EXPECT_EQ(g.calls, pass);
    // The two added by on_new and the 16 added by "grow".
    EXPECT_EQ(trelm_interceptor_cnt(tl, c.hook), 18u);
    g.event(tl);
    std::vector<std::string> two_passes = pass;
    two_passes.insert(two_passes.end(), pass.begin(), pass.end());
    EXPECT_EQ(g.calls, two_passes);
    trelm_destroy(tl);
}

INSTANTIATE_TEST_SUITE_P(cases, growing_chain, ::testing::ValuesIn(grow_cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Makes a client from name and value pairs, set in the order given. It uses EXPECT because ASSERT
// cannot stand in a function that returns a value, so a failed creation is reported and the null
// still goes back to the caller. The client owns the configuration from then on.
trelm_t *client(trelm_type_t type,
                std::initializer_list<std::pair<const char *, const char *>> props) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[256];
    for (const auto &p : props)
        EXPECT_EQ(trelm_conf_set(conf, p.first, p.second, errstr, sizeof(errstr)), TRELM_CONF_OK)
            << errstr;
    trelm_t *tl = trelm_new(type, conf, errstr, sizeof(errstr));
    EXPECT_NE(tl, nullptr) << errstr;
    return tl;
}

// Three messages in partition 0 of "positions", at offsets 0, 1 and 2.
void produce_three() {
    trelm_t *producer = client(TRELM_PRODUCER, {});
    for (const char *payload : {"m0", "m1", "m2"})
        ASSERT_EQ(trelm_produce(producer, "positions", 0, payload, 2, nullptr, 0, nullptr),
                  TRELM_RESP_ERR_NO_ERROR);
    // The offsets 0 to 2 hold only on an empty log, which is why the tests that call this clear it
    // when they end.
    ASSERT_EQ(trelm_poll(producer), 3);
    trelm_destroy(producer);
}

// The offset of the next message a consumer of group "g" reads, or -1.
int64_t next_offset(trelm_t *consumer) {
    // A null message means nothing to read. The offset is taken before the message is released,
    // and releasing null has to do nothing.
    trelm_message_t *msg = trelm_consumer_poll(consumer);
    int64_t offset = msg ? msg->offset : -1;
    trelm_message_destroy(msg);
    return offset;
}

void commit_offset(int64_t offset) {
    // A consumer of its own, destroyed again at once: the committed offset belongs to the group
    // "g", so a later consumer of that group finds it.
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}});
    trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(0);
    // The add gives back the new element, so its offset can be set in the same statement.
    trelm_topic_partition_list_add(list, "positions", 0)->offset = offset;
    EXPECT_EQ(trelm_commit(consumer, list), TRELM_RESP_ERR_NO_ERROR);
    trelm_topic_partition_list_destroy(list);
    trelm_destroy(consumer);
}

struct position_case {
    const char *label;
    int64_t committed;  // -1: none
    // What the position falls back to when the assignment asks for the stored offset and the group
    // has none; the rows differ only here in their last two entries.
    const char *reset;
    int64_t assigned;
    int64_t first;  // the first offset read, -1: nothing to read
};

// Worked on three messages, so the end is offset 3. An assignment at 7 reads nothing, with
// "earliest" set, so the reset does not apply to an explicit offset. With nothing stored,
// "earliest" starts at 0 and "latest" at the end, where nothing is left to read.
const position_case position_cases[] = {
    {"beginning", -1, "earliest", TRELM_OFFSET_BEGINNING, 0},
    {"end", -1, "earliest", TRELM_OFFSET_END, -1},
    {"an_offset", -1, "earliest", 1, 1},
    {"past_the_end", -1, "earliest", 7, -1},
    {"stored", 2, "earliest", TRELM_OFFSET_STORED, 2},
    {"stored_none_earliest", -1, "earliest", TRELM_OFFSET_STORED, 0},
    {"stored_none_latest", -1, "latest", TRELM_OFFSET_STORED, -1},
};

void PrintTo(const position_case &c, std::ostream *os) { *os << c.label; }

class consumer_position : public ::testing::TestWithParam<position_case> {
protected:
    void TearDown() override { trelm_log_clear(); }
};

TEST_P(consumer_position, starts_where_the_assignment_says) {
    const position_case &c = GetParam();
    produce_three();
    if (c.committed >= 0) commit_offset(c.committed);
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}, {"auto.offset.reset", c.reset}});
    ASSERT_EQ(trelm_assign(consumer, "positions", 0, c.assigned), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(next_offset(consumer), c.first);
    trelm_destroy(consumer);
}

INSTANTIATE_TEST_SUITE_P(cases, consumer_position, ::testing::ValuesIn(position_cases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(consumer, commits_positions_reads_them_back_and_refuses_what_it_cannot_commit) {
    produce_three();
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}});
    ASSERT_EQ(trelm_assign(consumer, "positions", 0, TRELM_OFFSET_BEGINNING), 0);
    ASSERT_EQ(trelm_assign(consumer, "positions", 0, 1), 0);  // assigned again: moved
    EXPECT_EQ(next_offset(consumer), 1);
    EXPECT_EQ(trelm_commit(consumer, nullptr), TRELM_RESP_ERR_NO_ERROR);  // its position, 2

    trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(0);
    // The list starts with room for none and has to grow as elements are added.
    for (int32_t partition : {0, 1, 2, 3, 4})  // more than a new list holds
        trelm_topic_partition_list_add(list, "positions", partition);
    EXPECT_EQ(list->cnt, 5);
    EXPECT_EQ(trelm_committed(consumer, list), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(list->elems[0].offset, 2);
    // A partition without a commit is not an error: the call succeeds and marks that element with
    // the invalid offset.
    EXPECT_EQ(list->elems[1].offset, TRELM_OFFSET_INVALID);
    // Element 0 now holds a good 2, but the list is refused because the others are negative.
    EXPECT_EQ(trelm_commit(consumer, list), TRELM_RESP_ERR__INVALID_ARG);  // negative offsets
    trelm_topic_partition_list_destroy(list);

    trelm_topic_partition_list_t *empty = trelm_topic_partition_list_new(0);
    // An empty list is not the same as a null one: null commits the consumer's own positions,
    // while an empty list names nothing to commit.
    EXPECT_EQ(trelm_commit(consumer, empty), TRELM_RESP_ERR__NO_OFFSET);
    trelm_topic_partition_list_destroy(empty);
    EXPECT_EQ(trelm_assign(consumer, "positions", -1, 0), TRELM_RESP_ERR__INVALID_ARG);
    // A negative offset is taken only if it is one of the named special ones.
    EXPECT_EQ(trelm_assign(consumer, "positions", 0, -7), TRELM_RESP_ERR__INVALID_ARG);
    trelm_destroy(consumer);

    trelm_t *no_group = client(TRELM_CONSUMER, {});
    EXPECT_EQ(trelm_commit(no_group, nullptr), TRELM_RESP_ERR__UNKNOWN_GROUP);
    trelm_topic_partition_list_t *one = trelm_topic_partition_list_new(1);
    trelm_topic_partition_list_add(one, "positions", 0);
    EXPECT_EQ(trelm_committed(no_group, one), TRELM_RESP_ERR__UNKNOWN_GROUP);
    trelm_topic_partition_list_destroy(one);
    trelm_destroy(no_group);

    trelm_t *producer = client(TRELM_PRODUCER, {});
    EXPECT_EQ(trelm_commit(producer, nullptr), TRELM_RESP_ERR__UNSUPPORTED);
    EXPECT_EQ(trelm_assign(producer, "positions", 0, 0), TRELM_RESP_ERR__UNSUPPORTED);
    // This call has no error code to give, so a producer just gets no message.
    EXPECT_EQ(trelm_consumer_poll(producer), nullptr);
    trelm_destroy(producer);
    trelm_log_clear();
}

TEST(consumer, commits_its_positions_as_they_move_and_as_its_assignments_change) {
    produce_three();
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}});
    trelm_assign(consumer, "positions", 0, TRELM_OFFSET_BEGINNING);
    // Asks the host afresh with a new list each time, so each check sees what is committed at that
    // moment. The result is not checked: the offset read shows whether the lookup worked.
    auto committed_at = [&](const char *topic = "positions", int32_t partition = 0) {
        trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(1);
        trelm_topic_partition_list_add(list, topic, partition);
        trelm_committed(consumer, list);
        int64_t offset = list->elems[0].offset;
        trelm_topic_partition_list_destroy(list);
        return offset;
    };
    EXPECT_EQ(next_offset(consumer), 0);
    EXPECT_EQ(trelm_commit(consumer, nullptr), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(committed_at(), 1);
    EXPECT_EQ(next_offset(consumer), 1);  // the same assignments, a position further
    EXPECT_EQ(trelm_commit(consumer, nullptr), TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(committed_at(), 2);
    trelm_assign(consumer, "other", 1, 5);  // one more assignment with a position
    EXPECT_EQ(trelm_commit(consumer, nullptr), TRELM_RESP_ERR_NO_ERROR);
    // The commit covers both assignments, so the first one's 2 must come through unchanged beside
    // the new 5. Nothing was read from "other"; its position is simply the offset it was assigned.
    EXPECT_EQ(committed_at(), 2);
    EXPECT_EQ(committed_at("other", 1), 5);
    trelm_destroy(consumer);
    trelm_log_clear();
}

TEST(consumer, with_auto_commit_commits_its_positions_when_destroyed) {
    produce_three();
    trelm_t *first = client(TRELM_CONSUMER, {{"group.id", "g"}, {"enable.auto.commit", "true"}});
    trelm_assign(first, "positions", 0, TRELM_OFFSET_BEGINNING);
    // Reading offset 0 leaves the position at 1. No commit is made by hand, so the 1 the second
    // consumer starts from can only come from the destroy.
    EXPECT_EQ(next_offset(first), 0);
    trelm_destroy(first);
    trelm_t *second = client(TRELM_CONSUMER, {{"group.id", "g"}});
    trelm_assign(second, "positions", 0, TRELM_OFFSET_STORED);
    EXPECT_EQ(next_offset(second), 1);
    trelm_destroy(second);
    trelm_log_clear();
}

TEST(client, delivery_reports_name_their_topic_and_come_back_with_the_message_opaque) {
    struct seen {
        std::string topic;
        void *opaque = nullptr;
        // Starts at an error so that a callback that did not run cannot pass for a successful
        // report.
        trelm_resp_err_t err = TRELM_RESP_ERR__STATE;
    } seen;
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_set_dr_msg_cb(conf, [](trelm_t *, const trelm_message_t *msg, void *opaque) {
        auto *s = static_cast<struct seen *>(opaque);
        // Copies the name, so the check after the poll does not depend on the message or its topic
        // still being there.
        s->topic = trelm_topic_name(msg->tlt);
        s->opaque = msg->_private;
        s->err = msg->err;
    });
    trelm_conf_set_opaque(conf, &seen);
    char errstr[128];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    // The client uses the very configuration it was given and not a copy of it.
    EXPECT_EQ(trelm_conf(tl), conf);
    // Only its address is used, as a value no other message could carry, so it needs no initial
    // value.
    int marker;
    trelm_produce(tl, "reported", 1, "x", 1, nullptr, 0, &marker);
    EXPECT_EQ(trelm_poll(tl), 1);
    EXPECT_EQ(seen.topic, "reported");
    EXPECT_EQ(seen.opaque, &marker);
    EXPECT_EQ(seen.err, TRELM_RESP_ERR_NO_ERROR);
    EXPECT_STREQ(trelm_topic_name(nullptr), "");
    trelm_destroy(tl);
    trelm_log_clear();
}

TEST(client, any_int_passed_as_the_type_is_refused_by_its_value) {
    for (int type : {7, -1, INT32_MIN, INT32_MAX}) {
        char errstr[128];
        EXPECT_EQ(trelm_new(static_cast<trelm_type_t>(type), nullptr, errstr, sizeof(errstr)),
                  nullptr);
        // The number appears in the text with its sign, which shows the value was not narrowed or
        // wrapped on the way.
        EXPECT_EQ(std::string(errstr),
                  "Invalid argument: unknown client type " + std::to_string(type));
    }
    trelm_t *tl = client(TRELM_PRODUCER, {});
    // A hook kind out of range must be turned away before it is used to pick a chain, negative
    // values included.
    EXPECT_EQ(trelm_interceptor_cnt(tl, static_cast<trelm_hook_t>(-1)), 0u);
    EXPECT_FALSE(
        trelm_interceptor_get(tl, static_cast<trelm_hook_t>(INT32_MIN), 0, nullptr, nullptr));
    trelm_destroy(tl);
}

TEST(producer, counts_a_message_as_queued_until_its_report_is_served) {
    std::vector<int> seen;  // trelm_outq_len as each report is served
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_set_dr_msg_cb(conf, [](trelm_t *tl, const trelm_message_t *, void *opaque) {
        static_cast<std::vector<int> *>(opaque)->push_back(trelm_outq_len(tl));
    });
    trelm_conf_set_opaque(conf, &seen);
    char errstr[128];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    for (int i = 0; i < 3; i++) trelm_produce(tl, "queued", 0, "x", 1, nullptr, 0, nullptr);
    EXPECT_EQ(trelm_outq_len(tl), 3);
    EXPECT_EQ(trelm_poll(tl), 3);
    // A message still counts while its own report is being served: the first callback sees 3, and
    // the last sees 1 and not 0.
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(trelm_outq_len(tl), 0);
    trelm_destroy(tl);
    trelm_log_clear();
}

// What a poll of the client from inside its own reports answers: the
// interceptor's, then the callback's, for each report.
struct nested_poller {
    std::vector<int> answers;

    static trelm_resp_err_t on_acknowledgement(trelm_t *tl, trelm_message_t *, void *opaque) {
        static_cast<nested_poller *>(opaque)->answers.push_back(trelm_poll(tl));
        return TRELM_RESP_ERR_NO_ERROR;
    }
    static void dr_msg_cb(trelm_t *tl, const trelm_message_t *, void *opaque) {
        static_cast<nested_poller *>(opaque)->answers.push_back(trelm_poll(tl));
    }
    static trelm_resp_err_t on_new(trelm_t *tl, const trelm_conf_t *, void *opaque, char *,
                                   size_t) {
        return trelm_interceptor_add_on_acknowledgement(tl, "poller", on_acknowledgement, opaque);
    }
};

TEST(producer, refuses_a_poll_from_inside_its_own_reports) {
    nested_poller poller;
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_interceptor_add_on_new(conf, "poller", nested_poller::on_new, &poller);
    trelm_conf_set_dr_msg_cb(conf, nested_poller::dr_msg_cb);
    trelm_conf_set_opaque(conf, &poller);
    char errstr[128];
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
    ASSERT_NE(tl, nullptr) << errstr;
    for (int i = 0; i < 2; i++) trelm_produce(tl, "nested", 0, "x", 1, nullptr, 0, nullptr);
    EXPECT_EQ(trelm_poll(tl), 2);
    // Two reports, each with a refused poll from the interceptor and one from the callback. Both
    // messages are still reported once, as the outer poll answers 2.
    EXPECT_EQ(poller.answers, (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(trelm_outq_len(tl), 0);
    EXPECT_EQ(trelm_poll(tl), 0);  // the client polls as before
    trelm_destroy(tl);
    trelm_log_clear();
}

TEST(consumer, refuses_a_commit_list_it_would_not_take_as_an_assignment) {
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}});
    trelm_topic_partition_list_t *list = trelm_topic_partition_list_new(1);
    trelm_topic_partition_list_add(list, "positions", 0)->offset = 1;
    // Written into the list directly, since adding elements cannot give a negative count. The true
    // count is put back before the list is used further and destroyed.
    list->cnt = -1;
    EXPECT_EQ(trelm_commit(consumer, list), TRELM_RESP_ERR__INVALID_ARG);
    EXPECT_EQ(trelm_committed(consumer, list), TRELM_RESP_ERR__INVALID_ARG);
    list->cnt = 1;
    list->elems[0].partition = -7;
    EXPECT_EQ(trelm_commit(consumer, list), TRELM_RESP_ERR__INVALID_ARG);
    list->elems[0].partition = 0;
    // The same list with its fields put right is taken, so the refusals above came from the count
    // and the partition alone.
    EXPECT_EQ(trelm_commit(consumer, list), TRELM_RESP_ERR_NO_ERROR);
    trelm_topic_partition_list_destroy(list);
    trelm_destroy(consumer);
    trelm_log_clear();
}

// Two threads commit a consumer's positions while a third moves them: a
// client's operations are serialised, whatever each commit reads.
TEST(consumer, commits_from_many_threads_while_its_assignments_change) {
    produce_three();
    trelm_t *consumer = client(TRELM_CONSUMER, {{"group.id", "g"}});
    // Made before the threads start, so the first commit already has a position to work on.
    trelm_assign(consumer, "positions", 0, 0);
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    auto committer = [&] {
        // The committers run until told to stop, so commits overlap the changes for as long as the
        // loop below lasts.
        while (!done)
            if (trelm_commit(consumer, nullptr) != TRELM_RESP_ERR_NO_ERROR) failed++;
    };
    std::thread first(committer), second(committer);
    for (int i = 0; i < 2000; i++) {
        // The remainders by 2 and 3 give six topic and partition pairs, so after a few rounds the
        // calls move existing assignments instead of adding new ones. Offsets from 0 to 4 reach
        // past the three messages, so some polls find nothing.
        trelm_assign(consumer, i % 2 ? "positions" : "elsewhere", i % 3, i % 5);
        trelm_message_destroy(trelm_consumer_poll(consumer));
    }
    done = true;
    // Both threads must have ended before the client is destroyed, as they go on calling it until
    // they see the flag.
    first.join();
    second.join();
    EXPECT_EQ(failed, 0);
    trelm_destroy(consumer);
    trelm_log_clear();
}

struct err_case {
    trelm_resp_err_t err;
    const char *name;
    const char *description;
};

// Names are the constants without their common prefix, so those with a double underscore keep one
// in front. A value outside the known codes, here -7, still has to give a usable string in both
// functions and not null.
TEST(result_codes, have_names_and_descriptions) {
    const err_case cases[] = {
        {TRELM_RESP_ERR_NO_ERROR, "NO_ERROR", "Success"},
        {TRELM_RESP_ERR__NOMEM, "_NOMEM", "Out of memory"},
        {TRELM_RESP_ERR__MSG_TOO_LARGE, "_MSG_TOO_LARGE", "Message larger than message.max.bytes"},
        {static_cast<trelm_resp_err_t>(-7), "_UNKNOWN_ERROR", "Unknown error"},
    };
    for (const err_case &c : cases) {
        EXPECT_STREQ(trelm_err2name(c.err), c.name);
        EXPECT_STREQ(trelm_err2str(c.err), c.description);
    }
}

}  // namespace
