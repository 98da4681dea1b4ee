#include "normalise.hpp"

#include <re2/re2.h>

#include <array>
#include <vector>

namespace qsp_transcript {

std::string roles::name(std::string_view address, const std::string &role, bool created) {
    if (address == "(nil)") return std::string(address);
    auto it = names_.find(address);
    if (it != names_.end() && created) {
        auto ahead = given_.find(address);
        if (ahead != given_.end()) {
            given_.erase(ahead);
            return it->second;
        }
    }
    if (it != names_.end() && !(created && in_order_)) return it->second;
    std::string given = next(role);
    if (it != names_.end())
        it->second = given;
    else
        names_.emplace(address, given);
    return given;
}

void roles::give(const std::string &address, const std::string &given) {
    names_[address] = given;
    given_.insert(address);
}

std::string roles::next(const std::string &role) {
    auto it = counts_.find(role);
    if (it == counts_.end()) it = counts_.emplace(role, 0).first;
    int n = ++it->second;
    return "<" + role + (n > 1 || role != "marker" ? "#" + std::to_string(n) : "") + ">";
}

const std::string *roles::known(std::string_view address) const {
    auto it = names_.find(address);
    return it == names_.end() ? nullptr : &it->second;
}

void roles::release_record(std::string_view address) {
    if (!in_order_) return;
    auto tied = ties_.find(address);
    if (tied != ties_.end()) {
        names_.erase(tied->second.first);
        names_.erase(tied->second.second);
        ties_.erase(tied);
    }
    auto it = names_.find(address);
    if (it != names_.end()) names_.erase(it);
}

void roles::tie(std::string_view record, std::string_view conf, std::string_view copy) {
    auto it = ties_.find(record);
    if (it == ties_.end())
        ties_.emplace(record, std::make_pair(std::string(conf), std::string(copy)));
    else
        it->second = {std::string(conf), std::string(copy)};
}

namespace {

constexpr std::string_view esc = "\033";
constexpr std::string_view cyan = "\033[36m";
constexpr std::string_view trace_start = "\033[36m[";
constexpr std::string_view reset = "\033[0m";

void show(std::string_view code, colours c, std::string &out) {
    if (c == colours::kept) {
        out += code;
    } else if (c == colours::as_text) {
        out += "\\033";
        out += code.substr(1);
    }
}

re2::StringPiece piece_of(std::string_view s) { return {s.data(), s.size()}; }

// Every byte is a character, and any byte may come: the lines are what a
// program printed, not necessarily text.
RE2::Options byte_options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

// One line the plugin prints: the literal text it starts with, its
// pattern, the role of each part it captures in order ("" for text kept as
// it is; a '+' when the line is where the object comes into being), and
// what the line tells of lifetimes.
enum class lifetime { none, record_created, record_destroyed };

constexpr std::size_t most_parts = 5;

struct line_kind {
    std::string start;
    std::unique_ptr<RE2> pattern;
    std::vector<std::string> roles;
    lifetime effect = lifetime::none;
};

// A form with "A@" for an address and "*@" for any text, as a pattern.
line_kind kind(const std::string &form, std::vector<std::string> roles,
               lifetime effect = lifetime::none) {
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
    return {form.substr(0, form.find('@') - 1),
            std::make_unique<RE2>(re + RE2::QuoteMeta(literal), byte_options()), std::move(roles),
            effect};
}

// The plugin's formats. No literal start is the start of another, so that
// a line is tried against one pattern at most.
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
void other_text(std::string_view text, roles &r, std::string &out) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t zero = text.find('0', i);
        if (zero == std::string_view::npos) zero = text.size();
        out += text.substr(i, zero - i);
        i = zero;
        if (i == text.size()) break;
        if (i + 2 >= text.size() || text[i + 1] != 'x' || !lower_hex(text[i + 2])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && lower_hex(text[end])) end++;
        std::string_view address = text.substr(i, end - i);
        if (const std::string *name = r.known(address))
            out += *name;
        else if (r.names_every_address())
            out += r.name(address, "address", false);
        else
            out += address;
        i = end;
    }
}

// Colour codes anywhere else in a line (ESC '[' digits and ';' 'm'),
// dropped; or shown, as is every ESC, whether or not it starts a code.
void other_codes(std::string_view text, colours c, std::string &out) {
    if (c == colours::kept) {
        out += text;
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t found = text.find(esc[0], i);
        if (found == std::string_view::npos) found = text.size();
        out += text.substr(i, found - i);
        i = found;
        if (i == text.size()) break;
        if (c == colours::as_text) {
            out += "\\033";
            i++;
            continue;
        }
        std::size_t end = i + 1;
        if (end < text.size() && text[end] == '[') {
            end++;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                end++;
            if (end < text.size() && text[end] == 'm') {
                i = end + 1;  // the whole code dropped
                continue;
            }
        }
        out += text[i++];
    }
}

// The seconds of a trace's prefix: "/", padding, seconds with three
// decimals, "s] ".
const RE2 &seconds() {
    static const RE2 pattern("(/ *-?[0-9]+\\.[0-9]{3}s\\] )", byte_options());
    return pattern;
}

}  // namespace

// The captures of one match, made once for every line a normaliser reads.
struct normaliser::matcher {
    std::array<re2::StringPiece, most_parts> parts;
    std::array<RE2::Arg, most_parts> args;
    std::array<const RE2::Arg *, most_parts> arg_ptrs{};

    matcher() {
        for (std::size_t g = 0; g < most_parts; g++) {
            args[g] = &parts[g];
            arg_ptrs[g] = &args[g];
        }
    }
};

normaliser::normaliser(colours c, roles &r, bool elapsed)
    : colours_(c), roles_(r), elapsed_(elapsed), matcher_(std::make_unique<matcher>()) {}

normaliser::~normaliser() = default;

void normaliser::feed(std::string_view piece, std::string &out) {
    std::size_t at = 0;
    if (!partial_.empty()) {
        std::size_t nl = piece.find('\n');
        if (nl == std::string_view::npos) {
            partial_ += piece;
            return;
        }
        partial_ += piece.substr(0, nl);
        line(partial_, out);
        out += '\n';
        partial_.clear();
        at = nl + 1;
    }
    for (std::size_t nl; (nl = piece.find('\n', at)) != std::string_view::npos; at = nl + 1) {
        line(piece.substr(at, nl - at), out);
        out += '\n';
    }
    partial_.assign(piece.substr(at));
}

void normaliser::finish(std::string &out) {
    if (!partial_.empty()) line(partial_, out);
    partial_.clear();
}

// A message of the plugin's with its addresses named; any other text with
// the addresses named that were seen before.
void normaliser::named(std::string_view message, std::string &out) {
    for (const line_kind &kind : line_kinds()) {
        if (message.substr(0, kind.start.size()) != kind.start) continue;
        std::size_t groups = kind.roles.size();
        if (!RE2::FullMatchN(piece_of(message), *kind.pattern, matcher_->arg_ptrs.data(),
                             static_cast<int>(groups)))
            break;
        auto value = [&](std::size_t g) {
            return std::string_view(matcher_->parts[g].data(), matcher_->parts[g].size());
        };
        std::size_t at = 0;
        for (std::size_t g = 0; g < groups; g++) {
            const std::string &role = kind.roles[g];
            auto position = static_cast<std::size_t>(value(g).data() - message.data());
            out += message.substr(at, position - at);
            if (role.empty()) {
                out += value(g);
            } else if (role.back() == '+') {
                out += roles_.name(value(g), role.substr(0, role.size() - 1), true);
            } else {
                out += roles_.name(value(g), role, false);
            }
            at = position + value(g).size();
        }
        out += message.substr(at);
        if (kind.effect == lifetime::record_created) roles_.tie(value(1), value(0), value(2));
        if (kind.effect == lifetime::record_destroyed) roles_.release_record(value(0));
        return;
    }
    other_text(message, roles_, out);
}

void normaliser::line(std::string_view text, std::string &out) {
    std::size_t at = 0;
    // A trace's colour reset begins the line after it.
    while (text.substr(at, reset.size()) == reset) {
        show(reset, colours_, out);
        at += reset.size();
    }
    // A trace: its prefix, the test's name kept and its seconds replaced.
    std::string_view rest = text.substr(at);
    re2::StringPiece found;
    if (rest.substr(0, trace_start.size()) == trace_start &&
        RE2::PartialMatch(piece_of(rest), seconds(), &found)) {
        auto begin = static_cast<std::size_t>(found.data() - text.data());
        show(cyan, colours_, out);
        out += text.substr(at + cyan.size(), begin - at - cyan.size());
        if (elapsed_)
            out += "/<elapsed>s] ";
        else
            out += std::string_view(found.data(), found.size());
        at = begin + found.size();
    }
    named_.clear();
    named(text.substr(at), named_);
    other_codes(named_, colours_, out);
}

std::string normalise(const std::string &text, colours c, roles &r) {
    std::string out;
    out.reserve(text.size());
    normaliser n(c, r);
    n.feed(text, out);
    n.finish(out);
    return out;
}

std::string name_addresses(const std::string &text, roles &r) {
    std::string out;
    out.reserve(text.size());
    normaliser n(colours::kept, r, false);
    n.feed(text, out);
    n.finish(out);
    return out;
}

}  // namespace qsp_transcript
