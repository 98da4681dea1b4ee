// The scenarios' processes, their time limits and their ends.
#include "supervise.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "child.hpp"
#include "records.hpp"

namespace qspc {

namespace {

// The signals whose default ends a process, and that the report catches
// while its scenarios run, to end them first. Those the caller set to be
// ignored stay ignored: they would not have ended the report.
const int ending_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGTRAP};
constexpr std::size_t ending_cnt = sizeof(ending_signals) / sizeof(ending_signals[0]);

// Written by the handler and read by the loop in run_jobs, hence the type: a plain int gives no
// guarantee between a handler and the code it interrupts. 0 means no such signal has come.
volatile std::sig_atomic_t ending_signal = 0;
int wake[2] = {-1, -1};  // written to when a child ends or a signal comes

// Uses only what is allowed in a signal handler. The byte wakes the poll in run_jobs; if the pipe
// is full the write fails harmlessly, as bytes are already waiting there. errno is put back
// because the interrupted code may be about to read it.
void on_signal(int sig) {
    int saved = errno;
    if (sig != SIGCHLD) ending_signal = sig;
    char byte = 0;
    ssize_t ignored = write(wake[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// sigabbrev_np gives "KILL" for SIGKILL, without the prefix, and null for a number it has no name
// for.
std::string signal_name(int sig) {
    const char *name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

// The monotonic clock, so that setting the system's time neither shortens nor extends a deadline.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The child shares this descriptor's file offset and leaves it after what it wrote. pread takes
// its own position, so reading starts at the first byte without a seek.
std::string contents(int fd) {
    std::string text;
    char buf[65536];
    off_t at = 0;
    ssize_t got;
    while ((got = pread(fd, buf, sizeof(buf), at)) > 0) {
        text.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
    return text;
}

// A child not yet waited for. `job` is an index into the jobs, `pid` is also the process group's
// id, `records` is closed when the child is reaped, and `deadline` is in the milliseconds of
// now_ms().
struct running {
    std::size_t job;
    pid_t pid;
    int records;
    long long deadline;
};

// In the child, between fork and exec: nothing of the caller's but the
// program, the plugin's name and the records' file.
[[noreturn]] void become_child(const std::string &self, const std::string &word,
                               const std::string &plugin, int records, pid_t parent) {
    // A group of its own lets run_jobs kill the child together with whatever it starts.
    setpgid(0, 0);
    // Dies with the report, however the report ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the report died before the prctl call, no death signal will come, and the changed parent
    // is the only sign of it.
    if (getppid() != parent) _exit(127);
    // exec resets caught signals but keeps ignored ones, such as the SIGPIPE that
    // take_over_process ignores.
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(records, 3) < 0) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(127);
    for (int fd = 0; fd <= 2; fd++) dup2(null_fd, fd);
    // Closes the rest, null_fd and the wake pipe among them, leaving 0 to 2 and the records on 3.
    close_range(4, UINT_MAX, 0);
    const char *argv[] = {self.c_str(), child_flag, word.c_str(), plugin.c_str(), nullptr};
    execv(self.c_str(), const_cast<char *const *>(argv));
    // Reached only if execv failed; ended() takes 127 with no records as a child that never
    // started.
    _exit(127);
}

// The time limit is looked at first: its SIGKILL would otherwise pass for a finish when "done" was
// already recorded. After "done", exit status 0 or SIGKILL counts as finished, but status 3 is
// still reported as an exit.
ending ended(int status, bool timed_out, unsigned time_limit, const std::string &records) {
    ending end;
    bool done = false;
    for (const record &r : records_of(records)) done |= r.size() == 1 && r[0] == "done";
    if (timed_out) {
        end.how = ending::timed_out;
        end.said = "did not end within " + std::to_string(time_limit) +
                   (time_limit == 1 ? " second" : " seconds") + " and was killed";
    } else if (done && ((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
        end.how = ending::finished;
        end.said = "finished";
    } else if (WIFEXITED(status)) {
        end.how = ending::exited;
        end.code = WEXITSTATUS(status);
        end.said = "exited with status " + std::to_string(end.code);
        if (end.code == 127 && records.empty()) {
            end.how = ending::not_started;
            end.said = "could not be started";
        }
    } else {
        end.how = ending::killed;
        end.code = WTERMSIG(status);
        end.said = "was killed by " + signal_name(end.code);
    }
    return end;
}

}  // namespace

// Fills closed standard descriptors so that a file opened later cannot land on 0 to 2 and receive
// the report's output. SIGCHLD must not stay ignored, or the children would be reaped by the
// kernel and waitpid would find none.
void take_over_process() {
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Returns false, with `why` set, only before any child is started. A job that cannot start says so
// in its own `end` and the others go on. Jobs may end in any order, as each result is stored by
// index.
bool run_jobs(std::vector<job> &jobs, const std::string &plugin, unsigned time_limit,
              std::string &why) {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0) {
        why = std::string("cannot find its own program: ") + std::strerror(errno);
        return false;
    }
    self[len] = '\0';
    // Neither end may block: the handler must not hang on a full pipe, nor the draining loop on an
    // empty one.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction handler = {}, saved[ending_cnt + 1];
    handler.sa_handler = on_signal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGCHLD, &handler, &saved[ending_cnt]);
    for (std::size_t i = 0; i < ending_cnt; i++) {
        // Only looked up at first, so that a signal the caller ignores is never caught, even
        // briefly.
        sigaction(ending_signals[i], nullptr, &saved[i]);
        if (saved[i].sa_handler == SIG_DFL) sigaction(ending_signals[i], &handler, nullptr);
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::size_t parallel = cpus < 1 ? 1 : static_cast<std::size_t>(cpus);
    std::vector<running> now;
    std::size_t next = 0;
    pid_t parent = getpid();
    while ((next < jobs.size() || !now.empty()) && !ending_signal) {
        while (next < jobs.size() && now.size() < parallel) {
            job &j = jobs[next];
            std::FILE *file = std::tmpfile();
            // The duplicate keeps the temporary file open after fclose; it has no lasting name, so
            // closing the last descriptor frees it.
            int fd = file ? dup(fileno(file)) : -1;
            if (file) std::fclose(file);
            if (fd < 0) {
                j.end.said = std::string("could not be started: no file for its records: ") +
                             std::strerror(errno);
                next++;
                continue;
            }
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) become_child(self, j.word, plugin, fd, parent);
            if (pid < 0) {
                j.end.said = std::string("could not be started: ") + std::strerror(errno);
                close(fd);
            } else {
                // Done on both sides of the fork, so the group exists whichever process runs
                // first.
                setpgid(pid, pid);
                now.push_back(
                    {next, pid, fd, now_ms() + static_cast<long long>(time_limit) * 1000});
            }
            next++;
        }
        long long soonest = LLONG_MAX;
        for (const running &r : now) soonest = std::min(soonest, r.deadline);
        long long wait = soonest == LLONG_MAX ? 0 : std::max(0LL, soonest - now_ms());
        struct pollfd p = {wake[0], POLLIN, 0};
        // A signal that comes after the loop's check has left a byte in the pipe, so poll returns
        // at once instead of missing it.
        if (!now.empty()) poll(&p, 1, static_cast<int>(std::min(wait, 1000LL)));
        char drained[64];
        // Emptied before the children are checked: one that ends later writes a new byte and wakes
        // the next poll.
        while (read(wake[0], drained, sizeof(drained)) > 0) {
        }
        // i moves on only past a child still running; erasing brings the next one to the same
        // index.
        for (std::size_t i = 0; i < now.size();) {
            running &r = now[i];
            int status = 0;
            pid_t got = waitpid(r.pid, &status, WNOHANG);
            bool timed_out = got == 0 && now_ms() >= r.deadline;
            if (timed_out) {
                kill(-r.pid, SIGKILL);
                while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            if (got == 0 && !timed_out) {
                i++;
                continue;
            }
            // Nothing the child started outlives it.
            kill(-r.pid, SIGKILL);
            job &j = jobs[r.job];
            j.records = contents(r.records);
            close(r.records);
            j.end = got < 0 ? ending{ending::not_started, 0, "could not be waited for"}
                            : ended(status, timed_out, time_limit, j.records);
            now.erase(now.begin() + static_cast<long>(i));
        }
    }
    // Anything is left here only when an ending signal stopped the loop.
    for (const running &r : now) {
        kill(-r.pid, SIGKILL);
        int status;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(r.records);
    }
    // The handlers go before the pipe does, since on_signal writes to it.
    sigaction(SIGCHLD, &saved[ending_cnt], nullptr);
    for (std::size_t i = 0; i < ending_cnt; i++) sigaction(ending_signals[i], &saved[i], nullptr);
    close(wake[0]);
    close(wake[1]);
    if (ending_signal) {
        int sig = ending_signal;
        // Raised again with its default action, so that the caller sees the report ended by that
        // signal. Should it survive, the status follows the shell's convention, 130 for SIGINT.
        signal(sig, SIG_DFL);
        raise(sig);
        _exit(128 + sig);
    }
    return true;
}

}  // namespace qspc
