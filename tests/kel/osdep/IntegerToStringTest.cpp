// Integer to text: digits in every radix, the signed 32-bit member, the limits of the digit
// buffer, and the stamp of every failure.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kel/Exception.h"
#include "kel/osdep/IntegerToString.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

std::u16string Text(const WideString& s) {
    return std::u16string(s.c_str(), s.length());
}

// Catches UnableToConvert alone; another exception type escapes to gtest and fails the test there.
// The stamp checks are EXPECTs, so the line is still returned after a mismatch.
template <class F>
int32_t FailureLine(F f) {
    try {
        f();
    } catch (const exception::UnableToConvert& e) {
        EXPECT_STREQ(e.file(), "zr/kel/osdep/IntegerToString");
        // The code has its top bit set and would be negative as a signed 32-bit number, hence the
        // comparison as unsigned.
        EXPECT_EQ(static_cast<uint32_t>(e.getErrorCode()), 0x8ABC7034u);
        return e.line();
    }
    return 0;
}

TEST(IntegerToString, DigitsOfUnsignedValues) {
    // 0xFFFFFFFF in radix 2 gives 32 digits, the longest text a 32-bit value can need. 100 in
    // radix 3 is 81 + 2*9 + 1, so 10201; 1295 is 35*36 + 35, so ZZ.
    const struct {
        uint32_t value;
        uint32_t radix;
        const char16_t* text;
    } cases[] = {
        {255, 16, u"FF"},
        {0, 16, u"0"},
        {0, 2, u"0"},
        {0xFFFFFFFFu, 2, u"11111111111111111111111111111111"},
        {0xFFFFFFFFu, 16, u"FFFFFFFF"},
        {0xFFFFFFFFu, 10, u"4294967295"},
        {0xFFFFFFFFu, 36, u"1Z141Z3"},
        {0x80000000u, 8, u"20000000000"},
        {1295, 36, u"ZZ"},
        {36, 36, u"10"},
        {35, 36, u"Z"},
        {7, 8, u"7"},
        {8, 8, u"10"},
        {100, 3, u"10201"},
        {0xABCDEF01u, 16, u"ABCDEF01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(IntegerToString<uint32_t>(c.value, c.radix)), c.text)
            << c.value << " radix " << c.radix;
    }
    EXPECT_EQ(Text(IntegerToString<uint16_t>(65535, 10)), u"65535");
    EXPECT_EQ(Text(IntegerToString<uint16_t>(8080, 10)), u"8080");
    EXPECT_EQ(Text(IntegerToString<uint16_t>(0xFFFF, 2)), u"1111111111111111");
    EXPECT_EQ(Text(IntegerToString<uint16_t>(0, 10)), u"0");
}

TEST(IntegerToString, SignedValueIsSignedInRadixTenOnly) {
    const int32_t min = std::numeric_limits<int32_t>::min();
    // Outside radix 10 the bit pattern is read as unsigned: -5 becomes 2^32 - 5, which is
    // FFFFFFFB. The minimum is the edge case in radix 10, because its magnitude 2147483648 does
    // not fit an int32_t.
    const struct {
        int32_t value;
        uint32_t radix;
        const char16_t* text;
    } cases[] = {
        {-5, 10, u"-5"},
        {-5, 16, u"FFFFFFFB"},
        {-1, 2, u"11111111111111111111111111111111"},
        {-1, 36, u"1Z141Z3"},
        {min, 10, u"-2147483648"},
        {min, 16, u"80000000"},
        {2147483647, 10, u"2147483647"},
        {0, 10, u"0"},
        {0x01234000, 16, u"1234000"},  // a tag with the top bit clear: no leading zeros
        {int32_t(0x81234000u), 16, u"81234000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(IntegerToString<int32_t>(c.value, c.radix)), c.text)
            << c.value << " radix " << c.radix;
    }
}

TEST(IntegerToString, WideMembers) {
    EXPECT_EQ(Text(IntegerToStringCore<uint64_t>(0xFFFFFFFFFFFFFFFFull, 16)), u"FFFFFFFFFFFFFFFF");
    // Exactly 32 digits, the most that still fit; the value one higher fails below.
    EXPECT_EQ(Text(IntegerToStringCore<uint64_t>(0xFFFFFFFFull, 2)), u"11111111111111111111111111111111");
    EXPECT_EQ(Text(IntegerToStringCore<int64_t>(0x7FFFFFFFFFFFFFFFll, 16)), u"7FFFFFFFFFFFFFFF");
    EXPECT_EQ(Text(IntegerToStringCore<int64_t>(0, 10)), u"0");
    // Types of 32 bits or fewer are read as unsigned 32-bit numbers.
    EXPECT_EQ(Text(IntegerToStringCore<int8_t>(-1, 16)), u"FFFFFFFF");
    EXPECT_EQ(Text(IntegerToStringCore<uint8_t>(200, 10)), u"200");
    // The 33rd digit does not fit.
    EXPECT_EQ(FailureLine([] { IntegerToStringCore<uint64_t>(0x100000000ull, 2); }), 64);
    EXPECT_EQ(FailureLine([] { IntegerToStringCore<uint64_t>(0xFFFFFFFFFFFFFFFFull, 2); }), 64);
    // The signed 64-bit member divides signed: a negative value gives a digit below 0.
    EXPECT_EQ(FailureLine([] { IntegerToStringCore<int64_t>(-5, 10); }), 33);
    // The last digit of -10 is 0 and converts; the failure comes with the next one, -1.
    EXPECT_EQ(FailureLine([] { IntegerToStringCore<int64_t>(-10, 10); }), 33);
}

TEST(IntegerToString, BadRadixAndDigit) {
    EXPECT_EQ(FailureLine([] { IntegerToString<uint32_t>(5, 0); }), 53);
    // The value 0 does not skip the radix check, although its only digit would be 0.
    EXPECT_EQ(FailureLine([] { IntegerToString<uint32_t>(0, 0); }), 53);
    EXPECT_EQ(FailureLine([] { IntegerToString<int32_t>(-5, 0); }), 53);
    // Radix 1 and 37 fail at the same line as a direct ConvertDigitToCharacter call with a bad
    // argument; only radix 0 has a stamp of its own.
    EXPECT_EQ(FailureLine([] { IntegerToString<uint32_t>(5, 1); }), 33);
    EXPECT_EQ(FailureLine([] { IntegerToString<uint32_t>(0, 1); }), 33);
    EXPECT_EQ(FailureLine([] { IntegerToString<uint32_t>(5, 37); }), 33);
    EXPECT_EQ(FailureLine([] { IntegerToString<uint16_t>(5, 37); }), 33);
    EXPECT_EQ(FailureLine([] { IntegerToString<int32_t>(-5, 1); }), 33);

    EXPECT_EQ(ConvertDigitToCharacter(0, 2), u'0');
    EXPECT_EQ(ConvertDigitToCharacter(9, 10), u'9');
    EXPECT_EQ(ConvertDigitToCharacter(10, 11), u'A');
    EXPECT_EQ(ConvertDigitToCharacter(35, 36), u'Z');
    // A digit must be below its radix, and the radix must lie in 2 to 36 even for the digit 0, as
    // the last two cases show.
    EXPECT_EQ(FailureLine([] { ConvertDigitToCharacter(36, 36); }), 33);
    EXPECT_EQ(FailureLine([] { ConvertDigitToCharacter(2, 2); }), 33);
    EXPECT_EQ(FailureLine([] { ConvertDigitToCharacter(0, 1); }), 33);
    EXPECT_EQ(FailureLine([] { ConvertDigitToCharacter(0, 37); }), 33);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
