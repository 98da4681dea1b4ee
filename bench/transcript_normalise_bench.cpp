// The transcript command against its peers, in one run, on captured runs
// of the plugin's kind with clients and addresses given out again
// (tests/transcript_command/generated_run.hpp), three of the program's own
// lines changed in the run compared; counted by callgrind:
//   - normalising (--input RUN), its instructions a line less a run's
//     start-up, at 10,000 and 1,000,000 lines each gated within 1.05x of
//     its measured cost and at 500 at most, at 10,000,000 within 1.05x of
//     its cost at 10,000, and from 10,000 lines on flat within 1.05x;
//   - comparing (--expected NORMALISED --input RUN, less the same run's
//     normalising) against GNU diff -u on the same two normalised texts:
//     at most diff's instructions a line;
//   - the command's --expected against the pipeline it replaces (--input
//     RUN | diff -u), from a test's hundred lines on: no more instructions;
//   - a run's start-up (a one-line transcript compared with itself);
//   - normalising with ten rules of the user's own (--rules), for the
//     program's own lines (one of them dropping a line, one naming a
//     value by role), at 1,000,000 lines: at most 3x the instructions a
//     line of the built-in names alone; and what the rules add to the heap
//     at its peak (DHAT's) at 10,000,000 lines no more than at 1,000,000,
//     and 5% (memory bounded by the longest line, not by the transcript).
// Wall clock and peak memory, to 10,000,000 lines, are information: the
// fastest and slowest of three runs each, taken in turn.
// Usage: qsp_transcript_normalise_bench COMMAND [VALGRIND]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "generated_run.hpp"
#include "transcript_bench.hpp"

namespace {

// The normalising's instructions a line less a run's start-up, measured
// (the gates allow 5%, and 500 at most): at 10,000 lines 480.4, at
// 1,000,000 474.3 (before its forms were compiled into steps read sixteen
// bytes at a time and its messages matched where they lie, 862 and 867;
// before its roles were a table keyed by value, 1,865). 0: not gated at
// that size.
struct size_case {
    long lines;
    double normalise_measured;
    bool counted;   // under callgrind (a size too big for it is timed alone)
    bool compared;  // the comparison counted too
};
const size_case sizes[] = {
    {40, 0, true, true},  // a test's transcript: the run's first tests, 97 lines
    {10000, 480.4, true, true},
    {1000000, 474.3, true, true},
    {10000000, 0, true, false},
};
constexpr double normalise_slack = 1.05, flat_slack = 1.05, normalise_most = 500;
constexpr double start_up_max = 300000;
// With the ten rules below, measured: 1,082.1 instructions a line at
// 1,000,000 lines (2.28x the built-in names' 474.3), the rules' literals
// found by their rarest pairs of bytes thirty-two places at a time; with
// a look at every literal's two rarest bytes apart for each sixteen
// places instead, 1,674.5 (3.53x: the gate missed). What they add to the
// heap, 203,743 bytes at 1,000,000 lines and 203,759 at 10,000,000 (with a
// rule that names each test by role instead, 2,187,923 and 18,730,547
// bytes in all: that gate missed).
constexpr double rules_most = 3;           // times the built-in names' instructions a line
constexpr double rules_heap_slack = 1.05;  // of the peak heap at 10,000 lines
const char *const ten_rules =
    "s/ at [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?/ at <time>/g\n"
    "s/took [0-9]+ ms/took <duration>/\n"
    "s/pid=[0-9]+/pid=<pid#>/\n"
    "s/port ([0-9]+)/port <port#\\1>/g\n"
    "s|spool/[A-Za-z0-9._-]+|<spool>|g\n"
    "s/^# test [0-9]+:/# test <n>:/\n"
    "s/^# ([0-9]+) messages so far$/# <count> messages so far/\n"
    "s/thread ([0-9]+)/thread <thread#\\1>/\n"
    "/^# a line this run printed instead/d\n"
    "s/version [0-9]+(\\.[0-9]+)*/version <version>/\n";
constexpr int wall_runs = 3;

struct ran {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
};

// `argv` run with its output to `output`, its status, time and peak memory.
ran run(const std::vector<std::string> &argv, const std::string &output) {
    std::fflush(stdout);  // or the child would print it again
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(output.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ran r;
    rusage usage{};
    if (pid < 0 || wait4(pid, &r.status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

int status_of(const ran &r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// The instructions callgrind counted for `argv` (which must exit with
// `status`), or -1.
double instructions(const std::string &valgrind, const std::string &dir,
                    const std::vector<std::string> &argv, int status = 0) {
    std::string out = dir + "/callgrind.out";
    std::vector<std::string> full{valgrind, "--tool=callgrind", "--callgrind-out-file=" + out};
    full.insert(full.end(), argv.begin(), argv.end());
    if (status_of(run(full, "/dev/null")) != status) return -1;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
            return std::strtod(line.c_str() + line.find(' ') + 1, nullptr);
    return -1;
}

long lines_of(const std::string &text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// The fastest and slowest of a program's runs, and its most memory.
struct spread {
    double fastest = 1e300, slowest = 0;
    long max_rss_kb = 0;
    bool ok = true;
    void add(const ran &r, int status) {
        fastest = std::min(fastest, r.seconds);
        slowest = std::max(slowest, r.seconds);
        max_rss_kb = std::max(max_rss_kb, r.max_rss_kb);
        ok = ok && status_of(r) == status;
    }
};

std::string shown(const spread &s) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f-%.3f s", s.fastest, s.slowest);
    return text;
}

// The heap at its peak, in bytes, as DHAT counts it for `argv`, or -1.
double peak_heap(const std::string &valgrind, const std::string &dir,
                 const std::vector<std::string> &argv) {
    const std::string log = dir + "/dhat.log";
    std::vector<std::string> full{valgrind, "--tool=dhat", "--dhat-out-file=/dev/null",
                                  "--log-file=" + log};
    full.insert(full.end(), argv.begin(), argv.end());
    if (status_of(run(full, "/dev/null")) != 0) return -1;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("At t-gmax: ");
        if (at == std::string::npos) continue;
        std::string digits;
        for (char c : line.substr(at + 11)) {
            if (c == ' ') break;
            if (c != ',') digits += c;
        }
        return std::strtod(digits.c_str(), nullptr);
    }
    return -1;
}

std::string megabytes(long kb) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MB", kb / 1024.0);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [VALGRIND]\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::string valgrind = argc > 2 ? argv[2] : "valgrind";
    char dir_template[] = "/tmp/qsp-transcript-bench-XXXXXX";
    if (!mkdtemp(dir_template)) return 2;
    const std::string dir = dir_template;
    bool passed = true;
    auto failed = [&passed](const std::string &what) {
        std::printf("FAILED: %s\n", what.c_str());
        passed = false;
    };
    auto yes = [](bool met) { return met ? "yes" : "NO"; };

    struct counted_row {
        long lines;
        double normalise, normalise_gate, compare, gnu, expected, pipeline;
    };
    struct wall_row {
        long lines;
        spread ours, input, diff;
    };
    std::vector<counted_row> counted;
    std::vector<wall_row> walls;
    double normalise_smallest = 0;
    // Normalising is counted less a run's start-up: the instructions of
    // normalising an empty transcript.
    const std::string empty = dir + "/empty.txt";
    write_file(empty, "");
    const double input_start_up = instructions(valgrind, dir, {command, "--input", empty});
    if (input_start_up < 0) failed("a run under callgrind");
    for (const size_case &size : sizes) {
        const std::string raw = dir + "/run.txt", changed = dir + "/changed.txt",
                          expected = dir + "/expected.txt", actual = dir + "/actual.txt";
        long lines;
        {
            std::string text = qsp_generated::run(size.lines, 1);
            lines = lines_of(text);
            write_file(raw, text);
        }
        write_file(changed, qsp_generated::run(size.lines, 1, 3));
        if (status_of(run({command, "--input", raw}, expected)) != 0 ||
            status_of(run({command, "--input", changed}, actual)) != 0)
            failed("the command did not normalise the runs");
        std::remove(raw.c_str());
        const std::vector<std::string> compare_argv{command, "--expected", expected, "--input",
                                                    changed};
        counted_row row{lines, -1, 0, -1, -1, -1, -1};
        if (size.counted) {
            double normalise = instructions(valgrind, dir, {command, "--input", changed});
            row.normalise = (normalise - input_start_up) / lines;
            if (size.compared) {
                double whole = instructions(valgrind, dir, compare_argv, 1);
                double gnu = instructions(valgrind, dir, {"diff", "-u", expected, actual}, 1);
                row.compare = (whole - normalise) / lines;
                row.gnu = gnu / lines;
                row.expected = whole;
                row.pipeline = normalise + gnu;
                if (normalise < 0 || whole < 0 || gnu < 0) failed("a run under callgrind");
            }
            if (size.normalise_measured > 0) {
                row.normalise_gate =
                    std::min(size.normalise_measured * normalise_slack, normalise_most);
            } else if (normalise_smallest > 0 && size.lines >= 1000000) {
                row.normalise_gate = std::min(normalise_smallest * flat_slack, normalise_most);
            }
            if (size.lines == 10000) normalise_smallest = row.normalise;
            counted.push_back(row);
        }
        wall_row w{lines, {}, {}, {}};
        for (int i = 0; i < wall_runs; i++) {
            w.ours.add(run(compare_argv, "/dev/null"), 1);
            w.input.add(run({command, "--input", changed}, "/dev/null"), 0);
            w.diff.add(run({"diff", "-u", expected, actual}, "/dev/null"), 1);
        }
        if (!w.ours.ok || !w.input.ok || !w.diff.ok) failed("a timed run's exit status");
        walls.push_back(w);
        std::remove(changed.c_str());
        std::remove(expected.c_str());
        std::remove(actual.c_str());
    }

    std::printf(
        "\ntranscript command, callgrind instructions a line (a run of the plugin's kind, "
        "three of its own lines changed)\n"
        "| lines | normalise, less start-up | its gate | met | compare | GNU diff -u | met |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const counted_row &r : counted) {
        bool normalise_met =
            r.normalise > 0 && (!r.normalise_gate || r.normalise <= r.normalise_gate);
        bool compare_met = r.compare < 0 || r.compare <= r.gnu;
        std::string gate = r.normalise_gate ? std::to_string(r.normalise_gate).substr(0, 6) : "-";
        if (r.compare < 0)
            std::printf("| %ld | %.1f | <= %s | %s | - | - | - |\n", r.lines, r.normalise,
                        gate.c_str(), yes(normalise_met));
        else
            std::printf("| %ld | %.1f | <= %s | %s | %.1f | %.1f | %s |\n", r.lines, r.normalise,
                        gate.c_str(), yes(normalise_met), r.compare, r.gnu, yes(compare_met));
        if (!normalise_met) failed("normalising at " + std::to_string(r.lines) + " lines");
        if (!compare_met && r.lines >= 10000)
            failed("comparing at " + std::to_string(r.lines) + " lines");
    }

    // Flat: from 10,000 lines on, the dearest line within flat_slack of the
    // cheapest, whichever size is the dearer.
    double cheapest = 1e300, dearest = 0;
    for (const counted_row &r : counted)
        if (r.lines >= 10000 && r.normalise > 0) {
            cheapest = std::min(cheapest, r.normalise);
            dearest = std::max(dearest, r.normalise);
        }
    const bool flat = dearest > 0 && dearest <= cheapest * flat_slack;
    std::printf("normalising from 10,000 lines on: %.1f to %.1f a line, %.3fx (gate %.2fx): %s\n",
                cheapest, dearest, dearest / cheapest, flat_slack, flat ? "met" : "MISSED");
    if (!flat) failed("normalising flat from 10,000 lines on");

    std::printf(
        "\n--expected against the pipeline it replaces, callgrind instructions of the whole run\n"
        "| lines | --expected | --input, then diff -u | met |\n|---|---|---|---|\n");
    for (const counted_row &r : counted) {
        if (r.expected < 0) continue;
        bool met = r.expected <= r.pipeline;
        std::printf("| %ld | %.0f | %.0f | %s |\n", r.lines, r.expected, r.pipeline, yes(met));
        if (!met) failed("--expected past the pipeline at " + std::to_string(r.lines) + " lines");
    }

    // The user's rules: instructions a line against the built-in names
    // alone at 1,000,000 lines, and what they add to the heap at its peak,
    // from 1,000,000 lines (where the buffers a piece of it fills have
    // grown to what they take) to 10,000,000.
    {
        const std::string rules = dir + "/ten.rules";
        write_file(rules, ten_rules);
        std::printf(
            "\nten rules of the user's own, callgrind instructions a line less a run's "
            "start-up, and DHAT's peak heap\n"
            "| lines | built-in names | with the rules | gate | met | peak heap, built-in names "
            "| with the rules | met |\n"
            "|---|---|---|---|---|---|---|---|\n");
        double added_smallest = 0;
        for (long size : {1000000L, 10000000L}) {
            const std::string raw = dir + "/run.txt";
            const std::string text = qsp_generated::run(size, 1, 3);
            const long lines = lines_of(text);
            write_file(raw, text);
            const std::vector<std::string> plain_argv{command, "--input", raw},
                rules_argv{command, "--rules", rules, "--input", raw};
            const bool counted = size == 1000000;
            const double plain = counted ? instructions(valgrind, dir, plain_argv) : 0;
            const double with = counted ? instructions(valgrind, dir, rules_argv) : 0;
            const double plain_heap = peak_heap(valgrind, dir, plain_argv);
            const double heap = peak_heap(valgrind, dir, rules_argv);
            if (plain < 0 || with < 0 || heap < 0 || plain_heap < 0)
                failed("a run with rules under valgrind");
            const double per_plain = (plain - input_start_up) / lines,
                         per_with = (with - input_start_up) / lines;
            const bool met = !counted || per_with <= rules_most * per_plain;
            if (counted) added_smallest = heap - plain_heap;
            const bool heap_met = heap - plain_heap <= added_smallest * rules_heap_slack;
            if (counted)
                std::printf("| %ld | %.1f | %.1f | <= %.1f | %s | %.0f bytes | %.0f bytes | %s |\n",
                            lines, per_plain, per_with, rules_most * per_plain, yes(met),
                            plain_heap, heap, yes(heap_met));
            else
                std::printf("| %ld | - | - | - | - | %.0f bytes | %.0f bytes | %s |\n", lines,
                            plain_heap, heap, yes(heap_met));
            if (!met) failed("normalising with ten rules at 1,000,000 lines");
            if (!heap_met) failed("the heap the ten rules add at " + std::to_string(lines));
            std::remove(raw.c_str());
        }
    }

    const std::string one = dir + "/one.txt";
    write_file(one, "on_send: <record#1>\n");
    double start_up = instructions(valgrind, dir, {command, "--expected", one, "--input", one});
    std::printf(
        "\nstart-up, callgrind instructions of a run comparing one line: %.0f (gate %.0f): %s\n",
        start_up, start_up_max, start_up > 0 && start_up <= start_up_max ? "met" : "MISSED");
    if (start_up < 0 || start_up > start_up_max) failed("start-up instructions");

    std::printf(
        "\nwall clock and peak memory, for information (%d runs each, taken in turn)\n"
        "| lines | --expected | --input | diff -u | --input + diff -u, slowest | --expected "
        "no slower | --expected / diff -u, slowest | memory --expected | memory diff -u |\n"
        "|---|---|---|---|---|---|---|---|---|\n",
        wall_runs);
    for (const wall_row &w : walls) {
        double pipeline = w.input.fastest + w.diff.fastest;
        std::printf("| %ld | %s | %s | %s | %.3f s | %s | %.2f | %s | %s |\n", w.lines,
                    shown(w.ours).c_str(), shown(w.input).c_str(), shown(w.diff).c_str(),
                    w.input.slowest + w.diff.slowest, yes(w.ours.fastest <= pipeline),
                    w.ours.slowest / w.diff.slowest, megabytes(w.ours.max_rss_kb).c_str(),
                    megabytes(w.diff.max_rss_kb).c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf("transcript gates: %s\n", passed ? "met" : "MISSED");
    return passed ? 0 : 1;
}
