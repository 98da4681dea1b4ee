// Judging each promise from the lifecycle's file.
//
// Calls are counted per state record: a configuration that has two records
// (a host that ran on_conf_dup twice for one copy) gives its client two
// registrations of each hook, and each is expected once per event. So a
// fault shows where it is made, and what follows from it is no finding of
// its own.
#include "promises.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include "capture.hpp"
#include "lifecycle.hpp"
#include "trelm_hook_kinds.h"

namespace qspc {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// QSP_HOOKS_OF_conf and QSP_HOOKS_OF_client: QSP_ROW(name) for each kind
// of the table of hook kinds registered on a configuration, or on a
// client, as QSP_ROW stands where they are used.
#define QSP_ROW_IF_conf_conf(name) QSP_ROW(name)
#define QSP_ROW_IF_conf_client(name)
#define QSP_ROW_IF_client_client(name) QSP_ROW(name)
#define QSP_ROW_IF_client_conf(name)
#define QSP_CONF_KIND(kind, target, name) QSP_ROW_IF_conf_##target(name)
#define QSP_CLIENT_KIND(kind, target, name) QSP_ROW_IF_client_##target(name)
#define QSP_HOOKS_OF_conf TRELM_HOOK_KINDS(QSP_CONF_KIND)
#define QSP_HOOKS_OF_client TRELM_HOOK_KINDS(QSP_CLIENT_KIND)

// The promises, in the order printed: a registration promise for each
// kind of hook, the configuration's after the load and the client's after
// what is published at a creation.
enum pid {
    p_load,
#define QSP_ROW(name) p_##name,
    QSP_HOOKS_OF_conf p_set_first,
    p_unknown,
    p_refused,
    p_filter,
    p_dup_once,
    p_new_once,
    p_published,
    QSP_HOOKS_OF_client
#undef QSP_ROW
        p_acknowledgement_values,
    p_consume_values,
    p_commit_values,
    p_destroy,
    p_cnt
};

// A state record of the plugin, from its conf_init0 line.
struct state_record {
    std::string rec, conf;
};

struct run {
    std::vector<entry> entries;
    std::vector<std::size_t> begins;  // per step of the plan: its marker's entry, or npos
    std::size_t last = npos;          // the last step begun
    bool finished = false;            // the end reached, and the process left as it should
    std::string crash;                // otherwise, how it ended and where
    std::string confs[2];
    std::vector<state_record> records;
    std::vector<std::string> reports;  // "function: message"
    std::size_t load_idx = 0;

    bool done(std::size_t idx) const { return finished || (last != npos && last > idx); }

    // The entries of step `idx`: from its marker to the next one.
    std::pair<std::size_t, std::size_t> span(std::size_t idx) const {
        if (begins[idx] == npos) return {0, 0};
        std::size_t to = begins[idx] + 1;
        while (to < entries.size() && !(entries[to].is_record && entries[to].fields[0] == "step"))
            to++;
        return {begins[idx] + 1, to};
    }

    std::vector<const entry *> records_in(std::size_t idx, const char *kind) const {
        std::vector<const entry *> found;
        auto s = span(idx);
        for (std::size_t i = s.first; i < s.second; i++)
            if (entries[i].is_record && entries[i].fields[0] == kind) found.push_back(&entries[i]);
        return found;
    }
    const entry *record_in(std::size_t idx, const char *kind) const {
        auto found = records_in(idx, kind);
        return found.empty() ? nullptr : found.front();
    }
    std::vector<const plugin_line *> lines_in(std::size_t idx, const std::string &hook) const {
        std::vector<const plugin_line *> found;
        auto s = span(idx);
        for (std::size_t i = s.first; i < s.second; i++)
            if (!entries[i].is_record && entries[i].line.hook == hook)
                found.push_back(&entries[i].line);
        return found;
    }

    std::vector<std::string> records_of(const std::string &conf) const {
        std::vector<std::string> found;
        if (conf.empty()) return found;
        for (const state_record &s : records)
            if (s.conf == conf) found.push_back(s.rec);
        return found;
    }

    // A report of the plugin's that contains `text`, or "".
    std::string report_with(const std::string &text) const {
        for (const std::string &r : reports)
            if (r.find(text) != std::string::npos) return r;
        return "";
    }
};

// The texts one after the other.
template <typename... Texts>
std::string cat(const Texts &...texts) {
    std::string out;
    (out += ... += texts);
    return out;
}

std::int64_t number(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }

bool has(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

const char *conf_role(on target) { return target == on::copy ? "the copy" : "the configuration"; }

const char *client_role(on target) {
    return target == on::copy ? "the copy's client" : "the first client";
}

// What a record is, as a line can say it.
std::string role(const run &r, const std::string &rec) {
    for (on target : {on::conf, on::copy}) {
        std::vector<std::string> recs = r.records_of(r.confs[static_cast<int>(target)]);
        for (std::size_t i = 0; i < recs.size(); i++)
            if (recs[i] == rec)
                return std::string(target == on::copy ? "the copy's" : "the configuration's") +
                       " record" + (recs.size() > 1 ? " #" + std::to_string(i + 1) : "");
    }
    for (const state_record &s : r.records)
        if (s.rec == rec) return "the record of a private copy";
    return "a pointer that is no record of the plugin's";
}

std::string times(std::size_t n) {
    return n == 0   ? "never called"
           : n == 1 ? "called once"
           : n == 2 ? "called twice"
                    : "called " + std::to_string(n) + " times";
}

// A reading field ("=value" or "!") as a line shows it.
std::string shown(const std::string &field) {
    return field.empty() || field[0] != '=' ? "nothing (the host cannot read it)"
                                            : "\"" + field.substr(1) + "\"";
}

// A published text field ("=text" or "!") as a line shows it.
std::string published_shown(const std::string &field) {
    return field.empty() || field[0] != '=' ? "none" : "\"" + field.substr(1) + "\"";
}

verdict held() { return {}; }
verdict broken(const std::string &seen) { return {verdict::broken, seen, 0}; }
verdict not_checked(std::size_t because) { return {verdict::not_checked, "", because}; }

// The registration of `hook` the host refused, as the plugin reported it,
// or "".
std::string refusal(const run &r, const std::string &hook) {
    std::string rep = r.report_with("cannot register " + hook + ":");
    return rep.empty() ? "" : "the host refused it (" + rep.substr(rep.find(": ") + 2) + ")";
}

// The steps of the plan that do `what`.
std::vector<std::size_t> steps_of(act what) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < plan_cnt; i++)
        if (plan[i].what == what) found.push_back(i);
    return found;
}

bool after_load(const run &r, std::size_t idx) { return idx > r.load_idx; }

// --- the promises ----------------------------------------------------------

verdict loads(const run &r) {
    if (r.confs[0].empty()) return broken("the adapter made no configuration");
    const entry *load = r.record_in(r.load_idx, "load");
    if (load && load->fields[1] != "0")
        return broken("loading answered " + load->fields[1] + ": " + load->fields[2]);
    if (!r.done(r.load_idx)) return held();
    bool init = false;
    for (const plugin_line *l : r.lines_in(r.load_idx, "conf_init")) init |= l->conf == r.confs[0];
    if (!init) return broken("conf_init was never called");
    if (r.records_of(r.confs[0]).empty()) {
        if (!r.report_with("cannot copy the configuration").empty())
            return broken("conf_init made no private copy: trelm_conf_dup_filter gave none");
        return broken("conf_init made no state record");
    }
    return held();
}

bool is_record(const run &r, const std::string &rec) {
    for (const state_record &s : r.records)
        if (s.rec == rec) return true;
    return false;
}

bool own_refused(const run &r, const char *hook) {
    for (const entry &e : r.entries)
        if (e.is_record && e.fields[0] == "own_refused" && e.fields[1] == hook) return true;
    return false;
}

// A configuration hook: at each step of `what` on a configuration with
// records, its lines of `hook` name one of that configuration's records.
verdict conf_hook(const run &r, act what, const std::string &hook) {
    std::string refused = refusal(r, hook);
    if (!refused.empty()) return broken(refused);
    // A copy that was never made shows nothing of on_conf_dup.
    if (what == act::copy && r.done(steps_of(act::copy)[0]) && r.confs[1].empty()) return held();
    bool any = false, all_done = true;
    for (std::size_t idx : steps_of(what)) {
        if (what == act::set && !after_load(r, idx)) continue;
        // A copy's hooks are those of the configuration copied.
        const std::string &conf =
            r.confs[what == act::copy ? 0 : static_cast<int>(plan[idx].target)];
        std::vector<std::string> recs = r.records_of(conf);
        if (recs.empty()) continue;
        all_done &= r.done(idx);
        bool own = false;
        for (const plugin_line *l : r.lines_in(idx, hook)) {
            // The line of the step's own configuration (of the copy made, for
            // on_conf_dup); the private copies' records go with theirs.
            const std::string &about = what == act::copy ? r.confs[1] : conf;
            if (hook != "on_conf_destroy" && l->conf != about) continue;
            if (has(recs, l->rec)) {
                own = true;
            } else if (hook != "on_conf_destroy" || !is_record(r, l->rec)) {
                return broken("called with " + role(r, l->rec) + " at " + describe(idx));
            }
        }
        any |= own;
        // A set that reached no on_conf_set at all is the next promise's.
        if (!own && r.done(idx) && what != act::set)
            return broken("never called at " + describe(idx));
    }
    if (!any && all_done) return broken("never called");
    return held();
}

// Each set after the load on a configuration with records.
template <typename Check>
verdict each_set(const run &r, Check check) {
    for (std::size_t idx : steps_of(act::set)) {
        const std::string &conf = r.confs[static_cast<int>(plan[idx].target)];
        if (!after_load(r, idx) || r.records_of(conf).empty() || !r.done(idx)) continue;
        const entry *set = r.record_in(idx, "set");
        if (!set) continue;
        std::string seen = check(idx, conf, *set);
        if (!seen.empty()) return broken(seen);
    }
    return held();
}

// The report's own on_conf_set hook records of a set, for its configuration.
std::vector<const entry *> own_hooks(const run &r, std::size_t idx, const std::string &conf) {
    std::vector<const entry *> found;
    for (const entry *e : r.records_in(idx, "hook_set"))
        if (e->fields[1] == conf) found.push_back(e);
    return found;
}

bool chain_ran(const run &r, std::size_t idx, const std::string &conf) {
    for (const plugin_line *l : r.lines_in(idx, "on_conf_set"))
        if (l->conf == conf) return true;
    return !own_hooks(r, idx, conf).empty();
}

verdict set_first(const run &r) {
    for (const entry &e : r.entries)
        if (e.is_record && e.fields[0] == "own_refused" && e.fields[1] == "on_conf_set")
            return broken("the host refused the report's own on_conf_set hook: error " +
                          e.fields[2]);
    return each_set(r, [&](std::size_t idx, const std::string &conf, const entry &set) {
        if (!chain_ran(r, idx, conf)) return describe(idx) + " never reached on_conf_set";
        for (const entry *hook : own_hooks(r, idx, conf))
            if (hook->fields[3] != set.fields[2])
                return std::string(plan[idx].name) + " read " + shown(hook->fields[3]) +
                       " inside on_conf_set at " + describe(idx) + ", " + shown(set.fields[2]) +
                       " before it: the host applied it first";
        return std::string();
    });
}

verdict unknown_stored(const run &r) {
    return each_set(r, [&](std::size_t idx, const std::string &conf, const entry &set) {
        const step &s = plan[idx];
        if (filtered(s.name)) return std::string();
        bool plugin_line_seen = false;
        for (const plugin_line *l : r.lines_in(idx, "on_conf_set"))
            plugin_line_seen |= l->conf == conf;
        if (plugin_line_seen && own_hooks(r, idx, conf).empty() && !own_refused(r, "on_conf_set"))
            return "after on_conf_set answered TRELM_CONF_UNKNOWN at " + describe(idx) +
                   ", the host did not go on to the next one";
        if (set.fields[3] != "0")
            return describe(idx) + " answered " + set.fields[3] + ": " + set.fields[4];
        if (set.fields[5] != std::string("=") + s.value)
            return std::string(s.name) + " reads " + shown(set.fields[5]) + " after " +
                   describe(idx);
        return std::string();
    });
}

verdict refused_not_stored(const run &r) {
    return each_set(r, [&](std::size_t idx, const std::string &, const entry &set) {
        const step &s = plan[idx];
        if (std::string(s.name) != "quillstone_probe.bad") return std::string();
        const std::string refusal_text = "on_conf_set failed deliberately";
        if (set.fields[3] != std::to_string(TRELM_CONF_INVALID) || set.fields[4] != refusal_text)
            return std::string(s.name) + ", refused with \"" + refusal_text + "\", came back as " +
                   set.fields[3] + " \"" + set.fields[4] + "\"";
        if (set.fields[5] == std::string("=") + s.value)
            return std::string(s.name) + " reads " + shown(set.fields[5]) +
                   " after on_conf_set refused it: the host stored it";
        return std::string();
    });
}

verdict filter_kept(const run &r) {
    for (std::size_t idx : steps_of(act::read_private)) {
        const std::string &conf = r.confs[static_cast<int>(plan[idx].target)];
        if (r.records_of(conf).empty()) continue;
        std::string of = std::string("the private copy of ") + conf_role(plan[idx].target);
        for (const entry *e : r.records_in(idx, "private")) {
            const std::string &name = e->fields[3], &copy = e->fields[4], &source = e->fields[5];
            if (filtered(name)) {
                if (copy.size() > 1)
                    return broken(cat(of, " keeps ", name, ", which its filter leaves out"));
            } else if (copy != source) {
                return broken(cat(of, " reads ", name, " as ", shown(copy), ", where ",
                                  conf_role(plan[idx].target), " reads ", shown(source)));
            }
        }
    }
    return held();
}

verdict dup_once(const run &r) {
    std::size_t idx = steps_of(act::copy)[0];
    if (!r.done(idx)) return held();
    if (r.confs[1].empty()) return broken("the copy failed: trelm_conf_dup_filter gave none");
    for (const std::string &rec : r.records_of(r.confs[0])) {
        std::size_t n = 0;
        for (const plugin_line *l : r.lines_in(idx, "on_conf_dup"))
            n += l->conf == r.confs[1] && l->rec == rec;
        if (n != 1)
            return broken("on_conf_dup " + times(n) + " with " + role(r, rec) + " for one copy");
    }
    return held();
}

// The registrations a client was given: for each record, the on_new calls
// of its creation that named it.
std::map<std::string, std::size_t> registrations(const run &r, on target) {
    std::map<std::string, std::size_t> regs;
    for (std::size_t idx : steps_of(act::create)) {
        if (plan[idx].target != target) continue;
        const std::string &conf = r.confs[static_cast<int>(target)];
        std::vector<std::string> recs = r.records_of(conf);
        for (const plugin_line *l : r.lines_in(idx, "on_new"))
            if (l->conf == conf && has(recs, l->rec)) regs[l->rec]++;
    }
    return regs;
}

bool client_made(const run &r, on target) {
    for (std::size_t idx : steps_of(act::create)) {
        const entry *c = plan[idx].target == target ? r.record_in(idx, "client") : nullptr;
        if (c && !c->fields[2].empty()) return true;
    }
    return false;
}

verdict new_once(const run &r) {
    for (std::size_t idx : steps_of(act::create)) {
        if (!r.done(idx)) continue;
        const std::string &conf = r.confs[static_cast<int>(plan[idx].target)];
        std::vector<std::string> recs = r.records_of(conf);
        if (recs.empty()) continue;
        const entry *c = r.record_in(idx, "client");
        if (c && c->fields[2].empty()) return broken(describe(idx) + " failed: " + c->fields[3]);
        for (const plugin_line *l : r.lines_in(idx, "on_new"))
            if (!has(recs, l->rec))
                return broken("on_new called with " + role(r, l->rec) + " at " + describe(idx));
        for (const std::string &rec : recs) {
            std::size_t n = 0;
            for (const plugin_line *l : r.lines_in(idx, "on_new")) n += l->rec == rec;
            if (n != 1)
                return broken("on_new " + times(n) + " with " + role(r, rec) + " for one creation");
        }
    }
    return held();
}

// The value of `name` the program set last on `target` (for the copy, on the
// configuration before the copy too), or null; for the plugin's own names,
// only what was set since the target's record was made.
const char *last_set(on target, const char *name) {
    std::size_t copy_idx = steps_of(act::copy)[0], load_idx = steps_of(act::load)[0];
    bool own = std::string(name).rfind("quillstone_probe.", 0) == 0;
    const char *value = nullptr;
    for (std::size_t i = 0; i < plan_cnt; i++) {
        const step &s = plan[i];
        if (s.what != act::set || std::string(s.name) != name) continue;
        bool counts = target == on::conf ? s.target == on::conf && (!own || i > load_idx)
                                         : s.target == on::copy || (!own && i < copy_idx);
        if (counts) value = s.value;
    }
    return value;
}

verdict published(const run &r) {
    const char *const names[] = {"session.timeout.ms", "socket.timeout.ms",
                                 "quillstone_probe.config1", "quillstone_probe.config2"};
    for (std::size_t idx : steps_of(act::create)) {
        on target = plan[idx].target;
        if (!r.done(idx) || registrations(r, target).empty()) continue;
        std::vector<const entry *> pubs = r.records_in(idx, "published");
        if (pubs.empty()) return broken("nothing was published at " + describe(idx));
        for (const entry *pub : pubs)
            for (std::size_t i = 0; i < 4; i++) {
                const char *want = last_set(target, names[i]);
                std::string wanted = want ? std::string("=") + want : "!";
                if (pub->fields[i + 1] != wanted)
                    return broken(describe(idx) + " published " + names[i] + " as " +
                                  published_shown(pub->fields[i + 1]) + ", where " +
                                  (want ? std::string("it was last set to \"") + want + "\""
                                        : std::string("none was set")));
            }
    }
    return held();
}

// Whether the event of step `idx` happened, and its values as delivered.
bool happened(const run &r, std::size_t idx, const entry **event) {
    const entry *e = r.record_in(idx, "event");
    *event = e;
    return e && e->fields.size() >= 6 && e->fields[2] == "0";
}

// A client hook: at each of its events, each registration's hook called
// once, with that registration's record.
verdict client_hook(const run &r, act what, const std::string &hook) {
    std::string refused = refusal(r, hook);
    if (!refused.empty()) return broken(refused);
    bool any_client = false, any_event = false, any_line = false, all_done = true;
    std::string failed, miscounted;
    for (std::size_t idx : steps_of(what)) {
        on target = plan[idx].target;
        if (!client_made(r, target)) continue;
        any_client = true;
        std::map<std::string, std::size_t> regs = registrations(r, target);
        if (regs.empty()) continue;
        all_done &= r.done(idx);
        const entry *e = nullptr;
        if (what != act::destroy && !happened(r, idx, &e)) {
            if (e && e->fields[2] != "skipped" && failed.empty())
                failed = describe(idx) + " answered " + e->fields[2];
            continue;
        }
        any_event = true;
        std::vector<const plugin_line *> lines = r.lines_in(idx, hook);
        for (const plugin_line *l : lines) {
            any_line = true;
            if (!regs.count(l->rec))
                return broken("called with " + role(r, l->rec) + " for " + client_role(target) +
                              " at " + describe(idx));
        }
        for (const auto &reg : regs) {
            std::size_t n = 0;
            for (const plugin_line *l : lines) n += l->rec == reg.first;
            if (n != reg.second && r.done(idx) && miscounted.empty())
                miscounted =
                    (n == 0 ? std::string("not called") : times(n)) + " at " + describe(idx);
        }
    }
    if (!any_client) return all_done ? not_checked(p_new_once) : held();
    if (!all_done) return miscounted.empty() ? held() : broken(miscounted);
    if (!any_event) return broken("no event could be made: " + failed);
    if (!any_line) return broken("never called");
    return miscounted.empty() ? held() : broken(miscounted);
}

// The values a line of `hook` printed, and those the host delivered.
verdict values(const run &r, act what, const std::string &hook) {
    for (std::size_t idx : steps_of(what)) {
        const entry *e = nullptr;
        if (!happened(r, idx, &e)) continue;
        std::int64_t err = number(e->fields[3]), partition = number(e->fields[4]),
                     offset = number(e->fields[5]);
        for (const plugin_line *l : r.lines_in(idx, hook)) {
            std::string delivered, printed;
            if (hook == "on_acknowledgement" && (l->a != err || l->b != partition)) {
                delivered =
                    "err " + std::to_string(err) + ", partition " + std::to_string(partition);
                printed = "err " + std::to_string(l->a) + ", partition " + std::to_string(l->b);
            } else if (hook == "on_consume" && (l->a != partition || l->b != offset)) {
                delivered =
                    "partition " + std::to_string(partition) + " @ " + std::to_string(offset);
                printed = "partition " + std::to_string(l->a) + " @ " + std::to_string(l->b);
            } else if (hook == "on_commit" && l->a != err) {
                delivered = "err " + std::to_string(err);
                printed = "err " + std::to_string(l->a);
            }
            if (!delivered.empty())
                return broken(cat("at ", describe(idx), ", the host delivered ", delivered, " and ",
                                  hook, " got ", printed));
        }
    }
    return held();
}

verdict destroyed_once(const run &r) {
    for (const state_record &s : r.records) {
        std::size_t n = 0, first = npos;
        for (std::size_t i = 0; i < r.entries.size(); i++) {
            const entry &e = r.entries[i];
            if (e.is_record || e.line.rec != s.rec) continue;
            if (e.line.hook == "on_conf_destroy") {
                if (!n++) first = i;
            } else if (first != npos && e.line.hook != "conf_init0") {
                return broken(e.line.hook + " called with " + role(r, s.rec) +
                              " after its on_conf_destroy");
            }
        }
        if (n > 1 || (n == 0 && r.finished))
            return broken("on_conf_destroy " + times(n) + " with " + role(r, s.rec));
    }
    return held();
}

// The registration promise of a client's hook needs the copy's record too
// where all its events are on the client made from the copy.
std::vector<pid> client_needs(const char *hook) {
    for (std::size_t idx : steps_of(act_of(hook)))
        if (plan[idx].target != on::copy) return {p_on_new};
    return {p_on_new, p_on_conf_dup};
}

struct promise {
    const char *text;
    std::vector<pid> needs;  // promises without which it cannot be checked
    std::vector<act> from;   // the steps it is judged from
    std::function<verdict(const run &)> check;
};

const promise promises[p_cnt] = {
    {"loading the plugin calls its conf_init, which makes its state record and private copy",
     {},
     {act::load},
     loads},
#define QSP_ROW(name)                                                                     \
    {"trelm_conf_interceptor_add_" #name " takes " #name " and calls it with its record", \
     {p_load},                                                                            \
     {act_of(#name)},                                                                     \
     [](const run &r) { return conf_hook(r, act_of(#name), #name); }},
    QSP_HOOKS_OF_conf
#undef QSP_ROW
    {"every property set reaches on_conf_set before the host applies it, a name set again too",
     {p_on_conf_set},
     {act::set},
     set_first},
    {"a property every on_conf_set answers TRELM_CONF_UNKNOWN for goes on to the next one and "
     "is stored as set",
     {p_on_conf_set},
     {act::set},
     unknown_stored},
    {"a property on_conf_set refuses is refused with its text, and not stored",
     {p_on_conf_set},
     {act::set},
     refused_not_stored},
    {"trelm_conf_dup_filter gives the private copy every property of its configuration but the "
     "names its filter leaves out",
     {p_load},
     {act::read_private},
     filter_kept},
    {"each copy calls on_conf_dup once per registration, with the new configuration",
     {p_on_conf_dup},
     {act::copy},
     dup_once},
    {"each client creation calls on_new once per registration",
     {p_on_new},
     {act::create},
     new_once},
    {"trelm_conf_set on the private copy sets the property: each value published at a creation "
     "is the last one set",
     {p_on_new, p_set_first, p_unknown, p_filter},
     {act::create},
     published},
#define QSP_ROW(name)                                                           \
    {"trelm_interceptor_add_" #name " takes " #name                             \
     " and calls it at each of its client's events, with that client's record", \
     client_needs(#name),                                                       \
     {act_of(#name)},                                                           \
     [](const run &r) { return client_hook(r, act_of(#name), #name); }},
    QSP_HOOKS_OF_client
#undef QSP_ROW
    {"on_acknowledgement gets the err and partition the host delivered, at the extremes of their "
     "type",
     {p_on_acknowledgement},
     {act::acknowledge},
     [](const run &r) { return values(r, act::acknowledge, "on_acknowledgement"); }},
    {"on_consume gets the partition and offset the host delivered, at the extremes of their type",
     {p_on_consume},
     {act::consume},
     [](const run &r) { return values(r, act::consume, "on_consume"); }},
    {"on_commit gets the err the host delivered, at the extremes of its type",
     {p_on_commit},
     {act::commit},
     [](const run &r) { return values(r, act::commit, "on_commit"); }},
    {"each destroy calls on_conf_destroy once per registration, and no hook with that record "
     "afterwards",
     {p_on_conf_destroy},
     {act::end},
     destroyed_once},
};

// The promise a step belongs to: the one that says how the process ended
// when it ended there.
std::size_t owner_of(const run &r, std::size_t idx) {
    switch (plan[idx].what) {
    case act::set: return after_load(r, idx) ? p_set_first : p_load;
    case act::load: return p_load;
    case act::read_private: return p_filter;
    case act::copy: return p_dup_once;
    case act::create: return p_new_once;
    case act::send: return p_on_send;
    case act::acknowledge: return p_on_acknowledgement;
    case act::consume: return p_on_consume;
    case act::commit: return p_on_commit;
    case act::destroy:
    case act::end: break;
    }
    return p_destroy;
}

// The fields each kind of record has at least; a record with fewer, or of
// no kind the lifecycle writes, is not read.
bool whole(const entry &e) {
    static const std::map<std::string, std::size_t> sizes = {
        {"step", 2},    {"role", 3},        {"set", 6},      {"load", 3},
        {"private", 6}, {"own_refused", 3}, {"hook_set", 4}, {"published", 5},
        {"client", 4},  {"event", 3},       {"report", 3}};
    auto size = sizes.find(e.fields[0]);
    return size != sizes.end() && e.fields.size() >= size->second;
}

run read_run(const std::string &captured, const ending &end) {
    run r;
    for (entry &e : entries_of(captured))
        if (!e.is_record || whole(e)) r.entries.push_back(std::move(e));
    r.begins.assign(plan_cnt, npos);
    r.load_idx = steps_of(act::load)[0];
    for (std::size_t i = 0; i < r.entries.size(); i++) {
        const entry &e = r.entries[i];
        if (!e.is_record) {
            if (e.line.hook == "conf_init0") r.records.push_back({e.line.rec, e.line.conf});
            continue;
        }
        const std::string &kind = e.fields[0];
        if (kind == "step" && e.fields.size() > 1) {
            std::int64_t idx = number(e.fields[1]);
            if (idx >= 0 && static_cast<std::size_t>(idx) < plan_cnt) {
                r.begins[static_cast<std::size_t>(idx)] = i;
                r.last = static_cast<std::size_t>(idx);
            }
        } else if (kind == "role" && e.fields.size() > 2) {
            r.confs[e.fields[1] == "copy" ? 1 : 0] = e.fields[2];
        } else if (kind == "report" && e.fields.size() > 2) {
            r.reports.push_back(e.fields[1] + ": " + e.fields[2]);
        }
    }
    bool at_end = r.last != npos && plan[r.last].what == act::end;
    r.finished = at_end && end.how == ending::exited && end.code == 0;
    // No configuration made, no step: the load's finding, not an ending.
    if (!r.finished && !(r.last == npos && r.confs[0].empty())) {
        std::string where = r.last == npos ? " before its first step"
                            : at_end       ? " at the end"
                                           : " during " + describe(r.last);
        r.crash = "the process " + end.said + where;
    }
    return r;
}

}  // namespace

std::vector<judged> judge(const std::string &captured, const ending &end) {
    run r = read_run(captured, end);
    std::size_t owner = r.finished       ? npos
                        : r.last == npos ? std::size_t{p_load}
                                         : owner_of(r, r.last);
    std::vector<judged> out;
    for (std::size_t p = 0; p < p_cnt; p++) {
        const promise &pr = promises[p];
        verdict v;
        for (pid need : pr.needs) {
            const verdict &dep = out[need].v;
            // Not checked for want of this promise's own steps: judged below.
            if (dep.answer == verdict::not_checked && dep.because == p) continue;
            if (dep.answer == verdict::broken) v = not_checked(need);
            if (dep.answer == verdict::not_checked) v = not_checked(dep.because);
            if (v.answer != verdict::held) break;
        }
        if (v.answer == verdict::held) v = pr.check(r);
        std::size_t last = 0;
        for (std::size_t i = 0; i < plan_cnt; i++)
            if (std::find(pr.from.begin(), pr.from.end(), plan[i].what) != pr.from.end()) last = i;
        if (p == owner && !r.crash.empty()) {
            if (v.answer == verdict::held)
                v = broken(r.crash);
            else
                v.seen += (v.seen.empty() ? "" : "; then ") + r.crash;
        } else if (v.answer == verdict::held && !r.done(last)) {
            v = not_checked(owner == npos ? std::size_t{p_load} : owner);
        }
        out.push_back({pr.text, v});
    }
    // What could not be checked for want of a promise that itself was not
    // checked names the broken one behind it.
    for (judged &j : out)
        if (j.v.answer == verdict::not_checked && out[j.v.because].v.answer == verdict::not_checked)
            j.v.because = out[j.v.because].v.because;
    return out;
}

}  // namespace qspc
