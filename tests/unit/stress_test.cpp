// Sixteen threads, each with its own current test, firing client events
// and traces of every level at once. Run under the thread sanitizer, this is
// where a race in the plugin or the host would show.
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "capture.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

constexpr int thread_cnt = 16;
constexpr int rounds = 500;

// The parts of the trace lines on the error stream. The three writes of a
// trace are each whole, but those of different threads may interleave, so
// each part is counted on its own: messages, prefixes per test, resets.
struct trace_parts {
    std::map<std::string, int> messages;
    std::map<std::string, int> prefixes;  // by test name
    int resets = 0;
};

int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size()) n++;
    return n;
}

trace_parts parts_of(const std::string &err) {
    trace_parts parts;
    for (size_t pos = 0; (pos = err.find("on_conf_set(", pos)) != std::string::npos;) {
        size_t end = err.find('\n', pos);
        parts.messages[err.substr(pos, end - pos)]++;
        pos = end;
    }
    for (size_t pos = 0; (pos = err.find("\033[36m[", pos)) != std::string::npos;) {
        pos += 6;
        parts.prefixes[err.substr(pos, err.find(' ', pos) - pos)]++;
    }
    parts.resets = count(err, "\033[0m");
    return parts;
}

using stress = probe_test;

TEST_F(stress, events_and_traces_from_sixteen_threads) {
    moxtally.conf_init.max = 2 * thread_cnt;
    moxtally.on_new.max = thread_cnt;
    struct worker {
        trelm_t *producer;
        trelm_conf_t *conf;  // for property sets: traces of levels 2 and 3
        std::string record, conf_record;
    };
    std::vector<worker> workers(thread_cnt);
    char errstr[128];
    char text[32];
    for (worker &w : workers) {  // creation shares moxtally: one at a time
        trelm_conf_t *pconf = loaded_conf();
        std::snprintf(text, sizeof(text), "%p", record_of(pconf));
        w.record = text;
        w.producer = trelm_new(TRELM_PRODUCER, pconf, errstr, sizeof(errstr));
        ASSERT_NE(w.producer, nullptr) << errstr;
        moxtally_reset();
        moxtally.conf_init.max = 2 * thread_cnt;
        moxtally.on_new.max = thread_cnt;
        w.conf = loaded_conf();
        std::snprintf(text, sizeof(text), "%p", static_cast<void *>(w.conf));
        w.conf_record = text;
    }

    test_level = 3;
    capture cap;
    std::vector<std::thread> threads;
    threads.reserve(thread_cnt);
    for (int i = 0; i < thread_cnt; i++)
        threads.emplace_back([&w = workers[i], i] {
            struct test current;
            std::string name = "stress_" + std::to_string(i);
            test_begin(&current, name.c_str());
            char errstr[128];
            for (int r = 0; r < rounds; r++) {
                trelm_produce(w.producer, "stress", 0, "m", 1, nullptr, 0, nullptr);
                trelm_poll(w.producer);
                trelm_conf_set(w.conf, "session.timeout.ms", "5000", errstr, sizeof(errstr));
                trelm_conf_set(w.conf, "client.id", "stress", errstr, sizeof(errstr));
            }
            test_end();
        });
    for (std::thread &t : threads) t.join();
    output o = cap.stop();
    test_level = 0;

    std::map<std::string, int> lines, expected_lines, expected_traces;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines[line]++;
    for (const worker &w : workers) {
        expected_lines["on_send: " + w.record] = rounds;
        expected_lines["on_acknowledgement: " + w.record + ": err 0, partition 0"] = rounds;
        void *record = record_of(w.conf);
        std::snprintf(text, sizeof(text), "%p", record);
        expected_traces["on_conf_set(conf " + w.conf_record +
                        ", \"session.timeout.ms\", \"5000\"): " + text] = rounds;
        expected_traces["on_conf_set(conf " + w.conf_record +
                        ", \"client.id\", \"stress\"): " + text] = rounds;
    }
    EXPECT_EQ(lines, expected_lines);
    trace_parts parts = parts_of(o.err);
    EXPECT_EQ(parts.messages, expected_traces);
    std::map<std::string, int> expected_prefixes;
    for (int i = 0; i < thread_cnt; i++)
        expected_prefixes["stress_" + std::to_string(i)] = 2 * rounds;
    EXPECT_EQ(parts.prefixes, expected_prefixes);
    EXPECT_EQ(parts.resets, 2 * rounds * thread_cnt);
    EXPECT_TRUE(reports().empty());

    capture quiet;
    for (worker &w : workers) {
        trelm_destroy(w.producer);
        trelm_conf_destroy(w.conf);
    }
}

}  // namespace
}  // namespace qsp
