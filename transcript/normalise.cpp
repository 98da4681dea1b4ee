#include "normalise.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qsp_transcript {
namespace {

constexpr std::string_view esc = "\033";
constexpr std::string_view cyan = "\033[36m";
constexpr std::string_view trace_start = "\033[36m[";
constexpr std::string_view reset = "\033[0m";

void show(std::string_view code, colours c, sink &out) {
    if (c == colours::kept) {
        out.put(code);
    } else if (c == colours::as_text) {
        out.put("\\033");
        out.put(code.substr(1));
    }
}

// Each byte's value as a lower-case hex digit, or 16 for none.
constexpr std::array<std::uint8_t, 256> hex_values = [] {
    std::array<std::uint8_t, 256> v{};
    for (int c = 0; c < 256; c++)
        v[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
    return v;
}();
unsigned hex_value(char ch) { return hex_values[static_cast<unsigned char>(ch)]; }
bool lower_hex(char ch) { return hex_value(ch) < 16; }
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// Whether `text` has `literal` (not empty) at `at`; its first byte is
// looked at first, where a line differs from most of the literals it is
// held against.
QSP_TRANSCRIPT_HOT bool same_bytes(const char *a, const char *b, std::size_t n);
QSP_TRANSCRIPT_HOT bool has(std::string_view text, std::size_t at, std::string_view literal) {
    return at <= text.size() && text.size() - at >= literal.size() && text[at] == literal[0] &&
           same_bytes(text.data() + at, literal.data(), literal.size());
}

QSP_TRANSCRIPT_HOT std::uint64_t word_at(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

QSP_TRANSCRIPT_HOT std::uint32_t half_at(const char *p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

// Whether the `n` bytes at `a` and `b` are the same: a short run compared
// by two loads from each that may overlap, instead of a call.
QSP_TRANSCRIPT_HOT bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return ((word_at(a) ^ word_at(b)) | (word_at(a + n - 8) ^ word_at(b + n - 8))) == 0;
    if (n >= 4) return ((half_at(a) ^ half_at(b)) | (half_at(a + n - 4) ^ half_at(b + n - 4))) == 0;
    for (std::size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// A literal of a form, compared eight bytes at a time: its first eight
// (fewer for a shorter one, the rest masked off).
struct literal_text {
    std::string_view text;
    std::uint64_t word = 0, mask = 0;
    literal_text() = default;
    explicit literal_text(std::string_view t) : text(t) {
        std::size_t n = std::min<std::size_t>(t.size(), 8);
        if (n) std::memcpy(&word, t.data(), n);
        mask = n == 8 ? ~0ULL : (1ULL << (8 * n)) - 1;
    }
    // Whether `line` has it at `at`.
    bool at(std::string_view line, std::size_t at) const {
        if (at > line.size() || line.size() - at < text.size()) return false;
        const char *p = line.data() + at;
        std::size_t n = text.size();
        if (n < 8) {
            if (line.size() - at >= 8) return ((word_at(p) ^ word) & mask) == 0;
            return std::memcmp(p, text.data(), n) == 0;
        }
        if (word_at(p) != word) return false;
        for (std::size_t i = 8; i + 8 < n; i += 8)
            if (word_at(p + i) != word_at(text.data() + i)) return false;
        return word_at(p + n - 8) == word_at(text.data() + n - 8);
    }
};

// Of the eight bytes of `x`, a high bit in each that is no lower-case hex
// digit ('0' to '9', 'a' to 'f'): bytes between two values, found in all
// eight at once.
QSP_TRANSCRIPT_HOT std::uint64_t not_hex(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = ones * 0x80;
    const std::uint64_t low7 = x & ones * 0x7f;
    auto between = [&](std::uint64_t m, std::uint64_t n) {  // m < byte < n
        return (ones * (127 + n) - low7) & ~x & (low7 + ones * (127 - m)) & highs;
    };
    return ~(between('0' - 1, '9' + 1) | between('a' - 1, 'f' + 1)) & highs;
}

// Each of the eight bytes of `x` that is a lower-case hex digit, as its
// value in the byte's low four bits (a byte of 0 stays 0).
QSP_TRANSCRIPT_HOT std::uint64_t nibbles(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    return (x & ones * 0x0f) + ((x >> 6) & ones) * 9;
}

// One line the plugin prints, as a form: literal text, "A@" for an address
// ("0x" and lower-case hex digits, or "(nil)"), "N@" for a signed decimal
// number, and at most one "*@" for any text. Each part it captures has a
// role in order ("" for text kept as it is; a '+' when the line is where
// the object comes into being), and the line tells what it does to
// lifetimes and which of the plugin's hooks printed it.
//
// Every literal after an address or a number starts with a byte that is no
// hex digit, so each is the whole run of its digits, and a form matches a
// line in one way at most: the parts before the "*@" from the line's
// start, those after it from its end, and the text between them is the
// "*@"'s. A match costs time linear in the line.
enum class lifetime { none, record_created, record_destroyed };

constexpr std::size_t most_tokens = 12;
constexpr std::size_t most_parts = normaliser::most_parts;

struct line_kind {
    struct token {
        enum { literal, address, number, any } is;
        literal_text text;  // a literal's, as matched
        // A literal's bytes again, with room after them, so that writing it
        // is a copy of a fixed size.
        char padded[sink::padded_room];
    };
    std::string_view hook;  // what prints the line
    std::string_view form;
    literal_text start;  // the literal text the line starts with
    char start_padded[sink::padded_room];
    // The tokens after the start, in the form's order; those from `tail`
    // on follow the "*@", which is token tail - 1 when there is one.
    std::array<token, most_tokens> tokens{};
    std::size_t count = 0, tail = 0;
    bool any = false;  // there is a "*@"
    struct part {
        std::uint32_t role;  // in roles' table, or kept for text kept as it is
        bool created;        // the line is where the object comes into being
    };
    static constexpr std::uint32_t kept = ~0U;
    std::vector<part> parts;
    lifetime effect = lifetime::none;
};

std::uint32_t role_named(const std::string &role) {
    for (std::uint32_t i = 0; i < std::size(plugin_roles); i++)
        if (role == plugin_roles[i]) return i;
    return line_kind::kept;
}

line_kind kind(std::string_view hook, std::string_view form, const std::vector<std::string> &roles,
               lifetime effect = lifetime::none) {
    line_kind k;
    k.hook = hook;
    k.form = form;
    std::size_t literal = form.find('@') - 1;  // the start, then each literal's
    k.start = literal_text(form.substr(0, literal));
    if (literal > sink::padded_room) throw std::logic_error("a form too long for its table");
    form.copy(k.start_padded, literal);
    for (const std::string &role : roles) {
        bool created = !role.empty() && role.back() == '+';
        k.parts.push_back({role_named(created ? role.substr(0, role.size() - 1) : role), created});
    }
    k.effect = effect;
    auto add = [&k](decltype(line_kind::token::literal) is, std::string_view text = {}) {
        if (k.count == most_tokens || text.size() > sink::padded_room)
            throw std::logic_error("a form too long for its table");
        line_kind::token &t = k.tokens[k.count++];
        t.is = is;
        t.text = literal_text(text);
        text.copy(t.padded, text.size());
    };
    auto end_literal = [&](std::size_t at) {
        if (at > literal) add(line_kind::token::literal, form.substr(literal, at - literal));
    };
    for (std::size_t i = literal; i + 1 < form.size(); i++) {
        if (form[i + 1] != '@' || (form[i] != 'A' && form[i] != 'N' && form[i] != '*')) continue;
        end_literal(i);
        if (form[i] == '*') {
            k.any = true;
            add(line_kind::token::any);
            k.tail = k.count;
        } else {
            add(form[i] == 'A' ? line_kind::token::address : line_kind::token::number);
        }
        literal = i + 2;
        i++;
    }
    end_literal(form.size());
    if (!k.any) k.tail = k.count;
    return k;
}

// The first `n` bytes at `p` (fewer than eight) in a word's low bytes, the
// rest 0; `before` bytes before `p` can be read too.
QSP_TRANSCRIPT_HOT std::uint64_t word_of(const char *p, std::size_t n, std::size_t before) {
    if (n + before >= 8) return word_at(p + n - 8) >> (8 * (8 - n));
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

// The address at `at` of `line`, going forwards, its key read on the way
// (address_key()'s, eight digits at a time): its length, or 0.
QSP_TRANSCRIPT_HOT std::size_t address_from(std::string_view line, std::size_t at,
                                            address_text &found) {
    const char *const p = line.data() + at;
    const std::size_t left = line.size() - at;
    if (left < 3 || p[0] != '0' || p[1] != 'x') {
        if (left >= 5 && std::memcmp(p, "(nil)", 5) == 0) {
            found = text_only(line.substr(at, 5));
            return 5;
        }
        return 0;
    }
    // The digits' bytes from `from` on, eight at most (fewer where the line
    // ends, read back from its end), and where the first that is none is.
    auto digits_at = [&](std::size_t from, std::uint64_t &x) -> std::size_t {
        std::size_t n = std::min<std::size_t>(left - from, 8);
        if (n == 0) return 0;
        x = n == 8 ? word_at(p + from) : word_of(p + from, n, at + from);
        std::uint64_t stops = not_hex(x) | (n == 8 ? 0 : ~0ULL << (8 * n));
        if (!stops) return 8;
        auto k = static_cast<std::size_t>(__builtin_ctzll(stops) / 8);
        x &= (1ULL << (8 * k)) - 1;
        return k;
    };
    std::uint64_t first = 0, second = 0;
    std::size_t digits = digits_at(2, first);
    if (digits == 8) digits += digits_at(10, second);
    if (!digits) return 0;
    bool has_key = digits <= most_key_digits && (p[2] != '0' || digits == 1);
    if (digits == 16)  // past any key: to the end of its digits
        while (2 + digits < left && lower_hex(p[2 + digits])) digits++;
    found = {line.substr(at, digits + 2),
             has_key ? nibbles(first) | nibbles(second) << 4 | std::uint64_t{digits} << 52 : 0,
             has_key};
    return digits + 2;
}

// The address that ends at `end` of `line`, going backwards: its length,
// or 0.
std::size_t address_to(std::string_view line, std::size_t end, address_text &found) {
    if (end >= 5 && has(line, end - 5, "(nil)")) {
        found = text_only(line.substr(end - 5, 5));
        return 5;
    }
    std::size_t begin = end;
    while (begin > 0 && lower_hex(line[begin - 1])) begin--;
    if (begin == end || begin < 2 || !has(line, begin - 2, "0x")) return 0;
    found = address_of(line.substr(begin - 2, end - begin + 2));
    return end - begin + 2;
}

// The number at `at` of `line`, going forwards: its length, or 0.
std::size_t number_from(std::string_view line, std::size_t at) {
    std::size_t end = at < line.size() && line[at] == '-' ? at + 1 : at;
    std::size_t digits = end;
    while (end < line.size() && digit(line[end])) end++;
    return end > digits ? end - at : 0;
}

// The number that ends at `end` of `line`, going backwards: its length, or
// 0.
std::size_t number_to(std::string_view line, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && digit(line[begin - 1])) begin--;
    if (begin == end) return 0;
    if (begin > 0 && line[begin - 1] == '-') begin--;
    return end - begin;
}

// A line's parts, in order (an address's with its value), as a match
// finds them: not cleared first, each written before it is read.
using found_parts = std::array<address_text, most_parts>;

// Whether `line`, which starts with the literal start of kind `k`, is of
// that kind, with its parts in `parts`.
bool matches(const line_kind &k, std::string_view line, found_parts &parts) {
    std::size_t at = k.start.text.size(), n = 0;
    const std::size_t head = k.any ? k.tail - 1 : k.count;
    for (std::size_t i = 0; i < head; i++) {
        const line_kind::token &t = k.tokens[i];
        if (t.is == line_kind::token::literal) {
            if (!t.text.at(line, at)) return false;
            at += t.text.text.size();
            continue;
        }
        std::size_t length;
        if (t.is == line_kind::token::address) {
            length = address_from(line, at, parts[n]);
        } else {
            length = number_from(line, at);
            parts[n] = text_only(line.substr(at, length));
        }
        if (!length) return false;
        n++;
        at += length;
    }
    if (!k.any) return at == line.size();
    // The parts after the "*@", from the end of the line.
    std::size_t end = line.size(), last = n;
    for (std::size_t i = k.tail; i < k.count; i++)
        last += k.tokens[i].is != line_kind::token::literal;
    for (std::size_t i = k.count; i-- > k.tail;) {
        const line_kind::token &t = k.tokens[i];
        if (t.is == line_kind::token::literal) {
            std::size_t n = t.text.text.size();
            if (end < at + n || !t.text.at(line, end - n)) return false;
            end -= n;
            continue;
        }
        std::size_t length;
        if (t.is == line_kind::token::address) {
            length = address_to(line, end, parts[last]);
        } else {
            length = number_to(line, end);
            parts[last] = text_only(line.substr(end - length, length));
        }
        if (!length || end < at + length) return false;
        last--;
        end -= length;
    }
    parts[n] = text_only(line.substr(at, end - at));
    return true;
}
// The plugin's formats. No literal start is the start of another, so that
// a line is tried against one form at most.
const std::vector<line_kind> &line_kinds() {
    static const std::vector<line_kind> kinds = [] {
        std::vector<line_kind> k;
        k.push_back(kind("conf_init", "conf_init(conf A@) called (setting opaque to A@)",
                         {"conf", "marker"}));
        k.push_back(kind("conf_init0", "conf_init0(conf A@) for ici A@ with ici->conf A@",
                         {"conf", "record+", "private+"}, lifetime::record_created));
        k.push_back(kind("on_conf_set", "on_conf_set(conf A@, *@): A@", {"conf", "", "record"}));
        k.push_back(kind("on_conf_dup",
                         "on_conf_dup(new_conf A@, old_conf A@, filter_cnt N@, ici A@)",
                         {"conf+", "conf", "", "record"}));
        k.push_back(kind("on_new", "on_new(tl A@, conf A@, ici->conf A@): A@: #N@",
                         {"client+", "conf", "private", "record", ""}));
        k.push_back(kind("on_send", "on_send: A@", {"record"}));
        k.push_back(kind("on_acknowledgement", "on_acknowledgement: A@: err N@, partition N@",
                         {"record", "", ""}));
        k.push_back(kind("on_consume", "on_consume: A@: partition N@ @ N@", {"record", "", ""}));
        k.push_back(kind("on_commit", "on_commit: A@: err N@", {"record", ""}));
        k.push_back(kind("on_destroy", "on_destroy: A@", {"record"}));
        k.push_back(kind("on_conf_destroy", "conf_destroy called (opaque A@ vs A@) ici A@",
                         {"record", "marker", "record"}, lifetime::record_destroyed));
        return k;
    }();
    return kinds;
}

// The kinds a line may be of, by the first bytes every start has: a line
// is held against those whose first bytes it shares, most often one.
class kind_index {
public:
    kind_index() {
        const std::vector<line_kind> &kinds = line_kinds();
        shortest_ = 8;
        for (const line_kind &k : kinds) shortest_ = std::min(shortest_, k.start.text.size());
        for (std::size_t i = 0; i < kinds.size(); i++)
            buckets_[bucket(kinds[i].start.text)].push_back(&kinds[i]);
    }
    const line_kind *of(std::string_view line) const {
        if (line.size() < shortest_) return nullptr;
        for (const line_kind *k : buckets_[bucket(line)])
            if (k->start.at(line, 0)) return k;
        return nullptr;
    }

private:
    std::size_t bucket(std::string_view text) const {
        std::uint64_t first = 0;
        std::memcpy(&first, text.data(), shortest_);
        return static_cast<std::size_t>((first * 0x9e3779b97f4a7c15ULL) >> 58);
    }
    std::size_t shortest_;
    std::array<std::vector<const line_kind *>, 64> buckets_;
};

const kind_index kinds_by_start;

// Text of the program's own: each "0x" with hex digits that names an
// address seen before is named; the others are kept (or, for tests that
// want nothing of the run's own, named as addresses).
void other_text(std::string_view text, roles &r, sink &out) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t zero = text.find('0', i);
        if (zero == std::string_view::npos) zero = text.size();
        out.put(text.substr(i, zero - i));
        i = zero;
        if (i == text.size()) break;
        if (i + 2 >= text.size() || text[i + 1] != 'x' || !lower_hex(text[i + 2])) {
            out.put(text[i++]);
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && lower_hex(text[end])) end++;
        address_text address = address_of(text.substr(i, end - i));
        if (const role_name *name = r.known(address))
            r.append(*name, out);
        else if (r.names_every_address())
            r.append(*r.name(address, roles::address, false), out);
        else
            out.put(address.text);
        i = end;
    }
}

// Colour codes anywhere else in a line (ESC '[' digits and ';' 'm'),
// dropped; or shown, as is every ESC, whether or not it starts a code.
void other_codes(std::string_view text, colours c, sink &out) {
    if (c == colours::kept) {
        out.put(text);
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t found = text.find(esc[0], i);
        if (found == std::string_view::npos) found = text.size();
        out.put(text.substr(i, found - i));
        i = found;
        if (i == text.size()) break;
        if (c == colours::as_text) {
            out.put("\\033");
            i++;
            continue;
        }
        std::size_t end = i + 1;
        if (end < text.size() && text[end] == '[') {
            end++;
            while (end < text.size() && (digit(text[end]) || text[end] == ';')) end++;
            if (end < text.size() && text[end] == 'm') {
                i = end + 1;  // the whole code dropped
                continue;
            }
        }
        out.put(text[i++]);
    }
}

// The seconds of a trace's prefix, the first in `text`: "/", padding,
// seconds with three decimals, "s] "; its place and length, or length 0.
// A try at each "/" reads no further than the next one, so that all of
// them cost time linear in the text.
std::pair<std::size_t, std::size_t> seconds(std::string_view text) {
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
         slash = text.find('/', slash + 1)) {
        std::size_t i = slash + 1;
        while (i < text.size() && text[i] == ' ') i++;
        if (i < text.size() && text[i] == '-') i++;
        std::size_t digits = i;
        while (i < text.size() && digit(text[i])) i++;
        if (i == digits || text.substr(i, 1) != ".") continue;
        i++;
        if (text.size() < i + 6 || !digit(text[i]) || !digit(text[i + 1]) || !digit(text[i + 2]) ||
            text.substr(i + 3, 3) != "s] ")
            continue;
        return {slash, i + 6 - slash};
    }
    return {0, 0};
}

}  // namespace

normaliser::normaliser(colours c, roles &r, bool elapsed)
    : colours_(c), roles_(r), elapsed_(elapsed) {}

void normaliser::feed(std::string_view piece, std::string &to) {
    text_buffer b;
    feed(piece, b);
    to += b.view();
}

void normaliser::finish(std::string &to) {
    text_buffer b;
    finish(b);
    to += b.view();
}

void normaliser::feed(std::string_view piece, text_buffer &to) {
    sink out(to);
    std::size_t at = 0;
    if (!partial_.empty()) {
        std::size_t nl = piece.find('\n');
        if (nl == std::string_view::npos) {
            partial_ += piece;
            return;
        }
        partial_ += piece.substr(0, nl);
        line(partial_, out);
        out.put('\n');
        partial_.clear();
        at = nl + 1;
    }
    for (std::size_t nl; (nl = piece.find('\n', at)) != std::string_view::npos; at = nl + 1) {
        line(piece.substr(at, nl - at), out);
        out.put('\n');
    }
    partial_.assign(piece.substr(at));
}

void normaliser::finish(text_buffer &to) {
    sink out(to);
    if (!partial_.empty()) line(partial_, out);
    partial_.clear();
}

// A message of the plugin's with its addresses named; any other text with
// the addresses named that were seen before.
void normaliser::named(std::string_view message, sink &out) {
    found_parts &parts = parts_;
    const line_kind *kind = kinds_by_start.of(message);
    if (!kind || !matches(*kind, message, parts)) {
        other_text(message, roles_, out);
        return;
    }
    // Written from the form: its literals' copies, then each part named or
    // as the line has it.
    out.put_padded(kind->start_padded, kind->start.text.size());
    for (std::size_t i = 0, g = 0; i < kind->count; i++) {
        const line_kind::token &t = kind->tokens[i];
        if (t.is == line_kind::token::literal) {
            out.put_padded(t.padded, t.text.text.size());
            continue;
        }
        const line_kind::part &part = kind->parts[g];
        const role_name *name = nullptr;
        if (part.role != line_kind::kept) name = roles_.name(parts[g], part.role, part.created);
        if (name)
            roles_.append(*name, out);
        else
            out.put(parts[g].text);
        g++;
    }
    if (kind->effect == lifetime::record_created) roles_.tie(parts[1], parts[0], parts[2]);
    if (kind->effect == lifetime::record_destroyed) roles_.release_record(parts[0]);
}

void normaliser::line(std::string_view text, sink &out) {
    std::size_t at = 0;
    // A trace's colour reset begins the line after it.
    while (has(text, at, reset)) {
        show(reset, colours_, out);
        at += reset.size();
    }
    // A trace: its prefix, the test's name kept and its seconds replaced.
    // It starts the line, or follows text the program wrote without ending
    // its line, which is the program's own.
    std::string_view rest = text.substr(at);
    // A line with no ESC in it has neither a trace nor a code: named as it
    // is, after one scan.
    const void *first_esc = std::memchr(rest.data(), esc[0], rest.size());
    if (!first_esc) {
        named(rest, out);
        return;
    }
    std::size_t trace =
        static_cast<std::size_t>(static_cast<const char *>(first_esc) - rest.data());
    if (!has(rest, trace, trace_start)) trace = rest.find(trace_start, trace + 1);
    if (trace != std::string_view::npos) {
        auto [found, length] = seconds(rest.substr(trace));
        if (length) {
            if (trace) coded(rest.substr(0, trace), false, out);
            rest.remove_prefix(trace);
            show(cyan, colours_, out);
            out.put(rest.substr(cyan.size(), found - cyan.size()));
            if (elapsed_)
                out.put("/<elapsed>s] ");
            else
                out.put(rest.substr(found, length));
            at += trace + found + length;
        }
    }
    coded(text.substr(at), true, out);
}

// `text` named (as a message of the plugin's, or the program's own text),
// with its colour codes shown or dropped. Codes are looked for in the text
// as named: where there are none, it is named straight into the output.
void normaliser::coded(std::string_view text, bool message, sink &out) {
    if (colours_ == colours::kept || text.find(esc[0]) == std::string_view::npos) {
        if (message)
            named(text, out);
        else
            other_text(text, roles_, out);
        return;
    }
    named_.clear();
    {
        sink to(named_);
        if (message)
            named(text, to);
        else
            other_text(text, roles_, to);
    }
    other_codes(named_.view(), colours_, out);
}

std::vector<plugin_format> plugin_formats() {
    std::vector<plugin_format> formats;
    for (const line_kind &kind : line_kinds()) {
        plugin_format f{kind.hook, kind.form, {}};
        for (const line_kind::part &part : kind.parts)
            f.roles.push_back(part.role == line_kind::kept ? "" : plugin_roles[part.role]);
        formats.push_back(f);
    }
    return formats;
}

std::optional<plugin_line> read_plugin_line(std::string_view text) {
    std::size_t at = 0;
    while (has(text, at, reset)) at += reset.size();
    plugin_line l;
    std::string_view message = text.substr(at);
    if (has(message, 0, trace_start)) {
        auto [found, length] = seconds(message);
        if (!length) return std::nullopt;
        message.remove_prefix(found + length);
        l.trace = true;
    }
    found_parts parts;
    const line_kind *kind = kinds_by_start.of(message);
    if (!kind || !matches(*kind, message, parts)) return std::nullopt;
    l.hook = kind->hook;
    for (std::size_t g = 0; g < kind->parts.size(); g++) l.parts.push_back(parts[g].text);
    return l;
}

std::optional<std::pair<std::string_view, std::string_view>> quoted_setting(std::string_view text) {
    constexpr std::string_view between = "\", \"";
    std::size_t split = text.find(between);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
        split == std::string_view::npos || split + between.size() > text.size() - 1)
        return std::nullopt;
    return std::make_pair(
        text.substr(1, split - 1),
        text.substr(split + between.size(), text.size() - 1 - split - between.size()));
}

std::string normalise(const std::string &text, colours c, roles &r) {
    text_buffer out;
    normaliser n(c, r);
    n.feed(text, out);
    n.finish(out);
    return std::string(out.view());
}

std::string name_addresses(const std::string &text, roles &r) {
    text_buffer out;
    normaliser n(colours::kept, r, false);
    n.feed(text, out);
    n.finish(out);
    return std::string(out.view());
}

}  // namespace qsp_transcript
