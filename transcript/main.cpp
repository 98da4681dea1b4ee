// quillstone_transcript: a test program's transcript, comparable from run
// to run. It runs the program (or reads what one printed), names every
// address the probe plugin prints by the role it plays, replaces the
// seconds of each trace by a fixed token and shows colour codes as text or
// drops them; then prints the result, or compares it with an expected file
// and prints a unified diff when they differ.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diff.hpp"
#include "files.hpp"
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
    "codes shown as \\033 text. The transcript ends when PROGRAM exits: what\n"
    "a process it leaves behind still writes a second later is not read.\n"
    "\n"
    "  --merge            standard output and standard error in one, in the order\n"
    "                     written (the program should line-buffer its output),\n"
    "                     which tells an address given out twice apart; by\n"
    "                     default each under a heading of its own\n"
    "  --colours HOW      text: show colour codes as \\033 text (the default);\n"
    "                     drop: drop them\n"
    "  --level N          run PROGRAM with TEST_LEVEL=N (a whole number); without\n"
    "                     it PROGRAM inherits TEST_LEVEL\n"
    "  --timeout SECONDS  end PROGRAM and its process group after SECONDS (a\n"
    "                     whole number), say so in the transcript and fail\n"
    "  --input FILE       read a captured transcript instead of running a program\n"
    "  --expected FILE    compare with FILE: a unified diff and exit status 1 when\n"
    "                     they differ; FILE must exist\n"
    "  --update           with --expected, write FILE instead (replaced whole,\n"
    "                     or left as it was when writing fails)\n"
    "  --help             print this help\n"
    "\n"
    "Environment:\n"
    "  QSP_UPDATE_EXPECTED  1, yes, true or on (any case) acts as --update;\n"
    "                     any other value, or none, is no\n"
    "\n"
    "Exit status: 0 when the transcript was written or matches, 1 when it\n"
    "differs or PROGRAM timed out, 2 on a usage error or a file that cannot be\n"
    "read or written.\n";

// How long a process the program left behind may hold its output open
// after the program exited.
constexpr int grace_ms = 1000;

struct arguments {
    bool merge = false;
    qsp_transcript::colours colours = qsp_transcript::colours::as_text;
    std::string level;
    long timeout = 0;  // seconds; 0 for none
    std::string expected;
    bool update = false;
    std::string input;
    bool has_input = false;
    std::vector<std::string> command;
};

// Standard output, flushed and checked: what was printed but could not be
// written is a failure.
void flush_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        std::fprintf(stderr, "quillstone_transcript: cannot write standard output: %s\n",
                     std::strerror(e));
        std::_Exit(2);
    }
}

[[noreturn]] void finish(int status) {
    flush_stdout();
    std::exit(status);
}

[[noreturn]] void fail(const std::string &message, int status = 2) {
    std::fflush(stdout);
    std::fprintf(stderr, "quillstone_transcript: %s\n", message.c_str());
    std::exit(status);
}

void print(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Digits alone, of a value from 0 to the largest int: the range of a
// level the harness takes, and of a timeout.
bool whole_number(const std::string &s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return std::stoll(s) <= INT_MAX;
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
            if (!whole_number(a.level))
                fail("--level takes a whole number from 0 to 2147483647, not \"" + a.level + "\"");
        } else if (arg == "--timeout") {
            std::string seconds = value();
            if (!whole_number(seconds) || (a.timeout = std::stol(seconds)) <= 0)
                fail("--timeout takes a whole number of seconds above 0, not \"" + seconds + "\"");
        } else if (arg == "--expected") {
            a.expected = value();
        } else if (arg == "--update") {
            a.update = true;
        } else if (arg == "--input") {
            a.input = value();
            a.has_input = true;
        } else if (arg == "--help") {
            print(usage);
            finish(0);
        } else {
            fail("unknown option " + arg + "\n" + usage);
        }
    }
    if (a.has_input == !a.command.empty()) fail(std::string("a PROGRAM or --input\n") + usage);
    if (a.update && a.expected.empty()) fail("--update needs --expected");
    if (a.timeout && a.has_input) fail("--timeout needs a PROGRAM");
    return a;
}

struct run_output {
    std::string out;
    std::string err;  // empty when merged
    int status = 0;
    bool timed_out = false;
    bool held_open = false;  // by a process the program left behind
};

int child_exited[2] = {-1, -1};  // written to when a child exits

void on_child(int) {
    int saved = errno;
    char byte = 0;
    ssize_t ignored = write(child_exited[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Reads what `fd` holds without waiting; false at its end.
bool read_ready(int fd, std::string &into) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof(buf)) return true;
        } else if (n == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else {
            return errno == EAGAIN;
        }
    }
}

run_output run(const arguments &a) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (!a.merge && pipe2(err, O_CLOEXEC) != 0) ||
        pipe2(child_exited, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);

    std::vector<char *> argv;
    for (const std::string &s : a.command) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail(std::string("cannot start a process: ") + std::strerror(errno));
    if (pid == 0) {
        // A process group of its own, so that a timeout ends all of it.
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        dup2(a.merge ? out[1] : err[1], STDERR_FILENO);
        if (!a.level.empty()) setenv("TEST_LEVEL", a.level.c_str(), 1);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "quillstone_transcript: cannot run %s: %s\n", argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    close(out[1]);
    if (!a.merge) close(err[1]);

    run_output r;
    std::vector<pollfd> fds{{out[0], POLLIN, 0}};
    if (!a.merge) fds.push_back({err[0], POLLIN, 0});
    fds.push_back({child_exited[0], POLLIN, 0});
    const std::size_t streams = fds.size() - 1;
    auto text_of = [&r](std::size_t i) -> std::string & { return i == 0 ? r.out : r.err; };
    for (std::size_t i = 0; i < streams; i++) fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    std::size_t open_fds = streams;
    bool exited = false;
    const long deadline = a.timeout ? now_ms() + a.timeout * 1000 : 0;
    long grace_end = 0;

    auto reap = [&](int flags) {
        pid_t got;
        while ((got = waitpid(pid, &r.status, flags)) < 0 && errno == EINTR) {
        }
        if (got == pid) {
            exited = true;
            grace_end = now_ms() + grace_ms;
        }
    };
    while (!exited || open_fds > 0) {
        long now = now_ms(), wait = -1;
        if (exited) {
            if (now >= grace_end) {
                r.held_open = true;
                break;
            }
            wait = grace_end - now;
        } else if (deadline) {
            if (now >= deadline) {
                kill(-pid, SIGKILL);
                r.timed_out = true;
                reap(0);
                continue;
            }
            wait = deadline - now;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR)
            fail(std::string("cannot wait for the program: ") + std::strerror(errno));
        for (std::size_t i = 0; i < streams; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!read_ready(fds[i].fd, text_of(i))) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
        if (fds.back().revents & POLLIN) {
            char drained[64];
            while (read(child_exited[0], drained, sizeof(drained)) > 0) {
            }
        }
        if (!exited) reap(WNOHANG);
    }
    // What is in the pipes when the grace period ends is read all the same.
    for (std::size_t i = 0; i < streams; i++)
        if (fds[i].fd >= 0) {
            read_ready(fds[i].fd, text_of(i));
            close(fds[i].fd);
        }
    signal(SIGCHLD, SIG_DFL);
    close(child_exited[0]);
    close(child_exited[1]);
    return r;
}

// A section's text ends its last line, so that the next heading starts a
// line of its own.
std::string ended(std::string text) {
    if (!text.empty() && text.back() != '\n') text += "\n(no newline at the end)\n";
    return text;
}

struct transcript {
    std::string text;
    bool timed_out = false;
};

transcript transcript_of(const arguments &a) {
    qsp_transcript::roles roles(a.merge || a.has_input);
    transcript t;
    if (a.has_input) {
        std::string text, error;
        if (!qsp_transcript::read_file(a.input, text, error))
            fail("cannot read the transcript " + a.input + ": " + error);
        t.text = qsp_transcript::normalise(text, a.colours, roles);
        return t;
    }
    run_output r = run(a);
    if (a.merge) {
        t.text = ended(qsp_transcript::normalise(r.out, a.colours, roles));
    } else {
        t.text = "--- stdout\n" + ended(qsp_transcript::normalise(r.out, a.colours, roles));
        t.text += "--- stderr\n" + ended(qsp_transcript::normalise(r.err, a.colours, roles));
    }
    if (r.timed_out)
        t.text += "--- timed out after " + std::to_string(a.timeout) +
                  " s: its process group was killed\n";
    if (r.held_open)
        t.text +=
            "--- its output was still held open a second after it exited, by a process "
            "it left behind: read no further\n";
    if (WIFEXITED(r.status))
        t.text += "--- exit status " + std::to_string(WEXITSTATUS(r.status)) + "\n";
    else
        t.text += "--- killed by signal " + std::to_string(WTERMSIG(r.status)) + "\n";
    t.timed_out = r.timed_out;
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    arguments a = parse(argc, argv);
    transcript t = transcript_of(a);
    const std::string timed_out = "the program ran longer than " + std::to_string(a.timeout) + " s";
    if (a.expected.empty()) {
        print(t.text);
        flush_stdout();
        if (t.timed_out) fail(timed_out, 1);
        finish(0);
    }
    if (a.update || qsp_transcript::update_requested(std::getenv("QSP_UPDATE_EXPECTED"))) {
        if (t.timed_out) fail(timed_out + "; " + a.expected + " is left as it was", 1);
        std::string error;
        if (!qsp_transcript::replace_file(a.expected, t.text, error))
            fail("cannot write " + a.expected + ": " + error + "; it is left as it was");
        print("quillstone_transcript: wrote " + a.expected + "\n");
        finish(0);
    }
    std::string expected, error;
    bool missing = false;
    if (!qsp_transcript::read_file(a.expected, expected, error, &missing)) {
        if (missing)
            fail("the expected transcript " + a.expected +
                 " does not exist; create it with "
                 "--update (or QSP_UPDATE_EXPECTED=1) and review it");
        fail("cannot read the expected transcript " + a.expected + ": " + error);
    }
    std::string diff = qsp_transcript::unified_diff(expected, t.text, a.expected, "this run");
    if (!diff.empty()) {
        print(diff);
        print("quillstone_transcript: the transcript differs from " + a.expected +
              "; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) "
              "and review the diff\n");
    }
    flush_stdout();
    if (t.timed_out) fail(timed_out, 1);
    finish(diff.empty() ? 0 : 1);
}
