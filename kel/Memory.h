// The allocation wrappers: every heap block of the library comes from here.
#ifndef ZR_KEL_MEMORY_H
#define ZR_KEL_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zr {
namespace kel {

// malloc; null when the heap is exhausted.
inline void* allocateNoThrow(size_t n) noexcept { return std::malloc(n); }

// malloc; std::bad_alloc when it returns null.
inline void* allocate(size_t n) {
    void* p = std::malloc(n);
    if (p == nullptr && n != 0) throw std::bad_alloc();
    if (p == nullptr) p = std::malloc(1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// realloc; null on failure (the old block stays valid).
inline void* reallocateNoThrow(void* p, size_t n) noexcept { return std::realloc(p, n); }

// realloc; std::bad_alloc when it returns null for a non-zero size.
inline void* reallocate(void* p, size_t n) {
    void* r = std::realloc(p, n);
    if (r == nullptr && n != 0) throw std::bad_alloc();
    return r;
}

// free of a non-null block; null is ignored.
inline void deallocate(void* p) noexcept {
    if (p != nullptr) std::free(p);
}

// Objects of classes derived from DLLAlloced are created and destroyed through the
// library's heap, so an object is always freed by the heap that made it.
struct DLLAlloced {
    static void* operator new(size_t n) { return allocate(n); }
    static void operator delete(void* p) noexcept { deallocate(p); }
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_MEMORY_H
