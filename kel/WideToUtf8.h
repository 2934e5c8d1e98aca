// Wide text to UTF-8. Each 16-bit unit is encoded on its own (UCS-2): one to three bytes per
// unit, so a surrogate pair becomes two three-byte sequences.
#ifndef ZR_KEL_WIDETOUTF8_H
#define ZR_KEL_WIDETOUTF8_H

#include <cstdint>

#include "kel/SafeInteger.h"

namespace zr {
namespace kel {

constexpr int32_t k_WideNewArrayLine = 204;    // new-array form left input over
constexpr int32_t k_WideBadOutputLine = 230;   // null output or end before start
constexpr int32_t k_WideOutputFullLine = 262;  // output too small

// Result of Utf8EncodeOne when the output range is too short (nothing is written).
constexpr int k_Utf8OutputTooShort = -2;

// Encodes value into [out, outEnd), or only counts its bytes when countOnly (the range is then
// not used); returns the length, 1 to 3, or k_Utf8OutputTooShort.
int Utf8EncodeOne(uint8_t* out, uint8_t* outEnd, char16_t value, bool countOnly);

// Number of bytes the units [first, last) encode to. Counting stops before the first unit
// whose bytes would take the total past limit; a null first gives 0.
size_type WideToUtf8Length(const char16_t* first, const char16_t* last, size_type limit = 0xFFFFFFFFu);

// Encodes [first, last) into [out, outEnd) and returns the bytes written. InvalidArgument
// (line 230) for a null output or an end before it; BufferOverflow (line 262) when the output
// is too small for every unit (the units that fitted have been written).
size_type WideToUtf8(const char16_t* first, const char16_t* last, uint8_t* out, uint8_t* outEnd);

// The n units encoded into a new NUL-terminated array of the library heap, which the caller
// releases with zr::kel::deallocate.
uint8_t* WideToUtf8NewArray(const char16_t* units, size_type n);

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_WIDETOUTF8_H
