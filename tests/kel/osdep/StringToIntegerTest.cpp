// Text to integer: every radix, signs, prefixes, strict and lenient forms, overflow of each
// width, and the stamp of every failure, for narrow and wide text alike.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

#include "kel/Exception.h"
#include "kel/osdep/IntegerToString.h"
#include "kel/osdep/StringToInteger.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// Checks text-to-integer conversion, mainly through tables of text, radix, mode and expected value
// or failure line. RunCases passes a row to Convert, which runs the narrow and the wide overload
// on the same text and requires them to agree. Strict mode takes an optional sign, an optional 0x
// in radix 16 and then nothing but digits; lenient mode skips leading blanks, stops at the first
// character that is no digit and gives 0 if it found none. The later tests call the conversions
// directly for explicit lengths, round trips with IntegerToString and locale effects.
std::u16string Widen(const char* s) {
    std::u16string w;
    for (; *s != 0; ++s) w.push_back(static_cast<unsigned char>(*s));
    return w;
}

// Converts the ASCII text both narrow and wide; both must agree. Returns the stamp line of
// the failure, or 0 and the value.
template <class T>
int32_t Convert(const char* text, unsigned radix, bool strict, T& value) {
    int32_t narrowLine = 0, wideLine = 0;
    // Both start at 0 and keep it when their conversion throws, so the comparison of the values
    // below also holds for failing text.
    T narrow = 0, wide = 0;
    try {
        // The length is measured with strlen, so a text with an embedded NUL cannot be a table
        // row; LengthBoundsTheText covers that case.
        narrow = StringToInteger<T>(text, static_cast<size_type>(std::strlen(text)), radix, strict);
    } catch (const exception::UnableToConvert& e) {
        EXPECT_STREQ(e.file(), "zr/kel/osdep/StringToInteger");
        EXPECT_STREQ(e.what(), "Unable to convert.");
        narrowLine = e.line();
    }
    const std::u16string w = Widen(text);
    try {
        wide = StringToInteger<T>(w.c_str(), static_cast<size_type>(w.size()), radix, strict);
    } catch (const exception::UnableToConvert& e) {
        EXPECT_STREQ(e.file(), "zr/kel/osdep/StringToInteger");
        wideLine = e.line();
    }
    EXPECT_EQ(narrowLine, wideLine) << "narrow and wide disagree on \"" << text << "\"";
    EXPECT_EQ(narrow, wide) << "narrow and wide disagree on \"" << text << "\"";
    value = narrow;
    return narrowLine;
}

template <class T>
struct Case {
    const char* text;
    unsigned radix;
    bool strict;
    T value;       // when line is 0
    int32_t line;  // stamp line of the failure, 0 for success
};

template <class T, size_t N>
void RunCases(const Case<T> (&cases)[N]) {
    for (const Case<T>& c : cases) {
        T value = 0;
        const int32_t line = Convert<T>(c.text, c.radix, c.strict, value);
        EXPECT_EQ(line, c.line) << "\"" << c.text << "\" radix " << c.radix << (c.strict ? " strict" : "");
        // The value counts only if success was both expected and reached; a wrong failure line has
        // been reported just above.
        if (c.line == 0 && line == 0) {
            // The unary plus promotes 8-bit values to int, so that a failure message prints
            // numbers instead of characters.
            EXPECT_EQ(+value, +c.value) << "\"" << c.text << "\" radix " << c.radix;
        }
    }
}

constexpr bool S = true;   // strict
constexpr bool L = false;  // lenient

TEST(StringToInteger, Unsigned8) {
    const Case<uint8_t> cases[] = {
        {"255", 10, S, 255, 0},
        {"0", 10, S, 0, 0},
        {"007", 10, S, 7, 0},
        {"256", 10, S, 0, 113},
        {"2550", 10, S, 0, 110},
        {"1a", 10, S, 0, 120},
        {"", 10, S, 0, 127},
        {"-", 10, S, 0, 127},
        {"+", 10, S, 0, 127},
        {"-1", 10, S, 255, 0},
        {"-0", 10, S, 0, 0},
        {"+7", 10, S, 7, 0},
        {"--1", 10, S, 0, 120},
        {" 5", 10, S, 0, 120},
        {"5 ", 10, S, 0, 120},
        {"FF", 16, S, 255, 0},
        {"ff", 16, S, 255, 0},
        {"0xff", 16, S, 255, 0},
        {"0XfF", 16, S, 255, 0},
        {"0x", 16, S, 0, 120},
        {"0x1", 16, S, 1, 0},
        {"-0x1", 16, S, 1, 0},
        {"0x100", 16, S, 0, 110},
        {"0x0x1", 16, S, 0, 120},
        {"0x10", 10, S, 0, 120},
        {"11111111", 2, S, 255, 0},
        {"100000000", 2, S, 0, 110},
        {"2", 2, S, 0, 120},
        {"377", 8, S, 255, 0},
        {"8", 8, S, 0, 120},
        {"73", 36, S, 255, 0},
        {"74", 36, S, 0, 113},
        {"z", 36, S, 35, 0},
        {"Z", 36, S, 35, 0},
        {"9", 9, S, 0, 120},
        {"8", 9, S, 8, 0},
        {"1", 1, S, 0, 88},
        {"1", 37, S, 0, 88},
        {"1", 0, S, 0, 88},
        {"", 0, L, 0, 88},  // the radix is checked first
        {"  42abc", 10, L, 42, 0},
        {"   ", 10, L, 0, 0},
        {"", 10, L, 0, 0},
        {"abc", 10, L, 0, 0},
        {"\t\n\v\f\r 7", 10, L, 7, 0},
        {"-", 10, L, 0, 0},
        {" -1", 10, L, 255, 0},
        {"- 1", 10, L, 0, 0},
        {"256", 10, L, 0, 113},
        {"25 5", 10, L, 25, 0},
        {"0x", 16, L, 0, 0},
    };
    RunCases(cases);

    // The named wrappers behave like strict mode: empty text throws here, while lenient mode would
    // return 0.
    EXPECT_EQ(StringToUInt8(NarrowString("255"), 10), 255);
    EXPECT_THROW(StringToUInt8(NarrowString(""), 10), exception::UnableToConvert);
    EXPECT_THROW(StringToUInt8(NarrowString("256"), 10), exception::UnableToConvert);
}

TEST(StringToInteger, Unsigned16And32And64) {
    EXPECT_EQ(StringToUInt16(WideString(u"0x1F"), 16), 31);
    EXPECT_EQ(StringToUInt16(WideString(u"8080"), 10), 8080);
    try {
        StringToUInt16(WideString(u"0x"), 16);
        ADD_FAILURE() << "no exception";
    } catch (const exception::UnableToConvert& e) {
        EXPECT_EQ(e.line(), 120);
    }
    // The limits move with the width: 65536 is 65530 + 6 and fails on the addition, while 655350
    // fails on the multiplication of 65535 by 10.
    const Case<uint16_t> u16[] = {
        {"65535", 10, S, 65535, 0}, {"65536", 10, S, 0, 113}, {"655350", 10, S, 0, 110},
        {"FFFF", 16, S, 65535, 0},  {"10000", 16, S, 0, 110}, {"-1", 10, S, 65535, 0},
    };
    RunCases(u16);
    // Negation wraps at 2^32, so -4294967295 gives 1. 1z141z3 is the largest value in radix 36,
    // and one more in its last digit fails on the addition.
    const Case<uint32_t> u32[] = {
        {"4294967295", 10, S, 4294967295u, 0},
        {"4294967296", 10, S, 0, 113},
        {"42949672950", 10, S, 0, 110},
        {"-4294967295", 10, S, 1, 0},
        {"ffffffff", 16, S, 0xFFFFFFFFu, 0},
        {"1z141z3", 36, S, 0xFFFFFFFFu, 0},
        {"1z141z4", 36, S, 0, 113},
    };
    RunCases(u32);
    // No wider standard integer type exists to hold an intermediate result, so these rows need
    // overflow to be detected within 64 bits.
    const Case<uint64_t> u64[] = {
        {"18446744073709551615", 10, S, 0xFFFFFFFFFFFFFFFFull, 0},
        {"18446744073709551616", 10, S, 0, 113},
        {"-1", 10, S, 0xFFFFFFFFFFFFFFFFull, 0},
        {"0xFFFFFFFFFFFFFFFF", 16, S, 0xFFFFFFFFFFFFFFFFull, 0},
        {"10000000000000000", 16, S, 0, 110},
    };
    RunCases(u64);
}

TEST(StringToInteger, SignedRanges) {
    const Case<int8_t> s8[] = {
        {"-128", 10, S, -128, 0}, {"127", 10, S, 127, 0}, {"128", 10, S, 0, 154},
        {"-129", 10, S, 0, 154},  {"FF", 16, S, -1, 0},   {"-FF", 16, S, -1, 0},
        {"80", 16, S, -128, 0},   {"7f", 16, S, 127, 0},  {"256", 10, S, 0, 113},
    };
    RunCases(s8);
    const Case<int16_t> s16[] = {
        {"-32768", 10, S, -32768, 0},
        {"32767", 10, S, 32767, 0},
        {"32768", 10, S, 0, 154},
        {"-32769", 10, S, 0, 154},
    };
    RunCases(s16);
    const int32_t min32 = std::numeric_limits<int32_t>::min();
    // The same order of checks at 32 bits: 4294967295 still fits the unsigned type and fails at
    // 154, 4294967296 fails at 113. The row with -1 in radix 2 gives 1, again because the sign has
    // no effect there.
    const Case<int32_t> s32[] = {
        {"-2147483648", 10, S, min32, 0},
        {"2147483647", 10, S, 2147483647, 0},
        {"2147483648", 10, S, 0, 154},
        {"-2147483649", 10, S, 0, 154},
        {"4294967295", 10, S, 0, 154},
        {"4294967296", 10, S, 0, 113},
        {"-0", 10, S, 0, 0},
        {"-5", 10, S, -5, 0},
        {"FFFFFFFB", 16, S, -5, 0},
        {"80000000", 16, S, min32, 0},
        {"-1", 2, S, 1, 0},
        {"  -17xyz", 10, L, -17, 0},
    };
    RunCases(s32);
    // Taken from numeric_limits because 9223372036854775808 does not fit a signed 64-bit integer,
    // so the minimum cannot be written as a minus sign before a literal.
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    const Case<int64_t> s64[] = {
        {"-9223372036854775808", 10, S, min64, 0}, {"9223372036854775807", 10, S, 9223372036854775807ll, 0},
        {"9223372036854775808", 10, S, 0, 154},    {"18446744073709551615", 10, S, 0, 154},
        {"18446744073709551616", 10, S, 0, 113},   {"8000000000000000", 16, S, min64, 0},
    };
    RunCases(s64);
}

TEST(StringToInteger, LengthBoundsTheText) {
    // The length, not a terminator, ends the text.
    EXPECT_EQ(StringToInteger<uint32_t>("12345", 3, 10, true), 123u);
    EXPECT_EQ(StringToInteger<uint32_t>(u"12345", 2, 10, true), 12u);
    // An exact two-byte array: reading on in search of a terminator would run past its end.
    const char notTerminated[2] = {'4', '2'};
    EXPECT_EQ(StringToInteger<uint32_t>(notTerminated, 2, 10, true), 42u);
    // A null pointer is accepted when the length is 0. The cast picks the narrow overload, which a
    // bare nullptr would not do.
    EXPECT_EQ(StringToInteger<uint32_t>(static_cast<const char*>(nullptr), 0, 10, false), 0u);
    // "0x" followed by a digit beyond the length is no prefix.
    EXPECT_THROW(StringToInteger<uint32_t>("0x1", 2, 16, true), exception::UnableToConvert);
    // An embedded NUL is an ordinary character that is no digit.
    EXPECT_THROW(StringToInteger<uint32_t>("1\0"
                                           "2",
                                           3, 10, true),
                 exception::UnableToConvert);
    EXPECT_EQ(StringToInteger<uint32_t>("1\0"
                                        "2",
                                        3, 10, false),
              1u);
}

TEST(StringToInteger, EveryRadixRoundTripsWithTheTextForm) {
    const uint32_t values[] = {0u, 1u, 35u, 36u, 255u, 1295u, 65535u, 123456789u, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t radix = 2; radix <= 36; ++radix) {
        for (uint32_t v : values) {
            const WideString text = IntegerToString<uint32_t>(v, radix);
            // Strict mode makes the round trip exact, since a stray character in the generated
            // text would throw.
            EXPECT_EQ(StringToInteger<uint32_t>(text.c_str(), text.length(), radix, true), v)
                << "radix " << radix;
            std::u16string lower(text.c_str(), text.length());
            for (char16_t& u : lower) {
                // 32 is the distance between upper and lower case in ASCII; digits stay as they
                // are. IntegerToString writes capitals only, so the lower-case form has to be made
                // here.
                if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
            }
            EXPECT_EQ(
                StringToInteger<uint32_t>(lower.c_str(), static_cast<size_type>(lower.size()), radix, true),
                v)
                << "radix " << radix;
            // A signed conversion in radix 10 takes "-" and the digits of the magnitude.
            if (radix == 10 && v != 0 && v <= 0x80000000u) {
                // The condition leaves out 0xFFFFFFFF, whose negative lies below the int32_t
                // minimum. The expected value is formed by unsigned wrap-around: for 1, 0u - 1 is
                // 0xFFFFFFFF, which is -1 as int32_t.
                const std::u16string negative = u"-" + std::u16string(text.c_str(), text.length());
                EXPECT_EQ(StringToInteger<int32_t>(negative.c_str(), static_cast<size_type>(negative.size()),
                                                   10, true),
                          static_cast<int32_t>(0u - v));
            }
        }
        // The first character that is no digit of this radix.
        const char16_t beyond =
            radix < 10 ? static_cast<char16_t>(u'0' + radix) : static_cast<char16_t>(u'A' + radix - 10);
        // The character is 8 for radix 8 and G for radix 16, so the text is one good digit
        // followed by a bad one: strict mode throws and lenient mode returns 1. Radix 36 is
        // skipped because Z is already its last digit.
        if (radix < 36) {
            const char16_t text[] = {u'1', beyond};
            EXPECT_THROW(StringToInteger<uint32_t>(text, 2, radix, true), exception::UnableToConvert)
                << radix;
            EXPECT_EQ(StringToInteger<uint32_t>(text, 2, radix, false), 1u) << radix;
        }
    }
}

// Units and bytes outside ASCII are no digits and no blanks whatever the locale: some locales
// classify U+0131 as a letter whose upper case is 'I', which would make it a digit in radix 36.
TEST(StringToInteger, NonAsciiCharactersAreNeitherDigitsNorBlanks) {
    // The global locale is kept so that it can be restored at the end.
    const std::locale previous = std::locale::global(std::locale::classic());
    try {
        // The constructor throws if the system lacks this locale. The exception is swallowed and
        // the checks then run under the classic locale, where they must hold as well.
        std::locale::global(std::locale("C.UTF-8"));
    } catch (const std::exception&) {
    }
    std::setlocale(LC_ALL, "C.UTF-8");

    // Among these are the long s, the Kelvin sign and full-width forms, which Unicode relates to
    // ASCII letters or digits by case or compatibility mappings.
    const char16_t wideDigits[] = {0x0131, 0x017F, 0x0663, 0xFF11, 0xFF21, 0x00C9, 0x212A};
    for (char16_t u : wideDigits) {
        EXPECT_THROW(StringToInteger<uint32_t>(&u, 1, 36, true), exception::UnableToConvert) << std::hex << u;
        const char16_t text[] = {u'7', u};
        // Following a valid digit, such a unit ends the number in lenient mode instead of
        // extending it.
        EXPECT_EQ(StringToInteger<uint32_t>(text, 2, 36, false), 7u) << std::hex << u;
    }
    const char16_t wideBlanks[] = {0x00A0, 0x2003, 0x3000, 0x0085};
    for (char16_t u : wideBlanks) {
        const char16_t text[] = {u, u'7'};
        // A result of 7 would mean that the unit had been skipped as a blank; 0 shows that parsing
        // stopped at it.
        EXPECT_EQ(StringToInteger<uint32_t>(text, 2, 10, false), 0u) << std::hex << u;
    }
    // The counter is wider than a byte so that it can pass 0xFF and end the loop. Where char is
    // signed these bytes are negative, which a digit lookup has to cope with.
    for (uint32_t b = 0x80; b <= 0xFF; ++b) {
        const char text[] = {static_cast<char>(b), '7'};
        EXPECT_EQ(StringToInteger<uint32_t>(text, 2, 10, false), 0u) << b;
        EXPECT_THROW(StringToInteger<uint32_t>(text, 1, 36, true), exception::UnableToConvert) << b;
    }
    // ASCII letters convert in every locale ('i' has no ASCII upper case in some).
    EXPECT_EQ(StringToInteger<uint32_t>("zi", 2, 36, true), 35u * 36u + 18u);
    // Z is digit 35 and i is digit 18, so the result is 35*36 + 18 = 1278 for both widths,
    // whatever the case of the letters.
    EXPECT_EQ(StringToInteger<uint32_t>(u"Zi", 2, 36, true), 35u * 36u + 18u);

    // Both locale settings belong to the whole process and would otherwise carry over to code that
    // runs after this test.
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
