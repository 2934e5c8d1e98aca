// A short list of plain values held in place: the first N elements live inside the list, and
// only a longer list takes one block from the heap. The merge's work lists (merged tags, slot
// names), the GUIDs of a bag's driver slots and item matching's expert names are short, and
// one merge and one matching run per item of a search.
#ifndef ZR_PROPERTY_INPLACELIST_H
#define ZR_PROPERTY_INPLACELIST_H

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {
namespace property {

template <class T, size_t N>
class InPlaceList {
    static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

public:
    InPlaceList() = default;
    InPlaceList(const InPlaceList&) = delete;
    InPlaceList& operator=(const InPlaceList&) = delete;
    // A moved-from list is empty.
    InPlaceList(InPlaceList&& other) noexcept { *this = std::move(other); }
    InPlaceList& operator=(InPlaceList&& other) noexcept {
        size_ = other.size_;
        std::memcpy(static_cast<void*>(inPlace_), other.inPlace_, sizeof inPlace_);
        heap_.swap(other.heap_);
        other.clear();
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    // Each throws std::bad_alloc, the list then unchanged.
    void reserve(size_t n) { Grow(n); }
    void push_back(const T& value) {
        const T copy = value;  // `value` may be an element that growing moves
        Grow(size_ + 1);
        data()[size_++] = copy;
    }
    T* insert(T* at, const T& value) {
        const size_t i = static_cast<size_t>(at - begin());
        const T copy = value;  // `value` may be an element that the move below overwrites
        Grow(size_ + 1);
        T* d = data();
        std::memmove(static_cast<void*>(d + i + 1), d + i, (size_ - i) * sizeof(T));
        d[i] = copy;
        ++size_;
        return d + i;
    }
    void clear() noexcept {
        size_ = 0;
        heap_.clear();
    }
    // New elements are value-initialised.
    void resize(size_t n) {
        Grow(n);
        for (size_t i = size_; i < n; ++i) data()[i] = T{};
        size_ = n;
    }

private:
    T* data() { return heap_.empty() ? inPlace_ : heap_.data(); }
    const T* data() const { return heap_.empty() ? inPlace_ : heap_.data(); }
    size_t capacity() const { return heap_.empty() ? N : heap_.size(); }
    void Grow(size_t n) {
        if (n <= capacity()) return;
        std::vector<T> bigger(n > 2 * capacity() ? n : 2 * capacity());
        std::memcpy(static_cast<void*>(bigger.data()), data(), size_ * sizeof(T));
        heap_.swap(bigger);
    }

    size_t size_ = 0;
    T inPlace_[N];
    std::vector<T> heap_;  // every element once there are more than N; its size is the room
};

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_INPLACELIST_H
