// Running a part of the report in a process of its own, so that whatever
// the host or the plugin does there, a crash, an abort or a hang, the
// report outlives it and can say how it ended.
#ifndef QSP_CONFORMANCE_SUPERVISE_HPP
#define QSP_CONFORMANCE_SUPERVISE_HPP

#include <functional>
#include <string>

namespace qspc {

struct ending {
    enum how_t { exited, killed, timed_out, not_started } how = not_started;
    int code = 0;  // the exit status, or the signal
    // "exited with status 1", "was killed by SIGSEGV", "did not end within
    // 2 seconds", "could not be started: ..."
    std::string said;
};

// Runs `body` in a child process, in a process group of its own, with its
// standard output and error on `out_fd` and its standard input empty. The
// child leaves with exit(0) when `body` returns. Waits `time_limit`
// seconds at most, then kills the group; a signal that ends the report
// kills it too, first.
ending run_apart(int out_fd, unsigned time_limit, const std::function<void()> &body);

// Everything `fd` holds, from its start.
std::string contents(int fd);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_SUPERVISE_HPP
