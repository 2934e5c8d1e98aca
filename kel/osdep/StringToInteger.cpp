/*
 * Parses integers from narrow or wide text in radix 2 to 36. Convert does the work for every type:
 * it skips an optional sign and hexadecimal prefix, accumulates digits in the unsigned counterpart
 * of the type, then fits the result to the type. Strict mode rejects leading space, missing digits
 * and trailing text, where lenient mode skips the space, returns 0 or stops at the first
 * non-digit. Overflow throws in both modes.
 */
#include "kel/osdep/StringToInteger.h"

#include <limits>
#include <locale>
#include <type_traits>

#include "kel/Exception.h"
#include "kel/osdep/CharacterAttributes.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

[[noreturn]] void ThrowUnableToConvert(int32_t line) {
    exception::Throw(exception::UnableToConvert(), "zr/kel/osdep/StringToInteger", line);
}

inline uint32_t UnitValue(char ch) {
    return static_cast<unsigned char>(ch);
}
inline uint32_t UnitValue(char16_t ch) {
    return ch;
}

// The value of ch when it is a digit of the radix.
template <class C>
bool DigitValue(const CharacterAttributes<C>& classes, C ch, unsigned radix, unsigned& digit) {
    // Letters continue after 9: in radix 16 'f' gives 'F' - 'A' + 10 = 15, while 'g' gives 16 and
    // is refused.
    if (!classes.isAlphaNumeric(ch)) return false;
    const uint32_t value = classes.isDigit(ch) ? UnitValue(ch) - uint32_t('0')
                                               : UnitValue(classes.toUpper(ch)) - uint32_t('A') + 10u;
    if (value >= radix) return false;
    digit = value;
    return true;
}

template <class T, class C>
T Convert(const C* text, size_type length, unsigned radix, bool strict) {
    using U = std::make_unsigned_t<T>;
    if (radix < 2 || radix > 36) ThrowUnableToConvert(k_StringToIntegerRadixLine);
    // The classic classes: a number's text must not change its meaning with the locale.
    const CharacterAttributes<C> classes(std::locale::classic());
    // Null text is handled as empty: 0 when lenient, an exception when strict.
    if (text == nullptr) length = 0;

    size_type i = 0;
    if (!strict) {
        while (i < length && classes.isSpace(text[i])) ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == C('-') || text[i] == C('+'))) {
        negative = text[i] == C('-');
        ++i;
    }
    // At least one unit must follow the prefix. A bare "0x" is therefore read as the digit 0
    // followed by a stray 'x', which strict mode rejects.
    if (radix == 16 && length - i > 2 && text[i] == C('0') && classes.toUpper(text[i + 1]) == C('X')) {
        i += 2;
    }
    // Also reached when the text is only a sign or, in lenient mode, only spaces.
    if (i == length) {
        if (strict) ThrowUnableToConvert(k_StringToIntegerEmptyLine);
        return 0;
    }

    U value = 0;
    for (; i < length; ++i) {
        unsigned digit = 0;
        if (!DigitValue(classes, text[i], radix, digit)) break;
        U product;
        // Both steps are checked against the width of U. For uint8_t, "300" fails here because 30
        // * 10 exceeds 255, while "256" passes with 250 and fails in the addition.
        if (__builtin_mul_overflow(value, static_cast<U>(radix), &product)) {
            ThrowUnableToConvert(k_StringToIntegerProductLine);
        }
        if (__builtin_add_overflow(product, static_cast<U>(digit), &value)) {
            ThrowUnableToConvert(k_StringToIntegerSumLine);
        }
    }
    if (i < length && strict) ThrowUnableToConvert(k_StringToIntegerDigitLine);

    // Other radixes yield a bit pattern with no signed range check: "FF" in radix 16 as int8_t is
    // -1.
    if (radix != 10) return static_cast<T>(value);
    if constexpr (std::is_unsigned<T>::value) {
        // A negative number wraps modulo the type's range, so "-1" as uint8_t gives 255.
        return negative ? static_cast<T>(U(0) - value) : value;
    } else {
        const U maxPositive = static_cast<U>(std::numeric_limits<T>::max());
        if (!negative) {
            // The loop only guards the unsigned width: "200" as int8_t gets through it and is
            // stopped here, being above 127.
            if (value > maxPositive) ThrowUnableToConvert(k_StringToIntegerRangeLine);
            return static_cast<T>(value);
        }
        // The magnitude of a negative number may be one larger than that of a positive one.
        const U maxMagnitude = static_cast<U>(maxPositive + 1u);
        if (value > maxMagnitude) ThrowUnableToConvert(k_StringToIntegerRangeLine);
        // The minimum is returned directly because its magnitude has no positive counterpart in T:
        // for int8_t, "-128" arrives as 128, and "-129" has already thrown.
        if (value == maxMagnitude) return std::numeric_limits<T>::min();
        return static_cast<T>(-static_cast<T>(value));
    }
}

}  // namespace

template <class T>
T StringToInteger(const char* text, size_type length, unsigned radix, bool strict) {
    return Convert<T>(text, length, radix, strict);
}

template <class T>
T StringToInteger(const char16_t* text, size_type length, unsigned radix, bool strict) {
    return Convert<T>(text, length, radix, strict);
}

// The template bodies are visible only in this source file, so a type used elsewhere must be
// instantiated in the list below or it will not link.
#define ZR_STRING_TO_INTEGER(T)                                            \
    template T StringToInteger<T>(const char*, size_type, unsigned, bool); \
    template T StringToInteger<T>(const char16_t*, size_type, unsigned, bool);

ZR_STRING_TO_INTEGER(int8_t)
ZR_STRING_TO_INTEGER(uint8_t)
ZR_STRING_TO_INTEGER(int16_t)
ZR_STRING_TO_INTEGER(uint16_t)
ZR_STRING_TO_INTEGER(int32_t)
ZR_STRING_TO_INTEGER(uint32_t)
ZR_STRING_TO_INTEGER(int64_t)
ZR_STRING_TO_INTEGER(uint64_t)

#undef ZR_STRING_TO_INTEGER

uint8_t StringToUInt8(const NarrowString& s, unsigned radix) {
    // Strict, so "12 " throws instead of giving 12.
    return StringToInteger<uint8_t>(s.c_str(), s.length(), radix, true);
}

uint16_t StringToUInt16(const WideString& s, unsigned radix) {
    return StringToInteger<uint16_t>(s.c_str(), s.length(), radix, true);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
