// The library's growable array. Three pointers (begin, end, end of capacity) over one block
// of the library heap; a full vector grows to twice its capacity plus one, copies allocate
// exactly, and every operation that copies elements leaves the vector as it was when an
// element's copy throws.
#ifndef ZR_KEL_VECTOR_H
#define ZR_KEL_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <new>
#include <type_traits>

#include "kel/Memory.h"
#include "kel/SafeInteger.h"

namespace zr {
namespace kel {

template <class S>
class Tokenizer;

namespace detail {

// Capacity after growing a full vector of `capacity` elements: 2 x capacity + 1, the sums
// checked (line 125).
inline size_type VectorGrownCapacity(size_type capacity) {
    return SafeAdd(SafeAdd(capacity, capacity), 1);
}

// Bytes of a block of `count` elements of `elementSize` bytes (line 163). A count beyond
// 32 bits cannot give a 32-bit byte count either.
inline size_type VectorBlockBytes(size_t count, size_type elementSize) {
    if (count > 0xFFFFFFFFull) ThrowSafeIntegerOverflow(k_SafeIntegerProductLine);
    return SafeMultiply(static_cast<size_type>(count), elementSize);
}

}  // namespace detail

template <class T>
class Vector {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    Vector() noexcept = default;

    // A block of exactly size() elements (none when `other` is empty).
    Vector(const Vector& other) {
        const size_type n = other.size();
        if (n == 0) return;
        T* block = allocateBlock(n);
        copyInto(block, other.begin_, other.end_);
        begin_ = block;
        end_ = block + n;
        capacityEnd_ = block + n;
    }

    // Every token the tokenizer still yields, in order.
    explicit Vector(Tokenizer<T>& tokenizer) {
        try {
            while (tokenizer.hasMoreTokens()) push_back(tokenizer.nextToken());
        } catch (...) {
            destroy(begin_, end_);
            deallocate(begin_);
            throw;
        }
    }

    ~Vector() {
        destroy(begin_, end_);
        deallocate(begin_);
    }

    Vector& operator=(const Vector& other) {
        if (this != &other) {
            Vector copy(other);
            swap(copy);
        }
        return *this;
    }

    iterator begin() noexcept { return begin_; }
    iterator end() noexcept { return end_; }
    const_iterator begin() const noexcept { return begin_; }
    const_iterator end() const noexcept { return end_; }

    size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
    size_type capacity() const noexcept { return static_cast<size_type>(capacityEnd_ - begin_); }
    bool empty() const noexcept { return begin_ == end_; }

    // Unchecked: callers keep i below size().
    T& operator[](size_t i) noexcept { return begin_[i]; }
    const T& operator[](size_t i) const noexcept { return begin_[i]; }

    void push_back(const T& value) {
        if (end_ == capacityEnd_) {
            growAndAppend(value);
        } else {
            ::new (static_cast<void*>(end_)) T(value);
            ++end_;
        }
    }

    // Appends a copy and returns 1 when no element equals `value`; otherwise returns 0 and
    // changes nothing. Equality is that of the element type.
    int pushBackUnique(const T& value) {
        for (const T* p = begin_; p != end_; ++p) {
            if (*p == value) return 0;
        }
        push_back(value);
        return 1;
    }

    // When n exceeds the capacity: a new block of exactly n elements holding copies of the
    // elements; otherwise nothing.
    void reserve(size_t n) {
        if (n <= capacity()) return;
        T* block = allocateBlock(n);  // checks that n elements fit in 32 bits of bytes
        const size_type count = static_cast<size_type>(n);
        const size_type used = size();
        copyInto(block, begin_, end_);
        install(block, used, count);
    }

    // Destroys every element; the block and the capacity stay.
    void clear() noexcept {
        destroy(begin_, end_);
        end_ = begin_;
    }

    // Assigns the elements from `last` onwards down to `first`, destroys the surplus at the
    // end; the capacity stays.
    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        iterator to = first;
        for (iterator from = last; from != end_; ++from, ++to) *to = *from;
        destroy(to, end_);
        end_ = to;
        return first;
    }

    iterator erase(iterator it) { return erase(it, it + 1); }

    void swap(Vector& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capacityEnd_, other.capacityEnd_);
    }

private:
    static T* allocateBlock(size_t count) {
        const size_type bytes = detail::VectorBlockBytes(count, static_cast<size_type>(sizeof(T)));
        return static_cast<T*>(allocate(bytes));
    }

    static void destroy(T* first, T* last) noexcept {
        if constexpr (!std::is_trivially_destructible<T>::value) {
            for (; first != last; ++first) first->~T();
        }
    }

    // Copy-constructs [first, last) into the fresh block `block`. When a copy throws, the
    // copies already made are destroyed and the block is freed before the exception goes on.
    static void copyInto(T* block, const T* first, const T* last) {
        T* out = block;
        try {
            for (; first != last; ++first, ++out) ::new (static_cast<void*>(out)) T(*first);
        } catch (...) {
            destroy(block, out);
            deallocate(block);
            throw;
        }
    }

    // Takes `block` (holding `used` elements, room for `count`) in place of the current one.
    void install(T* block, size_type used, size_type count) noexcept {
        T* oldBegin = begin_;
        T* oldEnd = end_;
        begin_ = block;
        end_ = block + used;
        capacityEnd_ = block + count;
        destroy(oldBegin, oldEnd);
        deallocate(oldBegin);
    }

    // Growth of a full vector. The old elements stay alive until the new block is complete,
    // so `value` may be an element of this vector.
    void growAndAppend(const T& value) {
        const size_type count = detail::VectorGrownCapacity(capacity());
        T* block = allocateBlock(count);
        const size_type used = size();
        copyInto(block, begin_, end_);
        try {
            ::new (static_cast<void*>(block + used)) T(value);
        } catch (...) {
            destroy(block, block + used);
            deallocate(block);
            throw;
        }
        install(block, used + 1, count);
    }

    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* capacityEnd_ = nullptr;
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_VECTOR_H
