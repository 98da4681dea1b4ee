#include "patterns.hpp"

#if defined(QSP_HAVE_RE2)
#include <re2/filtered_re2.h>
#include <re2/re2.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qsp_transcript {

const char *const no_pattern_support =
    "this quillstone_transcript was built without pattern support (RE2 was not found when it "
    "was built)";

#if defined(QSP_HAVE_RE2)

namespace {
// Errors are told by the caller, with the file and line of the pattern;
// the memory a pattern's matching may take is bounded (past it, RE2 goes
// on more slowly, still in linear time).
RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(8 << 20);
    return o;
}
}  // namespace

bool patterns_supported() { return true; }

namespace {
char lower_of(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - 'A') < 26u
               ? static_cast<char>(c + 32)
               : c;
}
}  // namespace

struct pattern::compiled {
    RE2 re;
    explicit compiled(std::string_view text)
        : re(re2::StringPiece(text.data(), text.size()), options()) {}
};

pattern::pattern(std::string_view text) : re_(std::make_unique<compiled>(text)) {
    if (!re_->re.ok()) error_ = re_->re.error();
}

int pattern::groups() const { return re_->re.NumberOfCapturingGroups(); }

bool pattern::whole(std::string_view text) const {
    return re_->re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                         RE2::ANCHOR_BOTH, nullptr, 0);
}

bool pattern::find(std::string_view text, std::size_t from, std::string_view *found, int n) const {
    re2::StringPiece pieces[10];
    if (n > static_cast<int>(std::size(pieces))) n = static_cast<int>(std::size(pieces));
    if (!re_->re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                       RE2::UNANCHORED, pieces, n))
        return false;
    for (int i = 0; i < n; i++)
        found[i] = pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size())
                                    : std::string_view();
    return true;
}

// A literal (lower-case, as the filter gives it), found by its first two
// bytes sixteen places at a time, then compared whole in any case.
struct atom {
    std::string text;
    std::vector<int> alone;  // the patterns that may match a text holding it alone
};

struct pattern_filter::compiled {
    re2::FilteredRE2 filter{3};
    std::vector<atom> atoms;
#if defined(__SSE2__)
    // Two bytes of each literal, the rarest in text as most programs
    // print it, sixteen times, with the bit of lower case set; and where
    // in it they are.
    struct end_bytes {
        __m128i first, last;
        std::size_t at_first, at_last;
    };
    std::vector<end_bytes> ends;
#endif
    std::size_t longest = 0;                 // of the literals
    mutable std::string tail;                // the end of a text, with room after it
    std::vector<int> always;                 // the patterns no literal tells
    mutable std::vector<literal_at> places;  // of the literals in a text
    mutable std::vector<int> held;           // the literals a text holds
    mutable std::vector<int> some;           // the patterns that several literals tell
    bool compiled = false;
};

pattern_filter::pattern_filter() : filter_(std::make_unique<compiled>()) {}

bool pattern_filter::add(std::string_view text, std::string &error) {
    int id;
    const RE2::ErrorCode code =
        filter_->filter.Add(re2::StringPiece(text.data(), text.size()), options(), &id);
    if (code != RE2::NoError) error = "cannot be filtered";
    return code == RE2::NoError;
}

namespace {
// How often a byte comes in a line of text, roughly: blanks and the
// common letters most, then the others, digits, and punctuation least.
int commonness(char c) {
    static const char order[] = " etaoinsrhldcumfpgwybvkxjqz0123456789";
    const char *at = std::strchr(order, lower_of(c));
    return c && at ? static_cast<int>(sizeof(order) - static_cast<std::size_t>(at - order)) : 0;
}
}  // namespace

void pattern_filter::compile() {
    if (filter_->filter.NumRegexps() == 0) return;
    std::vector<std::string> atoms;
    filter_->filter.Compile(&atoms);
    for (std::size_t i = 0; i < atoms.size(); i++) {
        atom a{atoms[i], {}};
        filter_->filter.AllPotentials({static_cast<int>(i)}, &a.alone);
        std::sort(a.alone.begin(), a.alone.end());
#if defined(__SSE2__)
        std::size_t one = 0, two = a.text.size() - 1;
        for (std::size_t i = 0; i < a.text.size(); i++)
            if (commonness(a.text[i]) < commonness(a.text[one])) one = i;
        for (std::size_t i = 0; i < a.text.size(); i++)
            if (i != one && (two == one || commonness(a.text[i]) < commonness(a.text[two])))
                two = i;
        if (two == one) two = one ? 0 : 1;
        filter_->ends.push_back({_mm_set1_epi8(static_cast<char>(a.text[one] | 0x20)),
                                 _mm_set1_epi8(static_cast<char>(a.text[two] | 0x20)), one, two});
#endif
        filter_->longest = std::max(filter_->longest, a.text.size());
        filter_->atoms.push_back(std::move(a));
    }
    filter_->filter.AllPotentials({}, &filter_->always);
    std::sort(filter_->always.begin(), filter_->always.end());
    filter_->compiled = true;
}

namespace {

char lower(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - 'A') < 26u
               ? static_cast<char>(c + 32)
               : c;
}

// Whether `text` holds `a` at `at`, in any case.
bool holds_at(std::string_view text, std::size_t at, const std::string &a) {
    if (at + a.size() > text.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (lower(text[at + i]) != a[i]) return false;
    return true;
}

}  // namespace

void pattern_filter::literals(std::string_view text, std::vector<literal_at> &found) const {
    found.clear();
    const compiled &f = *filter_;
    if (!f.compiled || f.atoms.empty()) return;
    // Each place where two of a literal's bytes (its rarest) are, with the
    // bit of lower case set (a few bytes that are no letters come with
    // them, and are compared away), sixteen places at a time, for all the
    // literals at once; where one may be, each on its own. Read from the
    // text while it has the bytes, then from a copy with room after it.
    auto look = [&](const char *bytes, std::size_t offset) {
        auto take = [&](std::size_t k, std::size_t at) {
            if (holds_at(text, at, f.atoms[k].text))
                found.push_back({at, at + f.atoms[k].text.size(), static_cast<int>(k)});
        };
#if defined(__SSE2__)
        const __m128i fold = _mm_set1_epi8(0x20);
        auto places_of = [&](const compiled::end_bytes &e) {
            const __m128i one = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + e.at_first)), fold);
            const __m128i two = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + e.at_last)), fold);
            return _mm_and_si128(_mm_cmpeq_epi8(one, e.first), _mm_cmpeq_epi8(two, e.last));
        };
        __m128i any = _mm_setzero_si128();
        for (const compiled::end_bytes &e : f.ends) any = _mm_or_si128(any, places_of(e));
        if (!_mm_movemask_epi8(any)) return;
        for (std::size_t k = 0; k < f.atoms.size(); k++)
            for (auto places = static_cast<unsigned>(_mm_movemask_epi8(places_of(f.ends[k])));
                 places; places &= places - 1)
                take(k, offset + static_cast<std::size_t>(__builtin_ctz(places)));
#else
        for (std::size_t k = 0; k < f.atoms.size(); k++)
            for (std::size_t i = 0; i < 16 && offset + i < text.size(); i++) take(k, offset + i);
#endif
    };
    const std::size_t reach = 16 + f.longest;  // what one look reads
    std::size_t at = 0;
    for (; at + reach <= text.size(); at += 16) look(text.data() + at, at);
    if (at < text.size()) {
        // What is left (less than `reach`), and what the last look reads
        // past it: bytes that no letter's bit makes a literal's.
        f.tail.assign(2 * reach, '\xff');
        std::memcpy(&f.tail[0], text.data() + at, text.size() - at);
        for (std::size_t t = 0; at + t < text.size(); t += 16) look(f.tail.data() + t, at + t);
    }
    std::sort(found.begin(), found.end(),
              [](const literal_at &a, const literal_at &b) { return a.begin < b.begin; });
}

const std::vector<int> &pattern_filter::maybe_given(std::vector<int> &held) const {
    const compiled &f = *filter_;
    if (held.empty()) return f.always;
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (held.size() == 1) return f.atoms[static_cast<std::size_t>(held[0])].alone;
    f.filter.AllPotentials(held, &f.some);
    std::sort(f.some.begin(), f.some.end());
    return f.some;
}

const std::vector<int> &pattern_filter::maybe(std::string_view text) const {
    literals(text, filter_->places);
    filter_->held.clear();
    for (const literal_at &l : filter_->places) filter_->held.push_back(l.literal);
    return maybe_given(filter_->held);
}

#else

bool patterns_supported() { return false; }

struct pattern::compiled {};

pattern::pattern(std::string_view) : error_(no_pattern_support) {}
int pattern::groups() const { return 0; }
bool pattern::whole(std::string_view) const { return false; }
bool pattern::find(std::string_view, std::size_t, std::string_view *, int) const { return false; }

struct pattern_filter::compiled {};
pattern_filter::pattern_filter() = default;
bool pattern_filter::add(std::string_view, std::string &error) {
    error = no_pattern_support;
    return false;
}
void pattern_filter::compile() {}
void pattern_filter::literals(std::string_view, std::vector<literal_at> &found) const {
    found.clear();
}
const std::vector<int> &pattern_filter::maybe_given(std::vector<int> &) const {
    static const std::vector<int> none;
    return none;
}
const std::vector<int> &pattern_filter::maybe(std::string_view) const {
    static const std::vector<int> none;
    return none;
}

#endif

pattern::~pattern() = default;
pattern::pattern(pattern &&) noexcept = default;
pattern &pattern::operator=(pattern &&) noexcept = default;
pattern_filter::~pattern_filter() = default;
pattern_filter::pattern_filter(pattern_filter &&) noexcept = default;
pattern_filter &pattern_filter::operator=(pattern_filter &&) noexcept = default;

}  // namespace qsp_transcript
