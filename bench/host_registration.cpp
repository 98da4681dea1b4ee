// What registering interceptors costs this project's host, in callgrind's
// count of instructions. A registration refuses a name already on its
// chain, so it looks the name up among those before it: with the names
// kept sorted that takes log n comparisons, and n registrations n log n;
// with every name read, n registrations take n * n / 2.
//
// The cases, each n registrations on one chain, n small and large:
//   conf:short:N   on a configuration, names of a few characters
//   conf:long:N    on a configuration, names that begin with the same 200
//                  characters, so that each comparison reads them all
//   client:short:N on a client, from its on_new interceptor
// The gate: a registration among many costs at most log(large) / log(small)
// times one among few, which n log n meets and n * n does not.
//
// Usage: PROGRAM VALGRIND      runs itself under VALGRIND's callgrind, in an
//                              empty environment, then checks the gate
//        PROGRAM instructions  (what callgrind runs) each case collected by
//                              itself and written out as a dump, "CASE N"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "trelm.h"

namespace {

constexpr long few = 1000, many = 100000;

std::vector<std::string> names(long n, std::size_t common) {
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; i++) list.push_back(std::string(common, 'n') + std::to_string(i));
    return list;
}

// Runs a case, whose work collects only its registrations, and writes it
// out as a dump of its own.
void dumped(const std::string &name, long n, void (*work)(const std::vector<std::string> &),
            const std::vector<std::string> &list) {
    work(list);
    // Named first: the macro keeps the text's address past the expression.
    std::string dump = name + ":" + std::to_string(n) + " " + std::to_string(n);
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
}

trelm_resp_err_t unused_destroy(void *) { return TRELM_RESP_ERR_NO_ERROR; }
trelm_resp_err_t unused_send(trelm_t *, trelm_message_t *, void *) {
    return TRELM_RESP_ERR_NO_ERROR;
}

bool all_registered = true;

// The registrations on a configuration; the configuration made and
// destroyed outside them.
void on_conf(const std::vector<std::string> &list) {
    trelm_conf_t *conf = trelm_conf_new();
    CALLGRIND_TOGGLE_COLLECT;
    for (const std::string &name : list)
        all_registered &= trelm_conf_interceptor_add_on_conf_destroy(conf, name.c_str(),
                                                                     unused_destroy, nullptr) == 0;
    CALLGRIND_TOGGLE_COLLECT;
    trelm_conf_destroy(conf);
}

// The registrations on a client, made by its on_new interceptor.
void on_client(const std::vector<std::string> &list) {
    trelm_conf_t *conf = trelm_conf_new();
    trelm_conf_interceptor_add_on_new(
        conf, "registering",
        [](trelm_t *tl, const trelm_conf_t *, void *opaque, char *, size_t) {
            CALLGRIND_TOGGLE_COLLECT;
            for (const std::string &name : *static_cast<const std::vector<std::string> *>(opaque))
                all_registered &=
                    trelm_interceptor_add_on_send(tl, name.c_str(), unused_send, nullptr) == 0;
            CALLGRIND_TOGGLE_COLLECT;
            return TRELM_RESP_ERR_NO_ERROR;
        },
        const_cast<std::vector<std::string> *>(&list));
    trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, nullptr, 0);
    all_registered &= tl != nullptr;
    trelm_destroy(tl);
}

int instructions() {
    for (long n : {few, many}) {
        dumped("conf:short", n, on_conf, names(n, 0));
        dumped("conf:long", n, on_conf, names(n, 200));
        dumped("client:short", n, on_client, names(n, 0));
    }
    if (!all_registered) std::fprintf(stderr, "a registration was refused\n");
    return all_registered ? 0 : 2;
}

// callgrind's dumps PREFIX.1, PREFIX.2, ...: each case's name and count of
// operations (its "desc: Trigger" line) and its instructions ("summary").
std::map<std::string, double> per_registration(const std::string &prefix) {
    std::map<std::string, double> cases;
    for (int i = 1;; i++) {
        std::ifstream in(prefix + "." + std::to_string(i));
        if (!in) break;
        const std::string desc = "desc: Trigger: Client Request: ";
        std::string line, name;
        double ops = 0, total = -1;
        while (std::getline(in, line)) {
            if (line.rfind(desc, 0) == 0)
                std::istringstream(line.substr(desc.size())) >> name >> ops;
            else if (line.rfind("summary: ", 0) == 0)
                total = std::stod(line.substr(9));
        }
        if (!name.empty() && ops > 0 && total >= 0) cases[name] = total / ops;
    }
    return cases;
}

int gates(const std::string &prefix) {
    std::map<std::string, double> cases = per_registration(prefix);
    const double limit = std::log(static_cast<double>(many)) / std::log(static_cast<double>(few));
    bool met = true;
    std::printf(
        "\ncallgrind on this project's host, instructions per registration\n"
        "| case | among %ld | among %ld | ratio | limit | met |\n|---|---|---|---|---|---|\n",
        few, many);
    for (const char *kind : {"conf:short", "conf:long", "client:short"}) {
        auto small = cases.find(std::string(kind) + ":" + std::to_string(few));
        auto large = cases.find(std::string(kind) + ":" + std::to_string(many));
        if (small == cases.end() || large == cases.end()) {
            std::printf("| %s | - | - | - | %.3g | NO: callgrind wrote no dump of it |\n", kind,
                        limit);
            met = false;
            continue;
        }
        double ratio = large->second / small->second;
        std::printf("| %s | %.1f | %.1f | %.3g | <= %.3g | %s |\n", kind, small->second,
                    large->second, ratio, limit, ratio <= limit ? "yes" : "NO");
        met = met && ratio <= limit;
    }
    return met ? 0 : 1;
}

// Runs this program's instructions mode under callgrind, in an empty
// environment, with its output kept in `dir`; true when it ran whole.
bool run_under_callgrind(const char *valgrind, const std::string &dir) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string out = "--callgrind-out-file=" + dir + "/dump";
    std::string log = dir + "/log";
    std::vector<std::string> args{
        valgrind, "--tool=callgrind", "--collect-atstart=no", "--compress-strings=no", out,
        self,     "instructions"};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char *envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int err = posix_spawn(&pid, valgrind, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", valgrind, std::strerror(err));
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        std::perror("waitpid");
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream in(log);
    std::fprintf(stderr, "%s instructions, under callgrind, failed (%s %d):\n%s", self.c_str(),
                 WIFSIGNALED(status) ? "signal" : "exit status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                 std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "instructions") return instructions();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s VALGRIND | instructions\n", argv[0]);
        return 2;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qsp-registration-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    int result = run_under_callgrind(argv[1], pattern) ? gates(pattern + "/dump") : 1;
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
