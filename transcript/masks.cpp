#include "masks.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "diff.hpp"
#include "patterns.hpp"

namespace qsp_transcript {
namespace {

constexpr std::string_view re_suffix = " (re)", glob_suffix = " (glob)";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string_view without_newline(std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// A masked line's pattern: compiled once, then held against the actual
// lines it may match.
class mask {
public:
    // Nothing for a line that is no mask.
    static std::optional<mask> of(std::string_view line) {
        line = without_newline(line);
        if (ends_with(line, re_suffix))
            return mask(line.substr(0, line.size() - re_suffix.size()), true);
        if (ends_with(line, glob_suffix))
            return mask(line.substr(0, line.size() - glob_suffix.size()), false);
        return std::nullopt;
    }
    // Whether it compiled; why not.
    bool ok(std::string &why) const {
        if (re_ && !re_->ok()) why = re_->error();
        return !re_ || re_->ok();
    }
    bool matches(std::string_view line) const {
        line = without_newline(line);
        return re_ ? re_->whole(line) : glob_matches(text_, line);
    }

private:
    mask(std::string_view text, bool re) : text_(text) {
        if (re) re_.emplace(text);
    }
    std::string_view text_;
    std::optional<pattern> re_;
};

}  // namespace

bool glob_matches(std::string_view glob, std::string_view text) {
    // The glob read into its parts once: a byte, any byte, or any text.
    struct part {
        enum : unsigned char { byte, one, any } is;
        char c;
    };
    std::vector<part> parts;
    for (std::size_t i = 0; i < glob.size(); i++) {
        if (glob[i] == '\\' && i + 1 < glob.size())
            parts.push_back({part::byte, glob[++i]});
        else if (glob[i] == '*')
            parts.push_back({part::any, 0});
        else if (glob[i] == '?')
            parts.push_back({part::one, 0});
        else
            parts.push_back({part::byte, glob[i]});
    }
    // Each '*' takes as little as it can, and one byte more whenever what
    // follows it fails: only the last '*' is ever gone back to, since any
    // text the ones before it would take more of, it can take instead.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resumed = 0;
    while (t < text.size()) {
        if (p < parts.size() && parts[p].is != part::any &&
            (parts[p].is == part::one || parts[p].c == text[t])) {
            p++, t++;
        } else if (p < parts.size() && parts[p].is == part::any) {
            star = p++;
            resumed = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resumed;
        } else {
            return false;
        }
    }
    while (p < parts.size() && parts[p].is == part::any) p++;
    return p == parts.size();
}

bool has_masks(std::string_view text) {
    // Each line's end, found a block at a time, and what is before it.
    for (std::size_t at = 0; at <= text.size();) {
        const void *nl = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data())
               : text.size();
        const std::string_view line = text.substr(at, end - at);
        if (ends_with(line, re_suffix) || ends_with(line, glob_suffix)) return true;
        at = end + 1;
    }
    return false;
}

bool match_masks(std::string_view expected, std::string_view actual, const std::string &name,
                 masked &out, std::string &error) {
    const std::vector<edit> script = edit_script(expected, actual);
    out.effective.clear();
    out.updated.clear();
    std::size_t line_number = 0;  // of the expected text, of the last line read
    for (std::size_t e = 0; e < script.size();) {
        if (script[e].op == ' ') {
            out.effective += script[e].line;
            out.updated += script[e].line;
            line_number++;
            e++;
            continue;
        }
        // A change: the expected lines gone, then the actual ones added.
        std::vector<std::string_view> gone, added;
        for (; e < script.size() && script[e].op == '-'; e++) gone.push_back(script[e].line);
        for (; e < script.size() && script[e].op == '+'; e++) added.push_back(script[e].line);
        // Each masked line gone takes the first actual line after the one
        // taken before that it matches.
        std::vector<std::size_t> taken_by(added.size(), gone.size());
        std::size_t next = 0;
        for (std::size_t g = 0; g < gone.size(); g++) {
            line_number++;
            std::optional<mask> m = mask::of(gone[g]);
            if (!m) {
                out.effective += gone[g];
                continue;
            }
            std::string why;
            if (!m->ok(why)) {
                error = name;
                error += ":" + std::to_string(line_number);
                error += ": the (re) line's pattern does not compile: ";
                error += why;
                return false;
            }
            std::size_t a = next;
            while (a < added.size() && !m->matches(added[a])) a++;
            if (a == added.size()) {
                out.effective += gone[g];
                continue;
            }
            taken_by[a] = g;
            next = a + 1;
            // It stands for that line, with that line's newline or none.
            out.effective += added[a];
        }
        for (std::size_t a = 0; a < added.size(); a++) {
            if (taken_by[a] == gone.size()) {
                out.updated += added[a];
                continue;
            }
            // The mask, with the actual line's newline or none.
            out.updated += without_newline(gone[taken_by[a]]);
            if (!added[a].empty() && added[a].back() == '\n') out.updated += '\n';
        }
    }
    return true;
}

}  // namespace qsp_transcript
