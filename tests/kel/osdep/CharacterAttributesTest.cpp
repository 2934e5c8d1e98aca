// The default system locale and the character classes taken from a locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kel/osdep/CharacterAttributes.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

TEST(CharacterAttributes, DefaultLocaleIsBuiltOnce) {
    const std::locale& first = GetDefaultSystemLocale();
    // Comparing addresses proves that both calls return the same object. The helper returns a
    // locale by value, so only its name can be compared.
    EXPECT_EQ(&first, &GetDefaultSystemLocale());
    EXPECT_EQ(first.name(), GetDefaultSystemLocaleHelper().name());
}

TEST(CharacterAttributes, UnknownLocaleFallsBackToClassic) {
    const char* old = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    setenv("LC_ALL", "xx_NOWHERE.bogus", 1);
    // Calls the helper and not GetDefaultSystemLocale, whose locale is built once and may predate
    // the changed variable.
    const std::locale fallback = GetDefaultSystemLocaleHelper();
    // A variable that was unset is removed again, not left behind as an empty one.
    if (old != nullptr) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    EXPECT_EQ(fallback.name(), "C");
}

TEST(CharacterAttributes, ClassicClassesOfBytes) {
    const CharacterAttributes<char> classes(std::locale::classic());
    // Where char is signed, the values 128 to 255 become negative characters; they must still be
    // classified without error, belong to no class and stay unchanged by toUpper.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool digit = b >= '0' && b <= '9';
        const bool lower = b >= 'a' && b <= 'z';
        const bool upper = b >= 'A' && b <= 'Z';
        const bool space = b == ' ' || (b >= '\t' && b <= '\r');
        EXPECT_EQ(classes.isDigit(c), digit) << b;
        EXPECT_EQ(classes.isAlphaNumeric(c), digit || lower || upper) << b;
        EXPECT_EQ(classes.isSpace(c), space) << b;
        // Case differs by 32 in ASCII: 'a' is 97 and becomes 65. The cast back to unsigned char
        // lets high bytes compare equal to b.
        EXPECT_EQ(static_cast<unsigned char>(classes.toUpper(c)), lower ? b - 32 : b) << b;
    }
}

TEST(CharacterAttributes, ClassicClassesOfWideUnits) {
    const CharacterAttributes<char16_t> classes(std::locale::classic());
    EXPECT_TRUE(classes.isDigit(u'7'));
    EXPECT_TRUE(classes.isAlphaNumeric(u'q'));
    EXPECT_TRUE(classes.isSpace(u'\t'));
    EXPECT_EQ(classes.toUpper(u'q'), u'Q');
    // Letters, a digit and a space from beyond ASCII, and unpaired surrogates: the classic locale
    // puts none of them in a class. Narrowing a unit to a byte would break this, as 0x0131 would
    // turn into '1'.
    const char16_t others[] = {0x00E9, 0x0131, 0x0663, 0xD800, 0xDFFF, 0xFF21, 0x3000, 0xFFFF};
    for (char16_t u : others) {
        EXPECT_FALSE(classes.isAlphaNumeric(u)) << std::hex << u;
        EXPECT_FALSE(classes.isDigit(u)) << std::hex << u;
        EXPECT_FALSE(classes.isSpace(u)) << std::hex << u;
        EXPECT_EQ(classes.toUpper(u), u) << std::hex << u;
    }
}

TEST(CharacterAttributes, DefaultClassesKnowAsciiDigitsAndBlanks) {
    // No locale is named here, so the checks keep to plain ASCII characters.
    const CharacterAttributes<char> narrow;
    const CharacterAttributes<char16_t> wide;
    const CharacterAttributes<char> copy(narrow);
    EXPECT_TRUE(narrow.isDigit('5'));
    EXPECT_TRUE(copy.isSpace(' '));
    EXPECT_TRUE(wide.isDigit(u'5'));
    EXPECT_FALSE(wide.isDigit(u'x'));
    EXPECT_EQ(wide.toUpper(u'a'), u'A');
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
