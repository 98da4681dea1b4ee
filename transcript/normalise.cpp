#include "normalise.hpp"

#include "trelm_hook_kinds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A code as each way of showing colours shows it, by the way's number.
struct shown_code {
    std::string_view as[3];
};
constexpr shown_code shown_cyan{{"\\033[36m", "", cyan}}, shown_reset{{"\\033[0m", "", reset}};
void show(const shown_code &code, colours c, sink &out) {
    out.put(code.as[static_cast<std::size_t>(c)]);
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

// Every line a form is held against is followed by a newline and then
// by this many more bytes that can be read, so that its pieces are read
// sixteen bytes at a time with no count of what is left: a newline is in
// no literal and is no digit, and ends every piece it comes to.
constexpr std::size_t readable_after = 32;
// A match in place, its line's end not known, begins no step more than
// this far from the line's start; past that it reads at most the second
// many bytes.
constexpr std::size_t in_place_reach = 4096, in_place_after = 512;

// A literal of a form as a line is held against it, sixteen bytes at a
// time: its first sixteen, with which of them it has, and all of it with
// room after it.
struct literal_text {
    std::uint8_t length = 0;
    std::uint16_t has = 0;         // a bit for each of its first sixteen bytes
    alignas(16) char first[16]{};  // the rest 0
    std::string padded;            // a longer one's bytes, and sixteen 0s
    literal_text() = default;
    explicit literal_text(std::string_view t) : padded(t) {
        if (t.size() > 255) throw std::logic_error("a literal too long for its form");
        if (t.find('\n') != std::string_view::npos)
            throw std::logic_error("a literal with a newline");
        length = static_cast<std::uint8_t>(t.size());
        t.copy(first, std::min<std::size_t>(t.size(), 16));
        has = static_cast<std::uint16_t>(t.size() >= 16 ? 0xffff : (1U << t.size()) - 1);
        padded.append(16, '\0');
    }
    // Whether the line's text at `p` starts with it.
    QSP_TRANSCRIPT_HOT bool at(const char *p) const {
        return same(p, first, has) && (length <= 16 || rest_at(p));
    }

private:
    // Whether the sixteen bytes at `a` and `b` are the same where `which`
    // has a bit.
    QSP_TRANSCRIPT_HOT static bool same(const char *a, const char *b, unsigned which) {
#if defined(__SSE2__)
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
        return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & which) == which;
#else
        for (std::size_t i = 0; i < 16; i++)
            if (which >> i & 1 && a[i] != b[i]) return false;
        return true;
#endif
    }
    // Its bytes from the sixteenth on: read only once those before them
    // matched, so that what is read is the line's or what follows it.
    bool rest_at(const char *p) const {
        for (std::size_t i = 16; i < length; i += 16)
            if (!same(p + i, padded.data() + i,
                      length - i >= 16 ? 0xffff : (1U << (length - i)) - 1))
                return false;
        return true;
    }
};

// The run of lower-case hex digits at `p`, sixteen at most: its length,
// and its digits' values packed as an address's key has them (the first
// eight in the low half of each byte, the next eight in the high half).
#if defined(__SSE2__)
// All sixteen at once: a digit is a byte in '0'..'9' or 'a'..'f', each
// range moved to the bottom of the signed bytes so that one comparison
// tells it; its value is its low four bits, and 9 more for a letter.
QSP_TRANSCRIPT_HOT __m128i hex_letters(__m128i x) {
    return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x80 - 'a')), _mm_set1_epi8(-128 + 6));
}
QSP_TRANSCRIPT_HOT __m128i hex_digits(__m128i x) {
    const __m128i decimal =
        _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x80 - '0')), _mm_set1_epi8(-128 + 10));
    return _mm_or_si128(decimal, hex_letters(x));
}
// Of the sixteen bytes at `p`, a bit for each that is a digit.
QSP_TRANSCRIPT_HOT unsigned hex_mask(const char *p) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(hex_digits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))));
}
QSP_TRANSCRIPT_HOT std::size_t hex_run(const char *p, std::uint64_t &packed) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i letter = hex_letters(x);
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(hex_digits(x)));
    const auto n = static_cast<std::size_t>(__builtin_ctz(~digits));  // bit 16 is set
    // Bytes from the n-th on cleared: sixteen set bytes then sixteen clear
    // ones, read from n bytes before the clear ones.
    alignas(16) static constexpr unsigned char window[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                             0xff, 0xff, 0xff, 0xff};
    const __m128i values =
        _mm_and_si128(_mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0f)),
                                   _mm_and_si128(letter, _mm_set1_epi8(9))),
                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + 16 - n)));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
    const auto high =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
    packed = low | high << 4;
    return n;
}
#else
QSP_TRANSCRIPT_HOT unsigned hex_mask(const char *p) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < 16; i++)
        mask |= unsigned{hex_values[static_cast<unsigned char>(p[i])] < 16} << i;
    return mask;
}
QSP_TRANSCRIPT_HOT std::size_t hex_run(const char *p, std::uint64_t &packed) {
    packed = 0;
    std::size_t n = 0;
    for (; n < 16; n++) {
        const std::uint64_t v = hex_values[static_cast<unsigned char>(p[n])];
        if (v == 16) break;
        packed |= n < 8 ? v << (8 * n) : v << (8 * (n - 8) + 4);
    }
    return n;
}
#endif

// Of the sixteen bytes at `p`, a bit for each that is `c`.
QSP_TRANSCRIPT_HOT unsigned byte_mask(const char *p, char c) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < 16; i++) mask |= unsigned{p[i] == c} << i;
    return mask;
#endif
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

constexpr std::size_t most_parts = normaliser::most_parts;

// A form compiled, once, into the steps a line is held against: its
// literals as bytes to compare sixteen at a time, and where its addresses,
// numbers and free text are read.
struct line_kind {
    // A part, and the literal text that follows it (maybe none).
    struct step {
        enum : std::uint8_t { address, number, any } is;
        literal_text after;
    };
    std::string_view hook;  // what prints the line
    std::string_view form;
    literal_text start;  // the literal text the line starts with
    // The steps after the start, in the form's order: those before `head`
    // are read from the line's start; when there is a "*@" it is step
    // `head`, and those after it are read from the line's end. A step is
    // its part's: part i is step i's.
    std::array<step, most_parts> steps{};
    std::uint8_t count = 0, head = 0;
    bool any = false;  // there is a "*@"
    struct part {
        std::uint32_t role;  // in roles' table, or kept for text kept as it is
        bool created;        // the line is where the object comes into being
    };
    static constexpr std::uint32_t kept = ~0U;
    std::array<part, most_parts> parts{};
    // The parts that are named, in order.
    std::array<std::uint8_t, most_parts> named{};
    std::uint8_t named_count = 0;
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
    // Each literal: the start, then each one after a part.
    auto literal_before = [&k](std::string_view text) {
        (k.count ? k.steps[k.count - 1].after : k.start) = literal_text(text);
    };
    std::size_t literal = 0;
    for (std::size_t i = 0; i + 1 < form.size(); i++) {
        if (form[i + 1] != '@' || (form[i] != 'A' && form[i] != 'N' && form[i] != '*')) continue;
        if (k.count == most_parts) throw std::logic_error("a form with too many parts");
        literal_before(form.substr(literal, i - literal));
        if (form[i] == '*') {
            if (k.any) throw std::logic_error("a form with two free texts");
            k.any = true;
            k.head = k.count;
        }
        k.steps[k.count++].is = form[i] == '*'   ? line_kind::step::any
                                : form[i] == 'A' ? line_kind::step::address
                                                 : line_kind::step::number;
        literal = i + 2;
        i++;
    }
    literal_before(form.substr(literal));
    if (!k.start.length) throw std::logic_error("a form that starts with no literal");
    // A part's digits end where the literal after it begins.
    for (std::size_t i = 0; i < k.count; i++) {
        const line_kind::step &s = k.steps[i];
        const char next = s.after.length ? s.after.first[0] : '\n';
        if ((s.is == line_kind::step::address && lower_hex(next)) ||
            (s.is == line_kind::step::number && digit(next)))
            throw std::logic_error("a form whose part runs on into its literal");
    }
    if (!k.any) k.head = k.count;
    if (k.count != roles.size()) throw std::logic_error("a form whose parts have no roles");
    for (std::size_t g = 0; g < roles.size(); g++) {
        const std::string &role = roles[g];
        bool created = !role.empty() && role.back() == '+';
        k.parts[g] = {role_named(created ? role.substr(0, role.size() - 1) : role), created};
        if (k.parts[g].role != line_kind::kept)
            k.named[k.named_count++] = static_cast<std::uint8_t>(g);
    }
    k.effect = effect;
    return k;
}

// The address at `p`, going forwards, its key read on the way
// (address_of()'s): its length, or 0. Its digits are read no further than
// `guard`.
QSP_TRANSCRIPT_HOT std::size_t address_from(const char *p, const char *guard, address_text &found) {
    if (p[0] != '0' || p[1] != 'x') {
        if (half_at(p) == half_at("(nil)") && p[4] == ')') {
            found = text_only(std::string_view(p, 5));
            return 5;
        }
        return 0;
    }
    std::uint64_t packed;
    std::size_t digits = hex_run(p + 2, packed);
    if (!digits) return 0;
    const bool has_key = digits <= most_key_digits && (p[2] != '0' || digits == 1);
    if (digits == 16)  // past any key: to the end of its digits
        while (p + 2 + digits < guard && lower_hex(p[2 + digits])) digits++;
    found = {std::string_view(p, digits + 2), has_key ? packed | std::uint64_t{digits} << 52 : 0,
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
    // The digits before `end`, sixteen at a time while the line has them.
    for (unsigned not_digits; begin >= 16; begin -= 16)
        if ((not_digits = ~hex_mask(line.data() + begin - 16) & 0xffff)) {
            begin -= static_cast<std::size_t>(__builtin_clz(not_digits) - 16);
            break;
        }
    if (begin < 16)
        while (begin > 0 && lower_hex(line[begin - 1])) begin--;
    if (begin == end || begin < 2 || !has(line, begin - 2, "0x")) return 0;
    // Read again forwards, for its key: it ends where the literal after it
    // begins, with a byte that is no digit.
    return address_from(line.data() + begin - 2, line.data() + end, found);
}

// The number at `p`, going forwards: its length, or 0. Its digits are
// read no further than `guard`.
QSP_TRANSCRIPT_HOT std::size_t number_from(const char *p, const char *guard, address_text &found) {
    const char *end = *p == '-' ? p + 1 : p;
    const char *const digits = end;
    while (end < guard && digit(*end)) end++;
    if (end == digits) return 0;
    found = text_only(std::string_view(p, static_cast<std::size_t>(end - p)));
    return static_cast<std::size_t>(end - p);
}

// The number that ends at `end` of `line`, going backwards: its length, or
// 0.
std::size_t number_to(std::string_view line, std::size_t end, address_text &found) {
    std::size_t begin = end;
    while (begin > 0 && digit(line[begin - 1])) begin--;
    if (begin == end) return 0;
    if (begin > 0 && line[begin - 1] == '-') begin--;
    found = text_only(line.substr(begin, end - begin));
    return end - begin;
}

// A line's parts, in order (an address's with its value), as a match
// finds them: not cleared first, each written before it is read.
using found_parts = std::array<address_text, most_parts>;

// Whether `line`, which starts with the literal start of kind `k`, is of
// that kind, with its parts in `parts`.
// Where a line is read: its text, and its end when it is known (or
// nothing, when the line's newline is where a match ends). No step is
// begun past `guard`, nor is a run of digits read past it; the bytes
// after it can be read as far as any step reads.
struct reading {
    const char *text, *end, *guard;
};

// A line already read to its end.
reading read_whole(std::string_view line) {
    return {line.data(), line.data() + line.size(), line.data() + line.size()};
}

// Whether the line read by `r`, which starts with the literal start of
// kind `k`, is of that kind, with its parts in `parts` and where it ends
// in `end_found`.
QSP_TRANSCRIPT_HOT bool matches(const line_kind &k, const reading &r, found_parts &parts,
                                const char *&end_found) {
    const char *const text = r.text;
    const char *p = text + k.start.length;
    address_text *part = parts.data();
    for (const line_kind::step *s = k.steps.data(), *head = s + k.head; s != head; s++, part++) {
        if (p > r.guard) return false;
        const std::size_t length = s->is == line_kind::step::address
                                       ? address_from(p, r.guard, *part)
                                       : number_from(p, r.guard, *part);
        if (!length || !s->after.at(p + length)) return false;
        p += length + s->after.length;
    }
    if (!k.any) {
        end_found = p;
        return r.end ? p == r.end : *p == '\n' && p <= r.guard;
    }
    if (!r.end) return false;  // the free text needs the line's end
    end_found = r.end;
    const std::string_view line(text, static_cast<std::size_t>(r.end - text));
    const std::size_t size = line.size();
    const auto at = static_cast<std::size_t>(p - text);
    // The parts after the "*@", from the end of the line; then the literal
    // after the "*@", and the free text is what is left.
    std::size_t end = size;
    for (std::size_t i = k.count; --i > k.head;) {
        const line_kind::step &s = k.steps[i];
        std::size_t length = s.after.length;
        if (end < at + length || !s.after.at(text + end - length)) return false;
        end -= length;
        length = s.is == line_kind::step::address ? address_to(line, end, parts[i])
                                                  : number_to(line, end, parts[i]);
        if (!length || end < at + length) return false;
        end -= length;
    }
    const literal_text &after = k.steps[k.head].after;
    if (end < at + after.length || !after.at(text + end - after.length)) return false;
    end -= after.length;
    parts[k.head] = text_only(line.substr(at, end - at));
    return true;
}
// The names of the plugin's hooks, from the table of hook kinds: a kind
// renamed there is a row to mend here.
namespace hook {
#define QSP_HOOK_NAME(kind, target, name) constexpr std::string_view name = #name;
TRELM_HOOK_KINDS(QSP_HOOK_NAME)
#undef QSP_HOOK_NAME
}  // namespace hook

// The plugin's formats. No literal start is the start of another, so that
// a line is tried against one form at most.
const std::vector<line_kind> &line_kinds() {
    static const std::vector<line_kind> kinds = [] {
        std::vector<line_kind> k;
        k.push_back(kind("conf_init", "conf_init(conf A@) called (setting opaque to A@)",
                         {"conf", "marker"}));
        k.push_back(kind("conf_init0", "conf_init0(conf A@) for ici A@ with ici->conf A@",
                         {"conf", "record+", "private+"}, lifetime::record_created));
        k.push_back(
            kind(hook::on_conf_set, "on_conf_set(conf A@, *@): A@", {"conf", "", "record"}));
        k.push_back(kind(hook::on_conf_dup,
                         "on_conf_dup(new_conf A@, old_conf A@, filter_cnt N@, ici A@)",
                         {"conf+", "conf", "", "record"}));
        k.push_back(kind(hook::on_new, "on_new(tl A@, conf A@, ici->conf A@): A@: #N@",
                         {"client+", "conf", "private", "record", ""}));
        k.push_back(kind(hook::on_send, "on_send: A@", {"record"}));
        k.push_back(kind(hook::on_acknowledgement, "on_acknowledgement: A@: err N@, partition N@",
                         {"record", "", ""}));
        k.push_back(
            kind(hook::on_consume, "on_consume: A@: partition N@ @ N@", {"record", "", ""}));
        k.push_back(kind(hook::on_commit, "on_commit: A@: err N@", {"record", ""}));
        k.push_back(kind(hook::on_destroy, "on_destroy: A@", {"record"}));
        k.push_back(kind(hook::on_conf_destroy, "conf_destroy called (opaque A@ vs A@) ici A@",
                         {"record", "marker", "record"}, lifetime::record_destroyed));
        return k;
    }();
    return kinds;
}

// The kinds a line may be of, by the first bytes every start has: a line
// is held against those whose first bytes it shares, most often one, each
// kind in a bucket chained to the next.
class kind_index {
public:
    kind_index() : kinds_(line_kinds()) {
        if (kinds_.size() >= none) throw std::logic_error("too many forms for their index");
        shortest_ = 8;
        for (const line_kind &k : kinds_)
            shortest_ = std::min<std::size_t>(shortest_, k.start.length);
        mask_ = shortest_ == 8 ? ~0ULL : (1ULL << (8 * shortest_)) - 1;
        first_.fill(none);
        next_.assign(kinds_.size(), none);
        for (std::size_t i = kinds_.size(); i-- > 0;) {
            std::uint8_t &head = first_[bucket(kinds_[i].start.first)];
            next_[i] = head;
            head = static_cast<std::uint8_t>(i);
        }
    }
    QSP_TRANSCRIPT_HOT const line_kind *of(const reading &r) const {
        if (r.end && static_cast<std::size_t>(r.end - r.text) < shortest_) return nullptr;
        for (std::uint8_t i = first_[bucket(r.text)]; i != none; i = next_[i])
            if (kinds_[i].start.at(r.text)) return &kinds_[i];
        return nullptr;
    }

private:
    static constexpr std::uint8_t none = 0xff;
    // The bucket of the text at `p`, by the first bytes every start has
    // (eight can be read, whether the text has them or not).
    QSP_TRANSCRIPT_HOT std::size_t bucket(const char *p) const {
        return static_cast<std::size_t>(((word_at(p) & mask_) * 0x9e3779b97f4a7c15ULL) >> 58);
    }
    const std::vector<line_kind> &kinds_;
    std::size_t shortest_;
    std::uint64_t mask_;  // of those first bytes
    std::array<std::uint8_t, 64> first_;
    std::vector<std::uint8_t> next_;
};

const kind_index kinds_by_start;

// The kind of `message` when it is one of the plugin's, its parts in
// `parts`; or nothing.
QSP_TRANSCRIPT_HOT const line_kind *matched(const reading &r, found_parts &parts,
                                            const char *&end) {
    const line_kind *kind = kinds_by_start.of(r);
    return kind && matches(*kind, r, parts, end) ? kind : nullptr;
}
QSP_TRANSCRIPT_HOT const line_kind *matched(std::string_view message, found_parts &parts) {
    const char *end;
    return matched(read_whole(message), parts, end);
}

// `message`, matched as of `kind` with `parts`, with its addresses named:
// the line as it is, but for the parts that are named, since what the
// form holds literally is what the line has.
QSP_TRANSCRIPT_HOT void write(const line_kind &kind, std::string_view message,
                              const found_parts &parts, roles &r, sink &out) {
    // Room for the line and a padded copy of each name, written through a
    // pointer of its own, which no write can change.
    const std::size_t room = message.size() + kind.named_count * sink::padded_room;
    char *start = out.room(room), *to = start;
    const char *from = message.data();
    for (std::size_t i = 0; i < kind.named_count; i++) {
        const std::size_t g = kind.named[i];
        const line_kind::part &part = kind.parts[g];
        const role_name *name = r.name(parts[g], part.role, part.created);
        if (!name) continue;
        const auto before = static_cast<std::size_t>(parts[g].text.data() - from);
        copy_bytes(to, from, before);
        to += before;
        from = parts[g].text.data() + parts[g].text.size();
        if (!name->length) {  // too long to be kept as it is shown: the sink's
            out.taken(static_cast<std::size_t>(to - start));
            r.append(*name, out);
            start = to = out.room(room);
            continue;
        }
        std::memcpy(to, name->shown, sink::padded_room);
        to += name->length;
    }
    const auto rest = static_cast<std::size_t>(message.data() + message.size() - from);
    copy_bytes(to, from, rest);
    out.taken(static_cast<std::size_t>(to + rest - start));
    if (kind.effect == lifetime::record_created) r.tie(parts[1], parts[0], parts[2]);
    if (kind.effect == lifetime::record_destroyed) r.release_record(parts[0]);
}

// Text of the program's own: each "0x" with hex digits that names an
// address seen before is named; the others are kept (or, for tests that
// want nothing of the run's own, named as addresses).
void other_text(std::string_view text, roles &r, sink &out) {
    const char *const end = text.data() + text.size();
    const char *from = text.data();  // what is not written yet
    // Each "0x" sixteen places at a time (the bytes after the text, the
    // rest of its line, can be read); a hex digit after it starts an
    // address, which is its whole run of digits.
    for (const char *chunk = text.data(); chunk < end; chunk += 16)
        for (unsigned pairs = byte_mask(chunk, '0') & byte_mask(chunk + 1, 'x'); pairs;
             pairs &= pairs - 1) {
            const char *const zero = chunk + __builtin_ctz(pairs);
            if (end - zero <= 2) break;  // no digit of the text's after it
            if (zero < from || !lower_hex(zero[2])) continue;
            const char *stop = zero + 2;
            while (stop < end && lower_hex(*stop)) stop++;
            out.put({from, static_cast<std::size_t>(zero - from)});
            address_text address = address_of({zero, static_cast<std::size_t>(stop - zero)});
            if (const role_name *name = r.known(address))
                r.append(*name, out);
            else if (r.names_every_address())
                r.append(*r.name(address, roles::address, false), out);
            else
                out.put(address.text);
            from = stop;
        }
    out.put({from, static_cast<std::size_t>(end - from)});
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
    const char *const begin = text.data(), *const end = begin + text.size();
    for (const char *chunk = begin; chunk < end; chunk += 16)
        for (unsigned slashes = byte_mask(chunk, '/'); slashes; slashes &= slashes - 1) {
            const char *const slash = chunk + __builtin_ctz(slashes);
            if (slash >= end) return {0, 0};
            // The newline after the text ends each run.
            const char *p = slash + 1;
            while (*p == ' ') p++;
            if (*p == '-') p++;
            const char *const digits = p;
            while (digit(*p)) p++;
            if (p == digits || p[0] != '.' || !digit(p[1]) || !digit(p[2]) || !digit(p[3]) ||
                p[4] != 's' || p[5] != ']' || p[6] != ' ')
                continue;
            return {static_cast<std::size_t>(slash - begin),
                    static_cast<std::size_t>(p + 7 - slash)};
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

// The text in `b`, with a newline after it and the bytes that can be read
// after that (0s), where a line is named from.
std::string_view padded(text_buffer &b) {
    char *after = b.room(1 + readable_after);
    std::memset(after, 0, 1 + readable_after);
    *after = '\n';
    return b.view();
}

// `text`, copied into `b` to be named from.
std::string_view padded_copy(std::string_view text, text_buffer &b) {
    b.clear();
    b.append(text);
    return padded(b);
}

void normaliser::feed(std::string_view piece, text_buffer &to) {
    sink out(to);
    const char *at = piece.data();
    const char *const end = at + piece.size();
    if (!partial_.empty()) {
        const auto *nl = static_cast<const char *>(std::memchr(at, '\n', piece.size()));
        if (!nl) {
            partial_.append(piece);
            return;
        }
        partial_.append({at, static_cast<std::size_t>(nl - at)});
        line(padded(partial_), out);
        out.put('\n');
        partial_.clear();
        at = nl + 1;
    }
    // A line is named where it is in the piece while the bytes after its
    // newline can be read; the last ones from a copy. While the piece holds
    // more than a match reads, a message of the plugin's is matched before
    // its newline is looked for: the match ends there.
    for (const char *nl;; at = nl + 1) {
        if (static_cast<std::size_t>(end - at) > in_place_reach + in_place_after && *at != esc[0] &&
            (nl = message_in_place(at, at + in_place_reach, out))) {
            out.put('\n');
            continue;
        }
        nl = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!nl) break;
        const std::string_view text(at, static_cast<std::size_t>(nl - at));
        line(static_cast<std::size_t>(end - nl) > readable_after ? text
                                                                 : padded_copy(text, partial_),
             out);
        out.put('\n');
    }
    partial_.clear();
    partial_.append({at, static_cast<std::size_t>(end - at)});
}

void normaliser::finish(text_buffer &to) {
    sink out(to);
    if (!partial_.empty()) line(padded(partial_), out);
    partial_.clear();
}

// A message of the plugin's with its addresses named; any other text with
// the addresses named that were seen before.
void normaliser::named(std::string_view message, sink &out) {
    if (const line_kind *kind = matched(message, parts_))
        write(*kind, message, parts_, roles_, out);
    else
        other_text(message, roles_, out);
}

// Whether `text` is one of the plugin's messages with no ESC, which is
// then written named: its only text that is not its form's is its free
// text, where an ESC would be a code (or a trace) to look for.
QSP_TRANSCRIPT_HOT bool normaliser::plugin_message(std::string_view text, sink &out) {
    const line_kind *kind = matched(text, parts_);
    if (!kind) return false;
    if (kind->any) {
        const std::string_view free = parts_[kind->head].text;
        if (std::memchr(free.data(), esc[0], free.size())) return false;
    }
    write(*kind, text, parts_, roles_, out);
    return true;
}

// A message of the plugin's at `at` in a piece, with no ESC (none of its
// forms with free text), matched where it lies and written: its newline,
// where the match ended; or nothing.
QSP_TRANSCRIPT_HOT const char *normaliser::message_in_place(const char *at, const char *guard,
                                                            sink &out) {
    const char *end;
    const line_kind *kind = matched(reading{at, nullptr, guard}, parts_, end);
    if (!kind) return nullptr;
    write(*kind, {at, static_cast<std::size_t>(end - at)}, parts_, roles_, out);
    return end;
}

// A line: most often a message of the plugin's with no ESC, named after
// one match.
QSP_TRANSCRIPT_HOT void normaliser::line(std::string_view text, sink &out) {
    const bool plain = !text.empty() && text[0] != esc[0];
    if (!plain || !plugin_message(text, out)) other_line(text, plain, out);
}

// Any other line; `tried` when it was held against the plugin's formats
// as it is.
void normaliser::other_line(std::string_view text, bool tried, sink &out) {
    // A trace's colour reset begins the line after it.
    while (text.size() >= reset.size() && half_at(text.data()) == half_at(reset.data())) {
        show(shown_reset, colours_, out);
        text.remove_prefix(reset.size());
        tried = false;
    }
    if (text.size() >= trace_start.size() && half_at(text.data()) == half_at(trace_start.data()) &&
        text.compare(0, trace_start.size(), trace_start) == 0) {
        // A trace of its own: its prefix, then its message.
        auto [found, length] = seconds(text);
        if (length) {
            prefix(text, found, length, out);
            message(text.substr(found + length), out);
            return;
        }
    } else if (!text.empty() && text[0] != esc[0]) {
        if (!tried && plugin_message(text, out)) return;
        if (!std::memchr(text.data(), esc[0], text.size())) {
            other_text(text, roles_, out);
            return;
        }
    }
    // A trace after text the program wrote without ending its line, which
    // is the program's own; or a line with codes of its own.
    std::size_t at = 0;
    std::string_view rest = text;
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
            prefix(rest.substr(trace), found, length, out);
            at += trace + found + length;
        }
    }
    coded(text.substr(at), true, out);
}

// A trace's prefix, `trace` from its start, its seconds `length` bytes at
// `found`: the colour shown, the test's name kept and the seconds replaced.
void normaliser::prefix(std::string_view trace, std::size_t found, std::size_t length, sink &out) {
    const std::string_view pieces[] = {
        shown_cyan.as[static_cast<std::size_t>(colours_)],
        trace.substr(cyan.size(), found - cyan.size()),
        elapsed_ ? std::string_view("/<elapsed>s] ") : trace.substr(found, length)};
    char *const start = out.room(pieces[0].size() + pieces[1].size() + pieces[2].size());
    char *to = start;
    for (std::string_view piece : pieces) {
        copy_bytes(to, piece.data(), piece.size());
        to += piece.size();
    }
    out.taken(static_cast<std::size_t>(to - start));
}

// A trace's message: the plugin's, or any other text with its codes.
void normaliser::message(std::string_view text, sink &out) {
    if (!plugin_message(text, out)) coded(text, true, out);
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
        for (std::size_t g = 0; g < kind.count; g++) {
            const line_kind::part &part = kind.parts[g];
            f.roles.push_back(part.role == line_kind::kept ? "" : plugin_roles[part.role]);
        }
        formats.push_back(f);
    }
    return formats;
}

std::optional<plugin_line> read_plugin_line(std::string_view line) {
    // Read from a copy, its parts given as views of the line.
    text_buffer copy;
    const std::string_view text = padded_copy(line, copy);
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
    const line_kind *kind = matched(message, parts);
    if (!kind) return std::nullopt;
    l.hook = kind->hook;
    for (std::size_t g = 0; g < kind->count; g++)
        l.parts.push_back(line.substr(static_cast<std::size_t>(parts[g].text.data() - text.data()),
                                      parts[g].text.size()));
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
