// The transcript command's comparison beside diff, in one run: 200,000
// lines of a run of the plugin's kind with clients and addresses given out
// again (tests/transcript_command/generated_run.hpp), the second with three
// of its own lines changed.
// It prints the figures, and fails when the resident memory passes 400 MB;
// the times are information. (That its hunks are diff's is a test:
// tests/transcript_command.)
// Usage: qsp_transcript_diff_bench [DIFF_PROGRAM]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "diff.hpp"
#include "generated_run.hpp"
#include "normalise.hpp"
#include "transcript_bench.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    const char *diff_program = argc > 1 ? argv[1] : "diff";
    constexpr int lines = 200000;
    constexpr long max_rss_kb = 400 * 1024;

    qsp_transcript::roles expected_roles;
    std::string expected = qsp_transcript::normalise(
        qsp_generated::run(lines, 1), qsp_transcript::colours::as_text, expected_roles);
    std::string raw = qsp_generated::run(lines, 1, 3);

    auto start = clock_type::now();
    qsp_transcript::roles roles;
    std::string actual = qsp_transcript::normalise(raw, qsp_transcript::colours::as_text, roles);
    double normalising = seconds_since(start);
    start = clock_type::now();
    std::string ours = qsp_transcript::unified_diff(expected, actual, "expected", "actual");
    double comparing = seconds_since(start);

    // diff's whole run on the same two files, from its start to its end.
    char dir[] = "/tmp/qsp-diff-bench-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    std::string from = std::string(dir) + "/expected", to = std::string(dir) + "/actual",
                out = std::string(dir) + "/diff";
    write_file(from, expected);
    write_file(to, actual);
    std::string command = std::string(diff_program) + " -u --label expected --label actual '" +
                          from + "' '" + to + "' >'" + out + "'";
    start = clock_type::now();
    int status = std::system(command.c_str());
    double diff_run = seconds_since(start);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("transcript diff, %d lines with three changes (times for information):\n", lines);
    std::printf("  normalising               %8.3f s\n", normalising);
    std::printf("  comparing                 %8.3f s, %zu bytes of hunks\n", comparing,
                ours.size());
    std::printf("  diff -u, its whole run    %8.3f s\n", diff_run);
    std::printf("  peak resident memory      %8.1f MB (gate %ld MB)\n", usage.ru_maxrss / 1024.0,
                max_rss_kb / 1024);

    bool ok = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
        std::printf("FAILED: %s did not run as diff runs (status %d)\n", diff_program, status);
        ok = false;
    }
    if (usage.ru_maxrss > max_rss_kb) {
        std::printf("FAILED: resident memory above %ld MB\n", max_rss_kb / 1024);
        ok = false;
    }
    return ok ? 0 : 1;
}
