// A run read back from its records.
#include "model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace qspc {

namespace {

// Text that doesn't start with a number reads as 0, so callers test only the upper bound before
// they use the result as a step's index.
std::size_t index_of(const std::string &field) {
    return static_cast<std::size_t>(std::strtoull(field.c_str(), nullptr, 10));
}

// Text fields begin with "=" or are "!", so text which merely looks like an address is not taken
// for one.
bool is_pointer(const std::string &field) { return field == "(nil)" || field.rfind("0x", 0) == 0; }

// An object coming into being: from `position` (a record's index) on,
// `address` names it.
struct birth {
    std::size_t position;
    std::string address, role;
};

// Names hold as of the moment of use: addresses are reused, so births have to be fed in record
// order, between the lookups that come before and after them.
struct namer {
    std::map<std::string, std::string> names;
    std::map<std::string, int> counts;
    // A released address keeps its entry in `names`, so a late use still shows which record it
    // was; only is_live_record changes its answer.
    std::set<std::string> released;

    // Each role counts from 1, and a new birth at a known address replaces its name: a second
    // configuration at the address of <conf#1> becomes <conf#2>. A null takes no number, so a
    // failed creation doesn't shift the names that follow.
    void born(const std::string &address, const std::string &role) {
        if (!is_pointer(address) || address == "(nil)") return;
        names[address] = "<" + role + "#" + std::to_string(++counts[role]) + ">";
        released.erase(address);
    }
    // Fields that are not pointers pass through unchanged, so whole records can be run through
    // this without knowing which fields hold addresses.
    std::string operator()(const std::string &field) const {
        if (!is_pointer(field)) return field;
        if (field == "(nil)") return "NULL";
        auto found = names.find(field);
        return found == names.end() ? "<unknown>" : found->second;
    }
    bool is_live_record(const std::string &address) const {
        auto found = names.find(address);
        return found != names.end() && found->second.rfind("<record#", 0) == 0 &&
               !released.count(address);
    }
};

}  // namespace

// The leading "=" is dropped, so "=" alone gives an empty pair of quotes, while "!" gives nothing
// without quotes. A newline comes out as \x0a, which keeps the result on one line.
std::string shown(const std::string &field) {
    if (field.empty() || field[0] != '=') return "nothing";
    std::string out = "\"";
    for (std::size_t i = 1; i < field.size(); i++) {
        // Unsigned, because a signed byte such as 0xe9 would be negative and be widened to more
        // than two hex digits when printed.
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The pointers lead into `hooks`, so they hold only while this run lives and that vector is not
// changed.
std::vector<const hook_call *> run::hooks_at(std::size_t idx, const std::string &kind) const {
    std::vector<const hook_call *> found;
    for (const hook_call &h : hooks)
        if (h.step == idx && h.kind == kind) found.push_back(&h);
    return found;
}

// A registration's arguments are the kind, the target, the interceptor's name and the record.
// `target` is compared in its named form, such as <conf#1>, not as an address. An empty answer
// means that the call never returned.
std::vector<std::pair<std::string, std::string>> run::registrations(
    const std::string &kind, const std::string &target) const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const plugin_call &c : calls)
        if (c.fn == "registration" && c.args.size() >= 4 && c.args[0] == kind &&
            c.args[1] == target)
            found.emplace_back(c.args[3], c.returned ? c.result : "");
    return found;
}

std::string run::ending_said() const {
    if (finished()) return "";
    // `any_step` is tested first because `last` is 0 both before any step and during the first
    // one.
    std::string where = !any_step           ? " before its first step"
                        : steps[last].ended ? " after " + describe(at(last))
                                            : " at " + describe(at(last));
    return "the process " + end.said + where + inside;
}

// Two passes are needed: a step's object is known only from its "stepped" record, yet hooks called
// during the step already use it. With "step" at record 4 and "stepped" at 9, the birth is put at
// 4, so a hook at record 6 finds the name.
run read_run(const scenario &sc, const job &j) {
    run r;
    r.sc = &sc;
    r.end = j.end;
    r.steps.resize(sc.steps.size());
    std::vector<record> recs = records_of(j.records);

    // First, where each object the program or the plugin was given comes
    // into being: from the start of the step that makes it, or from the
    // call that gives it.
    std::vector<birth> births;
    std::vector<std::size_t> step_pos(sc.steps.size(), 0), open_calls;
    for (std::size_t k = 0; k < recs.size(); k++) {
        const record &f = recs[k];
        if (f[0] == "step" && f.size() > 1 && index_of(f[1]) < sc.steps.size()) {
            step_pos[index_of(f[1])] = k;
        } else if (f[0] == "stepped" && f.size() > 1 && index_of(f[1]) < sc.steps.size()) {
            std::size_t idx = index_of(f[1]);
            act what = sc.steps[idx].what;
            if ((what == act::begin || what == act::copy) && f.size() > 3)
                births.push_back({step_pos[idx], f[3], "conf"});
            if (what == act::create && f.size() > 4)
                births.push_back({step_pos[idx], f[4], "client"});
        } else if (f[0] == "call") {
            open_calls.push_back(k);
        } else if (f[0] == "called" && !open_calls.empty()) {
            // Calls nest, so a "called" closes the innermost open "call". The birth is dated to
            // the call, so that whatever is recorded before it returns can already name the copy.
            std::size_t at = open_calls.back();
            open_calls.pop_back();
            if (f.size() > 3 && f[2] == "trelm_conf_dup_filter")
                births.push_back({at, f[3], "private"});
        }
    }
    // Births are collected as their makers end, so an inner call's comes before that of the step
    // around it: positions 5, then 4. The second pass moves through them with one cursor and needs
    // them ascending.
    std::stable_sort(births.begin(), births.end(),
                     [](const birth &a, const birth &b) { return a.position < b.position; });

    namer name;
    std::size_t next_birth = 0;
    // Names, not addresses, of the program's objects: index 0 for the configuration, 1 for its
    // copy.
    std::string slot_conf[2], slot_client[2];
    // What is under way, innermost last: hooks as index + 1, calls as
    // -(index + 1).
    std::vector<long long> open_items;
    std::size_t current = 0;
    auto named = [&](record f, std::size_t from) {
        for (std::size_t i = from; i < f.size(); i++) f[i] = name(f[i]);
        return f;
    };
    for (std::size_t k = 0; k < recs.size(); k++) {
        // Births at record k itself are applied before it is read, so the record that opens a step
        // or call sees them too.
        while (next_birth < births.size() && births[next_birth].position <= k) {
            name.born(births[next_birth].address, births[next_birth].role);
            next_birth++;
        }
        const record &f = recs[k];
        const std::string &what = f[0];
        std::size_t idx = f.size() > 1 ? index_of(f[1]) : 0;
        if (what == "step" && idx < sc.steps.size()) {
            current = idx;
            r.any_step = true;
            r.last = idx;
            r.steps[idx].begun = true;
        } else if (what == "stepped" && idx < sc.steps.size()) {
            step_seen &s = r.steps[idx];
            s.ended = true;
            s.fields.assign(f.begin() + 2, f.end());
            const step &st = sc.steps[idx];
            int slot = st.target == on::copy ? 1 : 0;
            if (st.what == act::begin) {
                slot_conf[0] = f.size() > 3 ? name(f[3]) : "";
                slot_conf[1] = slot_client[0] = slot_client[1] = "";
            } else if (st.what == act::copy) {
                slot_conf[1] = f.size() > 3 ? name(f[3]) : "";
            } else if (st.what == act::create) {
                slot_client[slot] = f.size() > 4 ? name(f[4]) : "";
            }
            // Taken after this step's own object is filled in, but before a destroy empties its
            // slot, so a destroy step still shows what it destroyed.
            for (int i = 0; i < 2; i++) {
                s.conf[i] = slot_conf[i];
                s.client[i] = slot_client[i];
            }
            if (st.what == act::destroy) slot_conf[slot] = slot_client[slot] = "";
            s.fields = named(s.fields, 0);
        } else if (what == "hook" && f.size() >= 4) {
            hook_call h;
            h.step = idx;
            h.kind = f[2];
            h.opaque = name(f[3]);
            h.args = named(record(f.begin() + 4, f.end()), 0);
            r.hooks.push_back(h);
            // conf_init is seen by the calls it makes, and has no return.
            if (h.kind != "conf_init") open_items.push_back(static_cast<long long>(r.hooks.size()));
        } else if (what == "withheld" && f.size() >= 4) {
            // Searched from the newest back, so that of nested hooks of one kind the innermost is
            // matched.
            for (auto it = r.hooks.rbegin(); it != r.hooks.rend(); ++it)
                if (it->kind == f[2] && !it->returned && it->withheld.empty()) {
                    it->withheld = f[3];
                    break;
                }
            // A withheld call returns at once.
            if (!open_items.empty() && open_items.back() > 0) open_items.pop_back();
        } else if (what == "returned" && f.size() >= 4) {
            for (auto it = r.hooks.rbegin(); it != r.hooks.rend(); ++it)
                if (it->kind == f[2] && !it->returned && it->withheld.empty()) {
                    it->returned = true;
                    it->result = f[3];
                    // The hook keeps only the record's name, so its address is looked up by that
                    // name. Registering the address again then makes a new record with the next
                    // number.
                    if (f[2] == "on_conf_destroy")
                        for (const auto &n : name.names)
                            if (n.second == it->opaque) name.released.insert(n.first);
                    break;
                }
            if (!open_items.empty() && open_items.back() > 0) open_items.pop_back();
        } else if (what == "published" && f.size() >= 6) {
            for (auto it = r.hooks.rbegin(); it != r.hooks.rend(); ++it)
                if (it->kind == "on_new") {
                    it->published.assign(f.begin() + 2, f.end());
                    break;
                }
        } else if (what == "report" && f.size() >= 4) {
            r.reports.emplace_back(idx, f[2] + ": " + f[3]);
        } else if (what == "call" && f.size() >= 3) {
            // A registration's record is new unless it is one the plugin holds.
            if (f[2] == "registration" && f.size() >= 7 && !name.is_live_record(f[6]))
                name.born(f[6], "record");
            plugin_call c;
            c.step = idx;
            c.fn = f[2];
            c.args = named(record(f.begin() + 3, f.end()), 0);
            r.calls.push_back(c);
            open_items.push_back(-static_cast<long long>(r.calls.size()));
        } else if (what == "called" && f.size() >= 4) {
            for (auto it = r.calls.rbegin(); it != r.calls.rend(); ++it)
                if (it->fn == f[2] && !it->returned) {
                    it->returned = true;
                    it->result = name(f[3]);
                    break;
                }
            if (!open_items.empty() && open_items.back() < 0) open_items.pop_back();
        } else if (what == "own_set") {
            // These records carry no step of their own, so the step last begun is put in front.
            record g{std::to_string(current)};
            for (std::size_t i = 1; i < f.size(); i++) g.push_back(name(f[i]));
            r.own_sets.push_back(g);
        } else if (what == "program_set") {
            r.program_sets.push_back(named(record(f.begin() + 1, f.end()), 0));
        } else if (what == "private") {
            r.privates.push_back(named(record(f.begin() + 1, f.end()), 0));
        } else if (what == "stream") {
            r.streams.push_back(record(f.begin() + 1, f.end()));
        } else if (what == "memory") {
            r.memory.push_back(record(f.begin() + 1, f.end()));
        } else if (what == "cannot" && f.size() > 1) {
            r.cannot = f[1];
        }
    }
    if (!r.finished() && !open_items.empty()) {
        // The innermost open item tells where the process stopped: 2 stands for hooks[1], -3 for
        // calls[2].
        long long item = open_items.back();
        if (item > 0) {
            const hook_call &h = r.hooks[static_cast<std::size_t>(item - 1)];
            r.inside =
                ", inside " + h.kind + (h.opaque.empty() ? "" : " (called with " + h.opaque + ")");
        } else {
            r.inside = ", inside " + r.calls[static_cast<std::size_t>(-item - 1)].fn +
                       " (called by the plugin)";
        }
    }
    return r;
}

}  // namespace qspc
