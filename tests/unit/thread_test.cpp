// Many threads, each with its own current test, firing client events and,
// in one case, traces of every level at once: every line must arrive whole
// and complete. Run under the thread sanitizer, this is where a race in the
// plugin or the host would show.
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "capture.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

struct threads_case {
    const char *label;
    int thread_cnt;
    int rounds;
    int poll_every;  // rounds between polls: delivery reports come in batches
    bool traces;     // property sets at trace level 3 as well
};

const threads_case cases[] = {
    {"eight_threads_of_events", 8, 2000, 50, false},
    {"sixteen_threads_of_events_and_traces", 16, 500, 1, true},
};

void PrintTo(const threads_case &c, std::ostream *os) { *os << c.label; }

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

class threads : public probe_test, public ::testing::WithParamInterface<threads_case> {};

TEST_P(threads, lines_stay_whole_and_complete) {
    const threads_case &c = GetParam();
    const int thread_cnt = c.thread_cnt;
    const int rounds = c.rounds;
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

    test_level = c.traces ? 3 : 0;
    capture cap;
    std::vector<std::thread> threads;
    threads.reserve(thread_cnt);
    for (int i = 0; i < thread_cnt; i++)
        threads.emplace_back([&w = workers[i], i, &c] {
            struct test current;
            std::string name = "stress_" + std::to_string(i);
            test_begin(&current, name.c_str());
            char errstr[128];
            for (int r = 0; r < c.rounds; r++) {
                trelm_produce(w.producer, "stress", i % 3, "m", 1, nullptr, 0, nullptr);
                if (r % c.poll_every == c.poll_every - 1) trelm_poll(w.producer);
                if (!c.traces) continue;
                trelm_conf_set(w.conf, "session.timeout.ms", "5000", errstr, sizeof(errstr));
                trelm_conf_set(w.conf, "client.id", "stress", errstr, sizeof(errstr));
            }
            trelm_poll(w.producer);
            test_end();
        });
    for (std::thread &t : threads) t.join();
    output o = cap.stop();
    test_level = 0;

    std::map<std::string, int> lines, expected_lines, expected_traces;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines[line]++;
    for (int i = 0; i < thread_cnt; i++) {
        const worker &w = workers[i];
        expected_lines["on_send: " + w.record] = rounds;
        expected_lines["on_acknowledgement: " + w.record + ": err 0, partition " +
                       std::to_string(i % 3)] = rounds;
        if (!c.traces) continue;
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
    for (int i = 0; i < thread_cnt && c.traces; i++)
        expected_prefixes["stress_" + std::to_string(i)] = 2 * rounds;
    EXPECT_EQ(parts.prefixes, expected_prefixes);
    EXPECT_EQ(parts.resets, c.traces ? 2 * rounds * thread_cnt : 0);
    EXPECT_EQ(o.out.back(), '\n');
    EXPECT_TRUE(reports().empty());

    capture quiet;
    for (worker &w : workers) {
        trelm_destroy(w.producer);
        trelm_conf_destroy(w.conf);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, threads, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qsp
