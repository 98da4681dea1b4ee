// Text appended to a string through a pointer into room made at its end,
// a few kilobytes at a time (the string itself grows as a vector grows):
// a piece costs its copy, not a call that checks the string's room each
// time. What was written is the string's once the sink is done with it
// (finish(), or its end).
#ifndef QSP_TRANSCRIPT_SINK_HPP
#define QSP_TRANSCRIPT_SINK_HPP

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace qsp_transcript {

class sink {
public:
    explicit sink(std::string &s) : s_(s) {
        std::size_t at = s_.size();
        s_.resize(at + chunk);
        p_ = &s_[at];
        end_ = s_.data() + s_.size();
    }
    ~sink() { finish(); }
    sink(const sink &) = delete;
    sink &operator=(const sink &) = delete;

    void put(std::string_view text) {
        if (text.size() > static_cast<std::size_t>(end_ - p_)) grow(text.size());
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }
    void put(char c) {
        if (p_ == end_) grow(1);
        *p_++ = c;
    }
    // Room for `n` bytes at the returned place, taken by `taken(m)` of them.
    char *room(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - p_)) grow(n);
        return p_;
    }
    void taken(std::size_t n) { p_ += n; }
    // The string holds what was written, and no more.
    void finish() {
        if (p_) s_.resize(static_cast<std::size_t>(p_ - s_.data()));
        p_ = end_ = nullptr;
    }

private:
    void grow(std::size_t n) {
        std::size_t at = static_cast<std::size_t>(p_ - s_.data());
        s_.resize(at + n + chunk);
        p_ = &s_[at];
        end_ = s_.data() + s_.size();
    }
    static constexpr std::size_t chunk = 16384;
    std::string &s_;
    char *p_ = nullptr, *end_ = nullptr;
};

}  // namespace qsp_transcript

#endif
