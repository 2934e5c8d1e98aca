// Narrowing of an unsigned byte count to a signed 32-bit result.
#ifndef ZR_KEL_NUMERICCAST_H
#define ZR_KEL_NUMERICCAST_H

#include <cstdint>

namespace zr {
namespace kel {

[[noreturn]] void ThrowNumericCastOverflow();

// The value as a signed 32-bit number; above 0x7FFFFFFF throws OutOfRange stamped with
// "zr/kel/NumericCast" line 112.
inline int32_t NumericCastToInt32(uint64_t value) {
    if (value > 0x7FFFFFFFull) ThrowNumericCastOverflow();
    return static_cast<int32_t>(value);
}

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_NUMERICCAST_H
