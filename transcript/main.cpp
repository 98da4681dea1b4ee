// quillstone_transcript: a test program's transcript, comparable from run
// to run. It runs the program (or reads what one printed), names every
// address the probe plugin prints by the role it plays, replaces the
// seconds of each trace by a fixed token and shows colour codes as text or
// drops them; then prints the result, or compares it with an expected file
// and prints a unified diff when they differ.
//
// Whatever the program does, the command ends: it keeps a bounded part of
// the program's output, waits for nothing without an end in sight, and
// takes the program (with its process group) down with it when a signal
// ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff.hpp"
#include "files.hpp"
#include "masks.hpp"
#include "normalise.hpp"
#include "patterns.hpp"
#include "pending.hpp"
#include "rules.hpp"

namespace {

const char *const usage =
    "usage: quillstone_transcript [OPTION...] -- PROGRAM [ARGUMENT...]\n"
    "       quillstone_transcript [OPTION...] --input FILE\n"
    "       quillstone_transcript --review|--accept-all|--reject-all [DIR]\n"
    "       quillstone_transcript --unreferenced DIR [--references FILE]\n"
    "\n"
    "Runs PROGRAM (or reads a captured transcript from FILE, - for standard\n"
    "input) and writes its transcript with every address the probe plugin\n"
    "prints named by its role (<conf#1>, <record#1>, <private#1>, <client#1>,\n"
    "<marker>), the seconds of each trace replaced by <elapsed>, and colour\n"
    "codes shown as \\033 text. The transcript ends when PROGRAM exits: what\n"
    "a process it leaves behind still writes a second later is not read. Of\n"
    "each of its streams the first 8388608 bytes are kept, the rest read and\n"
    "dropped. PROGRAM reads the null device unless --stdin names a file.\n"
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
    "  --stdin FILE       PROGRAM's standard input (- for the command's own); not\n"
    "                     a terminal\n"
    "  --input FILE       read a captured transcript instead of running a program\n"
    "  --expected FILE    compare with FILE, a regular file: a unified diff and\n"
    "                     exit status 1 when they differ; FILE must exist (and\n"
    "                     its name cannot be empty)\n"
    "  --update           with --expected, write FILE instead (replaced whole,\n"
    "                     or left as it was when writing fails); its lines that\n"
    "                     end in \" (re)\" or \" (glob)\" are kept where they match\n"
    "  --rules FILE       after the built-in names, apply the rules of FILE, one a\n"
    "                     line: s/PATTERN/REPLACEMENT/[g] or /PATTERN/d (RE2's\n"
    "                     patterns; <NAME#> in REPLACEMENT names the match by role)\n"
    "  --no-pending       with --expected, leave no FILE.new when they differ\n"
    "  --pending-dir DIR  with --expected, the pending file under DIR, by FILE's\n"
    "                     whole path, instead of FILE.new beside FILE\n"
    "  --review [DIR]     show each pending file under DIR (the current folder by\n"
    "                     default) against its expected file and ask, on a\n"
    "                     terminal, whether to take, skip or reject it\n"
    "  --accept-all [DIR] take every pending file under DIR as its expected file\n"
    "  --reject-all [DIR] remove every pending file under DIR\n"
    "  --unreferenced DIR list the files under DIR that no test names: exit status\n"
    "                     1 when there are any\n"
    "  --references FILE  with --unreferenced, the expected files the tests name,\n"
    "                     one a line (by default quillstone_transcript.references,\n"
    "                     which the CMake function writes in the build tree)\n"
    "  --help             print this help\n"
    "  --version          print the version\n"
    "\n"
    "Environment:\n"
    "  QSP_UPDATE_EXPECTED  1, yes, true or on (any case) acts as --update;\n"
    "                     any other value, or none, is no\n"
    "\n"
    "Exit status: 0 when the transcript was written or matches, 1 when it\n"
    "differs (its transcript then pending in FILE.new) or PROGRAM timed out or\n"
    "was stopped, 2 on a usage error, a\n"
    "PROGRAM that cannot be run, a file that cannot be read or written, or\n"
    "memory running out. Ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT, it ends\n"
    "PROGRAM and its process group first.\n";

// How long a process the program left behind may hold its output open
// after the program exited; how long the program has to end on a signal
// passed on to it before it is killed; how long a killed program has to
// be gone.
constexpr long grace_ms = 1000;
// What is kept of each stream of the program's.
constexpr std::size_t kept_bytes = 8388608;
// What is read of a stream at a time, between looks at the clock.
constexpr std::size_t piece_bytes = 65536;

struct arguments {
    bool merge = false;
    qsp_transcript::colours colours = qsp_transcript::colours::as_text;
    std::string level;
    long timeout = 0;      // seconds; 0 for none
    std::string expected;  // none when empty: an empty name is refused
    bool update = false;
    std::string input;
    bool has_input = false;
    std::string stdin_file;
    bool has_stdin = false;
    std::vector<std::string> command;
    std::string rules;  // none when empty
    bool has_rules = false;
    bool pending = true;
    std::string pending_dir;  // beside the expected file when empty
    bool reviewing = false;
    qsp_transcript::review_mode review = qsp_transcript::review_mode::ask;
    std::string review_dir = ".";
    std::string unreferenced;  // none when empty
    std::string references = "quillstone_transcript.references";
    bool has_references = false;
};

// The program while it runs, so that whatever ends the command ends it
// first: 0 when none runs.
pid_t running = 0;

void end_program() {
    if (running > 0) {
        kill(-running, SIGKILL);
        kill(running, SIGKILL);
        running = 0;
    }
}

// Standard output, flushed and checked: what was printed but could not be
// written is a failure.
void flush_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        end_program();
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
    end_program();
    std::fflush(stdout);
    std::fprintf(stderr, "quillstone_transcript: %s\n", message.c_str());
    std::exit(status);
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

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
                fail("--timeout takes a whole number of seconds from 1 to 2147483647, not \"" +
                     seconds + "\"");
        } else if (arg == "--stdin") {
            a.stdin_file = value();
            a.has_stdin = true;
        } else if (arg == "--expected") {
            a.expected = value();
            if (a.expected.empty()) fail("--expected takes a file name, not \"\"");
        } else if (arg == "--update") {
            a.update = true;
        } else if (arg == "--input") {
            a.input = value();
            a.has_input = true;
        } else if (arg == "--rules") {
            a.rules = value();
            a.has_rules = true;
        } else if (arg == "--no-pending") {
            a.pending = false;
        } else if (arg == "--pending-dir") {
            a.pending_dir = value();
            if (a.pending_dir.empty()) fail("--pending-dir takes a folder, not \"\"");
        } else if (arg == "--review" || arg == "--accept-all" || arg == "--reject-all") {
            if (a.reviewing) fail("one of --review, --accept-all and --reject-all");
            a.reviewing = true;
            a.review = arg == "--review"       ? qsp_transcript::review_mode::ask
                       : arg == "--accept-all" ? qsp_transcript::review_mode::accept_all
                                               : qsp_transcript::review_mode::reject_all;
            // Its folder, when one follows.
            if (i + 1 < argc && argv[i + 1][0] != '-') a.review_dir = argv[++i];
        } else if (arg == "--unreferenced") {
            a.unreferenced = value();
            if (a.unreferenced.empty()) fail("--unreferenced takes a folder, not \"\"");
        } else if (arg == "--references") {
            a.references = value();
            a.has_references = true;
        } else if (arg == "--help") {
            print(usage);
            finish(0);
        } else if (arg == "--version") {
            print("quillstone_transcript (quillstone_probe) " QSP_VERSION "\n");
            finish(0);
        } else {
            fail("unknown option " + arg + "\n" + usage);
        }
    }
    const bool files_only = a.reviewing || !a.unreferenced.empty();
    if (files_only) {
        if (a.reviewing && !a.unreferenced.empty())
            fail("--unreferenced goes with no --review, --accept-all or --reject-all");
        if (a.has_input || !a.command.empty() || !a.expected.empty() || a.has_rules)
            fail(std::string(a.reviewing ? "--review, --accept-all and --reject-all"
                                         : "--unreferenced") +
                 " take no PROGRAM, --input, --expected or --rules");
        return a;
    }
    if (a.has_references) fail("--references needs --unreferenced");
    if (a.has_input == !a.command.empty()) fail(std::string("a PROGRAM or --input\n") + usage);
    if (a.update && a.expected.empty()) fail("--update needs --expected");
    if (!a.pending && a.expected.empty()) fail("--no-pending needs --expected");
    if (!a.pending_dir.empty() && a.expected.empty()) fail("--pending-dir needs --expected");
    if (a.timeout && a.has_input) fail("--timeout needs a PROGRAM");
    if (a.has_stdin && a.has_input) fail("--stdin needs a PROGRAM");
    return a;
}

// The program's standard input: the null device, or the file --stdin
// names; never a terminal, which the program, in a process group of its
// own, would be stopped for reading. A FIFO is opened without waiting for
// a writer, which the program waits for instead (`fifo`), within its time
// limit.
int program_stdin(const arguments &a, bool &fifo) {
    std::string path = a.has_stdin ? a.stdin_file : "/dev/null";
    bool own = a.has_stdin && path == "-";
    int fd = own ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail("cannot open " + path + " for the program's standard input: " + std::strerror(errno));
    struct stat st;
    fifo = !own && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    if (!own) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (isatty(fd)) fail("--stdin " + path + " is a terminal, which the program could not read");
    return fd;
}

// Until a FIFO has a writer that wrote or came and went, as a program
// that opened it itself would have waited in its open: read at once, it
// would seem empty.
void wait_for_writer(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// One of the program's streams, as it comes: normalised at once, or (the
// second of two streams, named after the first) kept raw for later; past
// kept_bytes, read and dropped.
struct stream {
    int fd = -1;
    std::size_t seen = 0;
    std::string raw;  // when kept for later
    bool cut() const { return seen > kept_bytes; }
};

struct run_output {
    std::string first;   // standard output (or both, merged), normalised
    std::string second;  // standard error, raw; empty when merged
    bool first_cut = false, second_cut = false;
    int status = 0;
    bool exited = false;  // false when a killed program was not seen to end
    bool timed_out = false;
    int stopped_by = 0;      // the signal that stopped it at the terminal
    bool held_open = false;  // by a process the program left behind
};

int wake[2] = {-1, -1};  // written to when a child changes state or a signal comes
volatile sig_atomic_t ending_signal = 0;

void on_signal(int signal) {
    int saved = errno;
    if (signal != SIGCHLD) ending_signal = signal;
    char byte = 0;
    ssize_t ignored = write(wake[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// The signals that end the command, caught while the program runs unless
// they were ignored when the command started (as a shell leaves them for a
// command in the background). SIGCHLD is caught, and let through whatever
// mask the caller left, so that the program's end is seen however it was
// started. The program gets the caller's mask and dispositions back.
const int ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction previous[std::size(ending_signals) + 1];
sigset_t callers_mask;

void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &previous[0]);
    for (std::size_t i = 0; i < std::size(ending_signals); i++) {
        sigaction(ending_signals[i], nullptr, &previous[i + 1]);
        if (previous[i + 1].sa_handler != SIG_IGN) sigaction(ending_signals[i], &sa, nullptr);
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_UNBLOCK, &child, &callers_mask);
}

void restore_signals() {
    sigaction(SIGCHLD, &previous[0], nullptr);
    for (std::size_t i = 0; i < std::size(ending_signals); i++)
        sigaction(ending_signals[i], &previous[i + 1], nullptr);
}

// What the command writes past a file-size limit fails as a write, and
// is told as one: a SIGXFSZ would end it with an expected file half
// written. The program has the caller's disposition.
struct sigaction callers_xfsz;

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &callers_xfsz);
}

// Descriptors 0 to 2, when the caller left one closed, held by the null
// device opened the other way, so that no pipe of the command's takes
// one (where the program's own streams would stand) and a write or read
// of the closed stream still fails.
void hold_closed_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, which is `fd`: those below it are open.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) {
            std::fprintf(stderr, "quillstone_transcript: cannot hold descriptor %d: %s\n", fd,
                         std::strerror(errno));
            std::_Exit(2);
        }
    }
}

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Reads one piece of `fd` into `buf` (piece_bytes long) without waiting,
// at most `most` bytes; false at its end (or on an error other than having
// nothing to read).
bool read_piece(int fd, char *buf, std::size_t most, std::string_view &got) {
    got = {};
    for (;;) {
        ssize_t n = read(fd, buf, std::min(most, piece_bytes));
        if (n > 0) {
            got = std::string_view(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

run_output run(const arguments &a, qsp_transcript::roles &roles) {
    int out[2] = {-1, -1}, err[2] = {-1, -1}, exec_status[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (!a.merge && pipe2(err, O_CLOEXEC) != 0) ||
        pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(exec_status, O_CLOEXEC) != 0)
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    bool fifo = false;
    int input = program_stdin(a, fifo);

    std::vector<char *> argv;
    for (const std::string &s : a.command) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    catch_signals();
    pid_t pid = fork();
    if (pid < 0) fail(std::string("cannot start a process: ") + std::strerror(errno));
    if (pid == 0) {
        // A process group of its own, so that the command can end all of it.
        setpgid(0, 0);
        restore_signals();
        sigaction(SIGXFSZ, &callers_xfsz, nullptr);
        sigprocmask(SIG_SETMASK, &callers_mask, nullptr);
        dup2(input, STDIN_FILENO);
        if (fifo) wait_for_writer(STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(a.merge ? out[1] : err[1], STDERR_FILENO);
        if (!a.level.empty()) setenv("TEST_LEVEL", a.level.c_str(), 1);
        execvp(argv[0], argv.data());
        // The command tells why: the program has no transcript.
        int e = errno;
        ssize_t ignored = write(exec_status[1], &e, sizeof(e));
        (void)ignored;
        _exit(127);
    }
    running = pid;
    setpgid(pid, pid);
    close(input);
    close(out[1]);
    if (!a.merge) close(err[1]);
    close(exec_status[1]);

    run_output r;
    qsp_transcript::normaliser first(a.colours, roles);
    stream streams[2];
    streams[0].fd = out[0];
    streams[1].fd = a.merge ? -1 : err[0];
    std::vector<pollfd> fds{{streams[0].fd, POLLIN, 0},
                            {streams[1].fd, POLLIN, 0},
                            {exec_status[0], POLLIN, 0},
                            {wake[0], POLLIN, 0}};
    for (int fd : {out[0], err[0]})
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
    std::unique_ptr<char[]> buf(new char[piece_bytes]);  // not cleared: what is read fills it
    int exec_errno = 0;

    auto take = [&](std::size_t i, std::string_view piece) {
        stream &s = streams[i];
        std::size_t room = s.seen < kept_bytes ? kept_bytes - s.seen : 0;
        std::string_view kept = piece.substr(0, room);
        s.seen += piece.size();
        if (i == 0)
            first.feed(kept, r.first);
        else
            s.raw += kept;
    };
    auto signal_all = [&](int signal) {
        kill(-pid, signal);
        if (!r.exited) kill(pid, signal);
    };

    const long deadline = a.timeout ? now_ms() + a.timeout * 1000 : 0;
    long grace_end = 0;  // once it exited: until then its output may stay open
    long killed_by = 0;  // once killed: until then it has to be gone
    long forced_at = 0;  // once a signal was passed on: when it is killed
    int passed_on = 0;   // that signal
    for (;;) {
        long now = now_ms();
        if (ending_signal && !passed_on) {
            passed_on = ending_signal;
            signal_all(passed_on);
            forced_at = now + grace_ms;
        }
        bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
        if (passed_on && !killed_by && (now >= forced_at || (r.exited && !open))) {
            signal_all(SIGKILL);
            killed_by = now + grace_ms;
        }
        if (passed_on && killed_by && (r.exited || now >= killed_by)) {
            running = 0;
            restore_signals();
            for (std::size_t i = 0; i < std::size(ending_signals); i++)
                signal(ending_signals[i], SIG_DFL);
            std::fprintf(stderr,
                         "quillstone_transcript: ended by signal %d, with the program and its "
                         "process group\n",
                         passed_on);
            raise(passed_on);
            std::_Exit(128 + passed_on);
        }
        if (!r.exited && !killed_by && (r.stopped_by || (deadline && now >= deadline))) {
            r.timed_out = !r.stopped_by;
            signal_all(SIGKILL);
            killed_by = now + grace_ms;
        }
        if (!passed_on) {
            if (!r.exited && killed_by && now >= killed_by) break;  // not seen to end
            if (r.exited && !open && fds[2].fd < 0) break;
            if (r.exited && now >= grace_end) {
                r.held_open = open;
                break;
            }
        }
        long until = LONG_MAX;
        for (long t : {deadline, grace_end, killed_by, forced_at})
            if (t > now) until = std::min(until, t);
        if (r.exited) until = std::min(until, grace_end);
        int wait = until == LONG_MAX ? -1 : static_cast<int>(std::min(until - now, 60000L));
        if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
            fail(std::string("cannot wait for the program: ") + std::strerror(errno));
        for (std::size_t i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::string_view piece;
            if (read_piece(fds[i].fd, buf.get(), piece_bytes, piece)) {
                take(i, piece);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            int e = 0;
            ssize_t n;
            while ((n = read(fds[2].fd, &e, sizeof(e))) < 0 && errno == EINTR) {
            }
            if (n == static_cast<ssize_t>(sizeof(e))) exec_errno = e;
            close(fds[2].fd);
            fds[2].fd = -1;
        }
        if (fds[3].revents & POLLIN) {
            char drained[64];
            while (read(wake[0], drained, sizeof(drained)) > 0) {
            }
        }
        if (!r.exited) {
            int status;
            pid_t got;
            while ((got = waitpid(pid, &status, WNOHANG | WUNTRACED)) < 0 && errno == EINTR) {
            }
            if (got == pid && WIFSTOPPED(status)) {
                if (WSTOPSIG(status) == SIGTTIN || WSTOPSIG(status) == SIGTTOU)
                    r.stopped_by = WSTOPSIG(status);
            } else if (got == pid) {
                r.exited = true;
                r.status = status;
                running = 0;
                grace_end = now_ms() + grace_ms;
            }
        }
    }
    // What is in the pipes when the grace period ends is read all the same:
    // what they hold now, no more.
    for (std::size_t i = 0; i < 2; i++) {
        if (fds[i].fd < 0) continue;
        int held = 0;
        std::string_view piece;
        if (ioctl(fds[i].fd, FIONREAD, &held) == 0 && held > 0 &&
            read_piece(fds[i].fd, buf.get(), static_cast<std::size_t>(held), piece))
            take(i, piece);
        close(fds[i].fd);
    }
    restore_signals();
    close(wake[0]);
    close(wake[1]);
    if (exec_errno) fail("cannot run " + a.command[0] + ": " + std::strerror(exec_errno));
    first.finish(r.first);
    r.second = std::move(streams[1].raw);
    r.first_cut = streams[0].cut();
    r.second_cut = streams[1].cut();
    return r;
}

// A section's text ends its last line, so that the next heading starts a
// line of its own; a text cut short says so.
void end_section(std::string &text, bool cut) {
    if (cut) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += "--- output cut after " + std::to_string(kept_bytes) + " bytes\n";
    } else if (!text.empty() && text.back() != '\n') {
        text += "\n(no newline at the end)\n";
    }
}

struct transcript {
    qsp_transcript::text_buffer text;
    bool failed = false;  // timed out or stopped: no transcript to keep
    std::string why;
};

// The transcript of a captured run, normalised as it is read: printed
// piece by piece when `printed`, kept otherwise.
transcript transcript_of_input(const arguments &a, bool printed,
                               qsp_transcript::user_rules *rules) {
    qsp_transcript::roles roles(true);
    qsp_transcript::normaliser n(a.colours, roles);
    transcript t;
    std::string error;
    qsp_transcript::text_buffer named;  // a piece's lines, named, before the rules
    bool ok = qsp_transcript::read_pieces(
        a.input,
        [&](std::string_view piece) {
            if (rules) {
                named.clear();
                n.feed(piece, named);
                rules->apply(named.view(), roles, t.text);
            } else {
                n.feed(piece, t.text);
            }
            // With rules, each piece's lines as they come: what is held
            // then is a piece's, whatever the pieces before it left.
            if (printed && (rules || t.text.size() >= piece_bytes)) {
                print(t.text.view());
                t.text.clear();
            }
        },
        error);
    if (!ok) fail("cannot read the transcript " + a.input + ": " + error);
    if (rules) {
        named.clear();
        n.finish(named);
        rules->apply(named.view(), roles, t.text);
    } else {
        n.finish(t.text);
    }
    return t;
}

// `text`, named, with the user's rules applied.
void apply_rules(std::string &text, qsp_transcript::user_rules *rules,
                 qsp_transcript::roles &roles) {
    if (!rules) return;
    qsp_transcript::text_buffer out;
    rules->apply(text, roles, out);
    text.assign(out.view());
}

transcript transcript_of_run(const arguments &a, qsp_transcript::user_rules *rules) {
    qsp_transcript::roles roles(a.merge);
    run_output r = run(a, roles);
    apply_rules(r.first, rules, roles);
    transcript t;
    end_section(r.first, r.first_cut);
    if (a.merge) {
        t.text += r.first;
    } else {
        t.text += "--- stdout\n";
        t.text += r.first;
        r.first.clear();
        std::string second = qsp_transcript::normalise(r.second, a.colours, roles);
        apply_rules(second, rules, roles);
        end_section(second, r.second_cut);
        t.text += "--- stderr\n";
        t.text += second;
    }
    if (r.timed_out)
        t.text += "--- timed out after " + std::to_string(a.timeout) +
                  " s: it and its process group were killed\n";
    if (r.stopped_by)
        t.text += "--- stopped by signal " + std::to_string(r.stopped_by) +
                  ", using the terminal from outside its foreground process group: it and its "
                  "process group were killed\n";
    if (r.held_open)
        t.text +=
            "--- its output was still held open a second after it exited, by a process "
            "it left behind: read no further\n";
    if (!r.exited)
        t.text += "--- it had not ended a second after it was killed: waited no longer\n";
    else if (WIFEXITED(r.status))
        t.text += "--- exit status " + std::to_string(WEXITSTATUS(r.status)) + "\n";
    else
        t.text += "--- killed by signal " + std::to_string(WTERMSIG(r.status)) + "\n";
    t.failed = r.timed_out || r.stopped_by;
    if (r.timed_out)
        t.why = "the program ran longer than " + std::to_string(a.timeout) + " s";
    else if (r.stopped_by)
        t.why = "the program was stopped by signal " + std::to_string(r.stopped_by);
    return t;
}

// The user's rules, read from a.rules; or none.
std::unique_ptr<qsp_transcript::user_rules> read_rules(const arguments &a) {
    if (!a.has_rules) return nullptr;
    if (!qsp_transcript::patterns_supported())
        fail(std::string("--rules needs patterns, and ") + qsp_transcript::no_pattern_support);
    std::string text, error;
    if (!qsp_transcript::read_regular_file(a.rules, text, error))
        fail("cannot read the rules " + a.rules + ": " + error);
    auto rules = std::make_unique<qsp_transcript::user_rules>();
    if (!rules->read(text, a.rules, error)) fail(error);
    return rules;
}

// The expected text `expected` against the transcript `actual`, its
// masked lines matched: the diff, and what rewriting the expected file
// writes (`actual`, or `kept` when a masked line stays).
std::string compared(std::string_view expected, std::string_view actual, const arguments &a,
                     std::string &kept, std::string_view &written) {
    written = actual;
    std::string diff = qsp_transcript::unified_diff(expected, actual, a.expected, "this run");
    // A masked line matters only where the texts differ: among the lines
    // the diff has gone.
    if (diff.empty() || !qsp_transcript::has_masks(diff)) return diff;
    qsp_transcript::masked m;
    std::string error;
    if (!qsp_transcript::match_masks(expected, actual, a.expected, m, error)) fail(error);
    kept = std::move(m.updated);
    written = kept;
    return qsp_transcript::unified_diff(m.effective, actual, a.expected, "this run");
}

int files_command(const arguments &a) {
    if (a.reviewing) {
        if (a.review == qsp_transcript::review_mode::ask && !isatty(STDIN_FILENO))
            fail(
                "--review asks on a terminal, which standard input is not; without one, "
                "--accept-all or --reject-all");
        return qsp_transcript::review(a.review_dir, a.review, stdin, stdout);
    }
    std::vector<std::string> found;
    std::string error;
    if (!qsp_transcript::unreferenced(a.unreferenced, a.references, found, error)) fail(error);
    for (const std::string &name : found) print(name + "\n");
    return found.empty() ? 0 : 1;
}

int command(const arguments &a) {
    if (a.reviewing || !a.unreferenced.empty()) return files_command(a);
    bool update =
        !a.expected.empty() &&
        (a.update || qsp_transcript::update_requested(std::getenv("QSP_UPDATE_EXPECTED")));
    std::unique_ptr<qsp_transcript::user_rules> rules = read_rules(a);
    transcript t = a.has_input ? transcript_of_input(a, a.expected.empty(), rules.get())
                               : transcript_of_run(a, rules.get());
    if (a.expected.empty()) {
        print(t.text.view());
        flush_stdout();
        if (t.failed) fail(t.why, 1);
        return 0;
    }
    std::string error;
    if (update) {
        if (t.failed) fail(t.why + "; " + a.expected + " is left as it was", 1);
        // Its masked lines kept, where they still match.
        std::string old, kept;
        std::string_view written = t.text.view();
        if (qsp_transcript::read_regular_file(a.expected, old, error) &&
            qsp_transcript::has_masks(old))
            compared(old, t.text.view(), a, kept, written);
        if (!qsp_transcript::replace_file(a.expected, written, error))
            fail("cannot write " + a.expected + ": " + error + "; it is left as it was");
        if (!qsp_transcript::remove_pending(a.expected, a.pending_dir, error)) fail(error);
        print("quillstone_transcript: wrote " + a.expected + "\n");
        return 0;
    }
    qsp_transcript::text_buffer expected;
    bool missing = false;
    if (!qsp_transcript::read_regular_file(a.expected, expected, error, &missing)) {
        if (missing)
            fail("the expected transcript " + a.expected +
                 " does not exist; create it with "
                 "--update (or QSP_UPDATE_EXPECTED=1) and review it");
        fail("cannot read the expected transcript " + a.expected + ": " + error);
    }
    std::string kept;
    std::string_view written;
    std::string diff = compared(expected.view(), t.text.view(), a, kept, written);
    if (!diff.empty()) {
        print(diff);
        print("quillstone_transcript: the transcript differs from " + a.expected +
              "; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) "
              "and review the diff\n");
        if (a.pending && !t.failed) {
            flush_stdout();
            if (!qsp_transcript::write_pending(a.expected, a.pending_dir, written, error))
                fail(error);
            // Where it is, and the folder a review finds it under.
            const std::string path = qsp_transcript::pending_path(a.expected, a.pending_dir);
            const std::string folder = qsp_transcript::pending_folder(a.expected, a.pending_dir);
            print("quillstone_transcript: this run's transcript is pending in " + path +
                  "; take it with --review " + folder + " (or --accept-all " + folder + ")\n");
        }
    } else if (!qsp_transcript::remove_pending(a.expected, a.pending_dir, error)) {
        fail(error);
    }
    flush_stdout();
    if (t.failed) fail(t.why, 1);
    return diff.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    hold_closed_streams();
    ignore_file_size_signal();
    try {
        arguments a = parse(argc, argv);
        finish(command(a));
    } catch (const std::bad_alloc &) {
        fail("out of memory");
    } catch (const std::length_error &) {
        fail("out of memory");
    }
}
