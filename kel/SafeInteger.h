// Overflow-checked 32-bit size arithmetic. Sizes of the library are unsigned 32-bit numbers
// whatever the width of size_t; a result that does not fit throws OutOfRange stamped with
// "zr/kel/SafeInteger" and a line telling the kind of check.
#ifndef ZR_KEL_SAFEINTEGER_H
#define ZR_KEL_SAFEINTEGER_H

#include <cstdint>

#include "kel/Exception.h"

namespace zr {
namespace kel {

using size_type = uint32_t;

constexpr int32_t k_SafeIntegerSumLine = 125;      // a sum of two sizes
constexpr int32_t k_SafeIntegerProductLine = 163;  // an element count times an element size
constexpr int32_t k_SafeIntegerTwiceLine = 194;    // a unit count times 2

[[noreturn]] void ThrowSafeIntegerOverflow(int32_t line);

// a + b
inline size_type SafeAdd(size_type a, size_type b) {
    size_type r;
    if (__builtin_add_overflow(a, b, &r)) ThrowSafeIntegerOverflow(k_SafeIntegerSumLine);
    return r;
}

// count x elementSize
inline size_type SafeMultiply(size_type count, size_type elementSize) {
    size_type r;
    if (__builtin_mul_overflow(count, elementSize, &r)) ThrowSafeIntegerOverflow(k_SafeIntegerProductLine);
    return r;
}

// n x 2 (wide units to bytes, and the doubling of growth)
inline size_type SafeTwice(size_type n) {
    size_type r;
    if (__builtin_mul_overflow(n, size_type(2), &r)) ThrowSafeIntegerOverflow(k_SafeIntegerTwiceLine);
    return r;
}

// A size of the host (size_t) narrowed to a library size.
inline size_type SafeSize(uint64_t n) {
    if (n > 0xFFFFFFFFull) ThrowSafeIntegerOverflow(k_SafeIntegerSumLine);
    return static_cast<size_type>(n);
}

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_SAFEINTEGER_H
