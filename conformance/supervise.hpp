// Running the scenarios' processes: each the report's own program again,
// in a process group of its own, with nothing of the caller's descriptors
// or signal dispositions, a time limit, and its records on a file of its
// own; several at once. Whatever ends the report ends them first: a signal
// it can catch kills their groups, and each dies with the report anyway.
#ifndef QSP_CONFORMANCE_SUPERVISE_HPP
#define QSP_CONFORMANCE_SUPERVISE_HPP

#include <string>
#include <vector>

namespace qspc {

struct ending {
    enum how_t { finished, exited, killed, timed_out, not_started } how = not_started;
    int code = 0;  // the exit status, or the signal
    // "exited with status 1", "was killed by SIGSEGV", "did not end within
    // 2 seconds and was killed", "could not be started: ..."
    std::string said;
};

struct job {
    std::string word;  // what the process runs (child.hpp)
    ending end;
    std::string records;  // what it wrote on its records' file
};

// Whatever the caller left: descriptors 0, 1 and 2 open (to the null
// device where they were closed, read-only, so that writing standard
// output fails as it would have), SIGCHLD at its default, SIGPIPE ignored
// so that a write error is seen. Call first.
void take_over_process();

// Runs every job with `plugin`, at most one per processor at once, each
// within `time_limit` seconds. False, with why, when the report cannot
// run them at all.
bool run_jobs(std::vector<job> &jobs, const std::string &plugin, unsigned time_limit,
              std::string &why);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_SUPERVISE_HPP
