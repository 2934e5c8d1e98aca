// 16-bit wide text to narrow text through the kernel's code-page conversion. Without the
// kernel function ("WideCharToMultiByte", see RTSymbolLoader) each unit up to 0xFF becomes
// the byte of the same value and every larger unit becomes '?', and only the locales ""
// and "US-ASCII" are served.
#ifndef ZR_KEL_OSDEP_WIDETOANSI_H
#define ZR_KEL_OSDEP_WIDETOANSI_H

#include <cstdint>

#include "kel/SafeInteger.h"

namespace zr {
namespace kel {
namespace osdep {

// Converts the units [begin, end) into [output, outputEnd). Returns the number of bytes
// written and sets outputEnd after them. A null locale name is the empty one.
// Throws PosixError when the kernel function fails or the output is too small,
// exception::InvalidLocale for another locale without the kernel function.
size_type WideToAnsi(const char16_t* begin, const char16_t* end, const char* localeName, uint32_t codePage,
                     char* output, char*& outputEnd);
size_type WideToAnsi(const char16_t* begin, const char16_t* end, const char* localeName, char* output,
                     char*& outputEnd);

// The number of bytes the conversion of [begin, end) needs.
size_type WideToAnsiLength(const char16_t* begin, const char16_t* end, const char* localeName,
                           uint32_t codePage);
size_type WideToAnsiLength(const char16_t* begin, const char16_t* end, const char* localeName);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_WIDETOANSI_H
