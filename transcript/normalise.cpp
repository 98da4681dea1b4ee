#include "normalise.hpp"

#include <re2/re2.h>

#include <memory>
#include <vector>

namespace qsp_transcript {

std::string roles::name(const std::string &address, const std::string &role, bool created) {
    if (address == "(nil)") return address;
    auto it = names_.find(address);
    if (it != names_.end() && created && given_.erase(address)) return it->second;
    if (it != names_.end() && !(created && in_order_)) return it->second;
    std::string given = next(role);
    names_[address] = given;
    return given;
}

void roles::give(const std::string &address, const std::string &given) {
    names_[address] = given;
    given_.insert(address);
}

std::string roles::next(const std::string &role) {
    int n = ++counts_[role];
    return "<" + role + (n > 1 || role != "marker" ? "#" + std::to_string(n) : "") + ">";
}

std::string roles::known(const std::string &address) const {
    auto it = names_.find(address);
    return it == names_.end() ? std::string() : it->second;
}

void roles::release_record(const std::string &address) {
    if (!in_order_) return;
    auto tied = ties_.find(address);
    if (tied != ties_.end()) {
        names_.erase(tied->second.first);
        names_.erase(tied->second.second);
        ties_.erase(tied);
    }
    names_.erase(address);
}

void roles::tie(const std::string &record, const std::string &conf, const std::string &copy) {
    ties_[record] = {conf, copy};
}

namespace {

const std::string esc = "\033";
const std::string cyan = esc + "[36m";
const std::string reset = esc + "[0m";

std::string shown(const std::string &code, colours c) {
    if (c == colours::kept) return code;
    return c == colours::dropped ? std::string() : "\\033" + code.substr(1);
}

// Every byte is a character, and any byte may come: the lines are what a
// program printed, not necessarily text.
RE2::Options byte_options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

// One line the plugin prints: its pattern, the role of each part it
// captures in order ("" for text kept as it is; a '+' when the line is
// where the object comes into being), and what the line tells of lifetimes.
enum class lifetime { none, record_created, record_destroyed };

struct line_kind {
    std::unique_ptr<RE2> pattern;
    std::vector<std::string> roles;
    lifetime effect = lifetime::none;
};

// A form with "A@" for an address and "*@" for any text, as a pattern.
std::unique_ptr<RE2> pattern_of(const std::string &form) {
    std::string re, literal;
    for (std::size_t i = 0; i < form.size(); i++) {
        bool address = form.compare(i, 2, "A@") == 0, any = form.compare(i, 2, "*@") == 0;
        if (!address && !any) {
            literal += form[i];
            continue;
        }
        re += RE2::QuoteMeta(literal) + (address ? "(0x[0-9a-f]+|\\(nil\\))" : "(.*)");
        literal.clear();
        i++;
    }
    return std::make_unique<RE2>(re + RE2::QuoteMeta(literal), byte_options());
}

line_kind kind(const char *form, std::vector<std::string> roles, lifetime effect = lifetime::none) {
    return {pattern_of(form), std::move(roles), effect};
}

// The plugin's formats.
const std::vector<line_kind> &line_kinds() {
    static const std::vector<line_kind> kinds = [] {
        std::vector<line_kind> k;
        k.push_back(kind("conf_init(conf A@) called (setting opaque to A@)", {"conf", "marker"}));
        k.push_back(kind("conf_init0(conf A@) for ici A@ with ici->conf A@",
                         {"conf", "record+", "private+"}, lifetime::record_created));
        k.push_back(kind("on_conf_set(conf A@, *@): A@", {"conf", "", "record"}));
        k.push_back(kind("on_conf_dup(new_conf A@, old_conf A@, filter_cnt *@, ici A@)",
                         {"conf+", "conf", "", "record"}));
        k.push_back(kind("on_new(tl A@, conf A@, ici->conf A@): A@: #*@",
                         {"client+", "conf", "private", "record", ""}));
        k.push_back(kind("on_send: A@", {"record"}));
        k.push_back(kind("on_acknowledgement: A@: *@", {"record", ""}));
        k.push_back(kind("on_consume: A@: *@", {"record", ""}));
        k.push_back(kind("on_commit: A@: *@", {"record", ""}));
        k.push_back(kind("on_destroy: A@", {"record"}));
        k.push_back(kind("conf_destroy called (opaque A@ vs A@) ici A@",
                         {"record", "marker", "record"}, lifetime::record_destroyed));
        return k;
    }();
    return kinds;
}

bool lower_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }

// Text of the program's own: each "0x" with hex digits that names an
// address seen before is named; the others are kept (or, for tests that
// want nothing of the run's own, named as addresses).
std::string other_text(const std::string &text, roles &r) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '0' || i + 2 >= text.size() || text[i + 1] != 'x' ||
            !lower_hex(text[i + 2])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && lower_hex(text[end])) end++;
        std::string address = text.substr(i, end - i);
        std::string name = r.known(address);
        if (name.empty() && r.names_every_address()) name = r.name(address, "address", false);
        out += name.empty() ? address : name;
        i = end;
    }
    return out;
}

// A message of the plugin's with its addresses named; any other text with
// the addresses named that were seen before.
std::string named(const std::string &message, roles &r) {
    const re2::StringPiece text(message);
    for (const line_kind &kind : line_kinds()) {
        std::size_t groups = kind.roles.size();
        std::vector<re2::StringPiece> parts(groups);
        std::vector<RE2::Arg> args(groups);
        std::vector<const RE2::Arg *> arg_ptrs(groups);
        for (std::size_t g = 0; g < groups; g++) {
            args[g] = &parts[g];
            arg_ptrs[g] = &args[g];
        }
        if (!RE2::FullMatchN(text, *kind.pattern, arg_ptrs.data(), static_cast<int>(groups)))
            continue;
        std::string out;
        std::size_t at = 0;
        for (std::size_t g = 0; g < groups; g++) {
            std::string role = kind.roles[g];
            std::string value(parts[g].data(), parts[g].size());
            auto position = static_cast<std::size_t>(parts[g].data() - message.data());
            out.append(message, at, position - at);
            if (role.empty()) {
                out += value;
            } else {
                bool created = role.back() == '+';
                if (created) role.pop_back();
                out += r.name(value, role, created);
            }
            at = position + parts[g].size();
        }
        out.append(message, at, std::string::npos);
        auto value = [&](std::size_t g) { return std::string(parts[g].data(), parts[g].size()); };
        if (kind.effect == lifetime::record_created) r.tie(value(1), value(0), value(2));
        if (kind.effect == lifetime::record_destroyed) r.release_record(value(0));
        return out;
    }
    return other_text(message, r);
}

// Colour codes anywhere else in a line (ESC '[' digits and ';' 'm'),
// dropped; or shown, as is every ESC, whether or not it starts a code.
std::string other_codes(const std::string &text, colours c) {
    if (c == colours::kept) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\033') {
            out += text[i];
            continue;
        }
        if (c == colours::as_text) {
            out += "\\033";
            continue;
        }
        std::size_t end = i + 1;
        if (end < text.size() && text[end] == '[') {
            end++;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                end++;
            if (end < text.size() && text[end] == 'm') {
                i = end;  // the whole code dropped
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The seconds of a trace's prefix: "/", padding, seconds with three
// decimals, "s] ".
const RE2 &seconds() {
    static const RE2 pattern("(/ *-?[0-9]+\\.[0-9]{3}s\\] )", byte_options());
    return pattern;
}

std::string line_of(const std::string &line, colours c, bool elapsed, roles &r) {
    std::string out;
    std::size_t at = 0;
    // A trace's colour reset begins the line after it.
    while (line.compare(at, reset.size(), reset) == 0) {
        out += shown(reset, c);
        at += reset.size();
    }
    // A trace: its prefix, the test's name kept and its seconds replaced.
    re2::StringPiece rest(line.data() + at, line.size() - at), found;
    if (rest.starts_with(cyan + "[") && RE2::PartialMatch(rest, seconds(), &found)) {
        auto begin = static_cast<std::size_t>(found.data() - line.data());
        out += shown(cyan, c);
        out.append(line, at + cyan.size(), begin - at - cyan.size());
        if (elapsed)
            out += "/<elapsed>s] ";
        else
            out.append(found.data(), found.size());
        at = begin + found.size();
    }
    return out + other_codes(named(line.substr(at), r), c);
}

std::string lines_of(const std::string &text, colours c, bool elapsed, roles &r) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        out += line_of(text.substr(at, end - at), c, elapsed, r);
        if (nl != std::string::npos) out += '\n';
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string normalise(const std::string &text, colours c, roles &r) {
    return lines_of(text, c, true, r);
}

std::string name_addresses(const std::string &text, roles &r) {
    return lines_of(text, colours::kept, false, r);
}

}  // namespace qsp_transcript
