/*
 * Encodes 16-bit units as UTF-8 with one single-unit encoder that either counts or writes. The
 * range encoder stops at the first unit that does not fit and leaves its caller's pointer there,
 * which is how the public functions detect a short output. The array form sizes its block with a
 * counting pass before it encodes.
 */
#include "kel/WideToUtf8.h"

#include "kel/Exception.h"
#include "kel/Memory.h"

namespace zr {
namespace kel {

namespace {

const char k_Stamp[] = "zr/kel/WideToUtf8";

inline int EncodedLength(char16_t v) {
    // One byte carries 7 bits of the value, two carry 11 and three carry all 16.
    return v <= 0x7F ? 1 : (v <= 0x7FF ? 2 : 3);
}

// Encodes into [out, outEnd) until the input ends or a unit no longer fits; returns the bytes
// written and leaves `first` at the first unit not encoded.
size_type EncodeRange(const char16_t*& first, const char16_t* last, uint8_t* out, uint8_t* outEnd) {
    size_type written = 0;
    if (first == nullptr) return 0;
    while (first < last) {
        const int n = Utf8EncodeOne(out, outEnd, *first, false);
        // The negative result must be caught before it is added to the output pointer; the unit
        // stays unconsumed.
        if (n == k_Utf8OutputTooShort) break;
        out += n;
        written += static_cast<size_type>(n);
        ++first;
    }
    return written;
}

}  // namespace

int Utf8EncodeOne(uint8_t* out, uint8_t* outEnd, char16_t value, bool countOnly) {
    const int n = EncodedLength(value);
    // Counting returns before the output test because the length pass hands in null pointers.
    if (countOnly) return n;
    // Room for the whole sequence is checked first, so no partial sequence is ever written.
    if (out == nullptr || outEnd - out < n) return k_Utf8OutputTooShort;
    const uint32_t v = value;
    switch (n) {
        case 1:
            out[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            out[0] = static_cast<uint8_t>(0xC0u | (v >> 6));
            out[1] = static_cast<uint8_t>(0x80u | (v & 0x3Fu));
            break;
        default:
            // 0x20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
            out[0] = static_cast<uint8_t>(0xE0u | (v >> 12));
            out[1] = static_cast<uint8_t>(0x80u | ((v >> 6) & 0x3Fu));
            out[2] = static_cast<uint8_t>(0x80u | (v & 0x3Fu));
            break;
    }
    return n;
}

size_type WideToUtf8Length(const char16_t* first, const char16_t* last, size_type limit) {
    if (first == nullptr) return 0;
    size_type total = 0;
    for (; first < last; ++first) {
        const size_type n = static_cast<size_type>(Utf8EncodeOne(nullptr, nullptr, *first, true));
        // Comparing with the room left avoids a sum that could wrap. With limit 5 and two
        // three-byte units, the second finds 3 > 2 and the result is 3.
        if (n > limit - total) break;
        total += n;
    }
    return total;
}

size_type WideToUtf8(const char16_t* first, const char16_t* last, uint8_t* out, uint8_t* outEnd) {
    if (out == nullptr || outEnd < out) {
        exception::Throw(exception::InvalidArgument(), k_Stamp, k_WideBadOutputLine);
    }
    const size_type written = EncodeRange(first, last, out, outEnd);
    if (first != nullptr && first < last) {
        exception::Throw(exception::BufferOverflow(), k_Stamp, k_WideOutputFullLine);
    }
    return written;
}

uint8_t* WideToUtf8NewArray(const char16_t* units, size_type n) {
    const char16_t* last = units == nullptr ? nullptr : units + n;
    const size_type bytes = WideToUtf8Length(units, last);
    uint8_t* array = static_cast<uint8_t*>(allocate(SafeAdd(bytes, 1)));
    const size_type written = EncodeRange(units, last, array, array + bytes);
    if (units != nullptr && units < last) {
        // The encoder reports a short range by its result and does not throw, so this is the one
        // path after the allocation that must free the array.
        deallocate(array);
        exception::Throw(exception::BufferOverflow(), k_Stamp, k_WideNewArrayLine);
    }
    array[written] = 0;
    return array;
}

}  // namespace kel
}  // namespace zr
