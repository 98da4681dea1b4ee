// The lifecycle's file: records written, entries read back.
#include "capture.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qspc {

namespace {

const char record_mark = '\036';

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

std::vector<std::string> fields_of(const std::string &text) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Reads a line of the plugin against its format, piece by piece.
class cursor {
public:
    explicit cursor(const std::string &text) : text_(text) {}
    bool lit(const char *literal) {
        std::size_t len = std::strlen(literal);
        if (text_.compare(at_, len, literal) != 0) return false;
        at_ += len;
        return true;
    }
    // Everything up to `stop` (not taken), which must follow; up to the end
    // with an empty `stop`.
    bool upto(const char *stop, std::string &out) {
        std::size_t end = *stop ? text_.find(stop, at_) : text_.size();
        if (end == std::string::npos || end == at_) return false;
        out = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }
    bool number(std::int64_t &out) {
        const char *start = text_.c_str() + at_;
        char *end = nullptr;
        errno = 0;
        long long value = std::strtoll(start, &end, 10);
        if (end == start || errno) return false;
        out = value;
        at_ += static_cast<std::size_t>(end - start);
        return true;
    }
    bool done() const { return at_ == text_.size(); }

private:
    const std::string &text_;
    std::size_t at_ = 0;
};

plugin_line parsed(const std::string &text) {
    plugin_line l;
    l.text = text;
    cursor c(text);
    std::string ignored;
    std::int64_t n = 0;
    auto is = [&](plugin_line::kind_t kind, bool matched) {
        if (matched && c.done()) l.kind = kind;
        return l.kind != plugin_line::unparsed;
    };
    if (c.lit("conf_init(conf ")) {
        is(plugin_line::conf_init, c.upto(") called", l.conf) && c.upto("", ignored));
    } else if (c.lit("conf_init0(conf ")) {
        is(plugin_line::conf_init0, c.upto(")", l.conf) && c.lit(") for ici ") &&
                                        c.upto(" ", l.rec) && c.lit(" with ici->conf ") &&
                                        c.upto("", l.other));
    } else if (c.lit("on_conf_set(conf ")) {
        // Only the quoted form: config1's second, unquoted line repeats the set.
        is(plugin_line::conf_set,
           c.upto(", \"", l.conf) && c.lit(", \"") && c.upto("\", \"", l.name) && c.lit("\", \"") &&
               c.upto("\"): ", l.value) && c.lit("\"): ") && c.upto("", l.rec));
    } else if (c.lit("on_conf_dup(new_conf ")) {
        is(plugin_line::conf_dup, c.upto(",", l.conf) && c.lit(", old_conf ") &&
                                      c.upto(",", l.other) && c.lit(", filter_cnt ") &&
                                      c.number(n) && c.lit(", ici ") && c.upto(")", l.rec) &&
                                      c.lit(")"));
    } else if (c.lit("conf_destroy called (opaque ")) {
        is(plugin_line::conf_destroy, c.upto(" ", l.rec) && c.lit(" vs ") && c.upto(")", ignored) &&
                                          c.lit(") ici ") && c.upto("", ignored));
    } else if (c.lit("on_new(tl ")) {
        is(plugin_line::on_new, c.upto(",", l.other) && c.lit(", conf ") && c.upto(",", l.conf) &&
                                    c.lit(", ici->conf ") && c.upto(")", ignored) && c.lit("): ") &&
                                    c.upto(":", l.rec) && c.lit(": #") && c.number(n));
    } else if (c.lit("on_send: ")) {
        is(plugin_line::send, c.upto("", l.rec));
    } else if (c.lit("on_acknowledgement: ")) {
        is(plugin_line::acknowledgement, c.upto(":", l.rec) && c.lit(": err ") && c.number(l.a) &&
                                             c.lit(", partition ") && c.number(l.b));
    } else if (c.lit("on_consume: ")) {
        is(plugin_line::consume, c.upto(":", l.rec) && c.lit(": partition ") && c.number(l.a) &&
                                     c.lit(" @ ") && c.number(l.b));
    } else if (c.lit("on_commit: ")) {
        is(plugin_line::commit, c.upto(":", l.rec) && c.lit(": err ") && c.number(l.a));
    } else if (c.lit("on_destroy: ")) {
        is(plugin_line::destroy, c.upto("", l.rec));
    }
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
    std::fflush(stdout);
    // One write, so that nothing the plugin prints can come between.
    const char *at = line.c_str();
    std::size_t left = line.size();
    while (left) {
        ssize_t written = write(1, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string reading_field(bool readable, const std::string &value) {
    return readable ? "=" + value : "!";
}

std::vector<entry> entries_of(const std::string &text) {
    std::vector<entry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        // A trace's colour reset stands at the start of whatever follows it;
        // a trace line's prefix ends at its first "] ".
        while (l.rfind("\033[0m", 0) == 0) l.erase(0, 4);
        std::size_t prefix_end = l.find("] ");
        if (l.rfind("\033[36m[", 0) == 0 && prefix_end != std::string::npos)
            l.erase(0, prefix_end + 2);
        if (l.empty()) continue;
        entry e;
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

const char *hook_of(plugin_line::kind_t kind) {
    switch (kind) {
    case plugin_line::conf_init: return "conf_init";
    case plugin_line::conf_init0: return "conf_init0";
    case plugin_line::conf_set: return "on_conf_set";
    case plugin_line::conf_dup: return "on_conf_dup";
    case plugin_line::conf_destroy: return "on_conf_destroy";
    case plugin_line::on_new: return "on_new";
    case plugin_line::send: return "on_send";
    case plugin_line::acknowledgement: return "on_acknowledgement";
    case plugin_line::consume: return "on_consume";
    case plugin_line::commit: return "on_commit";
    case plugin_line::destroy: return "on_destroy";
    case plugin_line::unparsed: break;
    }
    return "";
}

}  // namespace qspc
