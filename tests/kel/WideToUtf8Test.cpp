// Encoding wide units as UTF-8: the three forms, the counting limit, the output checks, and the
// round trip of every 16-bit unit through the decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/Exception.h"
#include "kel/Memory.h"
#include "kel/Utf8ToWide.h"
#include "kel/WideToUtf8.h"

namespace zr {
namespace kel {
namespace {

using ByteVector = std::vector<uint8_t>;

// Counts first and then encodes into a range of exactly that many bytes, so the count and the
// encoder must agree. The extra byte serves as a guard, and it also gives empty text a non-null
// output range.
ByteVector Encode(const std::u16string& s) {
    const char16_t* first = s.data();
    const char16_t* last = first + s.size();
    const size_type n = WideToUtf8Length(first, last);
    ByteVector out(n + 1, 0xEE);
    EXPECT_EQ(WideToUtf8(first, last, out.data(), out.data() + n), n);
    EXPECT_EQ(out[n], 0xEE) << "wrote past the counted length";
    out.resize(n);
    return out;
}

// Passes only if f throws E stamped with this file name and line. An exception of an unrelated
// type is not caught here and fails the test.
template <class E, class F>
void ExpectStamped(F f, int32_t line) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_STREQ(e.file(), "zr/kel/WideToUtf8");
        EXPECT_EQ(e.line(), line);
    }
}

TEST(WideToUtf8, EncodesEachUnitOnItsOwn) {
    const struct {
        char16_t unit;
        ByteVector bytes;
    } cases[] = {
        {0x0000, {0x00}},
        {0x0041, {0x41}},
        {0x007F, {0x7F}},
        {0x0080, {0xC2, 0x80}},
        {0x00E9, {0xC3, 0xA9}},
        {0x07FF, {0xDF, 0xBF}},
        {0x0800, {0xE0, 0xA0, 0x80}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xD83D, {0xED, 0xA0, 0xBD}},  // a lone surrogate is a unit like any other
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(std::u16string(1, c.unit)), c.bytes) << "unit " << std::hex << c.unit;
    }
    // The two halves of a surrogate pair are encoded separately, giving 3 + 3 bytes rather than
    // one four-byte form.
    EXPECT_EQ(Encode(std::u16string{0xD83D, 0xDE00}), (ByteVector{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
    EXPECT_EQ(Encode(u""), ByteVector{});
}

TEST(WideToUtf8, EveryUnitRoundTrips) {
    std::u16string all;
    // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
    const ByteVector bytes = Encode(all);
    // 128 one-byte, 1920 two-byte and 63488 three-byte units.
    EXPECT_EQ(bytes.size(), 128u + 1920u * 2 + 63488u * 3);
    const size_type units = Utf8ToWideLength(bytes.data(), bytes.data() + bytes.size());
    ASSERT_EQ(units, all.size());
    std::u16string back(units, u'\0');
    Utf8ToWide(bytes.data(), bytes.data() + bytes.size(), &back[0], &back[0] + units);
    EXPECT_TRUE(back == all);
}

TEST(WideToUtf8, LengthStopsBeforeTheUnitThatPassesTheLimit) {
    const std::u16string s = u"A\xE9\x20AC";  // 1 + 2 + 3 bytes
    const char16_t* first = s.data();
    const char16_t* last = first + s.size();
    EXPECT_EQ(WideToUtf8Length(first, last), 6u);
    EXPECT_EQ(WideToUtf8Length(first, last, 6), 6u);
    // The units take 1, 2 and 3 bytes. With a limit of 5 the first two make 3, and the third would
    // make 6, so 3 is returned. A unit is never counted in part.
    EXPECT_EQ(WideToUtf8Length(first, last, 5), 3u);
    EXPECT_EQ(WideToUtf8Length(first, last, 2), 1u);
    EXPECT_EQ(WideToUtf8Length(first, last, 0), 0u);
    EXPECT_EQ(WideToUtf8Length(nullptr, nullptr), 0u);
}

TEST(WideToUtf8, OutputRangeIsChecked) {
    const std::u16string s = u"A\x20AC";
    const char16_t* first = s.data();
    const char16_t* last = first + s.size();
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ExpectStamped<exception::InvalidArgument>([&] { WideToUtf8(first, last, nullptr, nullptr); }, 230);
    ExpectStamped<exception::InvalidArgument>([&] { WideToUtf8(first, last, out + 1, out); }, 230);
    ExpectStamped<exception::BufferOverflow>([&] { WideToUtf8(first, last, out, out + 3); }, 262);
    // "A" was written before the failure. The second unit needs 3 bytes and only 2 were left, so
    // none of its bytes were written.
    EXPECT_EQ(ByteVector(out, out + 4), (ByteVector{0x41, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(WideToUtf8(first, last, out, out + 4), 4u);
    EXPECT_EQ(ByteVector(out, out + 4), (ByteVector{0x41, 0xE2, 0x82, 0xAC}));

    uint8_t two[2] = {0xEE, 0xEE};
    // For a single unit, too little room is reported by the return value, not by an exception.
    EXPECT_EQ(Utf8EncodeOne(two, two + 2, 0x20AC, false), k_Utf8OutputTooShort);
    EXPECT_EQ(ByteVector(two, two + 2), (ByteVector{0xEE, 0xEE}));
    // With the last argument true the unit is only measured, so no output range is needed.
    EXPECT_EQ(Utf8EncodeOne(nullptr, nullptr, 0x20AC, true), 3);
}

TEST(WideToUtf8, NewArrayIsTerminated) {
    const char16_t units[] = {0x41, 0x20AC};
    uint8_t* array = WideToUtf8NewArray(units, 2);
    // Four encoded bytes and the terminator, which the caller did not ask for in the length. The
    // caller releases the array with deallocate.
    EXPECT_EQ(ByteVector(array, array + 5), (ByteVector{0x41, 0xE2, 0x82, 0xAC, 0x00}));
    deallocate(array);
    array = WideToUtf8NewArray(nullptr, 0);
    // Empty input still yields an array to release, holding just the terminator.
    EXPECT_EQ(array[0], 0);
    deallocate(array);
}

}  // namespace
}  // namespace kel
}  // namespace zr
