// GUIDs and their text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and the hexadecimal pair
// parsing of the MAC-address texts.
#ifndef ZR_KEL_GUID_H
#define ZR_KEL_GUID_H

#include <cstdint>

#include "kel/StringBase.h"
#include "vqSysTypes.h"

namespace zr {
namespace kel {

class Guid {
public:
    Guid(const GUID& value) noexcept : value_(value) {}
    Guid(const Guid& other) noexcept = default;
    Guid& operator=(const Guid& other) noexcept = default;
    ~Guid() = default;

    // Replaces out by the 38-unit text: the 32-bit word as 8 digits, the two 16-bit words as 4
    // digits each, then bytes 8-9 and bytes 10-15, upper case, most significant digit first.
    void toString(WideString& out) const;

private:
    GUID value_;
};

// Appends the two upper-case hexadecimal digits of a byte, high nibble first.
void AppendChar(WideString& s, uint8_t byte);

// Parsing over a cursor into a NUL-terminated wide text. Each function does nothing once ok
// is false; a failure clears ok and leaves the cursor on the unit that failed.

// One digit '0'-'9', 'a'-'f' or 'A'-'F' (0 when it fails).
uint8_t ParseHexDigit(const char16_t*& cursor, bool& ok);
// Moves over the expected separator unit.
void ExpectCharacter(const char16_t*& cursor, char16_t unit, bool& ok);
// Two digits, high first, stored as one byte at out, which then moves on; nothing is stored
// when a digit fails.
void ParseHexBytePair(const char16_t*& cursor, uint8_t*& out, bool& ok);

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_GUID_H
