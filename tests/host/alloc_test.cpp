// The host when memory runs out under it: its own program, which replaces
// the allocator for everything it loads.
#include <gtest/gtest.h>

#include "alloc_fail.h"
#include "trelm.h"
#include "trelm_testing.h"

namespace {

// What the delivery reports said, kept without allocating: an allocation
// made for the test would fail in the host's place.
struct served {
    int cnt = 0;
    trelm_resp_err_t errs[3];
    int64_t offsets[3];

    static void dr_msg_cb(trelm_t *, const trelm_message_t *msg, void *opaque) {
        served &s = *static_cast<served *>(opaque);
        if (s.cnt < 3) {
            s.errs[s.cnt] = msg->err;
            s.offsets[s.cnt] = msg->offset;
        }
        s.cnt++;
    }
};

// Each allocation a poll makes fails in turn (the C++ library's, which
// makes all of the host's). The poll that meets one answers -1 and keeps
// that report and those after it queued; the reports it served before are
// whole, and the next poll serves the rest, in order.
TEST(poll_out_of_memory, keeps_the_reports_it_cannot_serve_queued) {
    long nth = 1;
    int after_a_report = 0;  // failures met once a report was served
    for (;; nth++) {
        served s;
        trelm_conf_t *conf = trelm_conf_new();
        trelm_conf_set_dr_msg_cb(conf, served::dr_msg_cb);
        trelm_conf_set_opaque(conf, &s);
        char errstr[128];
        trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr));
        ASSERT_NE(tl, nullptr) << errstr;
        // Payloads too long to be kept inside a string of their own.
        const char payload[] = "a payload longer than a short string holds";
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(trelm_produce(tl, "oom", 0, payload, sizeof(payload), nullptr, 0, nullptr),
                      TRELM_RESP_ERR_NO_ERROR);

        alloc_fail_arm("libstdc++", nth);
        int answer = trelm_poll(tl);
        bool fired = alloc_fail_fired();
        alloc_fail_arm(nullptr, 0);

        if (!fired) {
            EXPECT_EQ(answer, 3);
        } else {
            EXPECT_EQ(answer, -1) << "allocation " << nth;
            EXPECT_LT(s.cnt, 3) << "allocation " << nth;
            after_a_report += s.cnt > 0;
            int left = 3 - s.cnt;  // read before the poll that serves them
            EXPECT_EQ(trelm_outq_len(tl), left) << "allocation " << nth;
            EXPECT_EQ(trelm_poll(tl), left) << "allocation " << nth;
        }
        ASSERT_EQ(s.cnt, 3) << "allocation " << nth;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(s.errs[i], TRELM_RESP_ERR_NO_ERROR)
                << "allocation " << nth << ", report " << i;
            EXPECT_EQ(s.offsets[i], i) << "allocation " << nth << ", report " << i;
        }
        EXPECT_EQ(trelm_outq_len(tl), 0);
        trelm_destroy(tl);
        trelm_log_clear();
        if (!fired) break;
    }
    EXPECT_GT(after_a_report, 0) << "no allocation failed past the first report";
}

}  // namespace
