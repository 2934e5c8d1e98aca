// UTF-8 to wide text. Each 16-bit unit is a code point of its own (UCS-2): sequences of one to
// three bytes decode to one unit each, surrogate code points are accepted as units, and the
// four-byte and longer forms are rejected. Every read stays inside the given byte range.
#ifndef ZR_KEL_UTF8TOWIDE_H
#define ZR_KEL_UTF8TOWIDE_H

#include <cstdint>

#include "kel/SafeInteger.h"

namespace zr {
namespace kel {

constexpr int32_t k_Utf8BadTwoByteLine = 61;    // bare continuation, lead C0/C1, bad 2nd byte
constexpr int32_t k_Utf8BadThreeByteLine = 75;  // bad continuation, overlong 3-byte form
constexpr int32_t k_Utf8LongFormLine = 150;     // lead byte F0 or above
constexpr int32_t k_Utf8CutOffLine = 171;       // sequence cut off by the end of the input
constexpr int32_t k_Utf8NewArrayLine = 243;     // new-array form left input over
constexpr int32_t k_Utf8BadOutputLine = 272;    // null output or end before start
constexpr int32_t k_Utf8OutputFullLine = 298;   // output too small

// Decodes the sequence at bytes (bytes < end) into unit, unless countOnly; returns its length,
// 1 to 3. A malformed sequence, or one whose lead byte announces more bytes than remain before
// end, throws InvalidSequence stamped "zr/kel/Utf8ToWide".
int Utf8DecodeOne(char16_t& unit, const uint8_t* bytes, const uint8_t* end, bool countOnly);

// Number of units the bytes [first, last) decode to; a null first gives 0.
size_type Utf8ToWideLength(const uint8_t* first, const uint8_t* last);

// Decodes [first, last) into [out, outEnd) and returns the units written. InvalidArgument
// (line 272) for a null output or an end before it, BufferOverflow (line 298) when the output
// cannot take every unit, InvalidSequence for malformed input.
size_type Utf8ToWide(const uint8_t* first, const uint8_t* last, char16_t* out, char16_t* outEnd);

// The n bytes decoded into a new NUL-terminated array of the library heap, which the caller
// releases with zr::kel::deallocate.
char16_t* Utf8ToWideNewArray(const uint8_t* bytes, size_type n);

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_UTF8TOWIDE_H
