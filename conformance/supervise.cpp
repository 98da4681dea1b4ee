// The child process, its time limit and its end.
#include "supervise.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qspc {

namespace {

// The signal that asked the report to end, while a child runs.
volatile std::sig_atomic_t ending_signal = 0;

void on_signal(int sig) { ending_signal = sig; }

const int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string signal_name(int sig) {
    const char *name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

std::int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ending run_apart(int out_fd, unsigned time_limit, const std::function<void()> &body) {
    ending end;
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction handler = {}, saved[sizeof(forwarded) / sizeof(forwarded[0])];
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < sizeof(forwarded) / sizeof(forwarded[0]); i++)
        sigaction(forwarded[i], &handler, &saved[i]);
    pid_t pid = fork();
    if (pid == 0) {
        for (std::size_t i = 0; i < sizeof(forwarded) / sizeof(forwarded[0]); i++)
            sigaction(forwarded[i], &saved[i], nullptr);
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd > 0) {
            dup2(null_fd, 0);
            close(null_fd);
        }
        dup2(out_fd, 1);
        dup2(out_fd, 2);
        body();
        std::fflush(stdout);
        std::exit(0);
    }
    if (pid < 0) {
        end.said = std::string("could not be started: ") + std::strerror(errno);
    } else {
        // Set here as well as in the child, so that the group exists
        // whichever runs first.
        setpgid(pid, pid);
        std::int64_t deadline = now_ms() + static_cast<std::int64_t>(time_limit) * 1000;
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid, &status, WNOHANG)) == 0 && !ending_signal &&
               now_ms() < deadline) {
            struct timespec pause = {0, 5000000L};
            nanosleep(&pause, nullptr);
        }
        if (got == 0) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            end.how = ending::timed_out;
            end.said = "did not end within " + std::to_string(time_limit) +
                       (time_limit == 1 ? " second" : " seconds") + " and was killed";
        } else if (WIFEXITED(status)) {
            end.how = ending::exited;
            end.code = WEXITSTATUS(status);
            end.said = "exited with status " + std::to_string(end.code);
        } else {
            end.how = ending::killed;
            end.code = WTERMSIG(status);
            end.said = "was killed by " + signal_name(end.code);
        }
        // Nothing the child started outlives it.
        kill(-pid, SIGKILL);
    }
    for (std::size_t i = 0; i < sizeof(forwarded) / sizeof(forwarded[0]); i++)
        sigaction(forwarded[i], &saved[i], nullptr);
    if (ending_signal) {
        int sig = ending_signal;
        ending_signal = 0;
        raise(sig);
    }
    return end;
}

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

}  // namespace qspc
