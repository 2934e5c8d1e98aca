/*
 * Writes and reads 32-bit words and length-prefixed UTF-8 strings as raw bytes. The cursor
 * functions check the room before touching the bytes and move the caller's cursor last, so a throw
 * leaves it where it was. The buffer functions wrap them: appending measures the string, extends
 * the buffer and serialises into the new tail, while reading starts at the buffer's first byte.
 */
#include "kel/SerializeToBuffer.h"

#include <cstddef>

#include "kel/Exception.h"
#include "kel/Utf8ToWide.h"
#include "kel/WideToUtf8.h"

namespace zr {
namespace kel {

namespace {

// Bytes left between cursor and end; false when the cursor lies beyond the end.
template <class P>
bool Remaining(P cursor, P end, size_t& left) {
    // Tested before subtracting, because a negative difference cast to size_t would look like a
    // huge amount of room.
    if (cursor > end) return false;
    left = static_cast<size_t>(end - cursor);
    return true;
}

}  // namespace

void WriteLittleEndian(uint32_t value, uint8_t* destination) {
    destination[0] = static_cast<uint8_t>(value);
    destination[1] = static_cast<uint8_t>(value >> 8);
    destination[2] = static_cast<uint8_t>(value >> 16);
    destination[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t ReadLittleEndian(const uint8_t* source) {
    // Each byte is widened to unsigned before its shift, so the top byte never lands in a sign
    // bit; 04 03 02 01 reads as 0x01020304.
    return static_cast<uint32_t>(source[0]) | (static_cast<uint32_t>(source[1]) << 8) |
           (static_cast<uint32_t>(source[2]) << 16) | (static_cast<uint32_t>(source[3]) << 24);
}

size_type SerializedSize(const WideString& s) {
    return 4 + WideToUtf8Length(s.begin(), s.end(), k_SerializedLengthLimit);
}

void Serialize(const WideString& s, uint8_t*& cursor, uint8_t* end) {
    // Counted without the limit: a text whose UTF-8 form the 32-bit count cannot hold is
    // refused rather than cut short.
    const size_type n = WideToUtf8Length(s.begin(), s.end());
    if (n > k_SerializedLengthLimit) throw exception::BufferOverflow();
    const size_type size = 4 + n;
    size_t left = 0;
    if (!Remaining(cursor, end, left) || left < size) throw exception::BufferOverflow();
    WriteLittleEndian(n, cursor);
    if (n > 0) WideToUtf8(s.begin(), s.end(), cursor + 4, cursor + size);
    // The letter A alone has become 01 00 00 00 41, which moves the cursor by 5.
    cursor += size;
}

void Deserialize(WideString& out, const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* p = cursor;
    uint32_t n = 0;
    DeserializeUInt32(n, p, end);
    size_t left = 0;
    if (n > 0 && (!Remaining(p, end, left) || left < n)) throw exception::DeserializationError();
    if (n == 0) {
        // The cast picks the wide overload of assign; a bare nullptr would fit both widths.
        out.assign(static_cast<const char16_t*>(nullptr), 0);
    } else {
        // Decoding is bounded by the n bytes: a sequence running past them is cut off.
        const size_type units = Utf8ToWideLength(p, p + n);
        // Decoded into a separate string, so a throw halfway leaves out untouched.
        WideString decoded(units, u'\0');
        Utf8ToWide(p, p + n, decoded.begin(), decoded.begin() + units);
        const size_type capacity = out.capacity();
        // With capacity 10, 5 units keep the block (10 - 5 <= 5), but 4 units do not (10 - 4 > 4).
        if (units <= capacity && capacity - units <= units) {
            out.assign(decoded.c_str(), units);  // the block stays
        } else {
            out.swap(decoded);  // a block of exactly the decoded length, as assign would make
        }
    }
    cursor = p + n;
}

void SerializeUInt32(uint32_t value, uint8_t*& cursor, uint8_t* end) {
    size_t left = 0;
    if (!Remaining(cursor, end, left) || left < 4) throw exception::BufferOverflow();
    WriteLittleEndian(value, cursor);
    cursor += 4;
}

void DeserializeUInt32(uint32_t& out, const uint8_t*& cursor, const uint8_t* end) {
    size_t left = 0;
    if (!Remaining(cursor, end, left) || left < 4) throw exception::DeserializationError();
    out = ReadLittleEndian(cursor);
    cursor += 4;
}

void SerializeToBuffer(const WideString& s, AutoBuffer& buffer) {
    const size_type size = SerializedSize(s);
    // Kept as an offset and turned into a pointer only after extend, in case growing moves the
    // block.
    const size_type used = buffer.size();
    try {
        buffer.extend(size);
    } catch (const exception::OutOfRange&) {
        exception::Throw(exception::BufferOverflow(), "zr/kel/SerializeToBuffer", k_SerializeToBufferLine);
    }
    uint8_t* cursor = buffer.data() + used;
    try {
        Serialize(s, cursor, buffer.data() + buffer.size());
    } catch (...) {
        buffer.shrink(size);
        throw;
    }
}

void DeserializeFromBuffer(WideString& out, const AutoBuffer& buffer) {
    const uint8_t* cursor = buffer.data();
    // A null data pointer becomes an empty range, so Deserialize fails on the missing count with
    // DeserializationError.
    Deserialize(out, cursor, cursor == nullptr ? nullptr : cursor + buffer.size());
}

}  // namespace kel
}  // namespace zr
