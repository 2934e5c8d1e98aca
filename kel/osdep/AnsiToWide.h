// Narrow text to 16-bit wide text through the kernel's code-page conversion. Without the
// kernel function ("MultiByteToWideChar", see RTSymbolLoader) each byte becomes the wide
// unit of the same value (Latin-1 widening), and only the locales "" and "US-ASCII" are
// served.
#ifndef ZR_KEL_OSDEP_ANSITOWIDE_H
#define ZR_KEL_OSDEP_ANSITOWIDE_H

#include <cstdint>

#include "kel/SafeInteger.h"

namespace zr {
namespace kel {
namespace osdep {

// Converts the bytes [begin, end) into [output, outputEnd). Returns the number of wide
// units written and sets outputEnd after them. A null locale name is the empty one.
// Throws PosixError when the kernel function fails or the output is too small,
// exception::InvalidLocale for another locale without the kernel function.
size_type AnsiToWide(const char* begin, const char* end, const char* localeName, uint32_t codePage,
                     char16_t* output, char16_t*& outputEnd);
size_type AnsiToWide(const char* begin, const char* end, const char* localeName, char16_t* output,
                     char16_t*& outputEnd);

// The number of wide units the conversion of [begin, end) needs.
size_type AnsiToWideLength(const char* begin, const char* end, const char* localeName, uint32_t codePage);
size_type AnsiToWideLength(const char* begin, const char* end, const char* localeName);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_ANSITOWIDE_H
