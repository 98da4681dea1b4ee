#include "patterns.hpp"

#if defined(QSP_HAVE_RE2)
#include <re2/re2.h>
#include <re2/set.h>
#endif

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

struct pattern_set::compiled {
    RE2::Set set{options(), RE2::UNANCHORED};
};

pattern_set::pattern_set() : set_(std::make_unique<compiled>()) {}

bool pattern_set::add(std::string_view text, std::string &error) {
    return set_->set.Add(re2::StringPiece(text.data(), text.size()), &error) >= 0;
}

bool pattern_set::compile() { return set_->set.Compile(); }

bool pattern_set::maybe(std::string_view text) const {
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    return set_->set.Match(re2::StringPiece(text.data(), text.size()), nullptr, &info) ||
           info.kind != RE2::Set::kNoError;
}

#else

bool patterns_supported() { return false; }

struct pattern::compiled {};

pattern::pattern(std::string_view) : error_(no_pattern_support) {}
int pattern::groups() const { return 0; }
bool pattern::whole(std::string_view) const { return false; }
bool pattern::find(std::string_view, std::size_t, std::string_view *, int) const { return false; }

struct pattern_set::compiled {};
pattern_set::pattern_set() = default;
bool pattern_set::add(std::string_view, std::string &error) {
    error = no_pattern_support;
    return false;
}
bool pattern_set::compile() { return false; }
bool pattern_set::maybe(std::string_view) const { return true; }

#endif

pattern::~pattern() = default;
pattern::pattern(pattern &&) noexcept = default;
pattern &pattern::operator=(pattern &&) noexcept = default;
pattern_set::~pattern_set() = default;
pattern_set::pattern_set(pattern_set &&) noexcept = default;
pattern_set &pattern_set::operator=(pattern_set &&) noexcept = default;

}  // namespace qsp_transcript
