// The lifecycle's file: records written, entries read back.
#include "capture.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "normalise.hpp"

namespace qspc {

namespace {

// Written first by note and looked for as a line's first byte by entries_of, so both must keep
// using the same value.
const char record_mark = '\036';

// Tabs part the fields and newlines end the record, so neither may appear raw in a field. The
// backslash is doubled so that a value holding a backslash and then a t does not come back as a
// tab.
std::string escaped(const std::string &field) {
    std::string out;
    for (char c : field) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Reverses escaped after splitting at raw tabs. It starts with one empty field, so empty text
// gives one field and two tabs give three.
std::vector<std::string> fields_of(const std::string &text) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < text.size()) {
            // Stepping past the escaped character keeps the second backslash of a pair from
            // opening another escape. A lone backslash at the very end is kept as it stands.
            char next = text[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Succeeds only if the whole text is a decimal number that fits: empty text and "12x" both fail,
// though "12x" has already put 12 in out.
bool number(std::string_view text, std::int64_t &out) {
    const char *end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end;
}

plugin_line parsed(const std::string &text) {
    plugin_line l;
    std::optional<qsp_transcript::plugin_line> read = qsp_transcript::read_plugin_line(text);
    if (!read) return l;
    const std::vector<std::string_view> &p = read->parts;
    const std::string_view hook = read->hook;
    if (hook == "conf_init") {
        l.conf = p[0];
    } else if (hook == "conf_init0") {
        l.conf = p[0];
        l.rec = p[1];
        l.other = p[2];
    } else if (hook == "on_conf_set") {
        auto setting = qsp_transcript::quoted_setting(p[1]);
        if (!setting) return l;
        l.conf = p[0];
        l.name = setting->first;
        l.value = setting->second;
        l.rec = p[2];
    } else if (hook == "on_conf_dup") {
        l.conf = p[0];
        l.other = p[1];
        l.rec = p[3];
    } else if (hook == "on_new") {
        l.other = p[0];
        l.conf = p[1];
        l.rec = p[3];
    } else {
        l.rec = p[0];
        bool event = hook == "on_acknowledgement" || hook == "on_consume" || hook == "on_commit";
        // An event line with only two parts leaves b at 0.
        if (event && (!number(p[1], l.a) || (p.size() > 2 && !number(p[2], l.b)))) return l;
    }
    // Set last, so an early return leaves hook empty even where rec is already filled; test hook
    // before trusting the other members.
    l.hook = hook;
    return l;
}

}  // namespace

void note(const std::vector<std::string> &fields) {
    std::string line(1, record_mark);
    for (std::size_t i = 0; i < fields.size(); i++) {
        if (i) line += '\t';
        line += escaped(fields[i]);
    }
    line += '\n';
    // write bypasses stdio's buffer, so text printed earlier must go out first to keep its place.
    std::fflush(stdout);
    // One write, so that nothing the plugin prints can come between.
    const char *at = line.c_str();
    std::size_t left = line.size();
    // A partial write resumes where it stopped.
    while (left) {
        ssize_t written = write(1, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string reading_field(bool readable, const std::string &value) {
    // The prefix keeps an empty value, "=", apart from an unreadable one, "!".
    return readable ? "=" + value : "!";
}

std::vector<entry> entries_of(const std::string &text) {
    std::vector<entry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line cut off before its newline is still read.
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        // A trace's colour reset stands at the start of whatever follows it.
        while (l.rfind("\033[0m", 0) == 0) l.erase(0, 4);
        if (l.empty()) continue;
        entry e;
        // Tested after the colour resets are stripped, or a record behind one would be taken for a
        // plugin line.
        if (l[0] == record_mark) {
            e.is_record = true;
            e.fields = fields_of(l.substr(1));
        } else {
            e.line = parsed(l);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace qspc
