/*
 * Converts ranges of 16-bit units to bytes through the function that RTSymbolLoader supplies, or
 * unit by unit when that function is null. A caller sizes its buffer with WideToAnsiLength, then
 * gives the same range and code page to WideToAnsi. There outputEnd is the buffer's limit on entry
 * and the end of the written bytes on return. The locale name counts only in the unit-by-unit
 * conversion; the other path goes by the code page.
 */
#include "kel/osdep/WideToAnsi.h"

#include <cerrno>
#include <cstring>

#include "kel/Exception.h"
#include "kel/NumericCast.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/RTSymbolLoader.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

const char* const k_File = "zr/kel/osdep/WideToAnsi";

// The room of [output, outputEnd) as the kernel function's capacity argument.
int32_t Capacity(const char* output, const char* outputEnd) {
    // With capacity 0 the conversion function reports the size it needs and writes nothing, so a
    // missing buffer ends in WideToAnsi's check of written against capacity.
    if (outputEnd <= output) return 0;
    const auto room = static_cast<uint64_t>(outputEnd - output);
    return room > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(room);
}

size_type WideToAnsiFallback(const char16_t* begin, const char16_t* end, const char* localeName, char* output,
                             char*& outputEnd) {
    if (localeName != nullptr && *localeName != '\0' && std::strcmp(localeName, "US-ASCII") != 0) {
        exception::Throw(exception::InvalidLocale(), k_File, 104);
    }
    const size_type count = SafeSize(static_cast<uint64_t>(end - begin));
    char* out = output;
    for (const char16_t* p = begin; p != end; ++p) {
        // Tested before each store: three units into two bytes store two, then throw with
        // outputEnd still unchanged.
        if (out >= outputEnd) {
            errno = ERANGE;
            exception::Throw(PosixError(), k_File, 112);
        }
        *out++ = *p <= 0xFF ? static_cast<char>(static_cast<unsigned char>(*p)) : '?';
    }
    outputEnd = out;
    return count;
}

}  // namespace

size_type WideToAnsi(const char16_t* begin, const char16_t* end, const char* localeName, uint32_t codePage,
                     char* output, char*& outputEnd) {
    // Answered here because the conversion function rejects a length of 0, and its result of 0
    // would throw below.
    if (end <= begin) {
        outputEnd = output;
        return 0;
    }
    WideCharToMultiByteFunc convert = RTSymbolLoader::instance().wideCharToMultiByte();
    if (convert == nullptr) return WideToAnsiFallback(begin, end, localeName, output, outputEnd);

    // The explicit length means that the input needs no terminator and the output gets none.
    const int32_t length = NumericCastToInt32(static_cast<uint64_t>(end - begin));
    const int32_t capacity = Capacity(output, outputEnd);
    const int32_t written = convert(codePage, 0, begin, length, output, capacity, nullptr, nullptr);
    // A count beyond the room given is a failure too: nothing past the output is trusted.
    if (written <= 0 || written > capacity) exception::Throw(PosixError(), k_File, 178);
    outputEnd = output + written;
    return static_cast<size_type>(written);
}

size_type WideToAnsi(const char16_t* begin, const char16_t* end, const char* localeName, char* output,
                     char*& outputEnd) {
    return WideToAnsi(begin, end, localeName, 0, output, outputEnd);
}

size_type WideToAnsiLength(const char16_t* begin, const char16_t* end, const char* /*localeName*/,
                           uint32_t codePage) {
    if (end <= begin) return 0;
    WideCharToMultiByteFunc convert = RTSymbolLoader::instance().wideCharToMultiByte();
    // The fallback writes one byte for each unit, so five units need five bytes.
    if (convert == nullptr) return SafeSize(static_cast<uint64_t>(end - begin));

    const int32_t length = NumericCastToInt32(static_cast<uint64_t>(end - begin));
    // A null output with capacity 0 asks for the size only; the flags match those in WideToAnsi so
    // that both calls agree on the count.
    const int32_t needed = convert(codePage, 0, begin, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) exception::Throw(PosixError(), k_File, 151);
    return static_cast<size_type>(needed);
}

size_type WideToAnsiLength(const char16_t* begin, const char16_t* end, const char* localeName) {
    return WideToAnsiLength(begin, end, localeName, 0);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
