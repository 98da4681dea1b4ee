#include "patterns.hpp"

#if defined(QSP_HAVE_RE2)
#include <re2/filtered_re2.h>
#include <re2/re2.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QSP_WIDE_SCAN 1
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
// `c` in lower case, where it is an ASCII letter.
char lower(char c) {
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

// A literal (lower-case, as the filter gives it), found by its rarest two
// bytes in a row, then compared whole in any case.
struct atom {
    std::string text;
    std::vector<int> alone;  // the patterns that may match a text holding it alone
};

struct pattern_filter::compiled {
    re2::FilteredRE2 filter{3};
    std::vector<atom> atoms;
    // By the first of two bytes, with the bit of lower case set: the
    // literals whose rarest two bytes in a row (in text as most programs
    // print it) begin with it, each with where they are in it.
    struct rare_in {
        int atom;
        std::size_t at;
    };
    std::vector<rare_in> by_byte[256];
    // Each such pair of bytes once, each byte thirty-two times: what a
    // look at sixteen or thirty-two places compares them with.
    alignas(32) unsigned char rare_pairs[256][2][32];
    std::size_t rare_pair_cnt = 0;
    bool wide = false;                       // the processor looks at thirty-two places at once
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
    const char *at = std::strchr(order, lower(c));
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
        // A literal has three bytes or more.
        std::size_t rarest = 0;
        auto pair = [&](std::size_t at) {
            return commonness(a.text[at]) + commonness(a.text[at + 1]);
        };
        for (std::size_t at = 1; at + 1 < a.text.size(); at++)
            if (pair(at) < pair(rarest)) rarest = at;
        const auto first = static_cast<unsigned char>(a.text[rarest] | 0x20);
        const auto second = static_cast<unsigned char>(a.text[rarest + 1] | 0x20);
        bool known = false;
        for (const compiled::rare_in &r : filter_->by_byte[first])
            known |= (filter_->atoms[static_cast<std::size_t>(r.atom)].text[r.at + 1] | 0x20) ==
                     static_cast<char>(second);
        if (!known) {
            std::memset(filter_->rare_pairs[filter_->rare_pair_cnt][0], first, 32);
            std::memset(filter_->rare_pairs[filter_->rare_pair_cnt++][1], second, 32);
        }
        filter_->by_byte[first].push_back({static_cast<int>(i), rarest});
        filter_->atoms.push_back(std::move(a));
    }
    filter_->filter.AllPotentials({}, &filter_->always);
    std::sort(filter_->always.begin(), filter_->always.end());
#if defined(QSP_WIDE_SCAN)
    filter_->wide = __builtin_cpu_supports("avx2");
#endif
    filter_->compiled = true;
}

namespace {

#if defined(QSP_WIDE_SCAN)
// The places from `at` on, thirty-two at a time, where one of the `cnt`
// pairs of `pairs` is (with the bit of lower case set), each given to
// `candidate`; where it stopped, fewer than 33 bytes before the end.
template <typename Candidate>
__attribute__((target("avx2"))) std::size_t wide_scan(std::string_view text, std::size_t at,
                                                      const unsigned char (*pairs)[2][32],
                                                      std::size_t cnt, Candidate &candidate) {
    const __m256i fold = _mm256_set1_epi8(0x20);
    for (; at + 33 <= text.size(); at += 32) {
        const char *bytes = text.data() + at;
        const __m256i one =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)), fold);
        const __m256i two =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 1)), fold);
        __m256i any = _mm256_setzero_si256();
        for (std::size_t p = 0; p < cnt; p++)
            any = _mm256_or_si256(
                any,
                _mm256_and_si256(
                    _mm256_cmpeq_epi8(
                        one, _mm256_load_si256(reinterpret_cast<const __m256i *>(pairs[p][0]))),
                    _mm256_cmpeq_epi8(
                        two, _mm256_load_si256(reinterpret_cast<const __m256i *>(pairs[p][1])))));
        for (auto places = static_cast<unsigned>(_mm256_movemask_epi8(any)); places;
             places &= places - 1)
            candidate(at + static_cast<std::size_t>(__builtin_ctz(places)));
    }
    return at;
}
#endif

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
    // A literal may start where its rarest two bytes are, less where they
    // are in it: each place of such a pair, with the bit of lower case set
    // (a few bytes that are no letters come with them, and are compared
    // away), looked at against the literals whose pair begins so.
    auto candidate = [&](std::size_t at) {
        const auto byte = static_cast<unsigned char>(text[at] | 0x20);
        for (const compiled::rare_in &r : f.by_byte[byte]) {
            const std::string &literal = f.atoms[static_cast<std::size_t>(r.atom)].text;
            if (at >= r.at && holds_at(text, at - r.at, literal))
                found.push_back({at - r.at, at - r.at + literal.size(), r.atom});
        }
    };
    std::size_t at = 0;
#if defined(QSP_WIDE_SCAN)
    if (f.wide) at = wide_scan(text, at, f.rare_pairs, f.rare_pair_cnt, candidate);
#endif
#if defined(__SSE2__)
    // Sixteen places at a time, against every such pair at once.
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; at + 17 <= text.size(); at += 16) {
        const char *bytes = text.data() + at;
        const __m128i one =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)), fold);
        const __m128i two =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 1)), fold);
        __m128i any = _mm_setzero_si128();
        for (std::size_t p = 0; p < f.rare_pair_cnt; p++)
            any = _mm_or_si128(
                any,
                _mm_and_si128(_mm_cmpeq_epi8(one, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                      f.rare_pairs[p][0]))),
                              _mm_cmpeq_epi8(two, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                      f.rare_pairs[p][1])))));
        for (auto places = static_cast<unsigned>(_mm_movemask_epi8(any)); places;
             places &= places - 1)
            candidate(at + static_cast<std::size_t>(__builtin_ctz(places)));
    }
#endif
    for (; at < text.size(); at++)
        if (!f.by_byte[static_cast<unsigned char>(text[at] | 0x20)].empty()) candidate(at);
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
