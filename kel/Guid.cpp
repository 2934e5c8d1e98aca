#include "kel/Guid.h"

namespace zr {
namespace kel {

namespace {

const char16_t hexval[] = u"0123456789ABCDEF";

// Writes the two digits of a byte at p and returns the position after them.
char16_t* PutByte(char16_t* p, uint32_t byte) {
    p[0] = hexval[(byte >> 4) & 0xFu];
    p[1] = hexval[byte & 0xFu];
    return p + 2;
}

// The bytes of a word, most significant first (the text is made from the field values, so it
// does not depend on the processor's byte order).
char16_t* PutWord(char16_t* p, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) p = PutByte(p, value >> shift);
    return p;
}

}  // namespace

void Guid::toString(WideString& out) const {
    char16_t text[38];
    char16_t* p = text;
    *p++ = u'{';
    p = PutWord(p, value_.Data1, 4);
    *p++ = u'-';
    p = PutWord(p, value_.Data2, 2);
    *p++ = u'-';
    p = PutWord(p, value_.Data3, 2);
    *p++ = u'-';
    p = PutByte(p, value_.Data4[0]);
    p = PutByte(p, value_.Data4[1]);
    *p++ = u'-';
    for (int i = 2; i < 8; ++i) p = PutByte(p, value_.Data4[i]);
    *p++ = u'}';
    out.assign(text, static_cast<size_type>(p - text));
}

void AppendChar(WideString& s, uint8_t byte) {
    char16_t digits[2];
    PutByte(digits, byte);
    s.append(digits, 2);
}

uint8_t ParseHexDigit(const char16_t*& cursor, bool& ok) {
    if (!ok) return 0;
    const char16_t u = *cursor;
    uint8_t value;
    if (u >= u'0' && u <= u'9') {
        value = static_cast<uint8_t>(u - u'0');
    } else if (u >= u'a' && u <= u'f') {
        value = static_cast<uint8_t>(u - u'a' + 10);
    } else if (u >= u'A' && u <= u'F') {
        value = static_cast<uint8_t>(u - u'A' + 10);
    } else {
        ok = false;
        return 0;
    }
    ++cursor;
    return value;
}

void ExpectCharacter(const char16_t*& cursor, char16_t unit, bool& ok) {
    if (!ok) return;
    if (*cursor == unit) {
        ++cursor;
    } else {
        ok = false;
    }
}

void ParseHexBytePair(const char16_t*& cursor, uint8_t*& out, bool& ok) {
    if (!ok) return;
    const uint8_t high = ParseHexDigit(cursor, ok);
    const uint8_t low = ParseHexDigit(cursor, ok);
    if (!ok) return;
    *out++ = static_cast<uint8_t>((high << 4) | low);
}

}  // namespace kel
}  // namespace zr
