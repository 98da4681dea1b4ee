// A list whose first few elements live inside it: the interceptor chains
// and plugin lists of a configuration mostly hold one or two, and taking
// memory for each would cost a load more than the work it does. The
// elements are contiguous wherever they live, so that walking them costs
// what walking an array does.
#ifndef TRELM_INLINE_LIST_HPP
#define TRELM_INLINE_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace trelm {

template <typename T, std::size_t Inline>
class inline_list {
    static_assert(std::is_trivially_copyable<T>::value, "elements are plain records");

public:
    inline_list() = default;
    // May throw std::bad_alloc.
    inline_list(const inline_list &other) { *this = other; }
    inline_list(inline_list &&other) noexcept { *this = std::move(other); }

    // May throw std::bad_alloc, leaving the list as it was.
    inline_list &operator=(const inline_list &other) {
        if (this == &other) return *this;
        if (other.size_ > capacity_) {
            std::unique_ptr<T[]> heap(new T[other.size_]);
            heap_ = std::move(heap);
            data_ = heap_.get();
            capacity_ = other.size_;
        }
        std::copy(other.data_, other.data_ + other.size_, data_);
        size_ = other.size_;
        return *this;
    }
    // Leaves `other` empty.
    inline_list &operator=(inline_list &&other) noexcept {
        if (this == &other) return *this;
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            data_ = heap_.get();
            capacity_ = other.capacity_;
        } else {
            heap_.reset();
            data_ = inline_;
            capacity_ = Inline;
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        }
        size_ = other.size_;
        other.data_ = other.inline_;
        other.capacity_ = Inline;
        other.size_ = 0;
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](std::size_t idx) { return data_[idx]; }
    const T &operator[](std::size_t idx) const { return data_[idx]; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }

    // Room for `size` elements, so that pushing up to there cannot fail.
    // May throw std::bad_alloc, leaving the list as it was.
    void reserve(std::size_t size) {
        if (size <= capacity_) return;
        std::unique_ptr<T[]> heap(new T[size]);
        std::copy(data_, data_ + size_, heap.get());
        heap_ = std::move(heap);
        data_ = heap_.get();
        capacity_ = size;
    }

    // May throw std::bad_alloc, leaving the list as it was.
    void push_back(const T &value) {
        if (size_ == capacity_) reserve(2 * capacity_);
        data_[size_++] = value;
    }

    // Drops the elements from `size` on.
    void shrink(std::size_t size) {
        if (size < size_) size_ = size;
    }
    void clear() { size_ = 0; }

private:
    T inline_[Inline] = {};
    std::unique_ptr<T[]> heap_;
    T *data_ = inline_;
    std::size_t capacity_ = Inline;
    std::size_t size_ = 0;
};

}  // namespace trelm

#endif
