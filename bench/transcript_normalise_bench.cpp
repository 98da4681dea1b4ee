// The transcript command normalising a captured run of 1,000,000 lines of
// the plugin's kind, beside sed -E making the same substitutions (each
// format of the plugin's a pattern, every address in it a fixed role, the
// trace seconds a token, ESC shown as text), in one run. It prints the
// figures and fails when, counted by callgrind, the command takes more
// than its budget of instructions per line, or when its peak resident
// memory passes 16 MB: normalising is a stream, whatever the length of the
// text. Wall-clock times and sed's figures are for information.
// Usage: qsp_transcript_normalise_bench COMMAND [SED_PROGRAM [VALGRIND]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "normalise.hpp"
#include "transcript_bench.hpp"

namespace {

constexpr int lines = 1000000;
// Instructions per line of the whole command, at most (measured: 1,763;
// before it read the text as a stream and tried one format a line, 17,230).
constexpr double instructions_max = 2100;
constexpr long max_rss_kb = 16 * 1024;

// The same substitutions for sed -E, from the command's own table of the
// plugin's formats: the trace's seconds, each format after a line's colour
// resets and trace prefix (groups 1 to 3), and ESC.
std::string sed_script() {
    const std::string prefix = "^((\\x1b\\[0m)*(\\x1b\\[36m\\[[^]]*\\] )?)";
    std::string script =
        "s/^((\\x1b\\[0m)*\\x1b\\[36m\\[[^/]*)\\/ *-?[0-9]+\\.[0-9]{3}s\\] /\\1\\/<elapsed>s] /\n";
    for (const qsp_transcript::plugin_format &f : qsp_transcript::plugin_formats()) {
        std::string pattern, replacement = "\\1";
        std::size_t part = 0;
        int group = 4;
        for (const char *c = f.form.data(), *end = c + f.form.size(); c < end; c++) {
            if (c + 1 < end && (c[0] == 'A' || c[0] == 'N' || c[0] == '*') && c[1] == '@') {
                pattern += c[0] == 'A'   ? "(0x[0-9a-f]+|\\(nil\\))"
                           : c[0] == 'N' ? "(-?[0-9]+)"
                                         : "(.*)";
                replacement +=
                    c[0] == 'A' ? "<" + f.roles[part] + ">" : "\\" + std::to_string(group);
                part++, group++, c++;
            } else {
                if (std::string("()[].*+?{}|^$\\/").find(*c) != std::string::npos) pattern += '\\';
                pattern += *c;
                replacement += *c;
            }
        }
        script += "s/" + prefix + pattern + "$/" + replacement + "/\n";
    }
    return script + "s/\\x1b/\\\\033/g\n";
}

struct ran {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
};

// `argv` run with its output to `output` (and, `quiet`, its errors to
// nowhere), its status, time and peak memory.
ran run(const std::vector<std::string> &argv, const std::string &output, bool quiet = false) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(output.c_str(), "w", stdout)) _exit(126);
        if (quiet && !freopen("/dev/null", "w", stderr)) _exit(126);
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

bool ok(const ran &r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

// The instructions callgrind counted for `argv`, or -1.
double instructions(const std::string &valgrind, const std::string &dir,
                    const std::vector<std::string> &argv) {
    std::string out = dir + "/callgrind.out";
    std::vector<std::string> full{valgrind, "--tool=callgrind", "--callgrind-out-file=" + out};
    full.insert(full.end(), argv.begin(), argv.end());
    if (!ok(run(full, "/dev/null", true))) return -1;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
            return std::strtod(line.c_str() + line.find(' ') + 1, nullptr);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [SED_PROGRAM [VALGRIND]]\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::string sed = argc > 2 ? argv[2] : "sed";
    const std::string valgrind = argc > 3 ? argv[3] : "valgrind";
    char dir_template[] = "/tmp/qsp-normalise-bench-XXXXXX";
    if (!mkdtemp(dir_template)) return 2;
    const std::string dir = dir_template, input = dir + "/run.txt", script = dir + "/script.sed";
    write_file(input, plugin_transcript(lines));
    write_file(script, sed_script());

    std::vector<std::string> ours{command, "--input", input};
    std::vector<std::string> theirs{sed, "-E", "-f", script, input};
    ran a = run(ours, "/dev/null"), b = run(theirs, "/dev/null");
    // Both give each line the same names where the command's are of the
    // first record (<record#1> and sed's <record>): a check that sed's
    // script matched the lines it is to stand beside.
    ran sample = run(theirs, dir + "/sed.txt");
    std::ifstream sed_out(dir + "/sed.txt");
    std::string first, second, third;
    std::getline(sed_out, first), std::getline(sed_out, second), std::getline(sed_out, third);
    const bool sed_matched =
        ok(sample) &&
        first ==
            "\\033[36m[interceptor_lifecycle       /<elapsed>s] conf_init0(conf <conf>) for ici "
            "<record> with ici->conf <private>" &&
        third == "on_send: <record>";
    // (sed under callgrind would take many minutes: its count is not taken.)
    double ours_ir = instructions(valgrind, dir, ours);
    std::system(("rm -rf '" + dir + "'").c_str());

    std::printf("transcript normalising, %d lines of the plugin's kind:\n", lines);
    std::printf(
        "  quillstone_transcript --input   %8.3f s, peak %6.1f MB, %7.1f instructions a line\n",
        a.seconds, a.max_rss_kb / 1024.0, ours_ir / lines);
    std::printf("  sed -E, the same substitutions  %8.3f s, peak %6.1f MB\n", b.seconds,
                b.max_rss_kb / 1024.0);
    std::printf("  time against sed's              %8.2fx (for information)\n",
                a.seconds / b.seconds);

    bool passed = true;
    auto failed = [&passed](const char *what) {
        std::printf("FAILED: %s\n", what);
        passed = false;
    };
    if (!ok(a) || !ok(b)) failed("the command or sed did not run");
    if (!sed_matched) failed("sed's script did not make the substitutions");
    if (ours_ir < 0) failed("callgrind did not count the command's run");
    if (ours_ir / lines > instructions_max)
        failed("the command takes more instructions a line than its budget");
    if (a.max_rss_kb > max_rss_kb) failed("the command's peak resident memory passed 16 MB");
    std::printf("  gates: at most %.0f instructions a line, %ld MB: %s\n", instructions_max,
                max_rss_kb / 1024, passed ? "met" : "MISSED");
    return passed ? 0 : 1;
}
