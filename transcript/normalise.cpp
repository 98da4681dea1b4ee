#include "normalise.hpp"

#include <regex>
#include <vector>

namespace qsp_transcript {

std::string roles::name(const std::string &address, const std::string &role, bool created) {
    if (address == "(nil)") return address;
    auto it = names_.find(address);
    if (it != names_.end() && !(created && in_order_)) return it->second;
    int n = ++counts_[role];
    std::string given =
        "<" + role + (n > 1 || role != "marker" ? "#" + std::to_string(n) : "") + ">";
    names_[address] = given;
    return given;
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
    return c == colours::dropped ? std::string() : "\\033" + code.substr(1);
}

// One line the plugin prints: its pattern, the role of each part it
// captures in order ("" for text kept as it is; a '+' when the line is
// where the object comes into being), and what the line tells of lifetimes.
enum class lifetime { none, record_created, record_destroyed };

struct line_kind {
    std::regex pattern;
    std::vector<std::string> roles;
    lifetime effect = lifetime::none;
};

std::regex pattern_of(std::string form) {
    std::string re;
    for (std::size_t i = 0; i < form.size(); i++) {
        char ch = form[i];
        if (ch == 'A' && i + 1 < form.size() && form[i + 1] == '@') {
            re += "(0x[0-9a-f]+|\\(nil\\))";
            i++;
        } else if (ch == '*' && i + 1 < form.size() && form[i + 1] == '@') {
            re += "(.*)";
            i++;
        } else if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) {
            re += std::string("\\") + ch;
        } else {
            re += ch;
        }
    }
    return std::regex("^" + re + "$");
}

// The plugin's formats, with "A@" for an address and "*@" for any text.
const std::vector<line_kind> &line_kinds() {
    static const std::vector<line_kind> kinds = {
        {pattern_of("conf_init(conf A@) called (setting opaque to A@)"), {"conf", "marker"}},
        {pattern_of("conf_init0(conf A@) for ici A@ with ici->conf A@"),
         {"conf", "record+", "private+"},
         lifetime::record_created},
        {pattern_of("on_conf_set(conf A@, *@): A@"), {"conf", "", "record"}},
        {pattern_of("on_conf_dup(new_conf A@, old_conf A@, filter_cnt *@, ici A@)"),
         {"conf+", "conf", "", "record"}},
        {pattern_of("on_new(tl A@, conf A@, ici->conf A@): A@: #*@"),
         {"client+", "conf", "private", "record", ""}},
        {pattern_of("on_send: A@"), {"record"}},
        {pattern_of("on_acknowledgement: A@: *@"), {"record", ""}},
        {pattern_of("on_consume: A@: *@"), {"record", ""}},
        {pattern_of("on_commit: A@: *@"), {"record", ""}},
        {pattern_of("on_destroy: A@"), {"record"}},
        {pattern_of("conf_destroy called (opaque A@ vs A@) ici A@"),
         {"record", "marker", "record"},
         lifetime::record_destroyed},
    };
    return kinds;
}

// A message of the plugin's with its addresses named; any other text with
// the addresses named that were seen before.
std::string named(const std::string &message, roles &r) {
    std::smatch m;
    for (const line_kind &kind : line_kinds()) {
        if (!std::regex_match(message, m, kind.pattern)) continue;
        std::string out;
        std::size_t at = 0;
        std::vector<std::string> names(kind.roles.size());
        for (std::size_t g = 0; g < kind.roles.size(); g++) {
            std::string role = kind.roles[g];
            std::string value = m[g + 1].str();
            out += message.substr(at, static_cast<std::size_t>(m.position(g + 1)) - at);
            if (role.empty()) {
                names[g] = value;
            } else {
                bool created = role.back() == '+';
                if (created) role.pop_back();
                names[g] = r.name(value, role, created);
            }
            out += names[g];
            at = static_cast<std::size_t>(m.position(g + 1) + m.length(g + 1));
        }
        out += message.substr(at);
        if (kind.effect == lifetime::record_created) r.tie(m[2].str(), m[1].str(), m[3].str());
        if (kind.effect == lifetime::record_destroyed) r.release_record(m[1].str());
        return out;
    }
    static const std::regex address("0x[0-9a-f]+");
    std::string out;
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(message.begin(), message.end(), address);
         it != std::sregex_iterator(); ++it) {
        std::string name = r.known(it->str());
        out += message.substr(at, static_cast<std::size_t>(it->position()) - at);
        out += name.empty() ? it->str() : name;
        at = static_cast<std::size_t>(it->position() + it->length());
    }
    return out + message.substr(at);
}

// Colour codes anywhere else in a line, dropped; or shown, as is every ESC,
// whether or not it starts a code.
std::string other_codes(const std::string &text, colours c) {
    static const std::regex code("\033\\[[0-9;]*m");
    if (c == colours::dropped) return std::regex_replace(text, code, "");
    std::string out;
    for (char ch : text) {
        if (ch == '\033')
            out += "\\033";
        else
            out += ch;
    }
    return out;
}

std::string line_of(std::string line, colours c, roles &r) {
    std::string out;
    // A trace's colour reset begins the line after it.
    while (line.compare(0, reset.size(), reset) == 0) {
        out += shown(reset, c);
        line.erase(0, reset.size());
    }
    // A trace: its prefix, the test's name kept and its seconds replaced.
    static const std::regex seconds("/ *-?[0-9]+\\.[0-9]{3}s\\] ");
    std::smatch m;
    if (line.compare(0, cyan.size() + 1, cyan + "[") == 0 && std::regex_search(line, m, seconds)) {
        std::size_t end = static_cast<std::size_t>(m.position(0) + m.length(0));
        out += shown(cyan, c) +
               line.substr(cyan.size(), static_cast<std::size_t>(m.position(0)) - cyan.size()) +
               "/<elapsed>s] ";
        line.erase(0, end);
    }
    return out + other_codes(named(line, r), c);
}

}  // namespace

std::string normalise(const std::string &text, colours c, roles &r) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        out += line_of(text.substr(at, end - at), c, r);
        if (nl != std::string::npos) out += '\n';
        at = end + 1;
    }
    return out;
}

}  // namespace qsp_transcript
