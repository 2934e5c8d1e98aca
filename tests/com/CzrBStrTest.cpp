// Length-prefixed wide strings and their holder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/CzrBStr.h"

namespace {

TEST(LengthPrefixedString, BlockLayout) {
    OLECHAR* s = ZRSysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    // The count is in characters, not bytes: "abc" takes 6 bytes of text but reads as 3, and the
    // same 3 lies in the four bytes right before the first character.
    EXPECT_EQ(ZRSysStringLen(s), 3u);
    uint32_t count = 0;
    std::memcpy(&count, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(s[3], 0);
    ZRSysFreeString(s);

    OLECHAR* empty = ZRSysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ZRSysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    ZRSysFreeString(empty);

    EXPECT_EQ(ZRSysAllocString(nullptr), nullptr);
    EXPECT_EQ(ZRSysStringLen(nullptr), 0u);
    ZRSysFreeString(nullptr);

    // The explicit length carries the embedded zero into the block, so all 5 characters count.
    OLECHAR* withNul = ZRSysAllocStringLen(u"ab\0cd", 5);
    EXPECT_EQ(ZRSysStringLen(withNul), 5u);
    OLECHAR* copy = ZRSysAllocString(withNul);  // copies stop at the first 0
    EXPECT_EQ(ZRSysStringLen(copy), 2u);
    ZRSysFreeString(copy);
    ZRSysFreeString(withNul);
}

TEST(LengthPrefixedString, OverflowingSizesGiveNull) {
    EXPECT_EQ(ZRSysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr);
    // In 32 bits, 0x7FFFFFFF characters still fit as 0xFFFFFFFE bytes; adding the four-byte count
    // and the terminator is what overflows.
    EXPECT_EQ(ZRSysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr);
}

TEST(CzrBStr, OwnershipAndComparison) {
    CzrBStr none;
    CzrBStr empty(u"");
    // Both have length 0, yet a holder of null and a holder of an empty string are different
    // values.
    EXPECT_FALSE(none == empty);
    EXPECT_TRUE(none == CzrBStr());
    CzrBStr a(u"Item");
    CzrBStr b(a);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != CzrBStr(u"ITEM"));  // respects case
    a = a;  // self-assignment keeps the text
    EXPECT_EQ(std::u16string(a.get()), u"Item");
    a = zr::kel::WideString(u"other");
    EXPECT_EQ(a.Length(), 5u);
    // WideString compares without regard to case, unlike the holder's own operator above.
    EXPECT_EQ(zr::kel::WideString(a), zr::kel::WideString(u"OTHER"));
    OLECHAR* taken = a.Detach();
    EXPECT_EQ(a.get(), nullptr);
    // With true the holder takes over the pointer instead of copying the text, so taken needs no
    // free here.
    CzrBStr attached(taken, true);
    EXPECT_EQ(attached.get(), taken);
    CzrBStr out;
    *&out = ZRSysAllocString(u"out");
    EXPECT_EQ(out.Length(), 3u);
    EXPECT_TRUE(zr::kel::WideString(CzrBStr()).empty());
}

}  // namespace
