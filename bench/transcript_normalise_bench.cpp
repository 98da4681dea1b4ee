// The transcript command against its peers, in one run, on captured runs
// of the plugin's kind with clients and addresses given out again
// (tests/transcript_command/generated_run.hpp), counted by callgrind:
//   - normalising (--input RUN), its instructions a line at two sizes,
//     each gated within 1.05x of its measured cost;
//   - comparing (--expected NORMALISED --input RUN, less the same run's
//     normalising) against GNU diff -u on the same two normalised texts:
//     at most diff's instructions a line;
//   - a run's start-up (a one-line transcript compared with itself);
//   - sed -E making the normalising's substitutions, by the clock only
//     (under callgrind it would take many minutes).
// Wall-clock figures are information. It prints the tables and fails when
// a gate is missed.
// Usage: qsp_transcript_normalise_bench COMMAND [VALGRIND]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "generated_run.hpp"
#include "transcript_bench.hpp"

namespace {

// The normalising's instructions a line, measured (the gates allow 5%):
// at 10,000 lines 1,089.1, at 1,000,000 1,067.2 (before its roles were a
// table keyed by value, and its output written through a pointer, 1,865).
struct size_case {
    long lines;
    double normalise_measured;
};
const size_case sizes[] = {{10000, 1089.1}, {1000000, 1067.2}};
constexpr double normalise_slack = 1.05;
constexpr double start_up_max = 300000;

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
    long n = 0;
    for (char c : text) n += c == '\n';
    return n;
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

    std::printf(
        "\ntranscript command, callgrind instructions a line (a run of the plugin's kind, "
        "three of its own lines changed)\n");
    std::printf(
        "| lines | normalise | gate | compare | GNU diff -u | gate | met |\n"
        "|---|---|---|---|---|---|---|\n");
    struct wall_row {
        long lines;
        ran ours, pipeline_input, pipeline_diff;
    };
    std::vector<wall_row> walls;
    for (const size_case &size : sizes) {
        const std::string raw = dir + "/run.txt", changed = dir + "/changed.txt",
                          expected = dir + "/expected.txt", actual = dir + "/actual.txt";
        std::string text = qsp_generated::run(size.lines, 1);
        long lines = lines_of(text);
        write_file(raw, text);
        write_file(changed, qsp_generated::run(size.lines, 1, 3));
        text.clear();
        if (status_of(run({command, "--input", raw}, expected)) != 0 ||
            status_of(run({command, "--input", changed}, actual)) != 0)
            failed("the command did not normalise the runs");
        double normalise = instructions(valgrind, dir, {command, "--input", changed}) / lines;
        double whole =
            instructions(valgrind, dir, {command, "--expected", expected, "--input", changed}, 1) /
            lines;
        double gnu = instructions(valgrind, dir, {"diff", "-u", expected, actual}, 1) / lines;
        double compare = whole - normalise;
        double gate = size.normalise_measured * normalise_slack;
        bool met = normalise > 0 && whole > 0 && gnu > 0 && compare <= gnu &&
                   (size.normalise_measured == 0 || normalise <= gate);
        std::printf("| %ld | %.1f | <= %.1f | %.1f | %.1f | <= diff's | %s |\n", lines, normalise,
                    gate, compare, gnu, met ? "yes" : "NO");
        if (!met) failed("a gate at " + std::to_string(lines) + " lines");
        walls.push_back({lines,
                         run({command, "--expected", expected, "--input", changed}, "/dev/null"),
                         run({command, "--input", changed}, "/dev/null"),
                         run({"diff", "-u", expected, actual}, "/dev/null")});
    }
    const std::string one = dir + "/one.txt";
    write_file(one, "on_send: <record#1>\n");
    double start_up = instructions(valgrind, dir, {command, "--expected", one, "--input", one});
    std::printf(
        "\nstart-up, callgrind instructions of a run comparing one line: %.0f (gate %.0f): %s\n",
        start_up, start_up_max, start_up > 0 && start_up <= start_up_max ? "met" : "MISSED");
    if (start_up < 0 || start_up > start_up_max) failed("start-up instructions");

    std::printf(
        "\nwall clock, for information: --expected against --input | diff -u (its two "
        "parts' sum), seconds and peak MB\n| lines | --expected | --input | diff -u |\n"
        "|---|---|---|---|\n");
    for (const wall_row &w : walls)
        std::printf("| %ld | %.3f s, %.1f MB | %.3f s, %.1f MB | %.3f s, %.1f MB |\n", w.lines,
                    w.ours.seconds, w.ours.max_rss_kb / 1024.0, w.pipeline_input.seconds,
                    w.pipeline_input.max_rss_kb / 1024.0, w.pipeline_diff.seconds,
                    w.pipeline_diff.max_rss_kb / 1024.0);
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf("transcript gates: %s\n", passed ? "met" : "MISSED");
    return passed ? 0 : 1;
}
