// Integer to text in any radix from 2 to 36: upper-case digits, most significant first, no
// leading zeros (0 gives "0"), at most 32 digits. Every failure throws UnableToConvert stamped
// "zr/kel/osdep/IntegerToString".
#ifndef ZR_KEL_OSDEP_INTEGERTOSTRING_H
#define ZR_KEL_OSDEP_INTEGERTOSTRING_H

#include <cstdint>

#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {

constexpr int32_t k_IntegerToStringDigitLine = 33;   // radix 1 or above 36, digit not below it
constexpr int32_t k_IntegerToStringRadixLine = 53;   // radix 0
constexpr int32_t k_IntegerToStringLengthLine = 64;  // more than 32 digits

// The unit of a digit, "0"-"9" then "A"-"Z".
char16_t ConvertDigitToCharacter(uint32_t digit, uint32_t radix);

// The digits of the value. Types of 32 bits or fewer convert the value's bits as an unsigned
// 32-bit number; the unsigned 64-bit member divides unsigned; the signed 64-bit member divides
// signed and so accepts only values >= 0.
template <class T>
WideString IntegerToStringCore(T value, uint32_t radix);

// The digits of the value (task ids, URL ports, the numbers of the text forms).
template <class T>
WideString IntegerToString(T value, uint32_t radix);
template <>
WideString IntegerToString<uint32_t>(uint32_t value, uint32_t radix);
template <>
WideString IntegerToString<uint16_t>(uint16_t value, uint32_t radix);
// The signed 32-bit value: in radix 10 a negative value is "-" and the digits of its
// magnitude; in every other radix the digits of its bits read as an unsigned 32-bit number
// (-5 in radix 16 is FFFFFFFB).
template <>
WideString IntegerToString<int32_t>(int32_t value, uint32_t radix);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_INTEGERTOSTRING_H
