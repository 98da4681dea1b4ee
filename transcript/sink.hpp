// Text held in memory and written at its end. A text_buffer grows without
// clearing its room first (a string clears what it grows by), and a big
// one grows in place, as the allocator moves its pages; a sink writes into
// a buffer's room through a pointer, so that a piece costs its copy, not
// a call that checks the room each time.
#ifndef QSP_TRANSCRIPT_SINK_HPP
#define QSP_TRANSCRIPT_SINK_HPP

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

// What a line's every piece goes through, made part of its caller.
#define QSP_TRANSCRIPT_HOT inline __attribute__((always_inline))

namespace qsp_transcript {

class text_buffer {
public:
    text_buffer() = default;
    ~text_buffer() { std::free(data_); }
    text_buffer(text_buffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    text_buffer &operator=(text_buffer &&other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    text_buffer(const text_buffer &) = delete;
    text_buffer &operator=(const text_buffer &) = delete;

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char back() const { return data_[size_ - 1]; }
    void clear() { size_ = 0; }
    void append(std::string_view text) {
        if (text.empty()) return;  // a buffer with no room yet has no place to copy to
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    text_buffer &operator+=(std::string_view text) {
        append(text);
        return *this;
    }
    text_buffer &operator+=(char c) {
        *room(1) = c;
        size_++;
        return *this;
    }
    // Room for `n` more bytes after the text, its first byte; what is
    // written there is the text's once taken().
    char *room(std::size_t n) {
        if (n > capacity_ - size_) grow(n);
        return data_ + size_;
    }
    void taken(std::size_t n) { size_ += n; }
    std::size_t capacity() const { return capacity_; }
    char *data() { return data_; }

private:
    void grow(std::size_t n) {
        std::size_t wanted = std::max(capacity_ * 2, std::max<std::size_t>(size_ + n, 4096));
        if (wanted < size_ + n) throw std::bad_alloc();
        void *p = std::realloc(data_, wanted);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char *>(p);
        capacity_ = wanted;
    }
    char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// `n` bytes (from sizeof(T) to twice that) from `from` to `to`: a T from
// each end, which may overlap.
template <class T>
QSP_TRANSCRIPT_HOT void copy_ends(char *to, const char *from, std::size_t n) {
    T a, b;
    std::memcpy(&a, from, sizeof(T));
    std::memcpy(&b, from + n - sizeof(T), sizeof(T));
    std::memcpy(to, &a, sizeof(T));
    std::memcpy(to + n - sizeof(T), &b, sizeof(T));
}

// `n` bytes from `from` to `to`: the short pieces a line is made of
// copied in place, instead of a call.
QSP_TRANSCRIPT_HOT void copy_bytes(char *to, const char *from, std::size_t n) {
    struct sixteen {
        char bytes[16];
    };
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n > 16) {
        copy_ends<sixteen>(to, from, n);
    } else if (n >= 8) {
        copy_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4) {
        copy_ends<std::uint32_t>(to, from, n);
    } else if (n) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

class sink {
public:
    explicit sink(text_buffer &b) : b_(b), p_(b.room(chunk)), end_(b.data() + b.capacity()) {}
    ~sink() { finish(); }
    sink(const sink &) = delete;
    sink &operator=(const sink &) = delete;

    QSP_TRANSCRIPT_HOT void put(std::string_view text) {
        if (text.size() > static_cast<std::size_t>(end_ - p_)) grow(text.size());
        copy_bytes(p_, text.data(), text.size());
        p_ += text.size();
    }
    // The room after a padded text: one that many bytes long at least, the
    // first `n` its text.
    static constexpr std::size_t padded_room = 32;
    QSP_TRANSCRIPT_HOT void put_padded(const char *padded, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < padded_room) grow(padded_room);
        std::memcpy(p_, padded, 16);
        std::memcpy(p_ + 16, padded + 16, 16);
        p_ += n;
    }
    QSP_TRANSCRIPT_HOT void put(char c) {
        if (p_ == end_) grow(1);
        *p_++ = c;
    }
    // Room for `n` bytes at the returned place, taken by `taken(m)` of them.
    char *room(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - p_)) grow(n);
        return p_;
    }
    void taken(std::size_t n) { p_ += n; }
    // The buffer holds what was written.
    void finish() {
        if (p_) b_.taken(static_cast<std::size_t>(p_ - (b_.data() + b_.size())));
        p_ = end_ = nullptr;
    }

private:
    void grow(std::size_t n) {
        finish();
        p_ = b_.room(n + chunk);
        end_ = b_.data() + b_.capacity();
    }
    static constexpr std::size_t chunk = 4096;
    text_buffer &b_;
    char *p_, *end_;
};

}  // namespace qsp_transcript

#endif
