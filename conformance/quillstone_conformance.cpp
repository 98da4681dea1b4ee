// quillstone_conformance: whether a libtrelm keeps the promises the
// quillstone_probe plugin relies on. It loads the plugin into one
// configuration, sets properties, copies it, makes a client from each,
// sends each client event and destroys everything, with the plugin's
// traces at level 2; then it reads what the plugin printed, reported and
// published, and prints one line per promise: "held: <promise>" or
// "broken: <promise>: <what it saw>". It exits 0 only when every promise
// held, 1 when one broke, 2 when it could not run.
//
// It uses the host's contract, the host adapter it was built with (what a
// program needs of a host beyond the contract), and the plugin's
// observable output alone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_adapter.h"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"

struct moxtally moxtally;

namespace {

// What the run gave: the plugin's lines on both streams, the results the
// program saw, and what the plugin published.
struct run {
    std::vector<std::string> lines;  // standard output and error, in order
    int load = 0;
    std::string load_errstr;
    trelm_conf_res_t bad = TRELM_CONF_OK;
    std::string bad_errstr;
    std::string conf, copy;  // the two configurations, as "%p" shows them
    bool copied = false, created = false, created_from_copy = false;
    std::string session_timeout_ms, socket_timeout_ms_of_copy;  // "(null)" for none
    int conf_init_cnt = 0, on_new_cnt = 0;
    std::vector<std::string> reports;
    // From the plugin's conf_init lines: the configurations it was loaded
    // into, in order; from its conf_init0 lines: the private copies it made.
    std::vector<std::string> loaded_into;
    std::set<std::string> private_copies;
};

std::string ptr(const void *p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

std::string text_of(const char *text) { return text ? text : "(null)"; }

// A value as a report line shows it: quoted, unless there was none.
std::string quoted(const std::string &text) { return text == "(null)" ? text : "\"" + text + "\""; }

trelm_conf_res_t set(trelm_conf_t *conf, const char *name, const char *value,
                     std::string *errstr_out = nullptr) {
    char errstr[512] = "";
    trelm_conf_res_t res = trelm_conf_set(conf, name, value, errstr, sizeof(errstr));
    if (errstr_out) *errstr_out = errstr;
    return res;
}

trelm_t *client_of(trelm_conf_t *conf, qsp_client_kind kind) {
    char errstr[512];
    return qsp_host_client_new(conf, kind, errstr, sizeof(errstr));
}

// The producer from the configuration sends and is acknowledged; the
// consumer from its copy consumes that message and commits.
void events(trelm_t *producer, trelm_t *consumer) {
    qsp_event event{TRELM_RESP_ERR_NO_ERROR, 0, 0};
    qsp_host_send(producer, &event);
    qsp_host_acknowledge(producer, &event);
    if (!consumer) return;
    event = {TRELM_RESP_ERR_NO_ERROR, 0, 0};
    qsp_host_consume(consumer, &event);
    qsp_host_commit(consumer, &event);
}

// Runs the lifecycle with both streams in `out`.
run lifecycle(const char *plugin, FILE *out) {
    run r;
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);

    trelm_conf_t *conf = qsp_host_conf_new();
    r.conf = ptr(conf);
    set(conf, "session.timeout.ms", "6000");
    set(conf, "group.id", "quillstone_conformance");
    char errstr[512] = "";
    r.load = qsp_host_load(conf, plugin, errstr, sizeof(errstr));
    r.load_errstr = errstr;
    set(conf, "socket.timeout.ms", "7000");
    r.bad = set(conf, "quillstone_probe.bad", "x", &r.bad_errstr);
    trelm_conf_t *copy = trelm_conf_dup_filter(conf, 0, nullptr);
    r.copied = copy != nullptr;
    r.copy = ptr(copy);

    trelm_t *tl = client_of(conf, QSP_PRODUCER);
    r.created = tl != nullptr;
    r.session_timeout_ms = text_of(moxtally.session_timeout_ms);
    moxtally_release_texts(&moxtally);
    trelm_t *from_copy = copy ? client_of(copy, QSP_CONSUMER) : nullptr;
    r.created_from_copy = from_copy != nullptr;
    r.socket_timeout_ms_of_copy = text_of(moxtally.socket_timeout_ms);
    moxtally_release_texts(&moxtally);
    if (tl) {
        events(tl, from_copy);
        std::fflush(stdout);
        qsp_host_client_destroy(tl);
    } else {
        trelm_conf_destroy(conf);
    }
    if (from_copy)
        qsp_host_client_destroy(from_copy);
    else if (copy)
        trelm_conf_destroy(copy);

    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);

    r.conf_init_cnt = moxtally.conf_init.cnt;
    r.on_new_cnt = moxtally.on_new.cnt;
    struct test_report report;
    for (size_t i = 0; test_report_get(i, &report); i++)
        r.reports.push_back(std::string(report.function) + ": " + report.message);

    std::rewind(out);
    char line[4096];
    while (std::fgets(line, sizeof(line), out)) {
        std::string text = line;
        // A trace line: its prefix and colour codes off.
        if (text.rfind("\033[0m", 0) == 0) text.erase(0, 4);
        size_t end = text.find("] ");
        if (text.rfind("\033[36m[", 0) == 0 && end != std::string::npos) text.erase(0, end + 2);
        while (!text.empty() && (text.back() == '\n')) text.pop_back();
        if (!text.empty()) r.lines.push_back(text);
    }
    // "conf_init(conf <conf>) called ..." and
    // "conf_init0(conf <conf>) for ici <record> with ici->conf <copy>"
    const std::string init = "conf_init(conf ", init0 = "conf_init0(conf ",
                      tail = " with ici->conf ";
    for (const std::string &l : r.lines) {
        size_t end = l.find(") called"), t = l.find(tail);
        if (l.rfind(init, 0) == 0 && end != std::string::npos)
            r.loaded_into.push_back(l.substr(init.size(), end - init.size()));
        else if (l.rfind(init0, 0) == 0 && t != std::string::npos)
            r.private_copies.insert(l.substr(t + tail.size()));
    }
    return r;
}

// The lines that begin with `prefix`.
std::vector<std::string> lines_with(const run &r, const std::string &prefix) {
    std::vector<std::string> found;
    for (const std::string &l : r.lines)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

// The record the plugin made for `conf` (its conf_init0 trace), or "".
std::string record_of(const run &r, const std::string &conf) {
    std::string head = "conf_init0(conf " + conf + ") for ici ";
    for (const std::string &l : lines_with(r, head)) {
        std::string rest = l.substr(head.size());
        return rest.substr(0, rest.find(' '));
    }
    return "";
}

std::string report_of(const run &r, const std::string &part) {
    for (const std::string &rep : r.reports)
        if (rep.find(part) != std::string::npos) return rep;
    return "";
}

std::string called(size_t n) {
    return n == 0   ? "never called"
           : n == 1 ? "called once"
           : n == 2 ? "called twice"
                    : "called " + std::to_string(n) + " times";
}

int broken_cnt = 0;

void verdict(const char *promise, const std::string &seen) {
    if (seen.empty()) {
        std::printf("held: %s\n", promise);
    } else {
        std::printf("broken: %s: %s\n", promise, seen.c_str());
        broken_cnt++;
    }
}

// Whether a hook's line, which ends in or names the record, was seen.
std::string hook_seen(const run &r, const char *hook, const std::string &prefix,
                      const std::string &record, const std::string &other = "") {
    std::string refusal = report_of(r, std::string("cannot register ") + hook + ":");
    if (!refusal.empty()) return "refused (" + refusal + ")";
    std::vector<std::string> found = lines_with(r, prefix);
    if (found.empty()) return "never called";
    for (const std::string &l : found)
        if (l.find(record) != std::string::npos ||
            (!other.empty() && l.find(other) != std::string::npos))
            return "";
    return "called without its record";
}

const char *const usage =
    "usage: quillstone_conformance PLUGIN_FILE\n"
    "       quillstone_conformance --help\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    FILE *out = std::tmpfile();
    if (!out) {
        std::perror("quillstone_conformance: a scratch file");
        return 2;
    }
    struct test current = {"quillstone_conformance", 0};
    test_curr = &current;
    test_level = 2;
    moxtally.conf_init.max = 2;
    moxtally.on_new.max = 2;
    run r = lifecycle(argv[1], out);
    std::fclose(out);

    std::string record = record_of(r, r.conf);
    std::string copy_record = r.copied ? record_of(r, r.copy) : "";

    std::string load;
    if (r.load != 0)
        load = "loading answered " + std::to_string(r.load) + ": " + r.load_errstr;
    else if (lines_with(r, "conf_init(conf " + r.conf + ") called").empty())
        load = "conf_init was never called";
    else if (record.empty())
        load = "no state record was made";
    verdict("the plugin loads with immediate binding and finds the harness symbols in the process",
            load);
    bool loaded = load.empty();
    std::string not_loaded = "the plugin is not loaded";

    // The configuration hooks, each seen through its own line.
    struct {
        const char *hook;
        const char *promise;
        std::string prefix;
    } conf_hooks[] = {
        {"on_new", "trelm_conf_interceptor_add_on_new takes on_new and calls it with its record",
         "on_new(tl "},
        {"on_conf_set",
         "trelm_conf_interceptor_add_on_conf_set takes on_conf_set and calls it with its record",
         "on_conf_set(conf " + r.conf + ", \"socket.timeout.ms\""},
        {"on_conf_dup",
         "trelm_conf_interceptor_add_on_conf_dup takes on_conf_dup and calls it with its record",
         "on_conf_dup(new_conf "},
        {"on_conf_destroy",
         "trelm_conf_interceptor_add_on_conf_destroy takes on_conf_destroy and calls it with its "
         "record",
         "conf_destroy called (opaque "},
    };
    for (const auto &h : conf_hooks)
        verdict(h.promise, loaded ? hook_seen(r, h.hook, h.prefix, record) : not_loaded);

    // The client hooks, on the client from the configuration.
    const char *client_hooks[] = {"on_send", "on_acknowledgement", "on_consume", "on_commit",
                                  "on_destroy"};
    bool events_seen = true;
    for (const char *hook : client_hooks) {
        std::string promise = std::string("trelm_interceptor_add_") + hook + " takes " + hook +
                              " and calls it with its record";
        std::string seen = !loaded ? not_loaded
                           : !r.created
                               ? std::string("no client was made")
                               : hook_seen(r, hook, std::string(hook) + ": ", record, copy_record);
        events_seen &= seen.empty();
        verdict(promise.c_str(), seen);
    }

    std::string set_seen;
    if (!loaded)
        set_seen = not_loaded;
    else if (r.bad != TRELM_CONF_INVALID || r.bad_errstr != "on_conf_set failed deliberately")
        set_seen = "the plugin's refusal of quillstone_probe.bad came back as " +
                   std::to_string(r.bad) + " \"" + r.bad_errstr + "\"";
    else if (r.socket_timeout_ms_of_copy != "7000")
        set_seen = "socket.timeout.ms set to 7000 after loading reads " +
                   quoted(r.socket_timeout_ms_of_copy) + " in a copy";
    verdict(
        "a property set reaches on_conf_set first, and TRELM_CONF_UNKNOWN leaves the value to the "
        "host",
        set_seen);

    // The filter, as far as the contract shows it: a name outside it
    // reaches the plugin's private copy, and the plugin list does not (a
    // copy keeping it is one a host loads the plugin into again). Names
    // beginning "quillstone_probe." are the plugin's to answer, never
    // stored by the host, so no copy can show whether the filter took them.
    std::string filter_seen;
    if (!loaded) {
        filter_seen = not_loaded;
    } else {
        if (r.session_timeout_ms != "6000")
            filter_seen = "session.timeout.ms, set to 6000 before loading, reads " +
                          quoted(r.session_timeout_ms) + " in the plugin's filtered copy";
        size_t again = 0;
        for (const std::string &conf : r.loaded_into)
            if (conf != r.conf && conf != r.copy && r.private_copies.count(conf)) again++;
        if (again) {
            if (!filter_seen.empty()) filter_seen += "; ";
            filter_seen += "the plugin was loaded again into " + std::to_string(again) +
                           " of its filtered copies, which kept plugin.library.paths "
                           "(moxtally.conf_init.cnt " +
                           std::to_string(r.conf_init_cnt) + ")";
        }
    }
    verdict(
        "trelm_conf_dup_filter keeps a name outside the filter and leaves out "
        "plugin.library.paths",
        filter_seen);

    std::string dup_seen;
    size_t dups = lines_with(r, "on_conf_dup(new_conf " + r.copy + ",").size();
    if (!loaded)
        dup_seen = not_loaded;
    else if (!r.copied)
        dup_seen = "the copy failed";
    else if (dups != 1)
        dup_seen = "on_conf_dup " + called(dups) + " with the copy";
    verdict("each copy calls on_conf_dup once with the new configuration", dup_seen);

    std::string destroy_seen;
    if (!loaded) destroy_seen = not_loaded;
    for (const std::string &rec : {record, copy_record}) {
        if (!destroy_seen.empty() || rec.empty()) break;
        size_t at = r.lines.size(), seen = 0;
        for (size_t i = 0; i < r.lines.size(); i++)
            if (r.lines[i].rfind("conf_destroy called (opaque " + rec + " ", 0) == 0) {
                if (!seen++) at = i;
            }
        if (seen != 1) {
            destroy_seen = "on_conf_destroy " + called(seen) + " for a record";
            break;
        }
        for (size_t i = at + 1; i < r.lines.size(); i++)
            if (r.lines[i].find(rec) != std::string::npos) {
                destroy_seen = "a hook called with a released record";
                break;
            }
    }
    verdict(
        "each destroy calls on_conf_destroy once per registration, and no hook with that record "
        "afterwards",
        destroy_seen);

    std::string new_seen;
    size_t creations = r.created + r.created_from_copy;
    size_t news = lines_with(r, "on_new(tl ").size();
    if (!loaded)
        new_seen = not_loaded;
    else if (news != creations)
        new_seen = "on_new " + called(news) + " for " + std::to_string(creations) + " creations";
    verdict("each client creation calls on_new once", new_seen);

    verdict("each event reaches its tracer", !loaded       ? not_loaded
                                             : events_seen ? ""
                                                           : "an event's line is missing");
    return broken_cnt ? 1 : 0;
}
