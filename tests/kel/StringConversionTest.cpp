// Conversions between the wide and narrow strings through the locale.
#include <gtest/gtest.h>

#include <string>

#include "kel/StringBase.h"
#include "kel/osdep/OSException.h"

namespace zr {
namespace kel {
namespace {

// Checks that text keeps its units when it moves between wide and narrow strings, first through
// the locale and then as UTF-8. Each test constructs, assigns or appends from the other width and
// compares the text, often with the length and the capacity too. Null pointers, zero counts and a
// start offset past the end are passed in between, so that the later comparisons also show that
// these left the text alone.
TEST(StringConversion, ThroughTheLocaleWithoutKernelFunctions) {
    const char16_t wide[] = {0x41, 0xE9, 0x20AC, 0};
    const NarrowString narrow(wide);
    ASSERT_EQ(narrow.length(), 3u);
    EXPECT_EQ(std::string(narrow.c_str()), "A\xE9?");
    EXPECT_EQ(narrow.capacity(), 3u);

    const WideString back(NarrowString("A\xE9"));
    ASSERT_EQ(back.length(), 2u);
    EXPECT_EQ(back[0], 0x41);
    EXPECT_EQ(back[1], 0xE9);
    EXPECT_EQ(back.capacity(), 2u);

    const WideString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    EXPECT_EQ(fromNull.capacity(), 0u);
}

TEST(StringConversion, AssignAndAppend) {
    WideString w(u"path/");
    w.append("file.ini");
    EXPECT_EQ(std::u16string(w.c_str()), u"path/file.ini");
    w.append(static_cast<const char*>(nullptr));
    // A count of 0 takes nothing from "xyz", and null adds nothing either, so the length stays at
    // 5 + 8 = 13.
    w.append("xyz", 0);
    EXPECT_EQ(w.length(), 13u);
    w = "other";
    EXPECT_EQ(std::u16string(w.c_str()), u"other");
    // The capacity is exactly the new length, although 13 units were held before.
    EXPECT_EQ(w.capacity(), 5u);
    w.assign("abcdef", 3);
    EXPECT_EQ(std::u16string(w.c_str()), u"abc");

    NarrowString n("key=");
    n.append(WideString(u"value"), 0, WideString::npos);
    EXPECT_EQ(std::string(n.c_str()), "key=value");
    n.append(WideString(u"value"), 3, 1);
    EXPECT_EQ(std::string(n.c_str()), "key=valueu");
    EXPECT_THROW(n.append(WideString(u"ab"), 3, 1), exception::OutOfRange2);  // no underflow
    EXPECT_EQ(std::string(n.c_str()), "key=valueu");
}

}  // namespace
}  // namespace kel
}  // namespace zr

namespace zr {
namespace kel {
namespace {

TEST(StringConversion, Utf8Forms) {
    const char16_t wide[] = {0x41, 0x20AC, 0};
    // Braces are needed here: with parentheses this line would declare a function.
    const NarrowString utf8{WideString(wide), Utf8()};
    EXPECT_EQ(std::string(utf8.c_str()), "A\xE2\x82\xAC");
    EXPECT_EQ(utf8.capacity(), 4u);
    NarrowString n("x=");
    n.appendUtf8(wide);
    n.appendUtf8(static_cast<const char16_t*>(nullptr));
    n.appendUtf8(u"\u00e9", 1);
    EXPECT_EQ(std::string(n.c_str()), "x=A\xE2\x82\xAC\xC3\xA9");
}

}  // namespace
}  // namespace kel
}  // namespace zr
