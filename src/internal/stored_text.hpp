// A property's value as a configuration keeps it: texts of up to 31 bytes
// inside, longer ones on the heap. Most values are short, and copying a
// configuration copies every one of them.
#ifndef TRELM_STORED_TEXT_HPP
#define TRELM_STORED_TEXT_HPP

#include <cstddef>
#include <cstring>
#include <memory>

namespace trelm {

class stored_text {
public:
    stored_text() = default;
    stored_text(const stored_text &other) { *this = other; }
    stored_text(stored_text &&other) noexcept = default;
    stored_text &operator=(stored_text &&other) noexcept = default;
    // May throw std::bad_alloc, leaving the text as it was.
    stored_text &operator=(const stored_text &other) {
        if (this != &other) {
            if (other.held())
                assign(other.c_str(), other.size_);
            else
                reset();
        }
        return *this;
    }

    bool held() const { return held_; }
    const char *c_str() const { return heap_ ? heap_.get() : inline_; }

    // May throw std::bad_alloc, leaving the text as it was.
    void assign(const char *text, std::size_t len) {
        std::unique_ptr<char[]> heap;
        if (len >= sizeof(inline_)) {
            heap.reset(new char[len + 1]);
            std::memcpy(heap.get(), text, len);
            heap[len] = '\0';
        } else {
            std::memcpy(inline_, text, len);
            inline_[len] = '\0';
        }
        heap_ = std::move(heap);
        size_ = len;
        held_ = true;
    }
    void assign(const char *text) { assign(text, std::strlen(text)); }

    void reset() {
        heap_.reset();
        held_ = false;
    }

private:
    char inline_[32] = {};
    std::unique_ptr<char[]> heap_;
    std::size_t size_ = 0;
    bool held_ = false;
};

}  // namespace trelm

#endif
