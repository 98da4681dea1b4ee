// quillstone_conformance: whether a libtrelm keeps the promises the
// quillstone_probe plugin relies on. In a process of its own, with a time
// limit, it loads the plugin into one configuration, sets properties before
// and after the load, copies it, makes a client from each, makes each client
// event happen at the extremes of what the plugin prints, and destroys
// everything, with the plugin's traces at level 2. Then it reads what the
// plugin printed, reported and published, what the host delivered and what
// the host's properties read, and prints one line per promise: "held: ...",
// "broken: ...: <what it saw>" or "not checked: ...: <the broken promise it
// needs>", or the same in the Test Anything Protocol (--tap). It exits 0 when
// every promise held, 1 when one broke, 2 when it could not run (a wrong
// command line, a file that is not the plugin).
//
// It uses the host's contract, the host adapter it was built with (what a
// program needs of a host beyond the contract), and the plugin's observable
// output alone.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lifecycle.hpp"
#include "promises.hpp"
#include "quillstone_probe.h"
#include "supervise.hpp"
#include "trelm_hook_kinds.h"

struct moxtally moxtally;

namespace {

const char *const usage =
    "usage: quillstone_conformance [--tap[=VERSION]] [--time-limit SECONDS] PLUGIN_FILE\n"
    "       quillstone_conformance --help | --version\n";

const char *const program = "quillstone_conformance";

// What the plugin exports, its entry and its client hooks: a file without
// all of it is not the plugin.
#define QSP_EXPORT_conf(name)
#define QSP_EXPORT_client(name) #name,
#define QSP_EXPORT(kind, target, name) QSP_EXPORT_##target(name)
const char *const plugin_exports[] = {"conf_init", TRELM_HOOK_KINDS(QSP_EXPORT)};
#undef QSP_EXPORT

struct options {
    int tap = 0;  // the TAP version asked for, or 0
    unsigned time_limit = 60;
    std::string plugin;
};

struct closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using scratch_file = std::unique_ptr<FILE, closer>;

// Why `plugin` is not the plugin, or "": it must be a file that loads in
// this process, apart, and exports what the plugin exports.
std::string not_the_plugin(const std::string &plugin, unsigned time_limit) {
    struct stat st;
    if (stat(plugin.c_str(), &st) != 0) return plugin + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return plugin + ": " + std::strerror(EISDIR);
    scratch_file out(std::tmpfile());
    if (!out) return std::string("a scratch file: ") + std::strerror(errno);
    qspc::ending end = qspc::run_apart(fileno(out.get()), time_limit, [&] {
        void *handle = dlopen(plugin.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            std::fputs(dlerror(), stdout);
            std::fflush(stdout);
            _exit(1);
        }
        for (const char *name : plugin_exports)
            if (!dlsym(handle, name)) {
                std::printf("it exports no %s", name);
                std::fflush(stdout);
                _exit(3);
            }
        _exit(0);
    });
    std::string said = qspc::contents(fileno(out.get()));
    if (end.how == qspc::ending::exited && end.code == 0) return "";
    if (end.how == qspc::ending::exited && end.code == 3)
        return plugin + " is not the quillstone_probe plugin: " + said;
    if (end.how == qspc::ending::exited && end.code == 1)
        return plugin + " cannot be loaded: " + said;
    return plugin + " cannot be loaded: the process loading it " + end.said;
}

// The command line, or a message why it is unusable.
std::string parse(int argc, char **argv, options &o) {
    bool files_only = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (files_only || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.plugin.empty()) return "more than one plugin file";
            o.plugin = arg;
        } else if (arg == "--") {
            files_only = true;
        } else if (arg == "--tap" || arg.rfind("--tap=", 0) == 0) {
            // 14, the protocol's version; 13 for readers that know no later
            // one, to which the same lines are TAP 13 but for the version.
            std::string version = arg.size() > 5 ? arg.substr(6) : "14";
            if (version != "14" && version != "13")
                return "--tap takes the version 14 or 13, not \"" + version + "\"";
            o.tap = version == "13" ? 13 : 14;
        } else if (arg == "--time-limit" || arg.rfind("--time-limit=", 0) == 0) {
            std::string value;
            if (arg.size() > 12)
                value = arg.substr(13);
            else if (i + 1 < argc)
                value = argv[++i];
            char *end = nullptr;
            errno = 0;
            unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || value[0] < '0' || value[0] > '9' || *end || errno ||
                seconds == 0 || seconds > 86400)
                return "--time-limit takes a number of seconds from 1 to 86400, not \"" + value +
                       "\"";
            o.time_limit = static_cast<unsigned>(seconds);
        } else {
            return "unknown option " + arg;
        }
    }
    if (o.plugin.empty()) return "no plugin file";
    // A file, never a name a host would look for.
    if (o.plugin.find('/') == std::string::npos) o.plugin = "./" + o.plugin;
    return "";
}

// A text as a YAML double-quoted scalar.
std::string yaml_quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A TAP description: "#" would start a directive.
std::string tap_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '#' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void print(const std::vector<qspc::judged> &report, int tap) {
    if (tap) std::printf("TAP version %d\n1..%zu\n", tap, report.size());
    for (std::size_t i = 0; i < report.size(); i++) {
        const qspc::judged &j = report[i];
        std::string needs = j.v.answer == qspc::verdict::not_checked
                                ? "\"" + report[j.v.because].promise + "\" is broken" +
                                      (j.v.seen.empty() ? "" : "; " + j.v.seen)
                                : "";
        if (!tap) {
            if (j.v.answer == qspc::verdict::held)
                std::printf("held: %s\n", j.promise.c_str());
            else if (j.v.answer == qspc::verdict::broken)
                std::printf("broken: %s: %s\n", j.promise.c_str(), j.v.seen.c_str());
            else
                std::printf("not checked: %s: %s\n", j.promise.c_str(), needs.c_str());
            continue;
        }
        if (j.v.answer == qspc::verdict::held) {
            std::printf("ok %zu - %s\n", i + 1, tap_text(j.promise).c_str());
        } else if (j.v.answer == qspc::verdict::broken) {
            std::printf("not ok %zu - %s\n  ---\n  seen: %s\n  ...\n", i + 1,
                        tap_text(j.promise).c_str(), yaml_quoted(j.v.seen).c_str());
        } else {
            std::printf("ok %zu - %s # SKIP not checked: %s\n", i + 1, tap_text(j.promise).c_str(),
                        tap_text(needs).c_str());
        }
    }
}

// A reason the report could not run: one line, on standard error, or in
// the TAP form as its "Bail out!".
int cannot_run(const options &o, const std::string &why, bool with_usage) {
    if (o.tap) {
        std::printf("Bail out! %s: %s\n", program, why.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", program, why.c_str());
        if (with_usage) std::fputs(usage, stderr);
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::puts("quillstone_conformance (quillstone_probe) " QSP_VERSION);
        return 0;
    }
    options o;
    std::string wrong = parse(argc, argv, o);
    if (!wrong.empty()) return cannot_run(o, wrong, true);
    std::string not_plugin = not_the_plugin(o.plugin, o.time_limit);
    if (!not_plugin.empty()) return cannot_run(o, not_plugin, false);

    scratch_file out(std::tmpfile());
    if (!out) return cannot_run(o, std::string("a scratch file: ") + std::strerror(errno), false);
    qspc::ending end = qspc::run_apart(fileno(out.get()), o.time_limit,
                                       [&] { qspc::lifecycle(o.plugin.c_str()); });
    if (end.how == qspc::ending::not_started)
        return cannot_run(o, "the lifecycle " + end.said, false);
    std::vector<qspc::judged> report = qspc::judge(qspc::contents(fileno(out.get())), end);
    print(report, o.tap);
    for (const qspc::judged &j : report)
        if (j.v.answer == qspc::verdict::broken) return 1;
    return 0;
}
