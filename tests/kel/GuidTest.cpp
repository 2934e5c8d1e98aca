// GUID text from the field values, and the hexadecimal pair parsing of MAC-address texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/Guid.h"
#include "vqSysIIDs.h"

namespace zr {
namespace kel {
namespace {

// Checks how a Guid is written as upper-case text in braces, and how hexadecimal digits are read
// from UTF-16 text. Text formats a Guid and copies the result by its length, so a stray null
// inside it would show up in the comparison. The reading functions share a cursor and an ok flag,
// both passed by reference. A bad digit clears ok and leaves the cursor on it, and later calls
// then do nothing, so ReadMac can chain its calls and leave the check of ok to its caller.
std::u16string Text(const Guid& g) {
    WideString s;
    g.toString(s);
    return std::u16string(s.c_str(), s.length());
}

TEST(Guid, TextIsMadeFromTheFieldValues) {
    // The three integer fields are printed with their highest digit first, whatever their byte
    // order in memory. The eight trailing bytes are printed in array order, two before the last
    // hyphen and six after it.
    const struct {
        GUID value;
        const char16_t* text;
    } cases[] = {
        {IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
        {{0x12345678u, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
         u"{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
        // One non-zero nibble per field: a byte-order or nibble-order fault moves it.
        {{0x0000000Au, 0x00B0, 0x0C00, {0xD0, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}},
         u"{0000000A-00B0-0C00-D00E-00000000000F}"},
        {{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(Guid(c.value)), c.text);
}

TEST(Guid, CopiesAndReplacesTheOutput) {
    const GUID value = {0xA1B2C3D4u, 0x0102, 0xF0E0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Guid original(value);
    const Guid copy(original);
    // The output starts out longer than a GUID text, so appending to it or leaving an old tail
    // would show. The 38 characters are 32 digits, 4 hyphens and 2 braces.
    WideString out(u"a much longer text that was here before the GUID was written");
    copy.toString(out);
    EXPECT_EQ(out.length(), 38u);
    EXPECT_EQ(std::u16string(out.c_str()), u"{A1B2C3D4-0102-F0E0-0102-030405060708}");

    WideString s(u"x");
    // Each byte gives exactly two digits, so 0x0A keeps its leading zero.
    AppendChar(s, 0x0A);
    AppendChar(s, 0xF5);
    EXPECT_EQ(std::u16string(s.c_str()), u"x0AF5");
}

TEST(Guid, HexDigitsOfEveryUnit) {
    // The counter is wider than 16 bits because a 16-bit one would wrap after 0xFFFF and never end
    // the loop. Trying all units also catches narrowing to a byte: 0x0130 would then pass for '0'.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const char16_t text[2] = {static_cast<char16_t>(u), 0};
        const char16_t* cursor = text;
        bool ok = true;
        const uint8_t value = ParseHexDigit(cursor, ok);
        int expected = -1;
        if (u >= '0' && u <= '9') expected = int(u - '0');
        if (u >= 'a' && u <= 'f') expected = int(u - 'a' + 10);
        if (u >= 'A' && u <= 'F') expected = int(u - 'A' + 10);
        if (expected >= 0) {
            ASSERT_TRUE(ok) << u;
            ASSERT_EQ(value, expected) << u;
            ASSERT_EQ(cursor, text + 1);
        } else {
            ASSERT_FALSE(ok) << u;
            ASSERT_EQ(value, 0) << u;
            ASSERT_EQ(cursor, text) << u;
        }
    }
}

// Reads a MAC text of six pairs separated by ':' the way the host information does.
std::vector<uint8_t> ReadMac(const char16_t* text, bool& ok) {
    // The 0xEE filling marks bytes that were never stored, which lets the tests see where reading
    // stopped.
    uint8_t bytes[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* out = bytes;
    const char16_t* cursor = text;
    ok = true;
    for (int i = 0; i < 6; ++i) {
        if (i != 0) ExpectCharacter(cursor, u':', ok);
        ParseHexBytePair(cursor, out, ok);
    }
    return std::vector<uint8_t>(bytes, bytes + 6);
}

TEST(Guid, HexPairsAndSeparators) {
    const char16_t* text = u"0A0G";
    uint8_t bytes[2] = {0xEE, 0xEE};
    uint8_t* out = bytes;
    const char16_t* cursor = text;
    bool ok = true;
    ParseHexBytePair(cursor, out, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(out, bytes + 1);
    // The digit 0 is read but G fails, so neither the byte nor the output pointer may change: a
    // pair is stored whole or not at all.
    ParseHexBytePair(cursor, out, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(bytes[1], 0xEE) << "nothing is stored when a digit fails";
    EXPECT_EQ(out, bytes + 1);

    EXPECT_EQ(ReadMac(u"00:1a:2B:c3:D4:fF", ok), (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xFF}));
    EXPECT_TRUE(ok);

    // The bytes read before the fault remain and the rest keep 0xEE. In "00:1A:2" the terminating
    // null fails as the second digit, so the 2 is not stored.
    const struct {
        const char16_t* text;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {u"00-1A-2B-3C-4D-5E", {0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},  // wrong separator
        {u"00:1A:2", {0x00, 0x1A, 0xEE, 0xEE, 0xEE, 0xEE}},            // ends inside a pair
        {u"00:1A:", {0x00, 0x1A, 0xEE, 0xEE, 0xEE, 0xEE}},             // ends after a separator
        {u"", {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {u"0x:00:00:00:00:00", {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(ReadMac(c.text, ok), c.bytes);
        EXPECT_FALSE(ok);
    }

    // Once ok is false nothing moves.
    cursor = u"12:34";
    const char16_t* start = cursor;
    out = bytes;
    // The text is valid and its first character is the '1' expected below, so only the flag can
    // hold the calls back.
    ok = false;
    ParseHexBytePair(cursor, out, ok);
    ExpectCharacter(cursor, u'1', ok);
    EXPECT_EQ(ParseHexDigit(cursor, ok), 0);
    EXPECT_EQ(cursor, start);
    EXPECT_EQ(out, bytes);
}

}  // namespace
}  // namespace kel
}  // namespace zr
