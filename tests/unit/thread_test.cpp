// Client events from many threads at once: every line whole, every event
// with its line.
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "capture.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

constexpr int thread_cnt = 8;
constexpr int messages_per_thread = 2000;

using threads = probe_test;

TEST_F(threads, lines_from_concurrent_events_stay_whole_and_complete) {
    moxtally.conf_init.max = thread_cnt;
    moxtally.on_new.max = thread_cnt;
    // Clients are created one after the other: creation shares moxtally.
    std::vector<trelm_t *> producers;
    std::map<std::string, int> expected;  // line -> how many times
    for (int i = 0; i < thread_cnt; i++) {
        trelm_conf_t *conf = loaded_conf();
        char record[32];
        std::snprintf(record, sizeof(record), "%p", record_of(conf));
        char errstr[128];
        producers.push_back(trelm_new(TRELM_PRODUCER, conf, errstr, sizeof(errstr)));
        ASSERT_NE(producers.back(), nullptr) << errstr;
        moxtally_reset();
        moxtally.on_new.max = thread_cnt;
        moxtally.conf_init.max = thread_cnt;
        expected[std::string("on_send: ") + record] += messages_per_thread;
        expected[std::string("on_acknowledgement: ") + record + ": err 0, partition " +
                 std::to_string(i % 3)] += messages_per_thread;
    }

    capture cap;
    std::vector<std::thread> workers;
    workers.reserve(thread_cnt);
    for (int i = 0; i < thread_cnt; i++)
        workers.emplace_back([i, tl = producers[i]] {
            struct test current;
            std::string name = "thread_" + std::to_string(i);
            test_begin(&current, name.c_str());
            for (int m = 0; m < messages_per_thread; m++) {
                trelm_produce(tl, "threads", i % 3, "m", 1, nullptr, 0, nullptr);
                if (m % 50 == 49) trelm_poll(tl);
            }
            trelm_poll(tl);
            test_end();
        });
    for (std::thread &w : workers) w.join();
    output o = cap.stop();

    std::map<std::string, int> seen;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) seen[line]++;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(o.out.back(), '\n');
    EXPECT_TRUE(reports().empty());
    capture quiet;
    for (trelm_t *tl : producers) trelm_destroy(tl);
}

}  // namespace
}  // namespace qsp
