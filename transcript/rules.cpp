/*
 * Reads line-editing rules into compiled patterns and cut-up replacements, then runs them over a
 * text line by line. read() must succeed first: it fills rules_ and filter_ in step, then compiles
 * the filter that tells apply() which rules a line might match. apply() hands a line with
 * candidates to line(), which tries them in order and rewrites line_ through substitute(); other
 * lines are copied through in runs. line_, next_, maybe_ and held_ are working room shared by
 * these methods, while names_ lasts between calls, so a text keeps its name.
 */
#include "rules.hpp"

#include <algorithm>
#include <cstring>

namespace qsp_transcript {
namespace {

// A carriage return counts, so a rules file with CRLF line ends reads like any other.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// '#' is not among them, so the scan of a role's name stops at the '#' that must follow it.
bool role_character(char c) { return word(c) || c == '-' || c == '.'; }

// The text from `at` to the next `delimiter` that no backslash escapes,
// `at` moved past that delimiter; false when there is none.
bool delimited(std::string_view rule, std::size_t &at, char delimiter, std::string_view &text) {
    const std::size_t start = at;
    for (; at < rule.size(); at++) {
        // A backslash and the character after it are passed as a pair and stay in `text` for the
        // caller to resolve. For "s/a\/b/c/" with `at` 2, `text` is "a\/b" and `at` becomes 7.
        if (rule[at] == '\\' && at + 1 < rule.size()) {
            at++;
        } else if (rule[at] == delimiter) {
            text = rule.substr(start, at - start);
            at++;
            return true;
        }
    }
    return false;
}

// A pattern as RE2 takes it: a backslash before the delimiter dropped,
// but where the delimiter is itself a character RE2 escapes.
std::string pattern_text(std::string_view text, char delimiter) {
    std::string out;
    // With '/' as delimiter, "a\/b" becomes "a/b". With '|', "a\|b" keeps its backslash, as a bare
    // '|' would turn into an alternation.
    const bool special = std::strchr("\\^$.|?*+()[]{}", delimiter) != nullptr;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != delimiter || special) out += text[i];
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool user_rules::read(std::string_view text, const std::string &name, std::string &error) {
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        // Counted before blank lines and '#' lines are skipped, so errors give the line's place in
        // the file.
        number++;
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        auto refused = [&](const std::string &why) {
            error = where + why;
            return false;
        };
        rule r{pattern(""), false, false, {}, 1};
        std::string_view pattern_part, replacement_part, flags;
        std::size_t i = 0;
        char delimiter = '/';
        if (line[0] == '/') {
            i = 1;
            if (!delimited(line, i, delimiter, pattern_part) || line.substr(i) != "d")
                return refused(
                    "a rule is s/PATTERN/REPLACEMENT/, s/PATTERN/REPLACEMENT/g or "
                    "/PATTERN/d, not \"" +
                    std::string(line) + "\"");
            r.drop = true;
        } else {
            // Evaluated left to right: line[1] is read only once the size is known, and becomes
            // the delimiter only after letters, digits, '_', blanks and the backslash are ruled
            // out. Each delimited() call then goes on from where `i` was left.
            if (line.size() < 2 || line[0] != 's' || word(line[1]) || blank(line[1]) ||
                line[1] == '\\' ||
                (i = 2, delimiter = line[1], !delimited(line, i, delimiter, pattern_part)) ||
                !delimited(line, i, delimiter, replacement_part))
                return refused(
                    "a rule is s/PATTERN/REPLACEMENT/, s/PATTERN/REPLACEMENT/g or "
                    "/PATTERN/d, not \"" +
                    std::string(line) + "\"");
            flags = line.substr(i);
            if (!flags.empty() && flags != "g")
                return refused("unknown flags \"" + std::string(flags) +
                               "\" after the replacement (g, for every match, is the only one)");
            r.every = !flags.empty();
        }
        if (pattern_part.empty()) return refused("an empty pattern");
        const std::string p = pattern_text(pattern_part, delimiter);
        r.re = pattern(p);
        if (!r.re.ok()) return refused("the pattern does not compile: " + r.re.error());
        std::string filter_error;
        // The filter gets the same pattern text as the rule, once per rule and in the same order,
        // so the numbers it gives back serve as indexes into rules_.
        if (!filter_.add(p, filter_error))
            return refused("the pattern does not compile: " + filter_error);
        // The replacement, in pieces.
        auto literal = [&r](char c) {
            // Characters in a row join one text piece; a new piece starts only after a group or a
            // role.
            if (r.replacement.empty() || r.replacement.back().is != piece::text)
                r.replacement.push_back({piece::text, 0, {}});
            r.replacement.back().literal += c;
        };
        auto group = [&](char digit, std::uint8_t &to) {
            to = static_cast<std::uint8_t>(digit - '0');
            if (to > r.re.groups())
                return refused("\\" + std::string(1, digit) +
                               " names a group the pattern does not have (it has " +
                               std::to_string(r.re.groups()) + ")");
            // The count includes the whole match as group 0, so \2 asks find() for 3. A single
            // digit keeps it within the ten places substitute() has.
            r.groups_used = std::max(r.groups_used, to + 1);
            return true;
        };
        const std::string_view rep = replacement_part;
        for (std::size_t k = 0; k < rep.size(); k++) {
            const char c = rep[k];
            if (c == '\\') {
                const char e = ++k < rep.size() ? rep[k] : '\\';
                if (e >= '0' && e <= '9') {
                    r.replacement.push_back({piece::group, 0, {}});
                    if (!group(e, r.replacement.back().group_number)) return false;
                } else if (e == '\\' || e == '<' || e == delimiter) {
                    literal(e);
                } else {
                    return refused("unknown escape \\" + std::string(1, e) +
                                   " in the replacement (\\0 to \\9, \\\\, \\< and \\" +
                                   std::string(1, delimiter) + " are known)");
                }
                continue;
            }
            // A role: <NAME#> or <NAME#\N>.
            std::size_t end = k + 1;
            while (end < rep.size() && role_character(rep[end])) end++;
            // For "<port#>" at k = 0, `end` is 5 and the role is "port"; k is left on the '>' at 6
            // and the loop steps past it. The group stays 0, the whole match. A '<' that fits
            // neither role form is literal text.
            if (c == '<' && end > k + 1 && rep.compare(end, 2, "#>") == 0) {
                r.replacement.push_back(
                    {piece::role, 0, std::string(rep.substr(k + 1, end - k - 1))});
                k = end + 1;
                continue;
            }
            if (c == '<' && end > k + 1 && end + 4 <= rep.size() &&
                rep.compare(end, 2, "#\\") == 0 && rep[end + 2] >= '0' && rep[end + 2] <= '9' &&
                rep[end + 3] == '>') {
                r.replacement.push_back(
                    {piece::role, 0, std::string(rep.substr(k + 1, end - k - 1))});
                if (!group(rep[end + 2], r.replacement.back().group_number)) return false;
                k = end + 3;
                continue;
            }
            literal(c);
        }
        rules_.push_back(std::move(r));
    }
    // Once, after the last rule has been added; a refused rule returns before this.
    filter_.compile();
    return true;
}

// A number is drawn from `r` only when the role has not met this text before. The reference stays
// good as the map grows, since its elements do not move.
const std::string &user_rules::named(const std::string &role, std::string_view value, roles &r) {
    auto &of_role = names_[role];
    auto it = of_role.find(std::string(value));
    if (it != of_role.end()) return it->second;
    return of_role.emplace(std::string(value), r.next(role)).first->second;
}

bool user_rules::substitute(const rule &rule, roles &r) {
    std::string_view found[10];
    // A view of line_, as are the groups found, so line_ must stay untouched until the swap at the
    // end.
    const std::string_view text = line_;
    std::size_t from = 0, kept = 0, last_end = std::string::npos;
    bool changed = false;
    // `from` may equal the size, so that an empty match at the end of the line is still found.
    while (from <= text.size() && rule.re.find(text, from, found, rule.groups_used)) {
        const auto start = static_cast<std::size_t>(found[0].data() - text.data());
        const std::size_t end = start + found[0].size();
        // As sed has it: no empty match where the match before ended.
        if (found[0].empty() && start == last_end) {
            from = start + 1;
            continue;
        }
        if (!changed) next_.clear();
        changed = true;
        next_.append(text, kept, start - kept);
        for (const piece &p : rule.replacement) {
            if (p.is == piece::text)
                next_ += p.literal;
            else if (p.is == piece::group)
                next_.append(found[p.group_number].data(), found[p.group_number].size());
            else
                next_ += named(p.literal, found[p.group_number], r);
        }
        // Text before `kept` is already in next_; what follows is copied with the next match or
        // after the loop.
        kept = last_end = end;
        if (!rule.every) break;
        // An empty match moves on by a character, which stays as it was.
        from = found[0].empty() ? end + 1 : end;
    }
    if (!changed) return false;
    if (kept < text.size()) next_.append(text, kept, std::string::npos);
    line_.swap(next_);
    return true;
}

// The rules that may match it already found, in maybe_.
bool user_rules::line(std::string_view text, roles &r) {
    line_.assign(text);
    std::string_view ignored;
    for (std::size_t m = 0; m < maybe_->size();) {
        const auto i = static_cast<std::size_t>((*maybe_)[m]);
        const rule &rule = rules_[i];
        if (rule.drop) {
            // Tested on the line as earlier rules have rewritten it, not as it came in.
            if (rule.re.find(line_, 0, &ignored, 1)) return false;
            m++;
        } else if (substitute(rule, r)) {
            // The rules after it, for the line as it is now.
            maybe_ = &filter_.maybe(line_);
            // The new list is searched by rule number, which needs it in ascending order. If rule
            // 2 rewrote the line and the list is now {1, 2, 3}, m becomes 2 and rule 3 is next:
            // neither an earlier rule nor the same one runs again.
            m = static_cast<std::size_t>(
                std::upper_bound(maybe_->begin(), maybe_->end(), static_cast<int>(i)) -
                maybe_->begin());
        } else {
            m++;
        }
    }
    return true;
}

void user_rules::apply(std::string_view text, roles &r, text_buffer &out) {
    // The literals of the rules' patterns, looked for in all of the lines
    // at once: most lines hold none, and no rule is tried on them.
    filter_.literals(text, places_);
    std::size_t kept = 0;  // the lines from here on are as they were, so far
    std::size_t place = 0;
    for (std::size_t at = 0; at < text.size();) {
        const void *nl = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data())
               : text.size();
        const std::size_t next = end + 1;
        held_.clear();
        // `place` only moves forward, so the places must come ordered by where they begin. A
        // literal that runs past the line's end is passed over, as it lies in no single line.
        for (; place < places_.size() && places_[place].begin < end; place++)
            if (places_[place].end <= end) held_.push_back(places_[place].literal);
        maybe_ = &filter_.maybe_given(held_);
        if (!maybe_->empty()) {
            const bool stays = line(text.substr(at, end - at), r);
            // The untouched lines since the last handled one go out in one copy. `kept` then moves
            // past this line and its newline, so a dropped line leaves nothing behind.
            out.append(text.substr(kept, at - kept));
            // Without a final newline, `next` is one past the size, and substr() would throw from
            // there.
            kept = std::min(next, text.size());
            if (stays) {
                out.append(line_);
                if (nl) out += '\n';
            }
        }
        at = next;
    }
    out.append(text.substr(kept));
}

}  // namespace qsp_transcript
