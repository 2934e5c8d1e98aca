/*
 * Turns UTF-8 bytes into 16-bit units through one validating single-sequence decoder, shared by
 * counting and writing so that both passes accept and reject the same input. The range decoder
 * moves its caller's start pointer along, and bytes left behind it tell the caller that the output
 * was full. The array form counts first, allocates room for the units and a terminator, then
 * decodes.
 */
#include "kel/Utf8ToWide.h"

#include "kel/Exception.h"
#include "kel/Memory.h"

namespace zr {
namespace kel {

namespace {

const char k_Stamp[] = "zr/kel/Utf8ToWide";

[[noreturn]] void ThrowInvalidSequence(int32_t line) {
    exception::Throw(exception::InvalidSequence(), k_Stamp, line);
}

inline bool IsContinuation(uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

// Bytes of the range, as a library size (the unit count never exceeds it).
size_type RangeLength(const uint8_t* first, const uint8_t* last) {
    // A null or reversed range counts as empty, which also keeps the loops from reading through a
    // null start.
    if (first == nullptr || last <= first) return 0;
    return SafeSize(static_cast<uint64_t>(last - first));
}

// Decodes into [out, outEnd) until the input or the output is exhausted; returns the units
// written and leaves `first` at the first byte not decoded.
size_type DecodeRange(const uint8_t*& first, const uint8_t* last, char16_t* out, char16_t* outEnd) {
    size_type written = 0;
    if (RangeLength(first, last) == 0) return 0;
    while (first < last && out < outEnd) {
        // The pointer moves only after the decoder returns, so a throw leaves it at the malformed
        // sequence.
        first += Utf8DecodeOne(*out, first, last, false);
        ++out;
        ++written;
    }
    return written;
}

}  // namespace

int Utf8DecodeOne(char16_t& unit, const uint8_t* bytes, const uint8_t* end, bool countOnly) {
    const uint8_t b0 = bytes[0];
    if (b0 < 0x80) {
        if (!countOnly) unit = b0;
        return 1;
    }
    if (b0 <= 0xDF) {
        // 80 to BF cannot lead, and C0 or C1 would spell a value below 0x80 in two bytes. Testing
        // this before the length makes a lone C1 a bad form, not a cut-off one.
        if (b0 < 0xC2) ThrowInvalidSequence(k_Utf8BadTwoByteLine);
        if (end - bytes < 2) ThrowInvalidSequence(k_Utf8CutOffLine);
        const uint8_t b1 = bytes[1];
        if (!IsContinuation(b1)) ThrowInvalidSequence(k_Utf8BadTwoByteLine);
        if (!countOnly) unit = static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu));
        return 2;
    }
    if (b0 <= 0xEF) {
        if (end - bytes < 3) ThrowInvalidSequence(k_Utf8CutOffLine);
        const uint8_t b1 = bytes[1];
        const uint8_t b2 = bytes[2];
        // E0 followed by a byte below A0 would encode a value under 0x800, which has a shorter
        // form.
        if (!IsContinuation(b1) || !IsContinuation(b2) || (b0 == 0xE0 && b1 < 0xA0)) {
            ThrowInvalidSequence(k_Utf8BadThreeByteLine);
        }
        if (!countOnly) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            unit = static_cast<char16_t>(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu));
        }
        return 3;
    }
    ThrowInvalidSequence(k_Utf8LongFormLine);
}

size_type Utf8ToWideLength(const uint8_t* first, const uint8_t* last) {
    if (RangeLength(first, last) == 0) return 0;
    size_type count = 0;
    char16_t unused = 0;
    while (first < last) {
        first += Utf8DecodeOne(unused, first, last, true);
        ++count;
    }
    return count;
}

size_type Utf8ToWide(const uint8_t* first, const uint8_t* last, char16_t* out, char16_t* outEnd) {
    if (out == nullptr || outEnd < out) {
        exception::Throw(exception::InvalidArgument(), k_Stamp, k_Utf8BadOutputLine);
    }
    const size_type written = DecodeRange(first, last, out, outEnd);
    // Units decoded before the overflow stay in the output.
    if (RangeLength(first, last) != 0) {
        exception::Throw(exception::BufferOverflow(), k_Stamp, k_Utf8OutputFullLine);
    }
    return written;
}

char16_t* Utf8ToWideNewArray(const uint8_t* bytes, size_type n) {
    const uint8_t* last = bytes == nullptr ? nullptr : bytes + n;
    const size_type units = Utf8ToWideLength(bytes, last);
    const size_type arrayUnits = SafeAdd(units, 1);
    char16_t* array = static_cast<char16_t*>(allocate(SafeTwice(arrayUnits)));
    try {
        // The end passed here leaves out the last unit, reserved for the terminator.
        const size_type written = DecodeRange(bytes, last, array, array + units);
        if (RangeLength(bytes, last) != 0) {
            exception::Throw(exception::BufferOverflow(), k_Stamp, k_Utf8NewArrayLine);
        }
        array[written] = 0;
    } catch (...) {
        deallocate(array);
        throw;
    }
    return array;
}

}  // namespace kel
}  // namespace zr
