// Decoding UTF-8 into wide units: valid forms, every rejected form with its stamp, and reads
// that never pass the end of the input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kel/Exception.h"
#include "kel/Memory.h"
#include "kel/Utf8ToWide.h"

namespace zr {
namespace kel {
namespace {

// The bytes in a heap block of exactly their size, so that a read past the end is caught by
// the address sanitizer.
struct Bytes {
    explicit Bytes(std::vector<uint8_t> v) : n(v.size()), p(new uint8_t[v.size() == 0 ? 1 : v.size()]) {
        if (n != 0) std::memcpy(p.get(), v.data(), n);
    }
    const uint8_t* first() const { return p.get(); }
    const uint8_t* last() const { return p.get() + n; }
    size_t n;
    std::unique_ptr<uint8_t[]> p;
};

std::u16string Decode(const Bytes& b) {
    const size_type units = Utf8ToWideLength(b.first(), b.last());
    std::u16string out(units, u'?');
    char16_t* data = units == 0 ? nullptr : &out[0];
    char16_t dummy = 0;
    if (data == nullptr) data = &dummy;
    EXPECT_EQ(Utf8ToWide(b.first(), b.last(), data, data + units), units);
    return out;
}

template <class E, class F>
void ExpectStamped(F f, const char* file, int32_t line) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_STREQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
    } catch (const exception::Exception& e) {
        ADD_FAILURE() << "other exception: " << e.what() << " line " << e.line();
    }
}

struct ValidCase {
    std::vector<uint8_t> bytes;
    std::u16string units;
};

TEST(Utf8ToWide, DecodesOneToThreeByteForms) {
    const ValidCase cases[] = {
        {{}, u""},
        {{0x41}, u"A"},
        {{0x00, 0x41}, std::u16string(1, u'\0') + u"A"},
        {{0x7F}, u"\x7F"},
        {{0xC2, 0x80}, u"\x80"},
        {{0xC3, 0xA9}, u"\xE9"},
        {{0xDF, 0xBF}, u"\x7FF"},
        {{0xE0, 0xA0, 0x80}, u"\x800"},
        {{0xE2, 0x82, 0xAC}, u"\x20AC"},
        {{0xED, 0xA0, 0xBD}, std::u16string(1, char16_t(0xD83D))},
        {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {{0xEF, 0xBF, 0xBF}, std::u16string(1, char16_t(0xFFFF))},
        {{0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x7A}, u"a\xE9\x20ACz"},
    };
    for (const ValidCase& c : cases) {
        const Bytes b(c.bytes);
        EXPECT_EQ(Decode(b), c.units) << "case of " << c.bytes.size() << " bytes";
    }
    EXPECT_EQ(Utf8ToWideLength(nullptr, nullptr), 0u);
}

struct InvalidCase {
    std::vector<uint8_t> bytes;
    int32_t line;
};

// Each malformed input is rejected by the count and by the decoder alike (the decoder does
// not rely on a count having been taken first).
TEST(Utf8ToWide, RejectsMalformedAndCutOffSequences) {
    const InvalidCase cases[] = {
        {{0x80}, 61},                     // bare continuation byte
        {{0x41, 0xBF, 0x41}, 61},         //   ... after a valid unit
        {{0xC0, 0x80}, 61},               // overlong NUL
        {{0xC1, 0xBF}, 61},               // overlong lead C1
        {{0xC3, 0x41}, 61},               // bad second byte
        {{0xC3, 0xC3, 0xA9}, 61},         //   ... a lead byte in its place
        {{0xE0, 0x80, 0x80}, 75},         // overlong three-byte form
        {{0xE0, 0x9F, 0xBF}, 75},         //   ... its largest value
        {{0xE2, 0x41, 0xAC}, 75},         // bad second byte
        {{0xE2, 0x82, 0x41}, 75},         // bad third byte
        {{0xF0, 0x9F, 0x98, 0x80}, 150},  // four-byte form
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 150},
        {{0xFF}, 150},
        {{0xE2, 0x82}, 171},  // cut off by the end
        {{0x41, 0xE2}, 171},
        {{0xC3}, 171},
        {{0xE2, 0x41}, 171},  // cut off: counted before the bad byte is judged
        {{0xC0}, 61},         // the lead byte is judged before the length
        {{0xF0}, 150},
    };
    for (const InvalidCase& c : cases) {
        const Bytes b(c.bytes);
        SCOPED_TRACE(testing::Message() << "case of " << c.bytes.size() << " bytes, line " << c.line);
        ExpectStamped<exception::InvalidSequence>([&] { Utf8ToWideLength(b.first(), b.last()); },
                                                  "zr/kel/Utf8ToWide", c.line);
        char16_t out[8] = {};
        ExpectStamped<exception::InvalidSequence>([&] { Utf8ToWide(b.first(), b.last(), out, out + 8); },
                                                  "zr/kel/Utf8ToWide", c.line);
    }
    try {
        const Bytes b({0x80});
        Utf8ToWideLength(b.first(), b.last());
    } catch (const exception::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid UTF8 encoding sequence");
        EXPECT_EQ(static_cast<uint32_t>(e.getErrorCode()), 0x8ABC7030u);
    }
}

TEST(Utf8ToWide, OutputRangeIsChecked) {
    const Bytes b({0x61, 0x62, 0xC3, 0xA9});
    char16_t out[4] = {u'-', u'-', u'-', u'-'};
    ExpectStamped<exception::InvalidArgument>([&] { Utf8ToWide(b.first(), b.last(), nullptr, nullptr); },
                                              "zr/kel/Utf8ToWide", 272);
    ExpectStamped<exception::InvalidArgument>([&] { Utf8ToWide(b.first(), b.last(), out + 2, out + 1); },
                                              "zr/kel/Utf8ToWide", 272);
    ExpectStamped<exception::BufferOverflow>([&] { Utf8ToWide(b.first(), b.last(), out, out + 2); },
                                             "zr/kel/Utf8ToWide", 298);
    EXPECT_EQ(std::u16string(out, 4), u"ab--");
    EXPECT_EQ(Utf8ToWide(b.first(), b.last(), out, out + 3), 3u);
    EXPECT_EQ(std::u16string(out, 3), u"ab\xE9");
    EXPECT_EQ(Utf8ToWide(nullptr, nullptr, out, out), 0u);
}

TEST(Utf8ToWide, DecodeOneCountsWithoutWriting) {
    const Bytes b({0xE2, 0x82, 0xAC});
    char16_t unit = u'x';
    EXPECT_EQ(Utf8DecodeOne(unit, b.first(), b.last(), true), 3);
    EXPECT_EQ(unit, u'x');
    EXPECT_EQ(Utf8DecodeOne(unit, b.first(), b.last(), false), 3);
    EXPECT_EQ(unit, char16_t(0x20AC));
}

TEST(Utf8ToWide, NewArrayIsTerminatedAndReleasedOnFailure) {
    const Bytes b({0x41, 0xC3, 0xA9});
    char16_t* array = Utf8ToWideNewArray(b.first(), 3);
    EXPECT_EQ(std::u16string(array), u"A\xE9");
    deallocate(array);

    array = Utf8ToWideNewArray(nullptr, 0);
    EXPECT_EQ(array[0], 0);
    deallocate(array);

    const Bytes bad({0x41, 0xE2, 0x82});
    ExpectStamped<exception::InvalidSequence>([&] { Utf8ToWideNewArray(bad.first(), 3); },
                                              "zr/kel/Utf8ToWide", 171);
}

}  // namespace
}  // namespace kel
}  // namespace zr
