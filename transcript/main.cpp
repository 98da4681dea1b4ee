// quillstone_transcript: a test program's transcript, comparable from run
// to run. It runs the program (or reads what one printed), names every
// address the probe plugin prints by the role it plays, replaces the
// seconds of each trace by a fixed token and shows colour codes as text or
// drops them; then prints the result, or compares it with an expected file
// and prints a unified diff when they differ.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "diff.hpp"
#include "normalise.hpp"

namespace {

const char *const usage =
    "usage: quillstone_transcript [OPTION...] -- PROGRAM [ARGUMENT...]\n"
    "       quillstone_transcript [OPTION...] --input FILE\n"
    "\n"
    "Runs PROGRAM (or reads a captured transcript from FILE, - for standard\n"
    "input) and writes its transcript with every address the probe plugin\n"
    "prints named by its role (<conf#1>, <record#1>, <private#1>, <client#1>,\n"
    "<marker>), the seconds of each trace replaced by <elapsed>, and colour\n"
    "codes shown as \\033 text.\n"
    "\n"
    "  --merge            standard output and standard error in one, in the order\n"
    "                     written (the program should line-buffer its output),\n"
    "                     which tells an address given out twice apart; by\n"
    "                     default each under a heading of its own\n"
    "  --colours drop     drop colour codes instead of showing them\n"
    "  --level N          run PROGRAM with TEST_LEVEL=N\n"
    "  --expected FILE    compare with FILE: a unified diff and exit status 1 when\n"
    "                     they differ\n"
    "  --update           with --expected, write FILE instead (as does\n"
    "                     QSP_UPDATE_EXPECTED set in the environment)\n";

struct arguments {
    bool merge = false;
    qsp_transcript::colours colours = qsp_transcript::colours::as_text;
    std::string level;
    std::string expected;
    bool update = false;
    std::string input;
    std::vector<std::string> command;
};

[[noreturn]] void fail(const std::string &message, int status = 2) {
    std::cerr << "quillstone_transcript: " << message << "\n";
    std::exit(status);
}

arguments parse(int argc, char **argv) {
    arguments a;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value\n" + usage);
            return argv[++i];
        };
        if (arg == "--") {
            a.command.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--merge") {
            a.merge = true;
        } else if (arg == "--colours") {
            std::string how = value();
            if (how == "drop")
                a.colours = qsp_transcript::colours::dropped;
            else if (how != "text")
                fail("--colours takes text or drop");
        } else if (arg == "--level") {
            a.level = value();
        } else if (arg == "--expected") {
            a.expected = value();
        } else if (arg == "--update") {
            a.update = true;
        } else if (arg == "--input") {
            a.input = value();
        } else if (arg == "--help") {
            std::cout << usage;
            std::exit(0);
        } else {
            fail("unknown option " + arg + "\n" + usage);
        }
    }
    if (a.input.empty() == a.command.empty()) fail(std::string("a PROGRAM or --input\n") + usage);
    if (a.update && a.expected.empty()) fail("--update needs --expected");
    return a;
}

std::string read_file(const std::string &path, bool *found = nullptr) {
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (found) *found = bool(in);
        if (in) text << in.rdbuf();
    }
    return text.str();
}

struct run_output {
    std::string out;
    std::string err;  // empty when merged
    int status;
};

run_output run(const arguments &a) {
    int out[2], err[2];
    if (pipe(out) != 0 || (!a.merge && pipe(err) != 0)) fail(std::strerror(errno));
    std::vector<char *> argv;
    for (const std::string &s : a.command) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail(std::strerror(errno));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(a.merge ? out[1] : err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        if (!a.merge) {
            close(err[0]);
            close(err[1]);
        }
        if (!a.level.empty()) setenv("TEST_LEVEL", a.level.c_str(), 1);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "quillstone_transcript: cannot run %s: %s\n", argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    if (!a.merge) close(err[1]);

    run_output r{"", "", 0};
    std::vector<pollfd> fds{{out[0], POLLIN, 0}};
    if (!a.merge) fds.push_back({err[0], POLLIN, 0});
    std::string *texts[] = {&r.out, &r.err};
    std::size_t open_fds = fds.size();
    char buf[4096];
    while (open_fds > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
        }
        for (std::size_t i = 0; i < fds.size(); i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    while (waitpid(pid, &r.status, 0) < 0)
        if (errno != EINTR) fail(std::strerror(errno));
    return r;
}

// A section's text ends its last line, so that the next heading starts a
// line of its own.
std::string ended(std::string text) {
    if (!text.empty() && text.back() != '\n') text += "\n(no newline at the end)\n";
    return text;
}

std::string transcript_of(const arguments &a) {
    qsp_transcript::roles roles(a.merge || !a.input.empty());
    if (!a.input.empty()) return qsp_transcript::normalise(read_file(a.input), a.colours, roles);
    run_output r = run(a);
    std::string t;
    if (a.merge) {
        t = ended(qsp_transcript::normalise(r.out, a.colours, roles));
    } else {
        t = "--- stdout\n" + ended(qsp_transcript::normalise(r.out, a.colours, roles));
        t += "--- stderr\n" + ended(qsp_transcript::normalise(r.err, a.colours, roles));
    }
    if (WIFEXITED(r.status))
        t += "--- exit status " + std::to_string(WEXITSTATUS(r.status)) + "\n";
    else
        t += "--- killed by signal " + std::to_string(WTERMSIG(r.status)) + "\n";
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    arguments a = parse(argc, argv);
    std::string transcript = transcript_of(a);
    if (a.expected.empty()) {
        std::cout << transcript;
        return 0;
    }
    if (a.update || std::getenv("QSP_UPDATE_EXPECTED")) {
        std::ofstream out(a.expected, std::ios::binary);
        out << transcript;
        if (!out) fail("cannot write " + a.expected);
        std::cout << "quillstone_transcript: wrote " << a.expected << "\n";
        return 0;
    }
    bool found = false;
    std::string expected = read_file(a.expected, &found);
    std::string diff = qsp_transcript::unified_diff(expected, transcript, a.expected, "this run");
    if (diff.empty()) return 0;
    std::cout << diff;
    std::cout << "quillstone_transcript: the transcript differs from " << a.expected
              << (found ? "" : ", which does not exist") << "; after a deliberate change, "
              << "rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff\n";
    return 1;
}
