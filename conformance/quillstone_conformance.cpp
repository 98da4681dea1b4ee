// quillstone_conformance: whether a libtrelm keeps the promises the
// quillstone_probe plugin relies on. Before any promise, it checks that
// the file is this plugin, and that the host adapter it was built with
// keeps its interface with the host. Then each promise has a scenario of
// its own: the steps of a lifecycle that check it, run in a process of its
// own with a time limit, where every call the host makes into the
// plugin's hooks and every call the plugin makes into the host is
// recorded with the step it came in and its arguments. Each promise is
// judged from its records against what the contract says is due at each
// step, and printed as one line: "held: ...", "broken: ...: <what was
// expected, and what came>" or "not checked: ...: <the broken promise its
// scenario needs>"; or the same in the Test Anything Protocol (--tap), and
// as JUnit XML (--junit). It exits 0 when every promise picked held, 1
// when one broke, 2 when it could not run (a wrong command line, a file
// that is not the plugin, output that cannot be written), 3 when the
// adapter is at fault.
//
// It uses the host's contract, the host adapter it was built with, and
// the plugin alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "files.hpp"
#include "hook_kinds.hpp"
#include "model.hpp"
#include "output.hpp"
#include "promises.hpp"
#include "quillstone_probe.h"
#include "scenarios.hpp"
#include "supervise.hpp"

struct moxtally moxtally;

namespace {

const char *const usage =
    "usage: quillstone_conformance [--tap[=VERSION]] [--junit FILE] [--time-limit SECONDS]\n"
    "                              [--only PROMISES] [--skip PROMISES] PLUGIN_FILE\n"
    "       quillstone_conformance --help | --version\n";

const char *const program = "quillstone_conformance";

struct options {
    int tap = 0;  // the TAP version asked for, or 0
    unsigned time_limit = 60;
    std::string plugin, junit;
    std::vector<std::string> only, skip;
    bool help = false, version = false;
};

// A value of an option: "--name=value", or the next argument.
bool option_value(const std::string &arg, const char *name, int argc, char **argv, int &i,
                  std::string &value, bool &given) {
    std::string n = name;
    if (arg == n) {
        given = true;
        if (i + 1 < argc) {
            value = argv[++i];
            return true;
        }
        return false;
    }
    if (arg.rfind(n + "=", 0) == 0) {
        given = true;
        value = arg.substr(n.size() + 1);
        return true;
    }
    given = false;
    return true;
}

// The option with a value that `arg` is, alone or with "=value", or null.
const char *option_named(const std::string &arg) {
    for (const char *name : {"--time-limit", "--junit", "--only", "--skip"}) {
        std::size_t len = std::strlen(name);
        if (arg.compare(0, len, name) == 0 && (arg.size() == len || arg[len] == '=')) return name;
    }
    return nullptr;
}

std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The command line, in any order, or a message why it is unusable.
std::string parse(int argc, char **argv, options &o) {
    bool files_only = false;
    std::string wrong;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i], value;
        bool given = false;
        if (files_only || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.plugin.empty() && wrong.empty()) wrong = "more than one plugin file";
            o.plugin = arg;
            continue;
        }
        if (arg == "--") {
            files_only = true;
        } else if (arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--tap" || arg.rfind("--tap=", 0) == 0) {
            // 14, the protocol's version; 13 for readers that know no later
            // one, to which the same lines are TAP 13 but for the version.
            std::string version = arg.size() > 5 ? arg.substr(6) : "14";
            if (version != "14" && version != "13") {
                if (wrong.empty())
                    wrong = "--tap takes the version 14 or 13, not \"" + version + "\"";
            } else {
                o.tap = version == "13" ? 13 : 14;
            }
        } else if (const char *name = option_named(arg)) {
            if (!option_value(arg, name, argc, argv, i, value, given)) {
                if (wrong.empty()) wrong = arg + " needs a value";
            } else if (!std::strcmp(name, "--time-limit")) {
                char *end = nullptr;
                errno = 0;
                unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || value[0] < '0' || value[0] > '9' || *end || errno ||
                    seconds == 0 || seconds > 86400) {
                    if (wrong.empty())
                        wrong = "--time-limit takes a number of seconds from 1 to 86400, not \"" +
                                value + "\"";
                } else {
                    o.time_limit = static_cast<unsigned>(seconds);
                }
            } else if (!std::strcmp(name, "--junit")) {
                if (value.empty() && wrong.empty()) wrong = "--junit needs a file";
                o.junit = value;
            } else {
                for (const std::string &p : split(value))
                    (!std::strcmp(name, "--only") ? o.only : o.skip).push_back(p);
            }
        } else if (wrong.empty()) {
            wrong = "unknown option " + arg;
        }
    }
    if (!wrong.empty()) return wrong;
    if (o.help || o.version) return "";
    if (o.plugin.empty()) return "no plugin file";
    // A file, never a name a host would look for.
    if (o.plugin.find('/') == std::string::npos) o.plugin = "./" + o.plugin;
    return "";
}

// A promise named by its number (from 1) or its word, or why not.
bool promise_named(const std::string &name, std::size_t &idx, std::string &why) {
    const auto &all = qspc::promises();
    char *end = nullptr;
    unsigned long n = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && name[0] >= '0' && name[0] <= '9' && !*end) {
        if (n >= 1 && n <= all.size()) {
            idx = n - 1;
            return true;
        }
        why = "no promise " + name + " (they are numbered 1 to " + std::to_string(all.size()) + ")";
        return false;
    }
    for (std::size_t i = 0; i < all.size(); i++)
        if (all[i].word == name) {
            idx = i;
            return true;
        }
    std::string words;
    for (const auto &p : all) words += (words.empty() ? "" : ", ") + p.word;
    why = "no promise \"" + name + "\" (the promises are " + words + ")";
    return false;
}

// The promises to print: those of --only (all without it), but those of
// --skip.
std::string picked(const options &o, std::vector<std::size_t> &out) {
    std::vector<bool> in(qspc::promises().size(), o.only.empty());
    std::string why;
    std::size_t idx;
    for (const std::string &name : o.only) {
        if (!promise_named(name, idx, why)) return "--only: " + why;
        in[idx] = true;
    }
    for (const std::string &name : o.skip) {
        if (!promise_named(name, idx, why)) return "--skip: " + why;
        in[idx] = false;
    }
    for (std::size_t i = 0; i < in.size(); i++)
        if (in[i]) out.push_back(i);
    if (out.empty()) return "no promise is left to check";
    return "";
}

// Writes `text` on standard output, every byte: false when it cannot.
bool written(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

[[noreturn]] void write_failed(const char *what) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, what, std::strerror(errno));
    std::exit(2);
}

// A reason the report could not run: one line, on standard error, or in
// the TAP form as its "Bail out!". Exit 2.
[[noreturn]] void cannot_run(const options &o, const std::string &why, bool with_usage) {
    if (o.tap) {
        if (!written(qspc::tap_bail_out(std::string(program) + ": " + why, o.tap)))
            write_failed("standard output");
    } else {
        std::fprintf(stderr, "%s: %s\n", program, why.c_str());
        if (with_usage) std::fputs(usage, stderr);
    }
    std::exit(2);
}

// A name the host's list of plugins carries: the characters of a portable
// file name, and slashes.
bool plain_path(const std::string &path) {
    for (unsigned char c : path)
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

struct link_dir {
    std::string dir, link;
    ~link_dir() {
        if (!link.empty()) unlink(link.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

// The path the host is given: the plugin's own, or a link to it with a
// plain name where its own holds characters a list may not carry (";"
// separates plugins in "plugin.library.paths").
std::string loadable_path(const std::string &plugin, link_dir &made, std::string &why) {
    if (plain_path(plugin)) return plugin;
    char *real = realpath(plugin.c_str(), nullptr);
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp && plain_path(tmp) ? tmp : "/tmp";
    std::string dir = base + "/quillstone_conformance.XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back('\0');
    if (!real || !mkdtemp(name.data())) {
        why =
            "its path holds characters the host's list of plugins may not carry, and no link to it "
            "could be made: " +
            std::string(std::strerror(errno));
        std::free(real);
        return "";
    }
    made.dir = name.data();
    made.link = made.dir + "/quillstone_probe.so";
    bool linked = symlink(real, made.link.c_str()) == 0;
    std::free(real);
    if (!linked) {
        why =
            "its path holds characters the host's list of plugins may not carry, and no link to it "
            "could be made: " +
            std::string(std::strerror(errno));
        made.link.clear();
        return "";
    }
    return made.link;
}

// One check before the promises, in a process of its own: its records.
qspc::job check(const char *word, const std::string &plugin, unsigned time_limit,
                std::string &why) {
    // Made empty and then named: an initializer list of one job has GCC 12
    // at -O3 warn of a string it copies that it thinks is not yet made.
    std::vector<qspc::job> jobs(1);
    jobs[0].word = word;
    if (!qspc::run_jobs(jobs, plugin, time_limit, why)) return {};
    return jobs[0];
}

// Why `plugin` is not this plugin, or "": its exports, and what its
// conf_init does with a configuration the host never sees.
std::string not_the_plugin(const std::string &shown_as, const qspc::job &j) {
    bool called = false;
    std::string answer, marked, conf, dup_source, dup_cnt;
    std::vector<std::string> dup_names, kinds, records, names;
    for (const qspc::record &r : qspc::records_of(j.records)) {
        if (r[0] == "identity" && r.size() >= 3)
            return shown_as +
                   (r[1] == "not" ? " is not the quillstone_probe plugin: "
                                  : " cannot be loaded: ") +
                   r[2];
        if (r[0] == "identity_call") called = true;
        if (r[0] == "identity_result" && r.size() >= 4) {
            answer = r[1];
            marked = r[2];
            conf = r[3];
        }
        if (r[0] == "call" && r.size() >= 5 && r[2] == "trelm_conf_dup_filter") {
            dup_source = r[3];
            dup_cnt = r[4];
            dup_names.assign(r.begin() + 5, r.end());
        }
        if (r[0] == "call" && r.size() >= 7 && r[2] == "registration") {
            kinds.push_back(r[3]);
            records.push_back(r[6]);
            names.push_back(r[5]);
            if (r[4] != conf && !conf.empty()) kinds.back() += "?";
        }
    }
    if (answer.empty())
        return shown_as +
               (called ? " is not the quillstone_probe plugin: the process calling its conf_init "
                       : " cannot be loaded: the process loading it ") +
               j.end.said;
    std::string does = shown_as + " is not the quillstone_probe plugin: its conf_init ";
    if (answer != "0") return does + "answered " + answer;
    if (marked != "marked") return does + "handed back no marker of the plugin's";
    std::vector<std::string> want{"=" + std::string(qspc::filter_prefixes[0]),
                                  "=" + std::string(qspc::filter_prefixes[1])};
    if (dup_source != conf || dup_cnt != "2" || dup_names != want)
        return does + "made no private copy with the plugin's filter";
    std::vector<std::string> conf_kinds;
    for (const qspc::hook_kind &k : qspc::hook_kinds)
        if (k.on_conf) conf_kinds.emplace_back(k.name);
    bool same = kinds == conf_kinds;
    for (std::size_t i = 0; same && i < records.size(); i++)
        same = records[i] == records[0] && names[i] == names[0] && names[i] != "=";
    if (!same) return does + "did not register the plugin's four hooks with one record";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && !std::strcmp(argv[1], qspc::child_flag)) qspc::child_main(argv[2], argv[3]);
    qspc::take_over_process();
    options o;
    std::string wrong = parse(argc, argv, o);
    if (wrong.empty() && o.help) {
        if (!written(usage)) write_failed("standard output");
        return 0;
    }
    if (wrong.empty() && o.version) {
        if (!written("quillstone_conformance (quillstone_probe) " QSP_VERSION "\n"))
            write_failed("standard output");
        return 0;
    }
    if (!wrong.empty()) cannot_run(o, wrong, true);
    std::vector<std::size_t> wanted;
    std::string unpicked = picked(o, wanted);
    if (!unpicked.empty()) cannot_run(o, unpicked, true);

    struct stat st;
    if (stat(o.plugin.c_str(), &st) != 0)
        cannot_run(o, o.plugin + ": " + std::strerror(errno), false);
    if (S_ISDIR(st.st_mode)) cannot_run(o, o.plugin + ": " + std::strerror(EISDIR), false);
    link_dir link;
    std::string why;
    std::string path = loadable_path(o.plugin, link, why);
    if (path.empty()) cannot_run(o, o.plugin + ": " + why, false);

    qspc::job identity = check(qspc::identity_job, path, o.time_limit, why);
    if (!why.empty()) cannot_run(o, why, false);
    std::string not_plugin = not_the_plugin(o.plugin, identity);
    if (!not_plugin.empty()) cannot_run(o, not_plugin, false);

    std::vector<qspc::report_line> lines;
    qspc::job adapter = check(qspc::adapter_job, path, o.time_limit, why);
    if (!why.empty()) cannot_run(o, why, false);
    std::string adapter_fault;
    for (const qspc::record &r : qspc::records_of(adapter.records))
        if (r[0] == "adapter" && r.size() >= 3) adapter_fault = r[2];
    bool adapter_ok = false;
    for (const qspc::record &r : qspc::records_of(adapter.records))
        adapter_ok |= r[0] == "adapter" && r.size() == 2 && r[1] == "ok";
    if (!adapter_ok && adapter_fault.empty())
        adapter_fault = "the process checking it " + adapter.end.said;
    int status = 0;
    if (!adapter_fault.empty()) {
        std::string said =
            "the host adapter is at fault, and the host was not judged: " + adapter_fault;
        if (!written(o.tap ? qspc::tap_bail_out(said, o.tap) : said + "\n"))
            write_failed("standard output");
        status = 3;
    } else {
        std::map<std::size_t, qspc::verdict> verdicts = qspc::judge(
            wanted,
            [&](std::vector<qspc::job> &jobs, std::string &failed) {
                return qspc::run_jobs(jobs, path, o.time_limit, failed);
            },
            why);
        if (verdicts.empty()) cannot_run(o, why, false);
        for (std::size_t p : wanted) {
            lines.push_back({p + 1, &qspc::promises()[p], verdicts.at(p)});
            if (verdicts.at(p).answer != qspc::verdict::held) status = 1;
        }
        if (!written(o.tap ? qspc::as_tap(lines, o.tap) : qspc::as_text(lines)))
            write_failed("standard output");
    }
    if (!o.junit.empty()) {
        std::string error;
        if (!qsp_transcript::replace_file(o.junit, qspc::as_junit(lines, adapter_fault), error)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, o.junit.c_str(),
                         error.c_str());
            return 2;
        }
    }
    if (std::fclose(stdout) != 0) write_failed("standard output");
    return status;
}
