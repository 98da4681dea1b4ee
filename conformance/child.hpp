// The process that runs one scenario (or the checks before them), started
// by the report as its own program again: it does the steps, writes its
// records on descriptor 3, and ends.
#ifndef QSP_CONFORMANCE_CHILD_HPP
#define QSP_CONFORMANCE_CHILD_HPP

namespace qspc {

// The first argument that makes the program a scenario's process; never
// given by a user.
extern const char *const child_flag;

// What a child runs: a scenario's word, or one of these.
extern const char *const identity_job;  // is the file this plugin?
extern const char *const adapter_job;   // does the adapter keep its interface?

// Runs `job` with `plugin` and never returns.
[[noreturn]] void child_main(const char *job, const char *plugin);

}  // namespace qspc

#endif  // QSP_CONFORMANCE_CHILD_HPP
