/*
 * Widens narrow text through the kernel conversion that RTSymbolLoader supplies or, when that
 * pointer is null, byte by byte in AnsiToWideFallback. AnsiToWideLength gives the size for a
 * buffer and AnsiToWide fills it; both choose their path by the same null test. outputEnd comes in
 * as the limit of the buffer and goes out as the end of the text, and the code here adds no
 * terminating NUL.
 */
#include "kel/osdep/AnsiToWide.h"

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

const char* const k_File = "zr/kel/osdep/AnsiToWide";

// The room of [output, outputEnd) as the kernel function's capacity argument.
int32_t Capacity(const char16_t* output, const char16_t* outputEnd) {
    if (outputEnd <= output) return 0;
    const auto room = static_cast<uint64_t>(outputEnd - output);
    // The kernel takes a signed capacity, so larger room is clamped: 0x80000000 units would
    // otherwise turn negative.
    return room > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(room);
}

size_type AnsiToWideFallback(const char* begin, const char* end, const char* localeName, char16_t* output,
                             char16_t*& outputEnd) {
    // The name is compared with its letter case, so "us-ascii" throws here.
    if (localeName != nullptr && *localeName != '\0' && std::strcmp(localeName, "US-ASCII") != 0) {
        exception::Throw(exception::InvalidLocale(), k_File, 103);
    }
    const size_type count = SafeSize(static_cast<uint64_t>(end - begin));
    char16_t* out = output;
    for (const char* p = begin; p != end; ++p) {
        // Room is checked before each unit. On a throw the units already written stay in the
        // output, and outputEnd keeps the caller's limit.
        if (out >= outputEnd) {
            errno = ERANGE;
            exception::Throw(PosixError(), k_File, 111);
        }
        // Bytes 0x80..0xFF stay units 0x80..0xFF: `char` is signed here.
        *out++ = static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    outputEnd = out;
    return count;
}

}  // namespace

size_type AnsiToWide(const char* begin, const char* end, const char* localeName, uint32_t codePage,
                     char16_t* output, char16_t*& outputEnd) {
    // Empty input must be answered here, because a count of 0 from the kernel is treated as a
    // failure below.
    if (end <= begin) {
        outputEnd = output;
        return 0;
    }
    MultiByteToWideCharFunc convert = RTSymbolLoader::instance().multiByteToWideChar();
    // The locale name matters only on this path; the kernel conversion is given just the code
    // page.
    if (convert == nullptr) return AnsiToWideFallback(begin, end, localeName, output, outputEnd);

    const int32_t length = NumericCastToInt32(static_cast<uint64_t>(end - begin));
    const int32_t capacity = Capacity(output, outputEnd);
    const int32_t written = convert(codePage, 0, begin, length, output, capacity, -1);
    // A count beyond the room given is a failure too: nothing past the output is trusted.
    if (written <= 0 || written > capacity) exception::Throw(PosixError(), k_File, 173);
    outputEnd = output + written;
    return static_cast<size_type>(written);
}

size_type AnsiToWide(const char* begin, const char* end, const char* localeName, char16_t* output,
                     char16_t*& outputEnd) {
    return AnsiToWide(begin, end, localeName, 0, output, outputEnd);
}

size_type AnsiToWideLength(const char* begin, const char* end, const char* /*localeName*/,
                           uint32_t codePage) {
    if (end <= begin) return 0;
    MultiByteToWideCharFunc convert = RTSymbolLoader::instance().multiByteToWideChar();
    if (convert == nullptr) return SafeSize(static_cast<uint64_t>(end - begin));

    const int32_t length = NumericCastToInt32(static_cast<uint64_t>(end - begin));
    // A null output with capacity 0 asks for the needed count without writing anything.
    const int32_t needed = convert(codePage, 0, begin, length, nullptr, 0, -1);
    if (needed <= 0) exception::Throw(PosixError(), k_File, 142);
    return static_cast<size_type>(needed);
}

size_type AnsiToWideLength(const char* begin, const char* end, const char* localeName) {
    return AnsiToWideLength(begin, end, localeName, 0);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
