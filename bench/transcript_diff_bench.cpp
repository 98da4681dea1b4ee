// The transcript command's comparison beside diff, in one run: 200,000
// lines of the plugin's kind, the second transcript with three changes.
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
#include "normalise.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A lifecycle's lines over and over, each record at an address of its own.
std::string raw_transcript(int lines, bool changed) {
    std::string text;
    char line[160];
    for (int i = 0; i < lines; i++) {
        unsigned long record = 0x55d0c0a00000UL + static_cast<unsigned long>(i / 8) * 0x40;
        switch (i % 8) {
        case 0: std::snprintf(line, sizeof(line), "on_send: 0x%lx\n", record); break;
        case 1:
            std::snprintf(line, sizeof(line), "on_acknowledgement: 0x%lx: err 0, partition %d\n",
                          record, i % 5);
            break;
        case 2:
            std::snprintf(line, sizeof(line), "on_consume: 0x%lx: partition 2 @ %d\n", record, i);
            break;
        case 3: std::snprintf(line, sizeof(line), "on_commit: 0x%lx: err 0\n", record); break;
        case 4: std::snprintf(line, sizeof(line), "# message %d of the run\n", i); break;
        case 5: std::snprintf(line, sizeof(line), "on_destroy: 0x%lx\n", record); break;
        case 6:
            std::snprintf(line, sizeof(line),
                          "conf_destroy called (opaque 0x%lx vs 0x7f00) ici 0x%lx\n", record,
                          record);
            break;
        default: std::snprintf(line, sizeof(line), "# %d records so far\n", i / 8 + 1); break;
        }
        if (changed && (i == lines / 10 || i == lines / 2 || i == lines - 5))
            std::snprintf(line, sizeof(line), "# a line this run printed instead (%d)\n", i);
        text += line;
    }
    return text;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *diff_program = argc > 1 ? argv[1] : "diff";
    constexpr int lines = 200000;
    constexpr long max_rss_kb = 400 * 1024;

    qsp_transcript::roles expected_roles;
    std::string expected = qsp_transcript::normalise(
        raw_transcript(lines, false), qsp_transcript::colours::as_text, expected_roles);
    std::string raw = raw_transcript(lines, true);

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
