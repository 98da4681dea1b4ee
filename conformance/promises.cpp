// Each promise judged from its scenario's run against what the contract
// says is due at each step: a call where none is due is a finding as much
// as one missing, and each finding says what was expected and what came,
// for the call it saw.
#include "promises.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "hook_kinds.hpp"
#include "model.hpp"
#include "scenarios.hpp"

namespace qspc {

namespace {

// Judges promises through a table that pairs each with a function, which reads one scenario's run
// and returns the first finding as text, or an empty string for none. judge() adds what the picked
// promises need and works in batches: a promise whose needs held gets its scenario run, and one
// with a need that did not is marked not checked without a run. judge_one() then joins the finding
// with how the process ended and what the plugin reported. The table's order carries meaning:
// verdicts name promises by their index in it, and a need must stand before whatever needs it.
const char *const refusal_text = "on_conf_set failed deliberately";

// The texts one after the other, in one string.
template <typename... Texts>
std::string cat(const Texts &...texts) {
    // A number has to be made text before it is passed: += on a string takes an integer as one
    // character, so 65 would be added as the letter A.
    std::string out;
    (out += ... += texts);
    return out;
}

// Called only with counts above 1, so there is no wording for one: 2 gives "twice", 3 gives "3
// times".
std::string times(std::size_t n) { return n == 2 ? "twice" : std::to_string(n) + " times"; }

// A pointer's name as a line says it.
std::string said(const std::string &name) {
    return name == "<unknown>" ? "a pointer to nothing this lifecycle made" : name;
}

// What came is given before what was due: expected("tl", a, b) reads "tl a, expected b".
std::string expected(const std::string &what, const std::string &got, const std::string &want) {
    return what + " " + said(got) + ", expected " + said(want);
}

// The index into a step's conf and client: 1 for the copy, 0 for any other target.
int slot(const step &s) { return s.target == on::copy ? 1 : 0; }

// The step at which the host calls a hook of `kind`.
act step_of(hook kind) {
    // Two kinds share the destroy step, the client's on_destroy and the configuration's
    // on_conf_destroy. There is no default case, so that a compiler can warn of a kind added to
    // the enumeration and forgotten here.
    switch (kind) {
    case hook::on_new: return act::create;
    case hook::on_conf_set: return act::set;
    case hook::on_conf_dup: return act::copy;
    case hook::on_conf_destroy: return act::destroy;
    case hook::on_send: return act::send;
    case hook::on_acknowledgement: return act::acknowledge;
    case hook::on_consume: return act::consume;
    case hook::on_commit: return act::commit;
    case hook::on_destroy: return act::destroy;
    }
    return act::begin;
}

// The same of the kind named (each promise names one of the table's).
act act_of(const std::string &kind) {
    for (const hook_kind &k : hook_kinds)
        if (kind == k.name) return step_of(k.kind);
    return act::begin;
}

// Steps that did not end are left out, so a judge going through these says nothing of a step the
// process stopped in; judge_one adds how the process ended. The indices fit both the scenario's
// steps and the run's.
std::vector<std::size_t> steps_of(const run &r, act what) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < r.sc->steps.size(); i++)
        if (r.sc->steps[i].what == what && r.steps[i].ended) found.push_back(i);
    return found;
}

// What a field holds depends on the step. At a set: the answer, the error text, the property read
// before and after it, and the state of the error buffer's guard. At a creation: the answer, the
// error text and, from 3 on, two properties read before it. At an event: whether it was made, then
// err, partition and offset. A field that was not recorded reads as empty, which no check for "0"
// takes for success; the static string keeps the returned reference valid.
const std::string &field(const run &r, std::size_t idx, std::size_t i) {
    static const std::string none;
    const record &f = r.steps[idx].fields;
    return i < f.size() ? f[i] : none;
}

// The configuration a step of a configuration's hook is about, and the
// client of a client's.
std::string conf_of(const run &r, std::size_t idx) {
    // A copy step is about its source, which is at 0 whatever the step's target; the new copy is
    // at 1, and dup_once reads it from there itself.
    const step &s = r.at(idx);
    return r.steps[idx].conf[s.what == act::copy ? 0 : slot(s)];
}
std::string client_of(const run &r, std::size_t idx) {
    return r.steps[idx].client[slot(r.at(idx))];
}

// The records of the registrations the host took.
std::vector<std::string> taken(const run &r, const std::string &kind, const std::string &target) {
    std::vector<std::string> found;
    // Each registration is a pair of the record's name and the host's answer, where "0" means
    // taken.
    for (const auto &reg : r.registrations(kind, target))
        if (reg.second == "0") found.push_back(reg.first);
    return found;
}

bool has(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Compares the record the host passed, so several registrations of one hook are counted apart.
std::size_t count_with(const std::vector<const hook_call *> &calls, const std::string &opaque) {
    std::size_t n = 0;
    for (const hook_call *c : calls) n += c->opaque == opaque;
    return n;
}

// Null when no call had that record. set_first, dup_once and new_once use the result unchecked,
// since each has counted a call with that record before.
const hook_call *first_with(const std::vector<const hook_call *> &calls,
                            const std::string &opaque) {
    for (const hook_call *c : calls)
        if (c->opaque == opaque) return c;
    return nullptr;
}

// An argument that was not recorded reads as empty, so a call with too few arguments shows up as a
// mismatch instead of reading past the end.
std::string arg(const hook_call *c, std::size_t i) { return i < c->args.size() ? c->args[i] : ""; }

// A registration answered otherwise than 0, or none made.
std::string registration_fault(const run &r, const std::string &kind, const std::string &target,
                               const std::string &add_fn) {
    // No registration at all is a fault too. After an empty result, then, taken() for the same
    // kind and target has at least one entry, and callers rely on that when they read regs[0].
    auto regs = r.registrations(kind, target);
    if (regs.empty()) return "the plugin made no registration of " + kind + " for " + target;
    for (const auto &reg : regs)
        if (reg.second != "0")
            return cat(add_fn, " answered ", reg.second.empty() ? "nothing" : reg.second, " for ",
                       target);
    return "";
}

// rfind from position 0 can match only at the start, so this is a test for a prefix.
bool is_private(const std::string &name) { return name.rfind("<private#", 0) == 0; }

// The calls of a hook at a step that are about that step's object: not
// those about a private copy the plugin had made meanwhile (a filtered
// copy of a configuration that carries the plugin runs its on_conf_dup
// hooks too).
std::vector<const hook_call *> calls_about(const run &r, std::size_t idx, const std::string &kind) {
    // The rule differs by kind. on_conf_set keeps only calls on the step's own configuration;
    // on_conf_dup drops only those whose new configuration is a private copy, so that a wrong
    // pointer stays in and dup_once can report it; any other kind keeps all its calls.
    std::vector<const hook_call *> found;
    for (const hook_call *c : r.hooks_at(idx, kind))
        if (kind == "on_conf_set" ? arg(c, 0) == conf_of(r, idx)
                                  : kind != "on_conf_dup" || !is_private(arg(c, 0)))
            found.push_back(c);
    return found;
}

// Once per registration: the count of each.
std::string once_each(const std::string &kind, const std::vector<std::string> &regs,
                      const std::vector<const hook_call *> &calls, const std::string &at) {
    // Goes by the registrations, not the calls: with records a and b and calls a, b, b it reports
    // b called twice. A call with a record that is not in regs goes unnoticed here, and no
    // registrations give no finding; callers that care check both themselves.
    for (const std::string &reg : regs) {
        std::size_t n = count_with(calls, reg);
        if (n == 0) return cat(kind, " was never called with ", reg, " at ", at);
        if (n > 1)
            return cat(kind, " called ", times(n), " with ", reg, " at ", at, ", expected once");
    }
    return "";
}

// --- the judges --------------------------------------------------------------

std::string loads(const run &r) {
    // A failed load is reported with its answer and text before any call is looked at, since a
    // missing conf_init would then say less.
    for (std::size_t idx : steps_of(r, act::load)) {
        if (field(r, idx, 0) != "0")
            return "the load answered " + field(r, idx, 0) + ": " + field(r, idx, 1);
        std::string conf = conf_of(r, idx);
        std::size_t n = 0;
        // Only calls for the configuration being loaded are counted. Those for a private copy are
        // passed over, and one for any other configuration is a finding at once.
        for (const hook_call *c : r.hooks_at(idx, "conf_init")) {
            if (arg(c, 0) == conf)
                n++;
            else if (!is_private(arg(c, 0)))
                return "conf_init at the load: " + expected("conf", arg(c, 0), conf);
        }
        if (n == 0) return "conf_init was never called at the load";
        if (n > 1) return "conf_init called " + times(n) + " at the load, expected once";
    }
    return "";
}

// Judges each hook registered on a configuration, with kind giving the step, the registering
// function and the hook. It asks that calls carry a record the host took and that the first
// registration is reached; how often each is called is left to set_first, dup_once, new_once and
// destroyed_once.
std::string conf_registration(const run &r, const std::string &kind) {
    for (std::size_t idx : steps_of(r, act_of(kind))) {
        const step &s = r.at(idx);
        if (!s.after_load) continue;
        std::string target = conf_of(r, idx);
        std::string fault =
            registration_fault(r, kind, target, "trelm_conf_interceptor_add_" + kind);
        if (!fault.empty()) return fault;
        // Not empty here: registration_fault found at least one registration and each was answered
        // 0, so regs[0] exists.
        std::vector<std::string> regs = taken(r, kind, target);
        std::vector<const hook_call *> calls = calls_about(r, idx, kind);
        std::string at = describe(s);
        for (const hook_call *c : calls)
            if (!has(regs, c->opaque))
                return cat(kind, " at ", at, ": ", expected("ic_opaque", c->opaque, regs[0]));
        // The first registration is due at every such step; on_conf_set's
        // others only after an answer of TRELM_CONF_UNKNOWN.
        if (!first_with(calls, regs[0])) return cat(kind, " was never called at ", at);
    }
    return "";
}

// Follows the registrations in their order, as the host has to: the first must be called, and each
// next one only as long as the one before answered TRELM_CONF_UNKNOWN.
std::string set_first(const run &r) {
    for (std::size_t idx : steps_of(r, act::set)) {
        const step &s = r.at(idx);
        std::string target = conf_of(r, idx);
        std::vector<std::string> regs = taken(r, "on_conf_set", target);
        if (!s.after_load || regs.empty()) continue;
        std::vector<const hook_call *> calls = calls_about(r, idx, "on_conf_set");
        std::string at = describe(s);
        for (std::size_t i = 0; i < regs.size(); i++) {
            std::size_t n = count_with(calls, regs[i]);
            if (n == 0) {
                if (i == 0) return at + " never reached on_conf_set";
                // A later registration that was not reached is no finding here; unknown_stored
                // judges whether the host went on.
                break;
            }
            if (n > 1)
                return "on_conf_set called " + times(n) + " with " + regs[i] + " at " + at +
                       ", expected once";
            const hook_call *c = first_with(calls, regs[i]);
            // Recorded texts carry "=" in front, so an empty text, recorded as "=", differs from
            // one that is absent. The arguments are the configuration, name, value, error buffer
            // and its size, then the property as it read inside the hook.
            if (arg(c, 1) != "=" + s.name)
                return "on_conf_set at " + at + ": name " + shown(arg(c, 1)) + ", expected " +
                       shown("=" + s.name);
            if (arg(c, 2) != "=" + s.value)
                return "on_conf_set at " + at + ": val " + shown(arg(c, 2)) + ", expected " +
                       shown("=" + s.value);
            // If the property read 100 before a set to 200, it has to read 100 inside the hook as
            // well; 200 there means the value was stored before the plugin was asked.
            const std::string &before = field(r, idx, 2);
            if (arg(c, 5) != before)
                return s.name + " read " + shown(arg(c, 5)) + " inside on_conf_set at " + at +
                       ", " + shown(before) + " before it: the host applied it first";
            // Any other answer settles the property, so later registrations are not due a call.
            if (c->result != std::to_string(TRELM_CONF_UNKNOWN)) break;
        }
    }
    return "";
}

// Looks only at sets where each on_conf_set call answered TRELM_CONF_UNKNOWN. A set that reached
// no hook is passed over, as on_conf_set and set_first, which this promise needs, report that.
std::string unknown_stored(const run &r) {
    for (std::size_t idx : steps_of(r, act::set)) {
        const step &s = r.at(idx);
        std::string target = conf_of(r, idx);
        std::vector<const hook_call *> calls = calls_about(r, idx, "on_conf_set");
        if (!s.after_load || calls.empty()) continue;
        bool all_unknown = true;
        // A withheld call was not handed on to the plugin, so its result is no answer of the
        // plugin's and the step is not judged.
        for (const hook_call *c : calls)
            all_unknown &= c->withheld.empty() && c->result == std::to_string(TRELM_CONF_UNKNOWN);
        if (!all_unknown) continue;
        std::string at = describe(s);
        // own_sets names the step and the configuration of each set that got past the plugin's
        // hooks; both have to match, so that a set on another configuration does not count.
        bool went_on = false;
        for (const record &own : r.own_sets)
            went_on |= own[0] == std::to_string(idx) && own[1] == target;
        if (!went_on)
            return "after on_conf_set answered TRELM_CONF_UNKNOWN at " + at +
                   ", the host did not go on to the next one";
        if (field(r, idx, 0) != "0")
            return at + " answered " + field(r, idx, 0) + ": " + field(r, idx, 1);
        // The host must also have stored the value itself: after a set to 5 the property has to
        // read "=5".
        if (field(r, idx, 3) != "=" + s.value)
            return s.name + " reads " + shown(field(r, idx, 3)) + " after " + at;
    }
    return "";
}

// Judges the three sides of a refusal in turn: the buffer the hook was offered, what the program
// got back, and what the property reads afterwards.
std::string refused_not_stored(const run &r) {
    for (std::size_t idx : steps_of(r, act::set)) {
        const step &s = r.at(idx);
        if (!s.after_load || s.name != "quillstone_probe.bad") continue;
        std::string at = describe(s);
        for (const hook_call *c : calls_about(r, idx, "on_conf_set")) {
            const std::string &buffer = arg(c, 3), &size = arg(c, 4);
            if (buffer == "NULL")
                return "on_conf_set at " + at + ": errstr NULL, expected a buffer";
            if (size == "0")
                return "on_conf_set at " + at + ": errstr_size 0, expected a buffer's size";
            // A pointer into the program's own buffer is recorded as "program:" and the bytes left
            // from there to its end; 8 is the length of that prefix. With "program:512" a size of
            // 512 or less passes, while 513 would let the plugin write past the end. Buffers of
            // the host's own have no known size and are not measured.
            if (buffer.rfind("program:", 0) == 0 &&
                std::strtoull(size.c_str(), nullptr, 10) >
                    std::strtoull(buffer.c_str() + 8, nullptr, 10))
                return cat("on_conf_set at ", at, ": errstr_size ", size,
                           ", where the program's error buffer has ", buffer.substr(8),
                           " bytes from errstr on");
        }
        // Checked for the step and not for a call, so a write past the end is found even when no
        // hook call was recorded.
        if (field(r, idx, 4) != "guarded")
            return "the program's error buffer was written past its end at " + at;
        // Both the code and the exact text have to come through, so a host that puts its own
        // wording in place of the plugin's is a finding.
        if (field(r, idx, 0) != std::to_string(TRELM_CONF_INVALID) ||
            field(r, idx, 1) != refusal_text)
            return s.name + ", refused with \"" + refusal_text + "\", came back as " +
                   field(r, idx, 0) + " " + shown("=" + field(r, idx, 1));
        if (field(r, idx, 3) == "=" + s.value)
            return s.name + " reads " + shown(field(r, idx, 3)) +
                   " after on_conf_set refused it: the host stored it";
    }
    return "";
}

// First makes sure the plugin was given a private copy at the load, since without one there would
// be nothing to read below, then goes through the readings recorded for each private copy.
std::string filter_kept(const run &r) {
    for (std::size_t idx : steps_of(r, act::load))
        for (const plugin_call &c : r.calls)
            if (c.step == idx && c.fn == "trelm_conf_dup_filter" && c.returned && !c.args.empty() &&
                c.args[0] == conf_of(r, idx) && c.result == "NULL")
                return "trelm_conf_dup_filter gave no private copy at the load";
    for (const record &p : r.privates) {
        // The step, the private copy, the name, and what the private copy,
        // its configuration and a new configuration read.
        if (p.size() < 6) continue;
        const std::string &name = p[2];
        // The step recorded with the reading tells whose private copy it is; this changes only the
        // wording of a finding.
        bool of_copy = r.at(std::strtoull(p[0].c_str(), nullptr, 10)).target == on::copy;
        std::string which =
            of_copy ? "the copy's private copy" : "the private copy of the configuration";
        // A name left out by the filter must read as in a new configuration. If that reads "=" and
        // the private copy "=x", the value was carried over in spite of the filter.
        if (filtered(name) && p[3] != p[5])
            return cat(which, " keeps ", name, ", which its filter leaves out");
        // Any other name must read the same in the private copy as in the configuration it was
        // made from.
        if (!filtered(name) && p[3] != p[4])
            return cat(which, " reads ", name, " as ", shown(p[3]), ", where ",
                       of_copy ? "the copy" : "the configuration", " reads ", shown(p[4]));
    }
    return "";
}

std::string dup_once(const run &r) {
    for (std::size_t idx : steps_of(r, act::copy)) {
        const step &s = r.at(idx);
        std::string source = r.steps[idx].conf[0], copy = r.steps[idx].conf[1];
        std::string at = describe(s);
        if (field(r, idx, 0) != "0") return "trelm_conf_dup_filter gave no copy at " + at;
        // The registrations are those on the source, because the hooks run at a copy belong to the
        // configuration being copied.
        std::vector<std::string> regs = taken(r, "on_conf_dup", source);
        std::vector<const hook_call *> calls = calls_about(r, idx, "on_conf_dup");
        std::string counted = once_each("on_conf_dup", regs, calls, at);
        if (!counted.empty()) return counted;
        // once_each found one call for each record, so first_with cannot give null here.
        for (const std::string &reg : regs) {
            const hook_call *c = first_with(calls, reg);
            std::string head = "on_conf_dup at " + at + ": ";
            if (arg(c, 0) != copy) return head + expected("new_conf", arg(c, 0), copy);
            if (arg(c, 1) != source) return head + expected("old_conf", arg(c, 1), source);
            if (arg(c, 2) != std::to_string(s.filter.size()))
                return head + "filter_cnt " + arg(c, 2) + ", expected " +
                       std::to_string(s.filter.size());
            // The filter's names follow the count, from argument 3 on: for a filter of two names,
            // argument 2 is "2" and the names are arguments 3 and 4. The count is compared first,
            // so a wrong one is reported as such and not as a wrong name.
            for (std::size_t i = 0; i < s.filter.size(); i++)
                if (arg(c, 3 + i) != "=" + s.filter[i])
                    return head + "filter[" + std::to_string(i) + "] " + shown(arg(c, 3 + i)) +
                           ", expected " + shown("=" + s.filter[i]);
        }
    }
    return "";
}

// on_new is registered on the configuration but called with the client made from it, so the
// registrations are looked up by configuration and the tl argument is compared with the client. A
// creation that failed is a finding by itself.
std::string new_once(const run &r) {
    for (std::size_t idx : steps_of(r, act::create)) {
        const step &s = r.at(idx);
        std::string at = describe(s), client = client_of(r, idx);
        if (field(r, idx, 0) != "0") return at + " failed: " + field(r, idx, 1);
        std::vector<std::string> regs = taken(r, "on_new", conf_of(r, idx));
        std::vector<const hook_call *> calls = r.hooks_at(idx, "on_new");
        std::string counted = once_each("on_new", regs, calls, at);
        if (!counted.empty()) return counted;
        for (const std::string &reg : regs) {
            const hook_call *c = first_with(calls, reg);
            std::string head = "on_new at " + at + ": ";
            if (arg(c, 0) != client) return head + expected("tl", arg(c, 0), client);
            if (arg(c, 2) == "NULL") return head + "errstr NULL, expected a buffer";
            if (arg(c, 3) == "0") return head + "errstr_size 0, expected a buffer's size";
        }
    }
    return "";
}

// What the plugin's record of the configuration of step `idx` holds under
// its own name `name`: the last value set since that record was made, or
// none ("!").
std::string last_own(const run &r, std::size_t idx, const std::string &name) {
    // Replays the scenario up to the step. A new lifecycle starts with nothing set, and so does
    // the copy at the step that makes it, whatever the original had: with a set on the original,
    // then the copy, then b set on the copy, the original gives "=a" and the copy "=b", or "!"
    // without that last set.
    on target = r.at(idx).target;
    std::string value = "!";
    for (std::size_t i = 0; i < idx; i++) {
        const step &s = r.at(i);
        if (s.what == act::begin) value = "!";
        if (target == on::copy && s.what == act::copy) value = "!";
        if (s.what == act::set && s.target == target && s.name == name && s.after_load)
            value = "=" + s.value;
    }
    return value;
}

std::string published(const run &r) {
    // The order matters: entry i is compared with the value the hook published at i. The first two
    // are the host's properties, the last two the plugin's own.
    const char *const names[] = {"session.timeout.ms", "socket.timeout.ms",
                                 "quillstone_probe.config1", "quillstone_probe.config2"};
    for (std::size_t idx : steps_of(r, act::create)) {
        std::string at = describe(r.at(idx));
        std::vector<const hook_call *> calls = r.hooks_at(idx, "on_new");
        bool any = false;
        for (const hook_call *c : calls) {
            // A call with fewer than four values published nothing that can be compared; if that
            // is so for each call, the check after the loop reports it.
            if (c->published.size() < 4) continue;
            any = true;
            for (std::size_t i = 0; i < 4; i++) {
                // The host's names as the configuration read right before
                // the creation; the plugin's own as last set.
                std::string want = i < 2 ? field(r, idx, 3 + i) : last_own(r, idx, names[i]);
                if (c->published[i] != want)
                    return at + " published " + names[i] + " as " +
                           (c->published[i] == "!" ? "none" : shown(c->published[i])) + ", where " +
                           (i < 2         ? "the configuration reads " + shown(want)
                            : want == "!" ? std::string("none was set")
                                          : "it was last set to " + shown(want));
            }
        }
        // With no on_new registration taken nothing could be published, so only a creation with
        // one is a finding.
        if (!any && !taken(r, "on_new", conf_of(r, idx)).empty())
            return "nothing was published at " + at;
    }
    return "";
}

bool happened(const run &r, std::size_t idx) { return field(r, idx, 0) == "0"; }

// Judges the hooks registered on a client. An event that could not be made says nothing about the
// hook: the first such failure is kept, and reported only if no event of this kind was made at
// all. If the first of two sends fails and the second is made, the second is judged and the
// failure dropped.
std::string client_registration(const run &r, const std::string &kind) {
    bool any = false;
    std::string failed;
    for (std::size_t idx : steps_of(r, act_of(kind))) {
        std::string client = client_of(r, idx), at = describe(r.at(idx));
        // A destroy of a configuration alone, for one, has no client, and so no hook of a client
        // is due.
        if (client.empty() || client == "NULL") continue;
        std::string fault = registration_fault(r, kind, client, "trelm_interceptor_add_" + kind);
        if (!fault.empty()) return fault;
        if (!happened(r, idx)) {
            if (failed.empty()) failed = at + " answered " + field(r, idx, 0);
            continue;
        }
        any = true;
        std::vector<std::string> regs = taken(r, kind, client);
        std::vector<const hook_call *> calls = r.hooks_at(idx, kind);
        // The record and the client of each call are checked before the counts, so a call with a
        // stray record is named as that and not as a missing one.
        for (const hook_call *c : calls) {
            if (!has(regs, c->opaque))
                return cat(kind, " at ", at, ": ", expected("ic_opaque", c->opaque, regs[0]));
            if (arg(c, 0) != client)
                return cat(kind, " at ", at, ": ", expected("tl", arg(c, 0), client));
        }
        std::string counted = once_each(kind, regs, calls, at);
        if (!counted.empty()) return counted;
    }
    if (!any && !failed.empty()) return "no event could be made: " + failed;
    return "";
}

// Compares the texts of the numbers as recorded, without converting them, so values at either end
// of a type's range cannot be clipped on the way.
std::string values(const run &r, const std::string &kind) {
    for (std::size_t idx : steps_of(r, act_of(kind))) {
        if (!happened(r, idx)) continue;
        std::string at = describe(r.at(idx));
        const std::string &err = field(r, idx, 1), &partition = field(r, idx, 2),
                          &offset = field(r, idx, 3);
        for (const hook_call *c : r.hooks_at(idx, kind)) {
            // The plugin got nothing from a withheld call, so there is nothing to compare.
            if (!c->withheld.empty()) continue;
            std::string delivered, got;
            // The places differ by hook: err and partition are arguments 2 and 3 of
            // on_acknowledgement, partition and offset are 3 and 4 of on_consume, and err is 2 of
            // on_commit.
            if (kind == "on_acknowledgement" && (arg(c, 2) != err || arg(c, 3) != partition)) {
                delivered = cat("err ", err, ", partition ", partition);
                got = "err " + arg(c, 2) + ", partition " + arg(c, 3);
            } else if (kind == "on_consume" && (arg(c, 3) != partition || arg(c, 4) != offset)) {
                delivered = cat("partition ", partition, " @ ", offset);
                got = "partition " + arg(c, 3) + " @ " + arg(c, 4);
            } else if (kind == "on_commit" && arg(c, 2) != err) {
                delivered = "err " + err;
                got = "err " + arg(c, 2);
            }
            if (!delivered.empty())
                return cat("at ", at, ", the host delivered ", delivered, " and ", kind, " got ",
                           got);
        }
    }
    return "";
}

// Counts the calls at each destroy first, then goes through the hooks of the whole run for one
// that came after its record was released. The second pass relies on r.hooks being in the order of
// the calls.
std::string destroyed_once(const run &r) {
    for (std::size_t idx : steps_of(r, act::destroy)) {
        std::string at = describe(r.at(idx));
        std::string counted =
            once_each("on_conf_destroy", taken(r, "on_conf_destroy", conf_of(r, idx)),
                      r.hooks_at(idx, "on_conf_destroy"), at);
        if (!counted.empty()) return counted;
    }
    std::set<std::string> released;
    for (const hook_call &h : r.hooks) {
        if (released.count(h.opaque))
            return h.kind + " called with " + h.opaque + " after its on_conf_destroy, at " +
                   describe(r.at(h.step));
        // Added after the check above, so a record's first on_conf_destroy passes and a second one
        // is found like any other late call. One that did not return is not counted as a release.
        if (h.kind == "on_conf_destroy" && h.returned) released.insert(h.opaque);
    }
    return "";
}

// The kinds of hook due at a step of `what`: at the load, the plugin's
// entry and the set of the plugin list; at a destroy, the client's hooks
// before its configuration's, as the host calls them.
std::vector<std::string> due_at(act what) {
    std::vector<std::string> due;
    if (what == act::load) due = {"conf_init", "on_conf_set"};
    // Hooks with on_conf false come first, each group in the table's order. step_of gives no kind
    // the load step, so at a load the two names above are the whole list.
    for (bool on_conf : {false, true})
        for (const hook_kind &k : hook_kinds)
            if (k.on_conf == on_conf && step_of(k.kind) == what) due.emplace_back(k.name);
    return due;
}

std::string only_due(const run &r) {
    for (const hook_call &h : r.hooks) {
        // describe() and due_at() need a step of the run, so a call recorded outside its steps is
        // passed over.
        if (h.step >= r.steps.size()) continue;
        std::vector<std::string> due = due_at(r.at(h.step).what);
        if (has(due, h.kind)) continue;
        // A set the program made meanwhile, as its adapter may at a creation.
        bool set_meanwhile = false;
        // A program_sets record begins with the step and the configuration. Only a set on the very
        // configuration the hook was called with excuses the call.
        for (const record &p : r.program_sets)
            set_meanwhile |= p.size() >= 2 && p[0] == std::to_string(h.step) && p[1] == arg(&h, 0);
        if (h.kind == "on_conf_set" && set_meanwhile) continue;
        // conf_init is the plugin's entry and not a hook, so it is left out of what was due: a
        // stray call at a load reads "where only on_conf_set is due".
        std::string which;
        for (const std::string &d : due)
            if (d != "conf_init") which += (which.empty() ? "" : " and ") + d;
        std::string what = h.kind == "conf_init" ? "conf_init called at " + describe(r.at(h.step)) +
                                                       ", for " + said(arg(&h, 0))
                                                 : h.kind + " called at " + describe(r.at(h.step));
        if (which.empty()) return what + ", where no hook is due";
        return cat(what, ", where only ", which,
                   which.find(" and ") == std::string::npos ? " is" : " are", " due");
    }
    return "";
}

// Looks at the four kinds of lifecycle in turn and stops at the first whose memory kept growing. A
// record's fields 1, 2 and 3 are the kind, the round and the bytes in use.
std::string releases(const run &r) {
    std::set<std::string> grew;
    for (int kind = 0; kind < 4; kind++) {
        std::vector<long long> bytes;
        for (const record &m : r.memory)
            if (m.size() >= 4 && m[1] == std::to_string(kind) &&
                std::strtol(m[2].c_str(), nullptr, 10) >= warm_up_rounds)
                bytes.push_back(std::strtoll(m[3].c_str(), nullptr, 10));
        // Growth has to be seen at every measured round, so one reading more than the rounds is
        // needed, and one that stays level or falls clears the kind. With three measured rounds,
        // 10, 11, 12, 13 is growth and 10, 12, 12, 13 is not. Warm-up rounds are left out, as
        // memory taken once and kept would look like growth there.
        bool growing = bytes.size() == measured_rounds + 1;
        for (std::size_t i = 1; growing && i < bytes.size(); i++)
            growing &= bytes[i] > bytes[i - 1];
        if (growing) {
            std::string alone = describe(lifecycle_kind::conf_alone);
            // A kind above 0 gets here only if kind 0 did not grow, because a growing kind returns
            // at once; so the message can lay the growth on what this kind adds.
            return "the memory in use grew at each of the last " + std::to_string(measured_rounds) +
                   " of " + std::to_string(warm_up_rounds + measured_rounds) + " lifecycles of " +
                   describe(static_cast<lifecycle_kind>(kind)) +
                   (kind ? "; over those of " + alone + " it did not" : "");
        }
    }
    return "";
}

// A record is written only for a stream found changed, so the first complete one is the finding.
std::string streams_open(const run &r) {
    for (const record &s : r.streams)
        if (s.size() >= 3)
            return s[1] + " was " + (s[2] == "closed" ? "closed" : "replaced by another file") +
                   " at " + describe(r.at(std::strtoull(s[0].c_str(), nullptr, 10)));
    return "";
}

// The judge takes the run and answers with its finding, or with an empty string when the promise
// was kept.
struct judged_by {
    promise p;
    std::function<std::string(const run &)> judge;
};

// Each word is also the name of the promise's scenario and what other promises list as a need. A
// new promise has to come after those it needs: with_needs makes a single pass from the end, and
// judge() could not finish with a need that is never judged.
std::vector<judged_by> make_table() {
    std::vector<judged_by> t;
    auto add = [&](std::string word, std::string text, std::vector<std::string> needs,
                   std::function<std::string(const run &)> judge) {
        t.push_back({{std::move(word), std::move(text), std::move(needs)}, std::move(judge)});
    };
    // The only promise without needs, so it is judged first, and a broken load leaves the others
    // not checked.
    add("load", "loading the plugin calls its conf_init once, with that configuration", {}, loads);
    for (const hook_kind &k : hook_kinds)
        if (k.on_conf) {
            // Captured by value below, because the judge is called long after this loop's
            // variables are gone.
            std::string name = k.name;
            add(name,
                cat("trelm_conf_interceptor_add_", name, " takes ", name,
                    " and calls it with its record"),
                {"load"}, [name](const run &r) { return conf_registration(r, name); });
        }
    add("set_first",
        "every property set reaches on_conf_set, with its name and value, before the host applies "
        "it, a name set again too",
        {"on_conf_set"}, set_first);
    add("unknown",
        "a property every on_conf_set answers TRELM_CONF_UNKNOWN for goes on to the next one and "
        "is "
        "stored as set",
        {"on_conf_set"}, unknown_stored);
    add("refused",
        "a property on_conf_set refuses is refused with its text, in the error buffer the program "
        "gave, and not stored",
        {"on_conf_set"}, refused_not_stored);
    add("filter",
        "trelm_conf_dup_filter gives the private copy every property of its configuration but the "
        "names its filter leaves out",
        {"load"}, filter_kept);
    add("dup_once",
        "each copy calls on_conf_dup once per registration, with the new and the old configuration "
        "and the copy's filter",
        {"on_conf_dup", "filter"}, dup_once);
    add("new_once", "each client creation calls on_new once per registration, with that client",
        {"on_new"}, new_once);
    // The events of a consumer, made from the copy, need its on_conf_dup.
    for (const hook_kind &k : hook_kinds)
        if (!k.on_conf) {
            std::string name = k.name;
            std::vector<std::string> needs{"new_once"};
            if (k.kind == hook::on_consume || k.kind == hook::on_commit)
                needs.emplace_back("on_conf_dup");
            add(name,
                cat("trelm_interceptor_add_", name, " takes ", name,
                    " and calls it at each of its client's events, with that client's record"),
                needs, [name](const run &r) { return client_registration(r, name); });
        }
    add("acknowledgement_values",
        "on_acknowledgement gets the err and partition the host delivered, at values across the "
        "range of their type",
        {"on_acknowledgement"}, [](const run &r) { return values(r, "on_acknowledgement"); });
    add("consume_values",
        "on_consume gets the partition and offset the host delivered, at values across the range "
        "of their type",
        {"on_consume"}, [](const run &r) { return values(r, "on_consume"); });
    add("commit_values",
        "on_commit gets the err the host delivered, at values across the range of its type",
        {"on_commit"}, [](const run &r) { return values(r, "on_commit"); });
    add("destroy",
        "each destroy calls on_conf_destroy once per registration, and no hook with that record "
        "afterwards",
        {"on_conf_destroy", "on_destroy"}, destroyed_once);
    add("due",
        "the host calls no hook of the plugin, and no conf_init, at a step where none is due",
        {"load", "on_conf_set", "filter", "dup_once", "new_once", "on_send", "on_acknowledgement",
         "on_consume", "on_commit", "destroy"},
        only_due);
    add("published",
        "trelm_conf_set on the private copy sets the property: each value published at a creation "
        "is the last one set",
        {"new_once", "set_first", "unknown", "filter", "due"}, published);
    add("release",
        "trelm_conf_destroy releases what the host made: over repeated lifecycles the memory in "
        "use "
        "does not grow",
        {"destroy"}, releases);
    add("streams", "standard output and standard error stay open for the plugin's lines", {"due"},
        streams_open);
    return t;
}

// Built at the first call and not changed afterwards, so indices and references into it stay valid
// while the program runs.
const std::vector<judged_by> &table() {
    static const std::vector<judged_by> t = make_table();
    return t;
}

// An unknown word gives the table's size, which callers use as an index without a check; each need
// must therefore be spelled just as the word of a promise in the table.
std::size_t index_of(const std::string &word) {
    for (std::size_t i = 0; i < table().size(); i++)
        if (table()[i].p.word == word) return i;
    return table().size();
}

// The promise a report of the plugin's tells of: a hook called twice for
// one record, a registration refused; any other, the scenario's own.
std::string report_owner(const std::string &report, const std::string &own) {
    // The two assertions tell of a hook called again for a record, which new_once and destroy are
    // about, not the promise whose scenario happened to run.
    if (report.rfind("on_new: Test assertion failed", 0) == 0) return "new_once";
    if (report.rfind("on_conf_destroy: Test assertion failed", 0) == 0) return "destroy";
    std::size_t at = report.find("cannot register ");
    if (at != std::string::npos) {
        // 16 is the length of "cannot register ", and the hook's name runs up to the colon:
        // "cannot register on_send: ..." gives on_send, which is that promise's word too.
        std::string hook = report.substr(at + 16);
        return hook.substr(0, hook.find(':'));
    }
    return own;
}

// What a scenario's run says of its promise, findings first, then how the
// process ended and what the plugin reported, where either is amiss.
verdict judge_one(std::size_t idx, const job *j) {
    // A run that cannot be judged counts as broken with the reason as what was seen, never as
    // held: no job or scenario, a process that did not start, or records that could not be read.
    const judged_by &entry = table()[idx];
    const scenario *sc = scenario_named(entry.p.word);
    verdict v;
    if (!j || !sc) return {verdict::broken, "its scenario was not run", 0};
    if (j->end.how == ending::not_started)
        return {verdict::broken, "its scenario's process " + j->end.said, 0};
    run r = read_run(*sc, *j);
    if (!r.cannot.empty()) return {verdict::broken, r.cannot, 0};
    std::vector<std::string> parts;
    std::string seen = entry.judge(r);
    if (!seen.empty()) parts.push_back(seen);
    std::string ended = r.ending_said();
    if (!ended.empty()) parts.push_back(ended);
    // What the plugin reported is a finding of the promise its report
    // tells of, and is shown beside any other.
    bool owned = false;
    for (const auto &rep : r.reports) {
        parts.push_back("the plugin reported at " + describe(r.at(rep.first)) + ": " + rep.second);
        // A report that belongs to another promise is shown beside a finding but does not break
        // this one. If the scenario of on_send has only a report of "cannot register on_commit:
        // ...", on_send is held and the report is left to on_commit.
        owned |= report_owner(rep.second, entry.p.word) == entry.p.word;
    }
    if (seen.empty() && ended.empty() && !owned) return v;
    v.answer = verdict::broken;
    // The order is the judge's finding, the process's ending, then the plugin's reports.
    for (std::size_t i = 0; i < parts.size(); i++) v.seen += (i ? "; then " : "") + parts[i];
    return v;
}

}  // namespace

// In the table's order, so that an index picked by a caller, a verdict's because and a key of
// judge()'s result all name the same promise here.
const std::vector<promise> &promises() {
    static const std::vector<promise> all = [] {
        std::vector<promise> out;
        for (const judged_by &e : table()) out.push_back(e.p);
        return out;
    }();
    return all;
}

// Picking dup_once, for one, gives load, on_conf_dup, filter and dup_once. The result is in the
// table's order without duplicates. The picked indices must be within the table.
std::vector<std::size_t> with_needs(const std::vector<std::size_t> &picked) {
    std::vector<bool> in(table().size(), false);
    for (std::size_t p : picked) in[p] = true;
    // Needs point to promises before: one pass from the end takes them all.
    for (std::size_t i = table().size(); i-- > 0;)
        if (in[i])
            for (const std::string &need : table()[i].p.needs) in[index_of(need)] = true;
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < in.size(); i++)
        if (in[i]) out.push_back(i);
    return out;
}

std::map<std::size_t, verdict> judge(const std::vector<std::size_t> &picked, const run_batch &run,
                                     std::string &why) {
    std::map<std::size_t, verdict> out;
    // The result therefore holds verdicts for the needs as well, not only for the promises picked.
    std::vector<std::size_t> todo = with_needs(picked);
    while (!todo.empty()) {
        // Those whose needs are judged: needs point to promises before, so
        // each batch has one at least.
        std::vector<std::size_t> batch, left;
        // The first batch is load alone; each later one takes what the verdicts so far have made
        // ready.
        for (std::size_t p : todo) {
            bool ready = true;
            for (const std::string &need : table()[p].p.needs)
                ready &= out.count(index_of(need)) > 0;
            (ready ? batch : left).push_back(p);
        }
        std::vector<job> jobs;
        for (std::size_t p : batch) {
            verdict v;
            // The first need that did not hold decides. A broken one is named itself, while one
            // not checked passes on its own reason, so the report points to the root: with load
            // broken, on_conf_set is not checked because of index 0, and set_first, which needs
            // on_conf_set, gets index 0 too.
            for (const std::string &need : table()[p].p.needs) {
                const verdict &dep = out.at(index_of(need));
                if (dep.answer == verdict::broken) v = {verdict::not_checked, "", index_of(need)};
                if (dep.answer == verdict::not_checked) v = {verdict::not_checked, "", dep.because};
                if (v.answer != verdict::held) break;
            }
            if (v.answer == verdict::held)
                jobs.push_back({table()[p].p.word, {}, ""});
            else
                out[p] = v;
        }
        // A batch with nothing left to run skips the call. If the runs fail, the verdicts gathered
        // so far are dropped and the caller gets an empty result, with the reason in why.
        if (!jobs.empty() && !run(jobs, why)) return {};
        // The runner fills in the jobs in place, and the word links each one back to its promise,
        // so it must leave that word as it was.
        for (const job &j : jobs) out[index_of(j.word)] = judge_one(index_of(j.word), &j);
        todo = left;
    }
    return out;
}

}  // namespace qspc
