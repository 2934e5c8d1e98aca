// Text to integer in any radix from 2 to 36. The digits are '0'-'9' and the letters of either
// case; the character classes and the upper-case mapping are those of the classic "C" locale,
// so a text converts the same whatever locale the process runs under. Every failure throws
// UnableToConvert stamped "zr/kel/osdep/StringToInteger".
#ifndef ZR_KEL_OSDEP_STRINGTOINTEGER_H
#define ZR_KEL_OSDEP_STRINGTOINTEGER_H

#include <cstdint>

#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {

constexpr int32_t k_StringToIntegerRadixLine = 88;     // radix outside 2..36
constexpr int32_t k_StringToIntegerProductLine = 110;  // value x radix beyond the width
constexpr int32_t k_StringToIntegerSumLine = 113;      // value + digit beyond the width
constexpr int32_t k_StringToIntegerDigitLine = 120;    // strict: a character that is no digit
constexpr int32_t k_StringToIntegerEmptyLine = 127;    // strict: nothing to convert
constexpr int32_t k_StringToIntegerRangeLine = 154;    // signed result outside the type's range

// Converts the `length` characters at text (no terminator needed), for T = the signed and
// unsigned integers of 8, 16, 32 and 64 bits.
// - Not strict: leading white space is skipped, and the first character that is not a digit
//   ends the number (the rest is ignored; nothing to convert gives 0).
// - Strict: no white space, every character after the sign and prefix must be a digit, and
//   there must be at least one.
// An optional '-' or '+' comes first; in radix 16 a "0x" or "0X" prefix is skipped when a
// character follows it. The sign applies in radix 10 only (for unsigned T a '-' negates modulo
// 2^N; for signed T the result must lie in T's range); in any other radix the N accumulated
// bits are returned as T.
template <class T>
T StringToInteger(const char* text, size_type length, unsigned radix, bool strict);
template <class T>
T StringToInteger(const char16_t* text, size_type length, unsigned radix, bool strict);

// Strict unsigned 8-bit conversion of the string (the octets of dotted addresses).
uint8_t StringToUInt8(const NarrowString& s, unsigned radix);
// Strict unsigned 16-bit conversion of the string (URL ports).
uint16_t StringToUInt16(const WideString& s, unsigned radix);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_STRINGTOINTEGER_H
