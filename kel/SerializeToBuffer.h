// The byte form of strings and 32-bit words inside buffers and files. A word is four bytes,
// least significant first, whatever the processor's byte order. A string is its UTF-8 byte
// count n as such a word, then the n UTF-8 bytes (no terminator, no byte-order mark); the empty
// string is 00 00 00 00.
//
// A cursor is a byte pointer passed by reference and moved past what was written or read; end
// is one past the last usable byte. The failures of the cursor functions carry no source stamp.
#ifndef ZR_KEL_SERIALIZETOBUFFER_H
#define ZR_KEL_SERIALIZETOBUFFER_H

#include <cstdint>

#include "kel/AutoBuffer.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {

// The largest UTF-8 byte count a serialised string may have, so that 4 + n fits 32 bits.
constexpr size_type k_SerializedLengthLimit = 0xFFFFFFFBu;
constexpr int32_t k_SerializeToBufferLine = 51;  // size overflow appending to a buffer

// The four little-endian bytes of value at destination, and back.
void WriteLittleEndian(uint32_t value, uint8_t* destination);
uint32_t ReadLittleEndian(const uint8_t* source);

// 4 + the UTF-8 byte count of the string (counted up to k_SerializedLengthLimit).
size_type SerializedSize(const WideString& s);

// Writes the serialised string at cursor and moves past it. BufferOverflow, writing nothing,
// when cursor > end, when fewer bytes than its size remain, or when its UTF-8 form is longer
// than k_SerializedLengthLimit.
void Serialize(const WideString& s, uint8_t*& cursor, uint8_t* end);

// Reads a serialised string into out and moves the cursor past it; n = 0 gives the empty
// string. DeserializationError when the count or the n bytes are not all there;
// InvalidSequence when the bytes are no valid UTF-8. On a failure neither the cursor nor out
// changes. out's block follows the assign rule for the decoded length.
void Deserialize(WideString& out, const uint8_t*& cursor, const uint8_t* end);

// BufferOverflow when cursor > end or fewer than 4 bytes remain.
void SerializeUInt32(uint32_t value, uint8_t*& cursor, uint8_t* end);
// DeserializationError when cursor > end or fewer than 4 bytes remain.
void DeserializeUInt32(uint32_t& out, const uint8_t*& cursor, const uint8_t* end);

// Appends the serialised string to the buffer. A size beyond 32 bits throws BufferOverflow
// stamped "zr/kel/SerializeToBuffer" line 51; a failure leaves the buffer's bytes as they were.
void SerializeToBuffer(const WideString& s, AutoBuffer& buffer);
// Reads the serialised string at the start of the buffer's used bytes.
void DeserializeFromBuffer(WideString& out, const AutoBuffer& buffer);

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_SERIALIZETOBUFFER_H
